/*
 * Implements the link transport over a VCI that is a USB HID device, splitting each message into
 * 65-byte reports and joining them back. FindDevice picks the VCI from the HidApi walk and
 * attaches it to m_port; Write and ReadReport then move whole reports through that port.
 * ReadLength reads the first report of a message and keeps its data in m_receive, and Read must
 * follow it to take that data and fetch any continuation reports. SendFramedCommand runs one
 * framed request and answer on its own, and OpenBootMode uses it to restart the device into its
 * boot loader.
 */
#include "link/transport/Hid.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "link/Frame.h"
#include "link/transport/HidApi.h"
#include "vorn/thread.h"

namespace nsTransportLayer {
namespace {

constexpr std::uint32_t kMaxTransportName = 499;
constexpr std::uint32_t kDeviceTextSize = 100;
constexpr std::uint32_t kAliveTextSize = 50;
constexpr std::uint8_t kLastControlMax = 0x3F;
constexpr std::uint8_t kBusyReply = 0xFD;
constexpr std::uint8_t kNackReply = 0xFF;
// The boot-loader restart request and the size of its answer buffer.
constexpr std::uint8_t kRestartIntoBootLoader[] = {0x20, 0x01};
constexpr std::uint32_t kRestartAnswerCapacity = 100;
constexpr std::uint32_t kRestartAnswerTimeout = 300;
// A device that keeps sending is not drained for ever.
constexpr int kMaxPurgedReports = 4096;

// Control byte of a continuation report when `remaining` (above 63) bytes
// are still to go.
std::uint8_t ContinuationControl(std::uint32_t remaining) {
    // Counts the continuation reports still to follow: for remaining 200, (199 / 63) - 1 = 2 gives
    // 0x82, then 137 gives 0x81, 74 gives 0x80, and the last 11 bytes go under control 11.
    return static_cast<std::uint8_t>(CHid::kControlContinuation + ((remaining - 1) / 63 - 1));
}

bool IsVci(std::uint16_t vendor, std::uint16_t product, std::uint16_t version) {
    // Masking the lowest product bit accepts both 0xE200 and 0xE201.
    return vendor == CHid::kVendorId && (product & 0xFFFEu) == CHid::kProductId &&
           (version == CHid::kVersionApplication || version == CHid::kVersionBootLoader);
}

}  // namespace

CHid::CHid(std::uint32_t serialNumber)
    : CTransportLayer(serialNumber, TK_HID), m_transportName("HID ") {}

CHid::~CHid() = default;

int CHid::ReadReport(std::uint8_t* report, std::uint32_t timeout) {
    vorn::IoDevice* handle = m_port.Handle();
    // Without an open device this is a failure, not a time-out.
    if (handle == nullptr) {
        return -1;
    }
    std::memset(report, 0, kReportSize);
    using Clock = std::chrono::steady_clock;
    // One deadline covers all attempts, so reports too short to count do not stretch the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto wait = left > 0 ? static_cast<std::uint32_t>(left) : 0u;
        const auto n = handle->Read({report, kReportSize}, wait);
        if (n < 0) {
            return -1;
        }
        // A report without its control byte carries nothing; wait on.
        if (n >= 2) {
            return 1;
        }
        // Once the deadline has passed, a last zero-wait read has run; with nothing usable that is
        // a time-out.
        if (wait == 0) {
            return 0;
        }
    }
}

bool CHid::WriteReport(const std::uint8_t* report) {
    return m_port.WriteAll(report, kReportSize);
}

bool CHid::Open(bool /*forceReset*/, bool bootMode) {
    if (bootMode) {
        return OpenBootMode();
    }
    // Without bootMode the device is only found; forceReset plays no part.
    if (!FindDevice()) {
        m_lastError = TL_HID_NOT_FOUND;
        return false;
    }
    m_lastError = TL_OK;
    return true;
}

