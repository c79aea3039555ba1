// A VCI that is itself a USB HID device. Every message of the link (length
// prefix aside, which the report framing carries) travels in 65-byte reports:
// report id 0, a control byte saying how the message goes on, 63 data bytes.
//
// Control byte: 0x00 empty message (the ping and its answer); 0x01-0x3F a
// whole short message or the last report of a long one, with that many
// bytes; 0xC0 first report of a message of 64 bytes or more (length in bytes
// 2-3, high first, then 61 bytes); 0x80 + k a continuation report of 63
// bytes with k more continuation reports after it (the last not counted).
#pragma once

#include <cstdint>
#include <string>

#include "link/Pacing.h"
#include "link/transport/OverlappedPort.h"
#include "link/transport/TransportLayer.h"
#include "vorn/hid.h"

namespace nsTransportLayer {

class CHid : public CTransportLayer {
public:
    // The VCI's USB identity; the lowest product bit and both versions are
    // the application and the boot loader.
    static constexpr std::uint16_t kVendorId = 0xA600;
    static constexpr std::uint16_t kProductId = 0xE200;
    static constexpr std::uint16_t kVersionApplication = 0x0010;
    static constexpr std::uint16_t kVersionBootLoader = 0xFFFF;

    static constexpr std::uint32_t kReportSize = 65;
    static constexpr std::uint32_t kReportData = 63;
    static constexpr std::uint32_t kFirstReportData = 61;
    static constexpr std::uint8_t kControlFirst = 0xC0;
    static constexpr std::uint8_t kControlContinuation = 0x80;
    // Continuation reports are awaited this long each.
    static constexpr std::uint32_t kContinuationTimeout = Paced(100);

    // The boot-mode re-enumeration: pause after the restart command, then
    // look every kBootPollInterval until kBootReturnLimit has passed.
    static constexpr std::uint32_t kBootRestartPause = 1000;
    static constexpr std::uint32_t kBootPollInterval = 500;
    static constexpr std::uint32_t kBootReturnLimit = 8000;

    // SendFramedCommand gives up after this many busy polls (100 ms apart)
    // or NACK resends of one request.
    static constexpr std::uint32_t kMaxBusyPolls = 50;
    static constexpr std::uint32_t kBusyPollPause = 100;
    static constexpr std::uint32_t kMaxNackResends = 1;

    // Nothing is opened or looked up yet.
    explicit CHid(std::uint32_t serialNumber);
    ~CHid() override;

    // Finds the VCI (last error 9 when absent). With bootMode it first
    // restarts the VCI into its boot loader and waits for it to come back
    // (last error 9 when it does not, or as the restart exchange left it).
    bool Open(bool forceReset, bool bootMode) override;
    bool Close() override;
    // Nothing to send: the report framing carries the length.
    bool WriteLength(std::uint32_t length) override;
    // count, or 0 with last error 5 when a report did not go out.
    std::uint32_t Write(const std::uint8_t* data, std::uint32_t count) override;
    // Length of the next message (0 also for the empty one, last error 0);
    // 0 with last error 6 (no report in time) or 10 (bad control byte).
    std::uint32_t ReadLength(std::uint32_t timeout) override;
    // Completes the message ReadLength announced; count, or 0 with last
    // error 6 or 10. extraTimeout plays no part.
    std::uint32_t Read(std::uint8_t* destination, std::uint32_t count,
                       std::uint32_t extraTimeout) override;
    bool SendPing() override;
    // True for an empty message; false with last error 10 for anything
    // else, 6 when nothing came.
    bool CheckPing(std::uint32_t timeout) override;
    void Purge() override;
    std::uint32_t KeepAlivePeriod() override { return 300; }
    std::uint32_t GetTransportName(char* buffer, std::uint32_t size) override;
    // "HID (USB)".
    std::uint32_t GetPortText(char* buffer, std::uint32_t size) override;
    // The device's USB string 2.
    std::uint32_t GetDeviceText(char* buffer, std::uint32_t size) override;
    // True while the open device still gives its USB string 3.
    bool IsAlive() override;

    // Walks the HID interfaces for the VCI and keeps it open; replaces any
    // handle held. False when none is present.
    bool FindDevice();

    // One command outside the link's worker: buffer holds the request of
    // *length bytes; on success the answer (cut to capacity) and its length.
    // Answers busy with polls and NACK with a resend, both bounded. False
    // with last error 15 (frame could not be built or read), 6 (no answer,
    // or still busy at the bound) or as the report I/O left it.
    bool SendFramedCommand(std::uint8_t* buffer, std::uint32_t* length, std::uint32_t capacity,
                           std::uint32_t timeout);

private:
    // One report from the device within timeout: 1 read, 0 none in time,
    // -1 device failure. Bytes the device did not fill read as 0.
    int ReadReport(std::uint8_t* report, std::uint32_t timeout);
    bool WriteReport(const std::uint8_t* report);
    bool OpenBootMode();

    OverlappedPort m_port;
    vorn::hid::Device* m_device = nullptr;  // m_port's handle, as a HID device
    std::string m_transportName;
    std::string m_deviceText;
    std::uint8_t m_receive[64] = {};
};

}  // namespace nsTransportLayer
