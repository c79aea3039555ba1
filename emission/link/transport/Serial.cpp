/*
 * Holds the COM-port side shared by the USB and Bluetooth serial transports: opening the port by
 * number, moving whole byte blocks through the OverlappedPort member, two-byte length prefixes and
 * ping pairs, and the drain, synchronisation and identification read used while opening. Write,
 * Read, Purge, Close and OpenComPort clear the last error first and set it only on failure, so it
 * describes the latest of them. Read is virtual, so ReadLength, CheckPing, DrainAndSynchronise and
 * ReadIdentification use a derived class's read window where one exists. Both Open methods shown
 * call OpenComPort, then DrainAndSynchronise, then ReadIdentification.
 */
#include "link/transport/Serial.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "vorn/serial_port.h"

namespace nsTransportLayer {

CSerial::CSerial(std::uint32_t port, std::uint32_t baudRate, std::uint32_t serialNumber,
                 TRANSPORT_KIND kind, const char* transportName)
    : CTransportLayer(serialNumber, kind), m_portNumber(port), m_baudRate(baudRate) {
    SetTransportName(transportName);
}

void CSerial::SetTransportName(const char* text) {
    // snprintf with "%s" cuts the text to 499 characters and always terminates it.
    std::snprintf(m_transportName, sizeof m_transportName, "%s", text);
}

void CSerial::AppendTransportName(const char* text) {
    const std::size_t used = std::strlen(m_transportName);
    // Writes at the current terminator; when the name is already full, used is 499, one byte of
    // room is left and only the terminator is rewritten.
    std::snprintf(m_transportName + used, sizeof m_transportName - used, "%s", text);
}

vorn::SerialPort* CSerial::Port() const {
    return static_cast<vorn::SerialPort*>(m_port.Handle());
}

bool CSerial::OpenComPort() {
    m_lastError = TL_OK;
    // A port number is never cut down to another port's.
    if (m_portNumber == 0 || m_portNumber > kMaxPortNumber) {
        m_lastError = TL_CANNOT_OPEN_PORT;
        return false;
    }
    char name[16];
    // The 16-byte buffer holds the longest possible name, "COM255", because the check above limits
    // the number.
    std::snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(m_portNumber));
    vorn::SerialOpenError error = vorn::SerialOpenError::None;
    auto port = vorn::SerialPort::Open(name, m_baudRate, &error);
    if (port == nullptr) {
        // Only the two settings failures have their own codes; any other open failure reports
        // error 1.
        switch (error) {
            case vorn::SerialOpenError::ReadSettings:
                m_lastError = TL_READING_DCB_ERROR;
                break;
            case vorn::SerialOpenError::WriteSettings:
                m_lastError = TL_WRITING_DCB_ERROR;
                break;
            default:
                m_lastError = TL_CANNOT_OPEN_PORT;
                break;
        }
        return false;
    }
    // Any handle held before is replaced by the new one.
    m_port.Attach(std::move(port));
    return true;
}

bool CSerial::Close() {
    m_lastError = TL_OK;
    m_port.CloseHandle();
    return true;
}

bool CSerial::WriteLength(std::uint32_t length) {
    // High byte first, and only the low 16 bits of length go out: 300 is sent as 0x01 0x2C.
    const std::uint8_t prefix[2] = {static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length)};
    return Write(prefix, 2) == 2;
}

std::uint32_t CSerial::Write(const std::uint8_t* data, std::uint32_t count) {
    m_lastError = TL_OK;
    // A partial write is reported as 0, never as a smaller count.
    if (!m_port.WriteAll(data, count)) {
        m_lastError = TL_WRITING_DATA_ERROR;
        return 0;
    }
    return count;
}

std::uint32_t CSerial::LineTime(std::uint32_t count) const {
    if (m_baudRate == 0) {
        return 0;
    }
    // Ten bit times per byte, in milliseconds, is count * 10 * 1000 / baud; 24 bytes at 9600 baud
    // give 240000 / 9600 = 25 ms. The 64-bit product keeps large counts from overflowing.
    return static_cast<std::uint32_t>(std::uint64_t{count} * 10000u / m_baudRate);
}

std::uint32_t CSerial::Read(std::uint8_t* destination, std::uint32_t count,
                            std::uint32_t extraTimeout) {
    m_lastError = TL_OK;
    if (!m_port.ReadAll(destination, count, LineTime(count) + extraTimeout)) {
        m_lastError = TL_READING_DATA_ERROR;
        return 0;
    }
    return count;
}

std::uint32_t CSerial::ReadLength(std::uint32_t timeout) {
    std::uint8_t prefix[2] = {};
    if (Read(prefix, 2, timeout) != 2) {
        return 0;
    }
    // Big-endian, mirroring WriteLength: 0x01 0x2C reads back as 300. A failed read gives 0, the
    // same value as an empty frame.
    return std::uint32_t{prefix[0]} * 256u + prefix[1];
}

bool CSerial::SendPing() {
    static const std::uint8_t kPing[2] = {0xFF, 0x55};
    return Write(kPing, 2) == 2;
}

bool CSerial::CheckPing(std::uint32_t timeout) {
    std::uint8_t answer[2] = {};
    if (Read(answer, 2, timeout) != 2) {
        return false;
    }
    // Only 0xFF 0xAA answers the 0xFF 0x55 ping.
    return answer[0] == 0xFF && answer[1] == 0xAA;
}

void CSerial::Purge() {
    m_lastError = TL_OK;
    // Does nothing when no port is attached, but the last error is still cleared.
    if (vorn::SerialPort* port = Port()) {
        port->Purge();
    }
}

std::uint32_t CSerial::GetTransportName(char* buffer, std::uint32_t size) {
    return CopyTransportText(m_transportName, buffer, size);
}

std::uint32_t CSerial::GetDeviceText(char* buffer, std::uint32_t size) {
    // The extra byte after the identification stays zero, so the text is terminated even after a
    // full 24-byte read.
    return CopyTransportText(reinterpret_cast<const char*>(m_identification), buffer, size);
}

bool CSerial::DrainAndSynchronise() {
    using Clock = std::chrono::steady_clock;
    const auto drainEnd = Clock::now() + std::chrono::milliseconds(kDrainLimit);
    std::uint8_t scratch[20];
    // Keeps reading 20-byte blocks while the device fills each one; a short read (Read then
    // returns 0) or the 2000 ms limit ends the drain. The limit is checked only after a full
    // block, so the drain can run one read window past it.
    while (Read(scratch, sizeof scratch, 100) == sizeof scratch && Clock::now() < drainEnd) {
    }
    // Drops the partial last block and anything still queued so the synchronisation answer is not
    // mixed with older bytes.
    Purge();
    static const std::uint8_t kSync[2] = {0x55, 0x55};
    if (Write(kSync, 2) != 2) {
        return false;
    }
    std::uint8_t answer[2] = {};
    // The answer must arrive within the line time plus 500 ms.
    return Read(answer, 2, 500) == 2 && answer[0] == 0xAA && answer[1] == 0xAA;
}

bool CSerial::ReadIdentification() {
    // A failed read leaves no half identification to show.
    std::memset(m_identification, 0, sizeof m_identification);
    // Allows 1000 ms on top of the line time for the whole identification.
    if (Read(m_identification, kIdentificationLength, 1000) != kIdentificationLength) {
        std::memset(m_identification, 0, sizeof m_identification);
        m_lastError = TL_NO_RESPONSE;
        return false;
    }
    return true;
}

}  // namespace nsTransportLayer
