// The framed exchange of a queued command: replies, busy polls, NACK
// resends and every failure, seen through the link's state, last error,
// response and log.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "link_slots/FakeTransport.h"

namespace linktest {
namespace {

using std::chrono::milliseconds;

// Each failure code maps to its log text; LR_OK and a value outside the table both give null.
TEST(LinkResultTest, EveryFailureHasItsTextAndNothingElseHasOne) {
    const std::pair<std::uint32_t, const char*> table[] = {
        {LR_RX_TIMEOUT, "Rx error: timeout"},
        {LR_RX_FORMAT, "Rx error: format"},
        {LR_RX_LENGTH, "Rx error: length"},
        {LR_TX_ERROR, "Tx error"},
        {LR_TX_FORMAT, "Tx error: format"},
        {LR_COMM_NACK, "Comm error: NACK"},
        {LR_COMM_PROTOCOL, "Comm error: protocol"},
        {LR_CONNECTION_LOST, "Comm error: connection lost"},
    };
    for (const auto& [code, text] : table) {
        ASSERT_NE(LinkResultText(code), nullptr) << code;
        EXPECT_STREQ(LinkResultText(code), text);
    }
    EXPECT_EQ(LinkResultText(LR_OK), nullptr);
    EXPECT_EQ(LinkResultText(9), nullptr);
}

class ExchangeTest : public ::testing::Test {
protected:
    // Every exchange test begins with a fake transport attached and the link started, with a 500
    // ms base time-out.
    void SetUp() override {
        fake = Attach(port);
        ASSERT_NE(fake, nullptr);
        ASSERT_EQ(port.Start(false, false), LS_READY);
    }

    // Frames the link sent that carried these first bytes.
    std::vector<SentFrame> SentStarting(const Bytes& prefix) {
        std::vector<SentFrame> out;
        for (auto& f : fake->Sent()) {
            if (f.payload.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), f.payload.begin())) {
                out.push_back(f);
            }
        }
        return out;
    }

    // The 500 ms base is the read time-out the poll test expects, and the base plus the extra
    // time-out is what the request waits with.
    LoggingPort port{500};
    FakeTransport* fake = nullptr;
};

TEST_F(ExchangeTest, NormalExchangeStoresTheReplyAndLogsBothWays) {
    fake->Script({Reply::Payload({0x16, 0x7E, 0x01, 0x00, 0x41, 0x00, 0xBE})});
    EXPECT_EQ(RunCommand(port, {0x16, 0x7E, 0x01, 0x00}), LS_READY);
    EXPECT_EQ(port.GetLastError(), LR_OK);

    std::uint32_t length = 0;
    EXPECT_EQ(port.GetState(&length), LS_READY);
    // GetState reports the length of the stored reply: 7 bytes here.
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(Response(port), (Bytes{0x16, 0x7E, 0x01, 0x00, 0x41, 0x00, 0xBE}));

    // A copy from an offset, cut to the count, and nothing past the end.
    std::uint8_t part[8] = {};
    // GetResponse copies the smaller of the count and the length minus the offset. Offset 4 with
    // count 2 gives 2, offset 5 gives the 2 bytes left, and offset 7 gives 0; a null destination
    // also gives 0.
    EXPECT_EQ(port.GetResponse(part, 2, 4), 2u);
    EXPECT_EQ(part[0], 0x41);
    EXPECT_EQ(part[1], 0x00);
    EXPECT_EQ(port.GetResponse(part, 8, 5), 2u);
    EXPECT_EQ(port.GetResponse(part, 8, 7), 0u);
    EXPECT_EQ(port.GetResponse(nullptr, 8, 0), 0u);

    // The fake records only frames passed to Write; keep-alive pings go through SendPing, so just
    // the request is here.
    auto sent = SentStarting({0x16});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{0x16, 0x7E, 0x01, 0x00}));

    auto lines = port.Lines();
    auto tx = std::find_if(lines.begin(), lines.end(),
                           [](auto& l) { return l.text == "Tx: 16 7E 01 00 (4 B)"; });
    ASSERT_NE(tx, lines.end());
    EXPECT_EQ(tx->level, LOG_DUMP);
    // The search for rx starts at tx, so the Rx line must come after the Tx line.
    auto rx = std::find_if(tx, lines.end(),
                           [](auto& l) { return l.text == "Rx: 16 7E 01 00 41 00 BE (7 B)"; });
    ASSERT_NE(rx, lines.end());
    EXPECT_EQ(rx->level, LOG_DUMP);
}

