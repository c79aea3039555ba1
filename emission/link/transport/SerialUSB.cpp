/*
 * Implements the USB serial transport: bytes go through the COM port, while the VCI's reset and
 * boot lines are driven by output reports to the bridge's HID interface. Open always goes through
 * ResetViaBridge, which releases the reset line even when no reset was needed, so Open fails
 * without the bridge. IsAlive probes the COM port by clearing its break state.
 */
#include "link/transport/SerialUSB.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "link/transport/HidApi.h"
#include "vorn/serial_port.h"

namespace nsTransportLayer {
namespace {

// Bridge command that sets and clears its general-purpose outputs: GP3 is the
// VCI's reset line, GP4 stays high, GP2 is high in boot mode only.
constexpr std::uint8_t kSetClearOutputs = 0x08;
constexpr std::uint8_t kResetAsserted = 0x18;
constexpr std::uint8_t kResetReleased = 0x10;
constexpr std::uint8_t kBootLine = 0x04;

// All bytes but the command, the set mask and its complement are zero, so a report sets the
// outputs in set and clears all others; a reset in boot mode has set 0x18 | 0x04 = 0x1C and clear
// mask 0xE3.
void BuildBridgeReport(std::uint8_t* report, std::uint8_t set) {
    for (std::uint32_t i = 0; i < CSerialUSB::kBridgeReportLength; ++i) {
        report[i] = 0;
    }
    report[1] = kSetClearOutputs;
    report[12] = set;
    report[13] = static_cast<std::uint8_t>(~set);
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CSerialUSB::CSerialUSB(std::uint32_t port, std::uint32_t baudRate, std::uint32_t serialNumber)
    : CSerial(port, baudRate, serialNumber, TK_SERIAL_USB, "USB ") {}

bool CSerialUSB::Open(bool forceReset, bool bootMode) {
    if (!m_port.IsOpen() && !OpenComPort()) {
        return false;
    }
    // Restores the base name because ResetViaBridge appends the bridge path on each Open.
    SetTransportName("USB ");
    const bool resetNeeded = forceReset || !DrainAndSynchronise();
    switch (ResetViaBridge(resetNeeded, bootMode)) {
        case BRIDGE_NOT_FOUND:
            m_lastError = TL_HID_NOT_FOUND;
            m_port.CloseHandle();
            return false;
        case BRIDGE_REPORT_FAILED:
            m_lastError = TL_RESET_CONTROL_ERROR;
            m_port.CloseHandle();
            return false;
        case BRIDGE_OK:
            break;
    }
    if (!ReadIdentification()) {
        m_port.CloseHandle();
        return false;
    }
    m_lastError = TL_OK;
    return true;
}

CSerialUSB::BridgeResult CSerialUSB::ResetViaBridge(bool resetNeeded, bool bootMode) {
    HidApi hid;
    std::unique_ptr<vorn::hid::Device> handle;
    std::string path;
    const std::uint8_t boot = bootMode ? kBootLine : 0;
    while (hid.NextDevice(handle, &path)) {
        // Devices that gave no handle are passed over.
        if (handle == nullptr) {
            continue;
        }
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        if (!hid.GetAttributes(&vendor, &product, nullptr) || vendor != kBridgeVendorId ||
            product != kBridgeProductId) {
            continue;
        }
        AppendTransportName(path.c_str());
        OverlappedPort bridge;
        bridge.Attach(std::move(handle));
        std::uint8_t report[kBridgeReportLength];
        if (resetNeeded) {
            BuildBridgeReport(report, kResetAsserted | boot);
            // The pauses and the purge happen even when the write failed, before the failure is
            // returned.
            const bool asserted = bridge.WriteAll(report, kBridgeReportLength);
            Pause(10);
            Purge();
            Pause(10);
            if (!asserted) {
                return BRIDGE_REPORT_FAILED;
            }
        }
        BuildBridgeReport(report, kResetReleased | boot);
        // Only the first matching bridge is used; a failed write does not move on to another one.
        return bridge.WriteAll(report, kBridgeReportLength) ? BRIDGE_OK : BRIDGE_REPORT_FAILED;
    }
    return BRIDGE_NOT_FOUND;
}

std::uint32_t CSerialUSB::GetPortText(char* buffer, std::uint32_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "COM%u (USB)", static_cast<unsigned>(m_portNumber));
    return CopyTransportText(text, buffer, size);
}

bool CSerialUSB::IsAlive() {
    vorn::SerialPort* port = Port();
    // A null Port() counts as not alive.
    return port != nullptr && port->SetBreak(false);
}

}  // namespace nsTransportLayer
