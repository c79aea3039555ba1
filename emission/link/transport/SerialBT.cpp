/*
 * Implements the Bluetooth serial transport on the shared CSerial code. The constructor finds the
 * port among the enumerated serial ports to name the transport and to choose whether timed-out I/O
 * is cancelled. Open retries the port open, waits for the link to settle, synchronises or pulses
 * the VCI's reset through RTS and DTR, then reads and checks the identification. The wider Read
 * also serves the base class's drain, ping and identification reads.
 */
#include "link/transport/SerialBT.h"

#include <strings.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vorn/serial_port.h"

namespace nsTransportLayer {
namespace {

constexpr int kOpenTries = 3;
constexpr int kOpenRetryPause = 500;
constexpr int kSettlePause = 500;
constexpr int kLinePause = 10;
// Room that the device manager gives the manufacturer text.
constexpr std::size_t kManufacturerRoom = 300;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CSerialBT::CSerialBT(std::uint32_t port, std::uint32_t baudRate, std::uint32_t serialNumber)
    : CSerial(port, baudRate, serialNumber, TK_SERIAL_BT, "Bluetooth ") {
    // Stays true when the port is not listed or has no manufacturer text.
    bool cancelOnFailure = true;
    char name[16];
    std::snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(port));
    for (const vorn::SerialPortInfo& info : vorn::EnumerateSerialPorts()) {
        // Names compare ignoring case, and only the first matching entry is used.
        if (strcasecmp(info.name.c_str(), name) != 0) {
            continue;
        }
        if (!info.manufacturer.empty()) {
            // Cut to 299 characters; the comparison below uses the cut text.
            const std::string manufacturer = info.manufacturer.substr(0, kManufacturerRoom - 1);
            AppendTransportName(manufacturer.c_str());
            cancelOnFailure = manufacturer != kNoCancelManufacturer;
        }
        break;
    }
    m_port.m_cancelOnFailure = cancelOnFailure;
}

bool CSerialBT::Open(bool forceReset, bool bootMode) {
    if (!m_port.IsOpen()) {
        for (int attempt = 1;; ++attempt) {
            if (OpenComPort()) {
                break;
            }
            // Another try helps only a port that is still coming up.
            if (m_lastError != TL_CANNOT_OPEN_PORT || attempt == kOpenTries || m_portNumber == 0 ||
                m_portNumber > kMaxPortNumber) {
                return false;
            }
            Pause(kOpenRetryPause);
        }
    }
    Pause(kSettlePause);
    // With forceReset synchronisation is skipped and the reset pulsed at once; otherwise the reset
    // is pulsed only when synchronisation fails. Either way the identification is read next
    // without synchronising again.
    if ((forceReset || !DrainAndSynchronise()) && !PulseReset(bootMode)) {
        m_lastError = TL_RESET_CONTROL_ERROR;
        m_port.CloseHandle();
        return false;
    }
    if (!ReadIdentification()) {
        m_port.CloseHandle();
        return false;
    }
    // Only the first 18 bytes are compared; the rest may differ.
    if (std::strncmp(reinterpret_cast<const char*>(m_identification), kIdentificationPrefix,
                     kIdentificationPrefixLength) != 0) {
        m_lastError = TL_INCOMPATIBLE_VCI;
        m_port.CloseHandle();
        return false;
    }
    m_lastError = TL_OK;
    return true;
}

bool CSerialBT::PulseReset(bool bootMode) {
    vorn::SerialPort* port = Port();
    // A failed line change still takes the pauses and the purge of the steps
    // after it, so the lines see the same timing.
    bool ok = port->SetRts(bootMode) && port->SetDtr(false);
    // DTR goes low, high for about 10 ms, then low again after the purge; RTS holds bootMode
    // throughout.
    Pause(kLinePause);
    ok = ok && port->SetDtr(true);
    Pause(kLinePause);
    Purge();
    Pause(kLinePause);
    return ok && port->SetDtr(false);
}

std::uint32_t CSerialBT::Read(std::uint8_t* destination, std::uint32_t count,
                              std::uint32_t extraTimeout) {
    m_lastError = TL_OK;
    // For the 24-byte identification at 9600 baud: 2 * 25 + 1000 + 200 = 1250 ms.
    if (!m_port.ReadAll(destination, count, 2 * LineTime(count) + extraTimeout + 200)) {
        m_lastError = TL_READING_DATA_ERROR;
        return 0;
    }
    return count;
}

std::uint32_t CSerialBT::GetPortText(char* buffer, std::uint32_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "COM%u (Bluetooth)", static_cast<unsigned>(m_portNumber));
    return CopyTransportText(text, buffer, size);
}

}  // namespace nsTransportLayer