bool CHid::OpenBootMode() {
    if (!FindDevice()) {
        m_lastError = TL_HID_NOT_FOUND;
        return false;
    }
    std::uint8_t buffer[kRestartAnswerCapacity] = {};
    std::memcpy(buffer, kRestartIntoBootLoader, sizeof kRestartIntoBootLoader);
    std::uint32_t length = sizeof kRestartIntoBootLoader;
    // The answer is not examined; only whether the exchange completed counts.
    const bool restarted = SendFramedCommand(buffer, &length, sizeof buffer, kRestartAnswerTimeout);
    // The device leaves the bus now; its old handle is of no further use.
    m_port.CloseHandle();
    m_device = nullptr;
    if (!restarted) {
        return false;
    }

    // After the pause the device is looked for every 500 ms for up to 8 s, with one more look once
    // the limit has passed.
    vorn::Sleep(kBootRestartPause);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(kBootReturnLimit);
    while (Clock::now() - start < limit) {
        if (FindDevice()) {
            m_lastError = TL_OK;
            return true;
        }
        vorn::Sleep(kBootPollInterval);
    }
    if (FindDevice()) {
        m_lastError = TL_OK;
        return true;
    }
    m_lastError = TL_HID_NOT_FOUND;
    return false;
}

bool CHid::FindDevice() {
    // Dropping the current handle first means a failed search leaves the transport with none.
    m_port.CloseHandle();
    m_device = nullptr;

    HidApi hid;
    std::unique_ptr<vorn::hid::Device> handle;
    std::string path;
    while (hid.NextDevice(handle, &path)) {
        if (handle == nullptr) {
            continue;
        }
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::uint16_t version = 0;
        if (!hid.GetAttributes(&vendor, &product, &version) || !IsVci(vendor, product, version)) {
            continue;  // the next NextDevice closes it
        }
        char text[kDeviceTextSize] = {};
        // Failing to read string 2 leaves an empty device text rather than the previous device's.
        if (HidApi::GetIndexedString(handle.get(), 2, text, sizeof text)) {
            m_deviceText = text;
        } else {
            m_deviceText.clear();
        }
        m_transportName = "HID " + path;
        // The name, path included, is capped at 499 characters.
        if (m_transportName.size() > kMaxTransportName) {
            m_transportName.resize(kMaxTransportName);
        }
        // m_device is a plain alias of the handle m_port now owns; it stays valid until m_port
        // closes it.
        m_device = handle.get();
        m_port.Attach(std::move(handle));
        return true;
    }
    return false;
}

bool CHid::Close() {
    // Close leaves no handle and never fails.
    m_lastError = TL_OK;
    m_port.CloseHandle();
    m_device = nullptr;
    return true;
}

bool CHid::WriteLength(std::uint32_t /*length*/) {
    m_lastError = TL_OK;
    return true;
}

std::uint32_t CHid::Write(const std::uint8_t* data, std::uint32_t count) {
    std::uint8_t report[kReportSize] = {};
    // Up to 63 bytes fit one report whose control byte is the count; count 0 makes the empty
    // message.
    if (count <= kReportData) {
        report[1] = static_cast<std::uint8_t>(count);
        if (count > 0) {
            std::memcpy(report + 2, data, count);
        }
        if (!WriteReport(report)) {
            m_lastError = TL_WRITING_DATA_ERROR;
            return 0;
        }
        m_lastError = TL_OK;
        return count;
    }

    // For 200 bytes: C0 00 C8 and 61 bytes, then reports 0x81 and 0x80 of 63 bytes each, then a
    // last report with control 13.
    report[1] = kControlFirst;
    report[2] = static_cast<std::uint8_t>(count >> 8);
    report[3] = static_cast<std::uint8_t>(count);
    std::memcpy(report + 4, data, kFirstReportData);
    if (!WriteReport(report)) {
        m_lastError = TL_WRITING_DATA_ERROR;
        return 0;
    }
    std::uint32_t sent = kFirstReportData;
    while (count - sent > kReportData) {
        std::memset(report, 0, sizeof report);
        report[1] = ContinuationControl(count - sent);
        std::memcpy(report + 2, data + sent, kReportData);
        if (!WriteReport(report)) {
            m_lastError = TL_WRITING_DATA_ERROR;
            return 0;
        }
        sent += kReportData;
    }
    std::memset(report, 0, sizeof report);
    report[1] = static_cast<std::uint8_t>(count - sent);
    std::memcpy(report + 2, data + sent, count - sent);
    if (!WriteReport(report)) {
        m_lastError = TL_WRITING_DATA_ERROR;
        return 0;
    }
    m_lastError = TL_OK;
    return count;
}