TEST_F(ExchangeTest, RequestWaitsWithTheExtraTimeOutAndPollsWithTheBaseOnly) {
    // FD 07 00 is a busy answer. The link then polls with FD 07, and the second scripted reply
    // ends the exchange.
    fake->Script({Reply::Payload({0xFD, 0x07, 0x00}), Reply::Payload({0x10, 0x00})});
    // An extra 300 ms: the request waits 500 + 300 = 800 ms, while each poll waits the base 500 ms
    // only.
    EXPECT_EQ(RunCommand(port, {0x10, 0x01}, 300), LS_READY);
    EXPECT_EQ(Response(port), (Bytes{0x10, 0x00}));

    auto request = SentStarting({0x10});
    auto polls = SentStarting({0xFD});
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].payload, (Bytes{0xFD, 0x07}));  // exactly FD and the busy token
    EXPECT_EQ(request[0].readTimeout, 800u);
    EXPECT_EQ(polls[0].readTimeout, 500u);

    // The poll follows the busy reply by at least 100 ms.
    auto answered = fake->Answered();
    auto busyAnswer = std::find_if(answered.begin(), answered.end(),
                                   [&](auto t) { return t >= request[0].time; });
    ASSERT_NE(busyAnswer, answered.end());
    EXPECT_GE(polls[0].time - *busyAnswer, milliseconds(100));

    // Polls and busy replies stay out of the log.
    for (const auto& text : port.Texts()) {
        EXPECT_EQ(text.find("FD 07"), std::string::npos) << text;
    }
}

TEST_F(ExchangeTest, NackIsAnsweredByOneResendWithANewNonce) {
    // FF F3 is a NACK. The link resends the same payload once under a new nonce, and the second
    // reply completes the command.
    fake->Script({Reply::Payload({0xFF, 0xF3}), Reply::Payload({0x13, 0x00})});
    EXPECT_EQ(RunCommand(port, {0x13, 0x05}), LS_READY);
    EXPECT_EQ(Response(port), (Bytes{0x13, 0x00}));

    auto sent = SentStarting({0x13});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, sent[1].payload);
    EXPECT_NE(sent[0].nonce, sent[1].nonce);
    // Both the original and the resend are logged as Tx lines.
    EXPECT_EQ(port.Count("Tx: 13 05 (2 B)"), 2);
}

TEST_F(ExchangeTest, BusyForEverEndsWithATimeoutAfterTheLimit) {
    // The busy limit is lowered to 600 ms so the test ends quickly; the 200 busy replies would
    // outlast it by far.
    port.SetBusyPollLimit(600);
    std::vector<Reply> busy(200, Reply::Payload({0xFD, 0x02, 0x00}));
    fake->Script(busy);
    EXPECT_EQ(RunCommand(port, {0x16, 0x7E, 0x01, 0x00}), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_RX_TIMEOUT);
    EXPECT_EQ(port.Count("Rx error: timeout"), 1);
    // It did poll before giving up, and gave up long before the script ran dry.
    const auto polls = SentStarting({0xFD, 0x02}).size();
    // Polls are at least 100 ms apart, so 600 ms allows only a handful, far below 150.
    EXPECT_GE(polls, 2u);
    EXPECT_LT(polls, 150u);
}

