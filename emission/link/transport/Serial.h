// The COM-port transports' common part: the port and its byte operations,
// the drain and synchronisation and the identification read.
#pragma once

#include <cstdint>

#include "link/transport/OverlappedPort.h"
#include "link/transport/TransportLayer.h"

namespace vorn {
class SerialPort;
}

namespace nsTransportLayer {

class CSerial : public CTransportLayer {
public:
    // Ports 1 to 255 exist; the VCI sends 24 identification bytes.
    static constexpr std::uint32_t kMaxPortNumber = 255;
    static constexpr std::uint32_t kIdentificationLength = 24;
    // Longest the drain before synchronisation may take, so that a device
    // that streams without pause cannot hold Open.
    static constexpr std::uint32_t kDrainLimit = 2000;

    ~CSerial() override = default;

    bool Close() override;
    bool WriteLength(std::uint32_t length) override;
    std::uint32_t Write(const std::uint8_t* data, std::uint32_t count) override;
    std::uint32_t ReadLength(std::uint32_t timeout) override;
    std::uint32_t Read(std::uint8_t* destination, std::uint32_t count,
                       std::uint32_t extraTimeout) override;
    bool SendPing() override;
    bool CheckPing(std::uint32_t timeout) override;
    void Purge() override;
    std::uint32_t GetTransportName(char* buffer, std::uint32_t size) override;
    std::uint32_t GetDeviceText(char* buffer, std::uint32_t size) override;
    // A serial port cannot tell by itself whether its device is still there.
    bool IsAlive() override { return false; }

    std::uint32_t GetPortNumber() const { return m_portNumber; }
    std::uint32_t GetBaudRate() const { return m_baudRate; }
    bool GetCancelOnFailure() const { return m_port.m_cancelOnFailure; }

protected:
    CSerial(std::uint32_t port, std::uint32_t baudRate, std::uint32_t serialNumber,
            TRANSPORT_KIND kind, const char* transportName);

    // Opens "COMn" exclusively as raw 8N1 at the baud rate, replacing a handle
    // held before. False with last error 1 (also for a port number outside
    // 1..255), 2 or 3.
    bool OpenComPort();
    // Drains what the VCI is sending, purges and synchronises (0x55 0x55 is
    // answered by 0xAA 0xAA); true when synchronised.
    bool DrainAndSynchronise();
    // Reads the 24-byte identification; false with last error 7.
    bool ReadIdentification();
    // Time a read of count bytes needs on the line: ten bit times per byte.
    std::uint32_t LineTime(std::uint32_t count) const;
    vorn::SerialPort* Port() const;
    void SetTransportName(const char* text);
    void AppendTransportName(const char* text);

    OverlappedPort m_port;
    std::uint32_t m_portNumber;
    std::uint32_t m_baudRate;
    char m_transportName[500] = {};
    // Zero-filled; the last byte always ends the text.
    std::uint8_t m_identification[kIdentificationLength + 1] = {};
};

}  // namespace nsTransportLayer