std::uint32_t CHid::ReadLength(std::uint32_t timeout) {
    std::uint8_t report[kReportSize];
    if (ReadReport(report, timeout) <= 0) {
        m_lastError = TL_READING_DATA_ERROR;
        return 0;
    }
    const std::uint8_t control = report[1];
    // A short message is complete here; its bytes wait in m_receive for Read.
    if (control <= kLastControlMax) {
        std::memcpy(m_receive, report + 2, control);
        m_lastError = TL_OK;
        return control;
    }
    if (control == kControlFirst) {
        const std::uint32_t length = (std::uint32_t{report[2]} << 8) | report[3];
        // A long message shorter than 64 bytes would be read from bytes the
        // first report never carried.
        if (length <= kReportData) {
            m_lastError = TL_UNKNOWN_ERROR;
            return 0;
        }
        // The first 61 bytes are kept and the announced total is returned; Read fetches the rest.
        std::memcpy(m_receive, report + 4, kFirstReportData);
        m_lastError = TL_OK;
        return length;
    }
    m_lastError = TL_UNKNOWN_ERROR;
    return 0;
}

std::uint32_t CHid::Read(std::uint8_t* destination, std::uint32_t count,
                         std::uint32_t /*extraTimeout*/) {
    if (count <= kReportData) {
        // No report is read here: the short message already came with ReadLength, so count must be
        // what ReadLength returned.
        std::memcpy(destination, m_receive, count);
        m_lastError = TL_OK;
        return count;
    }
    std::memcpy(destination, m_receive, kFirstReportData);
    std::uint32_t done = kFirstReportData;
    std::uint8_t report[kReportSize];
    while (done < count) {
        const std::uint32_t remaining = count - done;
        const bool last = remaining <= kReportData;
        // Each report's control byte must be the one the sender computes for the bytes still due,
        // so a lost or reordered report ends the read.
        const std::uint8_t expected =
            last ? static_cast<std::uint8_t>(remaining) : ContinuationControl(remaining);
        if (ReadReport(report, kContinuationTimeout) <= 0) {
            m_lastError = TL_READING_DATA_ERROR;
            return 0;
        }
        if (report[1] != expected) {
            m_lastError = TL_UNKNOWN_ERROR;
            return 0;
        }
        const std::uint32_t part = last ? remaining : kReportData;
        std::memcpy(destination + done, report + 2, part);
        done += part;
    }
    m_lastError = TL_OK;
    return count;
}

bool CHid::SendPing() {
    // An all-zero report has control 0, the empty message that serves as the ping.
    const std::uint8_t report[kReportSize] = {};
    if (!WriteReport(report)) {
        m_lastError = TL_WRITING_DATA_ERROR;
        return false;
    }
    m_lastError = TL_OK;
    return true;
}

bool CHid::CheckPing(std::uint32_t timeout) {
    std::uint8_t report[kReportSize];
    if (ReadReport(report, timeout) <= 0) {
        m_lastError = TL_READING_DATA_ERROR;
        return false;
    }
    if (report[1] != 0x00) {
        m_lastError = TL_UNKNOWN_ERROR;
        return false;
    }
    m_lastError = TL_OK;
    return true;
}

void CHid::Purge() {
    m_lastError = TL_OK;
    std::uint8_t report[kReportSize];
    // Reports are read with no wait until none is pending, bounded by kMaxPurgedReports.
    for (int i = 0; i < kMaxPurgedReports && ReadReport(report, 0) > 0; ++i) {
    }
}

