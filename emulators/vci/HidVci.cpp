/*
 * Emulates the VCI as a device on the HID bus, in application or boot-loader mode. Host reports
 * are put back together into frames: a control byte from 1 to 63 carries a whole message, 0xC0
 * starts a longer one with a 16-bit length, and continuation controls count down to the last
 * report, while a control of 0 is a ping answered with an empty message. Complete frames are
 * decoded with the link cipher, answered by the boot loader or the shared command table, then
 * encoded and split the same way by SendMessage. Restarts are leave and arrive deadlines that the
 * owner drives through NextDeadline and Tick.
 */
#include "HidVci.h"

#include <algorithm>

namespace vciemu {

namespace {

constexpr size_t kReportData = 63;
constexpr size_t kFirstReportData = 61;
constexpr uint8_t kControlFirst = 0xC0;
constexpr uint8_t kControlContinuation = 0x80;
constexpr uint8_t kNackBadFrame = 0xF1;

// Needs remaining > 63. The value is 0x80 plus the number of continuation reports still to come
// before the last one: with 200 bytes remaining, (199 / 63) - 1 = 2 gives 0x82; with 64 remaining
// it gives 0x80.
uint8_t ContinuationControl(size_t remaining) {
    return static_cast<uint8_t>(kControlContinuation + ((remaining - 1) / 63 - 1));
}

// Product id, version and product text follow the mode; serial 1234 gives "VCI-1234".
HidDeviceInfo Identity(const Scenario& scenario, bool bootLoader) {
    HidDeviceInfo info;
    info.vendorId = kVciVendorId;
    info.productId = bootLoader ? kVciProductBootLoader : kVciProductApplication;
    info.releaseNumber = bootLoader ? kVciVersionBootLoader : kVciVersionApplication;
    info.manufacturer = "Vorn";
    info.product = bootLoader ? "ZARVO VCI boot loader" : "ZARVO VCI";
    info.serialNumber = "VCI-" + std::to_string(scenario.serial);
    return info;
}

}  // namespace

CHidVci::CHidVci(const Scenario& scenario, CRequestLog& log, CHidServer& bus,
                 CCommandTable& commands, uint32_t seed)
    : m_scenario(scenario),
      m_log(log),
      m_bus(bus),
      m_commands(commands),
      m_cipher(scenario.linkKey),
      m_boot(scenario.boot, seed),
      m_random(seed ^ 0x5A5A5A5Au) {}

void CHidVci::Plug(double now) {
    if (Present()) {
        return;
    }
    Arrive(now);
}

// The mode comes from m_nextBootLoader. The boot loader, the command table and the reassembly are
// reset before the device is announced, so the first report finds fresh state; each arrival gets a
// new bus id.
void CHidVci::Arrive(double /*now*/) {
    m_bootLoader = m_nextBootLoader;
    m_boot.OnRestart();
    m_commands.OnReset();
    ResetAssembly();
    m_deviceId = m_bus.Arrive(Identity(m_scenario, m_bootLoader));
    m_log.Write(
        {"usb", "", "", std::nullopt, m_bootLoader ? "arrive-boot-loader" : "arrive-application"});
}

// Cancels any pending restart and clears the next mode, so a later Plug arrives in application
// mode.
void CHidVci::Unplug() {
    m_leaveAt.reset();
    m_arriveAt.reset();
    m_nextBootLoader = false;
    if (!Present()) {
        return;
    }
    m_bus.Remove(m_deviceId);
    m_deviceId = -1;
    ResetAssembly();
}

// The device leaves only after kLeaveDelayMs, so the reply to the current frame is still sent
// while it is present. With comeBack it arrives again reenumerateMs after leaving; without it, it
// stays gone.
void CHidVci::ScheduleRestart(double now, bool intoBootLoader, bool comeBack) {
    m_leaveAt = now + kLeaveDelayMs;
    m_arriveAt.reset();
    if (comeBack) {
        m_arriveAt = *m_leaveAt + m_scenario.boot.reenumerateMs;
    }
    m_nextBootLoader = intoBootLoader;
}

// Only the leave time is reported while a leave is pending; the arrival waits behind it.
std::optional<double> CHidVci::NextDeadline() const {
    if (m_leaveAt) {
        return m_leaveAt;
    }
    return m_arriveAt;
}

void CHidVci::Tick(double now) {
    if (m_leaveAt && now >= *m_leaveAt) {
        m_leaveAt.reset();
        if (Present()) {
            m_bus.Remove(m_deviceId);
            m_deviceId = -1;
            m_log.Write({"usb", "", "", std::nullopt, "leave"});
        }
    }
    // An arrival waits until the leave has run, though both can happen in the same tick when both
    // are due.
    if (!m_leaveAt && m_arriveAt && now >= *m_arriveAt) {
        m_arriveAt.reset();
        Arrive(now);
    }
}

// Byte 0 is the report id and byte 1 the control, with data from byte 2. Short inputs are
// zero-padded to 65 bytes. For a 200-byte frame: 0xC0 with length 0x00C8 takes 61 bytes, then 0x81
// and 0x80 take 63 each, and a final control of 13 takes the rest.
void CHidVci::OnReport(const std::vector<uint8_t>& input, double now) {
    if (!Present() || m_leaveAt) {
        return;  // restarting: it hears nothing more
    }
    std::vector<uint8_t> report(input);
    report.resize(65, 0);
    const uint8_t control = report[1];
    if (m_expected == 0) {
        if (control == 0x00) {
            m_log.Write({"ping", "", "", std::string(), ""});
            SendMessage({});
            return;
        }
        if (control <= kReportData) {
            HandleMessage({report.begin() + 2, report.begin() + 2 + control}, now);
            return;
        }
        // A long frame must be over 63 bytes, since shorter ones fit in one report, and at most
        // kMaxFrame.
        const size_t length = (size_t{report[2]} << 8) | report[3];
        if (control != kControlFirst || length <= kReportData || length > kMaxFrame) {
            m_log.Write({"input", "", ToHex(report), std::nullopt, "bad-report"});
            return;
        }
        m_expected = length;
        m_message.assign(report.begin() + 4, report.begin() + 4 + kFirstReportData);
        return;
    }
    const size_t remaining = m_expected - m_message.size();
    const bool last = remaining <= kReportData;
    const uint8_t wanted = last ? static_cast<uint8_t>(remaining) : ContinuationControl(remaining);
    // A wrong control drops the whole partial message without a reply.
    if (control != wanted) {
        m_log.Write({"input", "", ToHex(report), std::nullopt, "bad-report"});
        ResetAssembly();
        return;
    }
    const size_t part = last ? remaining : kReportData;
    m_message.insert(m_message.end(), report.begin() + 2, report.begin() + 2 + part);
    if (last) {
        // Swapping hands the bytes to HandleMessage with the assembly already cleared.
        std::vector<uint8_t> message;
        message.swap(m_message);
        ResetAssembly();
        HandleMessage(message, now);
    }
}

void CHidVci::HandleMessage(const std::vector<uint8_t>& frame, double now) {
    const DecodedFrame decoded = DecodeFrame(m_cipher, frame);
    std::vector<uint8_t> reply;
    std::string event;
    std::string cmd;
    // Undecodable frames and empty payloads are answered with the two-byte reply {0xFF, 0xF1}. The
    // log shows the decoded payload when decoding worked, and the raw frame otherwise.
    if (decoded.error != FrameError::None || decoded.payload.empty()) {
        reply = {0xFF, kNackBadFrame};
        event = decoded.error == FrameError::BadSum                            ? "bad-sum"
                : decoded.payload.empty() && decoded.error == FrameError::None ? "empty-payload"
                                                                               : "bad-frame";
    } else {
        cmd = ToHex({decoded.payload[0]});
        reply = Answer(decoded.payload, now, event);
    }
    m_log.Write({"frame", cmd, ToHex(decoded.error == FrameError::None ? decoded.payload : frame),
                 ToHex(reply), event});
    const auto out = EncodeFrame(m_cipher, static_cast<uint32_t>(m_random()), reply);
    // Nothing is sent when encoding fails.
    if (out) {
        SendMessage(*out);
    }
}

std::vector<uint8_t> CHidVci::Answer(const std::vector<uint8_t>& payload, double now,
                                     std::string& event) {
    // In the boot loader, a 0x08 command whose reply has 0 in byte 1 stores the flash through the
    // callback. StartApplication comes back only if the scenario's startApplication is set, and
    // RestartBootLoader always comes back in the boot loader.
    if (m_bootLoader) {
        CBootLoader::After after = CBootLoader::After::Nothing;
        auto reply = m_boot.Execute(payload, after);
        event = "boot-loader";
        if (payload[0] == 0x08 && reply.size() >= 2 && reply[1] == 0 && m_onFlash) {
            m_onFlash(m_boot);
        }
        if (after == CBootLoader::After::StartApplication) {
            ScheduleRestart(now, false, m_scenario.boot.startApplication);
        } else if (after == CBootLoader::After::RestartBootLoader) {
            ScheduleRestart(now, true, true);
        }
        return reply;
    }
    // The application answers {0x20, 0x01} with {0x20, 0x00} and then leaves to come back in the
    // boot loader.
    if (payload.size() == 2 && payload[0] == 0x20 && payload[1] == 0x01) {
        ScheduleRestart(now, true, true);
        event = "restart-boot-loader";
        return {0x20, 0x00};
    }
    auto reply = m_commands.Execute(payload);
    // Replies to command 0x00 get kStatusApplication OR'd into byte 1.
    if (payload[0] == 0x00 && reply.size() >= 2) {
        reply[1] |= kStatusApplication;
    }
    return reply;
}

// Mirrors OnReport's framing. An empty message gives a control of 0, which is the ping answer;
// longer messages are split into a first report of 61 bytes, continuation reports of 63, and a
// last report whose control is its byte count.
void CHidVci::SendMessage(const std::vector<uint8_t>& message) {
    const size_t n = message.size();
    std::vector<uint8_t> report(65, 0);
    if (n <= kReportData) {
        report[1] = static_cast<uint8_t>(n);
        std::copy(message.begin(), message.end(), report.begin() + 2);
        m_bus.SendReport(m_deviceId, report);
        return;
    }
    report[1] = kControlFirst;
    report[2] = static_cast<uint8_t>(n >> 8);
    report[3] = static_cast<uint8_t>(n);
    std::copy_n(message.begin(), kFirstReportData, report.begin() + 4);
    m_bus.SendReport(m_deviceId, report);
    size_t sent = kFirstReportData;
    while (n - sent > kReportData) {
        std::fill(report.begin(), report.end(), 0);
        report[1] = ContinuationControl(n - sent);
        std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(sent), kReportData,
                    report.begin() + 2);
        m_bus.SendReport(m_deviceId, report);
        sent += kReportData;
    }
    std::fill(report.begin(), report.end(), 0);
    report[1] = static_cast<uint8_t>(n - sent);
    std::copy(message.begin() + static_cast<std::ptrdiff_t>(sent), message.end(),
              report.begin() + 2);
    m_bus.SendReport(m_deviceId, report);
}

}  // namespace vciemu
