// The keep-alive ping: its cadence after the last exchange of any kind, its
// failure texts, and switching it on and off.
#include <gtest/gtest.h>

#include <algorithm>

#include "link_slots/FakeTransport.h"

namespace linktest {
namespace {

using std::chrono::milliseconds;

class KeepAliveCadenceTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(KeepAliveCadenceTest, PingsComeOnePeriodAfterTheLastExchange) {
    const std::uint32_t period = GetParam();
    LoggingPort port;
    FakeTransport* fake = Attach(port, 123456, period);
    ASSERT_EQ(port.Start(false, false), LS_READY);

    // The first ping follows the start at once; two more follow it.
    ASSERT_TRUE(fake->WaitFor([](FakeTransport& f) { return f.PingCountLocked() >= 3; }));
    auto pings = fake->Pings();
    for (std::size_t i = 1; i < pings.size(); ++i) {
        EXPECT_GE(pings[i].first - pings[i - 1].second, milliseconds(period)) << i;
    }

    // A command pushes the next ping one period past its own end.
    ASSERT_EQ(RunCommand(port, {0x16, 0x01}), LS_READY);
    const auto answered = fake->Answered().back();
    const auto before = fake->Pings().size();
    ASSERT_TRUE(fake->WaitFor([&](FakeTransport& f) { return f.PingCountLocked() >= before + 1; }));
    pings = fake->Pings();
    auto next =
        std::find_if(pings.begin(), pings.end(), [&](auto& p) { return p.first > answered; });
    ASSERT_NE(next, pings.end());
    EXPECT_GE(next->first - answered, milliseconds(period));
}

// 300 ms on the USB bridge and HID, 1000 ms on Bluetooth.
INSTANTIATE_TEST_SUITE_P(Periods, KeepAliveCadenceTest, ::testing::Values(300u, 1000u));

struct PingFailure {
    const char* name;
    PingMode mode;
    const char* text;
};

class KeepAliveFailureTest : public ::testing::TestWithParam<PingFailure> {};

TEST_P(KeepAliveFailureTest, OnALiveLinkIsLoggedPausedAndRepeated) {
    const PingFailure& f = GetParam();
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    fake->SetPingMode(f.mode);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    ASSERT_TRUE(fake->WaitFor([](FakeTransport& t) { return t.PingCountLocked() >= 2; }));

    auto lines = port.Lines();
    auto it = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.text == f.text; });
    ASSERT_NE(it, lines.end()) << f.text;
    EXPECT_EQ(it->level, LOG_ERROR);
    if (f.mode != PingMode::kBadData) {  // a wrong answer is no sign of a dead link
        EXPECT_NE(std::find_if(it, lines.end(),
                               [](auto& l) { return l.text == "Communication link still alive"; }),
                  lines.end());
    }

    // Neither state nor last error change, and the worker rests 700 ms.
    EXPECT_EQ(port.GetState(), LS_READY);
    EXPECT_EQ(port.GetLastError(), LR_OK);
    auto pings = fake->Pings();
    EXPECT_GE(pings[1].first - pings[0].second, milliseconds(700));

    // A command still goes through.
    fake->SetPingMode(PingMode::kAnswer);
    EXPECT_EQ(RunCommand(port, {0x16, 0x01}), LS_READY);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, KeepAliveFailureTest,
    ::testing::Values(PingFailure{"NoAnswer", PingMode::kTimeout, "Rx error (keep-alive): timeout"},
                      PingFailure{"WrongAnswer", PingMode::kBadData,
                                  "Rx error (keep-alive): bad data"},
                      PingFailure{"NotSent", PingMode::kSendFails, "Tx error (keep-alive)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeepAliveTest, CanBeSwitchedOffAndOn) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    ASSERT_TRUE(fake->WaitFor([](FakeTransport& f) { return f.PingCountLocked() >= 1; }));

    EXPECT_FALSE(port.EnableKeepAlive(false));
    EXPECT_EQ(port.Count("Keep-alive disabled"), 1);
    const auto off = fake->Pings().size();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_LE(fake->Pings().size(), off + 1);  // at most one already under way
    const auto settled = fake->Pings().size();
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(fake->Pings().size(), settled);

    EXPECT_TRUE(port.EnableKeepAlive(true));
    EXPECT_EQ(port.Count("Keep-alive enabled"), 2);
    EXPECT_TRUE(
        fake->WaitFor([&](FakeTransport& f) { return f.PingCountLocked() >= settled + 1; }));
}

}  // namespace
}  // namespace linktest