std::uint32_t CHid::GetTransportName(char* buffer, std::uint32_t size) {
    return CopyTransportText(m_transportName, buffer, size);
}

std::uint32_t CHid::GetPortText(char* buffer, std::uint32_t size) {
    return CopyTransportText("HID (USB)", buffer, size);
}

std::uint32_t CHid::GetDeviceText(char* buffer, std::uint32_t size) {
    return CopyTransportText(m_deviceText, buffer, size);
}

bool CHid::IsAlive() {
    char text[kAliveTextSize] = {};
    // Asks the open device for string 3 only as a liveness probe; the text itself is discarded.
    return HidApi::GetIndexedString(m_device, 3, text, sizeof text);
}

bool CHid::SendFramedCommand(std::uint8_t* buffer, std::uint32_t* length, std::uint32_t capacity,
                             std::uint32_t timeout) {
    if (buffer == nullptr || length == nullptr || *length == 0 || *length > kMaxPayloadLength) {
        m_lastError = TL_CODE_DECODE_DATA;
        return false;
    }
    // The request is kept apart because each answer overwrites the frame buffer and a NACK needs
    // the original again.
    const std::vector<std::uint8_t> request(buffer, buffer + *length);
    std::vector<std::uint8_t> frame(kMaxFrameLength);
    std::copy(request.begin(), request.end(), frame.begin());
    std::uint32_t payload = *length;
    std::uint32_t busyPolls = 0;
    std::uint32_t resends = 0;

    for (;;) {
        std::uint32_t frameLength = payload;
        // The frame is encoded in place from the payload bytes, and frameLength afterwards is what
        // the writes send.
        if (!EncodeFrame(frame.data(), frameLength)) {
            m_lastError = TL_CODE_DECODE_DATA;
            return false;
        }
        if (!WriteLength(frameLength) || Write(frame.data(), frameLength) != frameLength) {
            return false;
        }
        std::uint32_t answer = ReadLength(timeout);
        if (answer == 0) {
            // An empty message reads as length 0 with no error; it is turned into one here so
            // callers see a failure.
            if (m_lastError == TL_OK) {
                m_lastError = TL_UNKNOWN_ERROR;  // an empty message where a frame belongs
            }
            return false;
        }
        if (answer > kMaxFrameLength) {
            // An oversized announcement leaves its remaining reports queued; purging them keeps
            // the next exchange from reading them.
            Purge();
            m_lastError = TL_CODE_DECODE_DATA;
            return false;
        }
        if (Read(frame.data(), answer, 0) != answer) {
            return false;
        }
        if (!DecodeFrame(frame.data(), answer)) {
            m_lastError = TL_CODE_DECODE_DATA;
            return false;
        }

        if (frame[0] == kBusyReply) {
            // A busy reply needs its token byte in frame[1] to be echoed back.
            if (answer < 2) {
                m_lastError = TL_CODE_DECODE_DATA;
                return false;
            }
            if (++busyPolls > kMaxBusyPolls) {
                m_lastError = TL_READING_DATA_ERROR;
                return false;
            }
            vorn::Sleep(kBusyPollPause);
            payload = 2;  // FD and the reply's token, already in place
            continue;
        }
        if (frame[0] == kNackReply) {
            // With kMaxNackResends at 1, a second NACK ends the command.
            if (++resends > kMaxNackResends) {
                m_lastError = TL_CODE_DECODE_DATA;
                return false;
            }
            std::copy(request.begin(), request.end(), frame.begin());
            payload = static_cast<std::uint32_t>(request.size());
            continue;
        }

        // An answer longer than capacity is cut, and *length gives the cut size.
        const std::uint32_t kept = answer < capacity ? answer : capacity;
        std::memcpy(buffer, frame.data(), kept);
        *length = kept;
        m_lastError = TL_OK;
        return true;
    }
}

}  // namespace nsTransportLayer
