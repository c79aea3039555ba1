/*
 * Drives the HID transport CHid against a fake bus. It checks how a message is cut into 65-byte
 * reports and joined again, how faults surface through GetLastError, and which devices Open takes.
 * Each report starts with a zero report ID and a control byte that marks a whole short message, or
 * the start, a middle part or the end of a long one. FramedVci plays a device that decodes framed
 * requests and answers them, which drives the NACK resends and busy polls of SendFramedCommand.
 * HidBootTest adds a thread that takes the device off the bus after a restart request and may
 * bring it back as a boot loader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include "FakeHidBus.h"
#include "link/Frame.h"
#include "link/transport/Hid.h"

using nsTransportLayer::CHid;
using namespace hidtest;

namespace {

// Bytes are i*7+3 cut to 8 bits: 3, 10, 17 and so on. Because 7 is odd, no value repeats within
// 256 bytes, so a shifted or dropped byte shows up in a compare.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return data;
}

// A full 65-byte report, zero except for the control byte at index 1; index 0 is the report ID.
Report ReportWithControl(std::uint8_t control) {
    Report r(65, 0);
    r[1] = control;
    return r;
}

// bus is declared before hid, so the transport is destroyed before the fake bus it talks to.
// AddVci uses the vendor, product and version that HidIdentityTest shows Open accepting.
class HidTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDevice> AddVci() { return bus.Add(0xA600, 0xE200, 0x0010); }

    FakeBus bus;
    CHid hid{1234567};
};

struct SplitCase {
    std::uint32_t length;
    std::vector<std::uint8_t> controls;
};

class HidSplitTest : public HidTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(HidSplitTest, WriteSplitsAndReadJoins) {
    const auto& param = GetParam();
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    const auto message = Pattern(param.length);

    // Write returns the full length on success. A long message's first report carries the
    // big-endian length in bytes 2 and 3 and data from byte 4. Middle reports carry 63 bytes from
    // byte 2, and the last report carries as many bytes as its control says.
    ASSERT_EQ(hid.Write(message.data(), param.length), param.length);
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_OK);
    const auto written = bus.Written(device);
    ASSERT_EQ(written.size(), param.controls.size());
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(written[i].size(), 65u);
        EXPECT_EQ(written[i][0], 0x00);
        EXPECT_EQ(written[i][1], param.controls[i]) << "report " << i;
        if (i == 0 && param.length >= 64) {
            EXPECT_EQ(written[i][2] * 256 + written[i][3], static_cast<int>(param.length));
            joined.insert(joined.end(), written[i].begin() + 4, written[i].end());
        } else if (i + 1 < written.size()) {
            joined.insert(joined.end(), written[i].begin() + 2, written[i].end());
        } else {
            joined.insert(joined.end(), written[i].begin() + 2,
                          written[i].begin() + 2 + written[i][1]);
        }
    }
    EXPECT_EQ(joined, message);

    // The same reports coming in are joined again.
    for (const auto& r : written) {
        bus.Queue(device, r);
    }
    ASSERT_EQ(hid.ReadLength(1000), param.length);
    std::vector<std::uint8_t> read(param.length + 1, 0xEE);
    ASSERT_EQ(hid.Read(read.data(), param.length, 0), param.length);
    EXPECT_EQ(read[param.length], 0xEE);  // nothing beyond the message
    read.resize(param.length);
    EXPECT_EQ(read, message);
}

// For 200 bytes, the first report takes 61 and two middle reports take 63 each. Their controls,
// 0x81 then 0x80, count down the middle reports still to come, and the last report holds 13
// (0x0D). 124 is 61 + 63 with no middle report; 125 needs one middle report and a last report of
// 1.
INSTANTIATE_TEST_SUITE_P(Lengths, HidSplitTest,
                         ::testing::Values(SplitCase{1, {0x01}}, SplitCase{63, {0x3F}},
                                           SplitCase{64, {0xC0, 0x03}},
                                           SplitCase{124, {0xC0, 0x3F}},
                                           SplitCase{125, {0xC0, 0x80, 0x01}},
                                           SplitCase{200, {0xC0, 0x81, 0x80, 0x0D}}));

// The largest frame needs the first report, 64 middle reports with a countdown starting at 0x80 +
// 63, and a last report. The transport's split must match SplitMessage byte for byte.
TEST_F(HidTest, LargestFrameTakesSixtySixReportsBothWays) {
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    const auto message = Pattern(kMaxFrameLength);
    ASSERT_EQ(hid.Write(message.data(), kMaxFrameLength), kMaxFrameLength);
    const auto written = bus.Written(device);
    ASSERT_EQ(written.size(), 66u);
    EXPECT_EQ(written, SplitMessage(message));
    EXPECT_EQ(written[1][1], 0x80 + 63);

    for (const auto& r : SplitMessage(message)) {
        bus.Queue(device, r);
    }
    std::vector<std::uint8_t> read(kMaxFrameLength);
    ASSERT_EQ(hid.ReadLength(1000), kMaxFrameLength);
    ASSERT_EQ(hid.Read(read.data(), kMaxFrameLength, 0), kMaxFrameLength);
    EXPECT_EQ(read, message);
}

struct BadFirstReport {
    const char* name;
    Report report;
    std::uint32_t lastError;
};

class HidBadFirstReportTest : public HidTest,
                              public ::testing::WithParamInterface<BadFirstReport> {};

// Only one report is queued. ReadLength returns 0 when it refuses that report and leaves the
// reason in GetLastError.
TEST_P(HidBadFirstReportTest, ReadLengthRefuses) {
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    bus.Queue(device, GetParam().report);
    EXPECT_EQ(hid.ReadLength(500), 0u);
    EXPECT_EQ(hid.GetLastError(), GetParam().lastError);
}

// These controls are neither a length under 64 nor 0xC0, so they are refused with error 10, and so
// is a 0xC0 report that announces fewer than 64 bytes. A control of 0 gives length 0 with no
// error.
INSTANTIATE_TEST_SUITE_P(Controls, HidBadFirstReportTest,
                         ::testing::Values(BadFirstReport{"control45", ReportWithControl(0x45), 10},
                                           BadFirstReport{"control81", ReportWithControl(0x81), 10},
                                           BadFirstReport{"control80", ReportWithControl(0x80), 10},
                                           BadFirstReport{"controlFF", ReportWithControl(0xFF), 10},
                                           // A long message that announces fewer than 64 bytes.
                                           BadFirstReport{"shortLong",
                                                          Report{0x00, 0xC0, 0x00, 0x0A}, 10},
                                           BadFirstReport{"empty", ReportWithControl(0x00), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing queued, ReadLength gives 0 once the timeout runs out and records a read error.
TEST_F(HidTest, ReadLengthWithoutReportTimesOut) {
    AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    EXPECT_EQ(hid.ReadLength(50), 0u);
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_READING_DATA_ERROR);
}

// ReadLength checks only the first report, so it returns 200 in both halves, and the fault in a
// later report shows up in Read. Purge clears what is left of the first message before the second
// is queued.
TEST_F(HidTest, ReadRefusesWrongContinuationAndMissingReport) {
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    std::vector<std::uint8_t> buffer(200);

    auto reports = SplitMessage(Pattern(200));
    reports[1][1] = 0x80;  // should be 0x81
    for (const auto& r : reports) {
        bus.Queue(device, r);
    }
    ASSERT_EQ(hid.ReadLength(500), 200u);
    EXPECT_EQ(hid.Read(buffer.data(), 200, 0), 0u);
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_UNKNOWN_ERROR);
    hid.Purge();

    reports = SplitMessage(Pattern(200));
    reports.pop_back();  // the last report never comes
    for (const auto& r : reports) {
        bus.Queue(device, r);
    }
    ASSERT_EQ(hid.ReadLength(500), 200u);
    EXPECT_EQ(hid.Read(buffer.data(), 200, 0), 0u);
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_READING_DATA_ERROR);
}

// A ping is a single report with control 0. CheckPing accepts a control-0 report as the answer,
// treats any other report (here a 5-byte message) as an unknown error, and treats a timeout as a
// read error.
TEST_F(HidTest, PingAndCheckPing) {
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    ASSERT_TRUE(hid.SendPing());
    const auto written = bus.Written(device);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][1], 0x00);

    bus.Queue(device, ReportWithControl(0x00));
    EXPECT_TRUE(hid.CheckPing(500));
    EXPECT_EQ(hid.GetLastError(), 0u);

    bus.Queue(device, ReportWithControl(0x05));
    EXPECT_FALSE(hid.CheckPing(500));
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_UNKNOWN_ERROR);

    EXPECT_FALSE(hid.CheckPing(50));
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_READING_DATA_ERROR);
}

// After a failed report write, Write returns 0 rather than a partial count, and a later ping fails
// too while the device keeps refusing.
TEST_F(HidTest, FailedReportWriteEndsTheMessage) {
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    device->failWrites = true;
    const auto message = Pattern(200);
    EXPECT_EQ(hid.Write(message.data(), 200), 0u);
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_WRITING_DATA_ERROR);
    EXPECT_FALSE(hid.SendPing());
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_WRITING_DATA_ERROR);
}

// Purge discards reports already waiting, so the next ReadLength finds nothing and times out.
TEST_F(HidTest, PurgeDropsQueuedReports) {
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    bus.Queue(device, ReportWithControl(0x01));
    bus.Queue(device, ReportWithControl(0x02));
    hid.Purge();
    EXPECT_EQ(hid.ReadLength(50), 0u);
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_READING_DATA_ERROR);
}

struct IdentityCase {
    std::uint16_t vendor;
    std::uint16_t product;
    std::uint16_t version;
    bool accepted;
};

class HidIdentityTest : public HidTest, public ::testing::WithParamInterface<IdentityCase> {};

// Another device is added first, so Open has to pass over it. Product 0xE200 is taken with version
// 0x0010 but not 0x0011, and 0xE201 is taken with both versions tried. Other products and vendors
// are refused as not found.
TEST_P(HidIdentityTest, OnlyTheVciIsTaken) {
    const auto& p = GetParam();
    bus.Add(0x04D8, 0x00DF, 0x0101);  // some other device first
    bus.Add(p.vendor, p.product, p.version);
    EXPECT_EQ(hid.Open(false, false), p.accepted);
    EXPECT_EQ(hid.GetLastError(), p.accepted ? 0u : nsTransportLayer::TL_HID_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Identities, HidIdentityTest,
                         ::testing::Values(IdentityCase{0xA600, 0xE200, 0x0010, true},
                                           IdentityCase{0xA600, 0xE201, 0xFFFF, true},
                                           IdentityCase{0xA600, 0xE201, 0x0010, true},
                                           IdentityCase{0xA600, 0xE200, 0x0011, false},
                                           IdentityCase{0xA600, 0xE202, 0x0010, false},
                                           IdentityCase{0xA601, 0xE200, 0x0010, false}));

// Before Open, the transport name is only the 4-character prefix; after Open it carries the device
// path. The length-returning calls count characters without the terminating zero, for example 9
// for the port text.
TEST_F(HidTest, TextsAndLiveness) {
    char text[600];
    EXPECT_EQ(hid.GetTransportName(text, sizeof text), 4u);
    EXPECT_STREQ(text, "HID ");
    auto device = AddVci();
    ASSERT_TRUE(hid.Open(false, false));
    hid.GetTransportName(text, sizeof text);
    EXPECT_EQ(std::string(text), "HID " + device->info.path);
    hid.GetDeviceText(text, sizeof text);
    EXPECT_STREQ(text, "ZARVO VCI");
    char port[20];
    EXPECT_EQ(hid.GetPortText(port, sizeof port), 9u);
    EXPECT_STREQ(port, "HID (USB)");
    EXPECT_EQ(hid.KeepAlivePeriod(), 300u);
    EXPECT_EQ(hid.GetKind(), nsTransportLayer::TK_HID);

    // IsAlive turns false as soon as the device leaves the bus, even before Close.
    EXPECT_TRUE(hid.IsAlive());
    bus.Remove(device);
    EXPECT_FALSE(hid.IsAlive());
    ASSERT_TRUE(hid.Close());
    EXPECT_FALSE(hid.IsAlive());
    // The texts of the last find stay.
    hid.GetDeviceText(text, sizeof text);
    EXPECT_STREQ(text, "ZARVO VCI");
}

// A VCI that answers framed requests: decodes the request and answers what
// `answer` gives for it (framed, split into reports).
class FramedVci {
public:
    using Answer = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>;

    // The responder captures this, so the object must stay at one address while the device can
    // still call it; HidBootTest keeps it behind a unique_ptr.
    FramedVci(std::shared_ptr<FakeDevice> device, Answer answer)
        : device_(std::move(device)), answer_(std::move(answer)) {
        device_->responder = [this](const Report& r) { return OnReport(r); };
    }

    // Decoded requests in the order they arrived, so tests can check what the host sent.
    std::vector<std::vector<std::uint8_t>> requests;

private:
    // Rebuilds each message from the control bytes: 0xC0 starts a long message and records its
    // big-endian length, 0x80 and up adds 63 bytes, and anything lower ends the message with that
    // many bytes. A lone short report has no 0xC0 before it, so expected_ is still 0 and the
    // control itself becomes the length.
    std::vector<Report> OnReport(const Report& r) {
        const std::uint8_t control = r[1];
        if (control == 0xC0) {
            pending_.assign(r.begin() + 4, r.end());
            expected_ = r[2] * 256u + r[3];
            return {};
        }
        if (control >= 0x80) {
            pending_.insert(pending_.end(), r.begin() + 2, r.end());
            return {};
        }
        if (expected_ == 0) {
            pending_.clear();
            expected_ = control;
        }
        pending_.insert(pending_.end(), r.begin() + 2, r.begin() + 2 + control);
        // DecodeFrame works in place and turns length from the framed size into the decoded size,
        // so the message is first copied into a buffer of the largest frame size.
        std::vector<std::uint8_t> frame(kMaxFrameLength);
        std::copy(pending_.begin(), pending_.end(), frame.begin());
        std::uint32_t length = expected_;
        // The state is reset before decoding, so the next message starts clean even when this one
        // fails to decode.
        pending_.clear();
        expected_ = 0;
        // A frame that doesn't decode gets no answer, and the host sees silence.
        if (!DecodeFrame(frame.data(), length)) {
            return {};
        }
        std::vector<std::uint8_t> request(frame.begin(), frame.begin() + length);
        requests.push_back(request);
        auto reply = answer_(request);
        if (reply.empty()) {
            return {};
        }
        if (reply[0] == 0xEE) {  // a raw message, not a frame
            return SplitMessage({reply.begin() + 1, reply.end()});
        }
        // The reply is encoded in the same buffer, and EncodeFrame updates frameLength to the
        // encoded size before the split.
        std::copy(reply.begin(), reply.end(), frame.begin());
        std::uint32_t frameLength = static_cast<std::uint32_t>(reply.size());
        EncodeFrame(frame.data(), frameLength);
        return SplitMessage({frame.begin(), frame.begin() + frameLength});
    }

    std::shared_ptr<FakeDevice> device_;
    Answer answer_;
    // pending_ collects the payload of the message in progress, and expected_ holds its announced
    // length, 0 between messages.
    std::vector<std::uint8_t> pending_;
    std::uint32_t expected_ = 0;
};

// The first answer, FF F1, is a NACK, so the host sends 0x13 again. The next two answers are busy
// with token 7, so the host polls with FD 07 twice, and the second poll draws busy again. The
// fourth answer is the result: it is copied into buffer, and length is set to 3.
TEST_F(HidTest, FramedCommandAnswersBusyWithPollsAndNackWithResend) {
    int calls = 0;
    FramedVci vci(AddVci(), [&](const std::vector<std::uint8_t>& request) {
        ++calls;
        if (calls == 1) {
            return std::vector<std::uint8_t>{0xFF, 0xF1};  // NACK: resend
        }
        if (calls == 2 || calls == 3) {
            return std::vector<std::uint8_t>{0xFD, 0x07, request[0]};  // busy, token 7
        }
        return std::vector<std::uint8_t>{0x13, 0x00, 0x2A};
    });
    ASSERT_TRUE(hid.Open(false, false));
    std::uint8_t buffer[100] = {0x13};
    std::uint32_t length = 1;
    ASSERT_TRUE(hid.SendFramedCommand(buffer, &length, sizeof buffer, 500));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer[2], 0x2A);
    ASSERT_EQ(vci.requests.size(), 4u);
    EXPECT_EQ(vci.requests[0], (std::vector<std::uint8_t>{0x13}));
    EXPECT_EQ(vci.requests[1], (std::vector<std::uint8_t>{0x13}));
    EXPECT_EQ(vci.requests[2], (std::vector<std::uint8_t>{0xFD, 0x07}));
    EXPECT_EQ(vci.requests[3], (std::vector<std::uint8_t>{0xFD, 0x07}));
}

// The third argument, 10, caps the copy: the 150 answer bytes are cut to 10, length says 10, and
// buffer[10] keeps its initial 0.
TEST_F(HidTest, FramedCommandCutsTheAnswerToCapacity) {
    FramedVci vci(AddVci(), [](const std::vector<std::uint8_t>&) { return Pattern(150); });
    ASSERT_TRUE(hid.Open(false, false));
    std::uint8_t buffer[20] = {0x02};
    std::uint32_t length = 1;
    ASSERT_TRUE(hid.SendFramedCommand(buffer, &length, 10, 500));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10), Pattern(10));
    EXPECT_EQ(buffer[10], 0x00);
}

// Every send draws a NACK, so the host resends kMaxNackResends times after the first try. It then
// fails with a decode error and leaves length as it was.
TEST_F(HidTest, FramedCommandGivesUpOnRepeatedNack) {
    FramedVci vci(AddVci(), [](const std::vector<std::uint8_t>&) {
        return std::vector<std::uint8_t>{0xFF, 0xF1};
    });
    ASSERT_TRUE(hid.Open(false, false));
    std::uint8_t buffer[100] = {0x13};
    std::uint32_t length = 1;
    EXPECT_FALSE(hid.SendFramedCommand(buffer, &length, sizeof buffer, 500));
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_CODE_DECODE_DATA);
    EXPECT_EQ(vci.requests.size(), 1u + CHid::kMaxNackResends);
    EXPECT_EQ(length, 1u);
}

// The device stays busy with token 1, so the host polls kMaxBusyPolls times after the first
// request and then gives up with a read error.
TEST_F(HidTest, FramedCommandGivesUpOnEndlessBusy) {
    FramedVci vci(AddVci(), [](const std::vector<std::uint8_t>&) {
        return std::vector<std::uint8_t>{0xFD, 0x01, 0x13};
    });
    ASSERT_TRUE(hid.Open(false, false));
    std::uint8_t buffer[100] = {0x13};
    std::uint32_t length = 1;
    EXPECT_FALSE(hid.SendFramedCommand(buffer, &length, sizeof buffer, 500));
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_READING_DATA_ERROR);
    EXPECT_EQ(vci.requests.size(), 1u + CHid::kMaxBusyPolls);
}

struct BadAnswerCase {
    const char* name;
    std::vector<std::uint8_t> reply;  // 0xEE first: raw message, not a frame
    std::uint32_t lastError;
};

class HidFramedBadAnswerTest : public HidTest,
                               public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(HidFramedBadAnswerTest, Refused) {
    // The lambda captures nothing and can still call GetParam(), which gtest declares static, to
    // get the current case's reply.
    FramedVci vci(AddVci(), [](const std::vector<std::uint8_t>&) { return GetParam().reply; });
    ASSERT_TRUE(hid.Open(false, false));
    std::uint8_t buffer[100] = {0x13};
    std::uint32_t length = 1;
    EXPECT_FALSE(hid.SendFramedCommand(buffer, &length, sizeof buffer, 300));
    EXPECT_EQ(hid.GetLastError(), GetParam().lastError);
}

std::vector<std::uint8_t> Overlong() {
    // A first report announcing 5000 bytes: more than any frame buffer holds.
    std::vector<std::uint8_t> raw{0xEE};
    const auto body = Pattern(5000);
    raw.insert(raw.end(), body.begin(), body.end());
    return raw;
}

// An announced length larger than any frame buffer, a raw message that doesn't decode and a busy
// reply without its token each give 15. An empty raw message gives 10, and no reply at all gives 6
// once the 300 timeout runs out.
INSTANTIATE_TEST_SUITE_P(
    Answers, HidFramedBadAnswerTest,
    ::testing::Values(BadAnswerCase{"overlong", Overlong(), 15},
                      BadAnswerCase{"undecodable", {0xEE, 1, 2, 3, 4, 5, 6, 7, 8}, 15},
                      BadAnswerCase{"busyWithoutToken", {0xFD}, 15},
                      BadAnswerCase{"emptyMessage", {0xEE}, 10}, BadAnswerCase{"silence", {}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Boot mode: the VCI answers 20 01, leaves the bus and comes back (or not).
class HidBootTest : public HidTest {
protected:
    // Answers any request with its first byte followed by 0x00, which the boot-mode Open accepts
    // as the answer to its restart request.
    void ServeRestart(std::shared_ptr<FakeDevice> device, int backAfterMs) {
        vci_ = std::make_unique<FramedVci>(device, [](const std::vector<std::uint8_t>& request) {
            return std::vector<std::uint8_t>{request[0], 0x00};
        });
        // The watcher polls every 5 ms under bus.mutex until a request has been recorded and the
        // device's input queue is empty, meaning the host has taken the answer. It then removes
        // the device and, unless backAfterMs is negative, adds a device with the boot-loader
        // identity after that delay.
        watcher_ = std::thread([this, device, backAfterMs] {
            // Leaves once the host has read the answer.
            for (;;) {
                {
                    std::lock_guard lock(bus.mutex);
                    if (!vci_->requests.empty() && device->input.empty()) {
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            bus.Remove(device);
            if (backAfterMs >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(backAfterMs));
                bootLoader_ = bus.Add(0xA600, 0xE201, 0xFFFF);
            }
        });
    }
    // A joinable std::thread that is destroyed terminates the program, so a watcher still running
    // is joined here.
    void TearDown() override {
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }

    // bootLoader_ is set by the watcher thread and should be read only after the watcher is
    // joined.
    std::unique_ptr<FramedVci> vci_;
    std::thread watcher_;
    std::shared_ptr<FakeDevice> bootLoader_;
};

// The boot-mode Open sends 20 01, waits while the device is away for 1500, and takes the boot
// loader when it returns. The join before reading vci_ and bootLoader_ ensures the watcher has
// finished with them.
TEST_F(HidBootTest, OpenRestartsIntoTheBootLoaderAndFindsItAgain) {
    ServeRestart(AddVci(), 1500);
    ASSERT_TRUE(hid.Open(true, true));
    EXPECT_EQ(hid.GetLastError(), 0u);
    watcher_.join();
    ASSERT_EQ(vci_->requests.size(), 1u);
    EXPECT_EQ(vci_->requests[0], (std::vector<std::uint8_t>{0x20, 0x01}));
    // The handle is the boot loader's: a ping reaches it.
    ASSERT_TRUE(hid.SendPing());
    EXPECT_EQ(bus.Written(bootLoader_).size(), 1u);
}

// The device never returns, so Open fails with not found only after the restart pause plus the
// return limit, and the transport stays closed.
TEST_F(HidBootTest, DeviceNotBackInTimeIsNotFound) {
    ServeRestart(AddVci(), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hid.Open(true, true));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_HID_NOT_FOUND);
    // A pause of a second, then eight seconds of looking.
    EXPECT_GE(waited, std::chrono::milliseconds(CHid::kBootRestartPause + CHid::kBootReturnLimit));
    EXPECT_FALSE(hid.IsAlive());
}

// With no responder set, the restart request gets no answer, so Open fails with a read error and
// leaves the transport closed; a ping then fails too.
TEST_F(HidBootTest, FailedRestartLeavesTheTransportClosed) {
    auto device = AddVci();  // answers nothing
    EXPECT_FALSE(hid.Open(true, true));
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_READING_DATA_ERROR);
    EXPECT_FALSE(hid.IsAlive());
    EXPECT_FALSE(hid.SendPing());
}

// With no device on the bus, the boot-mode Open fails with not found.
TEST_F(HidBootTest, NoDeviceAtAll) {
    EXPECT_FALSE(hid.Open(true, true));
    EXPECT_EQ(hid.GetLastError(), nsTransportLayer::TL_HID_NOT_FOUND);
}

}  // namespace