// The limit comes from the machine hive when the link object is made.
TEST(BusyPollLimitSetting, ReadFromTheVciKeyWithThirtySecondsOtherwise) {
    // A fresh directory serves as the registry root, so no real settings affect the result.
    char pattern[] = "/tmp/vorn-busylimit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The old value is saved so the variable can be restored, or removed, after the loop.
    const char* saved = std::getenv("VORN_REGISTRY_ROOT");
    const std::string savedRoot = saved != nullptr ? saved : "";
    setenv("VORN_REGISTRY_ROOT", dir.c_str(), 1);
    // Only a non-zero DWORD named BusyPollLimit under the VCI key is used (0x5DC = 1500). Every
    // other shape falls back to 30000.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {nullptr, 30000},                              // no hive at all
        {"\"BusyPollLimit\"=dword:000005dc", 1500},    // the setting
        {"\"BusyPollLimit\"=dword:00000000", 30000},   // 0 is no limit to use
        {"\"BusyPollLimit\"=\"1500\"", 30000},         // not a DWORD
        {"\"BusyPollLimit\"=hex:dc,05,00,00", 30000},  // not a DWORD either
        {"\"SerialNumber\"=dword:00000001", 30000},    // key without the value
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line != nullptr ? line : "no hive");
        // Each case starts with no file, so an earlier case cannot leak into the next.
        std::filesystem::remove(dir + "/machine.reg");
        if (line != nullptr) {
            std::ofstream(dir + "/machine.reg")
                << "Windows Registry Editor Version 5.00\n\n"
                << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
                << line << "\n";
        }
        // The free function and a link built just afterwards must agree, since the link takes the
        // limit when it is constructed.
        EXPECT_EQ(LoadBusyPollLimit(), expected);
        CComPortRaw port(500);
        EXPECT_EQ(port.GetBusyPollLimit(), expected);
    }
    if (saved != nullptr) {
        setenv("VORN_REGISTRY_ROOT", savedRoot.c_str(), 1);
    } else {
        unsetenv("VORN_REGISTRY_ROOT");
    }
    std::filesystem::remove_all(dir);
}

struct Outcome {
    const char* name;
    std::vector<Reply> replies;
    LINK_RESULT_CODE result;
    // A NACK answered by the one resend counts 2 here; a failure on the first reply counts 1.
    std::size_t requestsSent;  // frames with the request's command byte
    const char* text;
};

class ExchangeFailureTest : public ExchangeTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ExchangeFailureTest, EndsInStateFourWithTheResultAndItsText) {
    const Outcome& o = GetParam();
    fake->Script(o.replies);
    EXPECT_EQ(RunCommand(port, {0x16, 0x7E, 0x01, 0x00}), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), o.result);
    EXPECT_EQ(SentStarting({0x16}).size(), o.requestsSent);

    // After a failed exchange there is no response to copy.
    std::uint32_t length = 99;
    port.GetState(&length);
    EXPECT_EQ(length, 0u);
    std::uint8_t buffer[16];
    EXPECT_EQ(port.GetResponse(buffer, sizeof buffer, 0), 0u);

    auto lines = port.Lines();
    auto it = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.text == o.text; });
    ASSERT_NE(it, lines.end()) << o.text;
    EXPECT_EQ(it->level, LOG_ERROR);
}

// In NackAfterResendAndPoll, the first FF F1 uses up the resend, FD 03 00 is busy, and the NACK on
// the poll finds no resend left. That gives two request frames and LR_COMM_NACK. A busy answer
// without its third byte, FD 07, is a format error.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeFailureTest,
    ::testing::Values(
        Outcome{"SecondNack",
                {Reply::Payload({0xFF, 0xF3}), Reply::Payload({0xFF, 0xF3})},
                LR_COMM_NACK,
                2,
                "Comm error: NACK"},
        Outcome{"FinalNack", {Reply::Payload({0xFF, 0x10})}, LR_COMM_NACK, 1, "Comm error: NACK"},
        Outcome{"OneByteNack", {Reply::Payload({0xFF})}, LR_COMM_NACK, 1, "Comm error: NACK"},
        // The one resend is shared between the request and a later poll.
        Outcome{"NackAfterResendAndPoll",
                {Reply::Payload({0xFF, 0xF1}), Reply::Payload({0xFD, 0x03, 0x00}),
                 Reply::Payload({0xFF, 0xF1})},
                LR_COMM_NACK,
                2,
                "Comm error: NACK"},
        Outcome{"ShortBusy", {Reply::Payload({0xFD, 0x07})}, LR_RX_FORMAT, 1, "Rx error: format"},
        Outcome{
            "GarbledFrame", {Reply::Of(Reply::kGarbledFrame)}, LR_RX_FORMAT, 1, "Rx error: format"},
        Outcome{"NoLength", {Reply::Of(Reply::kTimeout)}, LR_RX_TIMEOUT, 1, "Rx error: timeout"},
        Outcome{
            "ShortFrame", {Reply::Of(Reply::kShortFrame)}, LR_RX_TIMEOUT, 1, "Rx error: timeout"},
        Outcome{"ProtocolBroken",
                {Reply::Of(Reply::kProtocol)},
                LR_COMM_PROTOCOL,
                1,
                "Comm error: protocol"},
        Outcome{"LengthTooLong",
                {Reply::Of(Reply::kLength, 4153)},
                LR_RX_LENGTH,
                1,
                "Rx error: length"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, AnOverLongLengthIsRefusedWithoutReadingTheFrame) {
    fake->Script({Reply::Of(Reply::kLength, 4153)});
    // ReadCalls stays unchanged, which shows the length prefix alone is rejected before Read is
    // ever called.
    const int readsBefore = fake->ReadCalls();
    EXPECT_EQ(RunCommand(port, {0x16, 0x01}), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_RX_LENGTH);
    EXPECT_EQ(fake->ReadCalls(), readsBefore);
}

TEST_F(ExchangeTest, AFailedWriteIsATxErrorOnALinkStillAlive) {
    // Every write fails while the fake stays open and alive, so the link logs a Tx error and then
    // reports the link still alive.
    fake->FailWrites(true);
    EXPECT_EQ(RunCommand(port, {0x16, 0x01}), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_TX_ERROR);
    auto texts = port.Texts();
    auto tx = std::find(texts.begin(), texts.end(), "Tx error");
    ASSERT_NE(tx, texts.end());
    EXPECT_NE(std::find(tx, texts.end(), "Communication link still alive"), texts.end());
}

TEST_F(ExchangeTest, ClearAfterAFailedCommandMakesTheLinkReadyWithoutTouchingTheTransport) {
    fake->Script({Reply::Of(Reply::kTimeout)});
    EXPECT_EQ(RunCommand(port, {0x16, 0x01}), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_RX_TIMEOUT);
    // Clear after a plain failure neither reopens nor closes the transport, which the counters
    // confirm.
    const int opens = fake->Opens();
    const int closes = fake->Closes();

    EXPECT_EQ(port.Clear(), LS_READY);
    EXPECT_EQ(port.GetLastError(), LR_OK);
    EXPECT_EQ(fake->Opens(), opens);
    EXPECT_EQ(fake->Closes(), closes);
    auto texts = port.Texts();
    auto clear = std::find(texts.begin(), texts.end(), "Clear");
    ASSERT_NE(clear, texts.end());
    EXPECT_NE(std::find(clear, texts.end(), "Cleared OK"), texts.end());

    // With no script left, the fake echoes the command byte with status 0, hence 16 00.
    EXPECT_EQ(RunCommand(port, {0x16, 0x02}), LS_READY);
    EXPECT_EQ(Response(port), (Bytes{0x16, 0x00}));
}

}  // namespace
}  // namespace linktest
