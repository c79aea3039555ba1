// The link object's state machine: attaching, starting and stopping, the
// command refusals, the lost link and its recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "link_slots/FakeTransport.h"
#include "vorn/tray.h"

namespace linktest {
namespace {

using std::chrono::milliseconds;

// Waits with a zero time-out, so it reports without blocking whether the done event is signalled
// at this moment.
bool DoneIsSet(CComPortRaw& port) {
    return vorn::WaitForSingleObject(port.GetDoneEvent(), 0) == vorn::WAIT_OBJECT_0;
}

// The texts in `expected` appear in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& expected) {
    // Each search starts just past the previous match. For texts {"Stop", "Start"} and expected
    // {"Start", "Stop"}, "Start" is found at index 1, the search moves on to index 2, and "Stop"
    // is not found after it, so the check fails.
    auto at = texts.begin();
    for (const auto& e : expected) {
        at = std::find(at, texts.end(), e);
        if (at == texts.end()) {
            return ::testing::AssertionFailure() << "missing or out of order: " << e;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Each pair holds the base time-out given to the constructor and the value GetBaseTimeout must
// return.
class BaseTimeoutTest : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(BaseTimeoutTest, IsRaisedToTwoHundred) {
    CComPortRaw port(GetParam().first);
    EXPECT_EQ(port.GetBaseTimeout(), GetParam().second);
}

// Values below 200 come back as 200, and 200 or more are kept as they are, so 150 gives 200 and
// 201 gives 201.
INSTANTIATE_TEST_SUITE_P(Values, BaseTimeoutTest,
                         ::testing::Values(std::pair{0u, 200u}, std::pair{150u, 200u},
                                           std::pair{200u, 200u}, std::pair{201u, 201u}));

TEST(ComPortTest, NewLinkHasNoTransportAndRefusesEverything) {
    LoggingPort port;
    // Starting at 7 shows that GetState writes 0 into the length, not merely leaves it alone.
    std::uint32_t length = 7;
    EXPECT_EQ(port.GetState(&length), LS_NO_TRANSPORT);
    EXPECT_EQ(length, 0u);
    // With no transport the done event is already signalled, so a caller waiting on it returns at
    // once.
    EXPECT_TRUE(DoneIsSet(port));
    EXPECT_EQ(port.Start(false, false), LS_NO_TRANSPORT);
    EXPECT_EQ(port.Stop(), LS_NO_TRANSPORT);
    EXPECT_EQ(port.Clear(), LS_NO_TRANSPORT);
    EXPECT_FALSE(port.EnableKeepAlive(true));
    std::uint8_t buffer[4];
    EXPECT_EQ(port.GetResponse(buffer, 4, 0), 0u);
    const Bytes request{0x16, 0x00};
    EXPECT_EQ(port.Command(request.data(), 2, 0), 0u);
    EXPECT_TRUE(port.Texts().empty());  // no log opened yet
}

// Counts its own deletion, to show who owns it.
class CountedTransport : public FakeTransport {
public:
    // The counter is held by reference, so it must outlive every transport built with it.
    explicit CountedTransport(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~CountedTransport() override { ++m_deleted; }

private:
    std::atomic<int>& m_deleted;
};

TEST(ComPortTest, SetTransportOwnsWhatItTakesAndDeletesWhatItRefuses) {
    // Declared outside the inner block so the count can still be read after the port's destructor
    // has run.
    std::atomic<int> deleted{0};
    {
        LoggingPort port;
        // Passing null to a link that has no transport returns false.
        EXPECT_FALSE(port.SetTransport(nullptr));
        EXPECT_TRUE(port.SetTransport(std::make_unique<CountedTransport>(deleted)));
        EXPECT_EQ(port.GetState(), LS_STOPPED);

        // In state 1 another transport replaces the first.
        EXPECT_TRUE(port.SetTransport(std::make_unique<CountedTransport>(deleted)));
        // The replaced transport is deleted at once, not kept until the link goes away.
        EXPECT_EQ(deleted, 1);
        ASSERT_EQ(port.Start(false, false), LS_READY);

        // While running, a transport is refused, and not leaked.
        EXPECT_FALSE(port.SetTransport(std::make_unique<CountedTransport>(deleted)));
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(port.GetState(), LS_READY);

        EXPECT_EQ(port.Stop(), LS_STOPPED);
        // Null detaches the stopped transport and deletes it, yet the call still returns false;
        // the state falls back to LS_NO_TRANSPORT.
        EXPECT_FALSE(port.SetTransport(nullptr));  // detaches
        EXPECT_EQ(deleted, 3);
        EXPECT_EQ(port.GetState(), LS_NO_TRANSPORT);
        EXPECT_TRUE(port.SetTransport(std::make_unique<CountedTransport>(deleted)));
    }
    // The port's destructor deletes the last attached transport, making four deletions in all.
    EXPECT_EQ(deleted, 4);
}

TEST(ComPortTest, StartAndStopWriteTheirLinesAndDriveTheTransport) {
    LoggingPort port;
    // The serial 1234567 reaches the log as "Serial number: 12345-67", with the last two digits
    // after a dash.
    FakeTransport* fake = Attach(port, 1234567);
    ASSERT_NE(fake, nullptr);
    // Stop on a link that was never started returns LS_STOPPED and writes no line.
    EXPECT_EQ(port.Stop(), LS_STOPPED);  // nothing to stop
    EXPECT_TRUE(port.Texts().empty());

    // Start opens the transport before it returns: once it reports LS_READY the fake is open and
    // the done event is set.
    EXPECT_EQ(port.Start(false, false), LS_READY);
    EXPECT_TRUE(fake->IsOpen());
    EXPECT_TRUE(DoneIsSet(port));
    EXPECT_EQ(port.GetLastError(), LR_OK);
    EXPECT_TRUE(
        InOrder(port.Texts(), {"Communication class: version 2.5.5", "No automatic command slots",
                               "Start", "Transport layer: Fake transport",
                               "Communication port: COM7 (USB)", "Device: ZARVO5 Vorn 0010  ABCDEF",
                               "Serial number: 12345-67", "Started OK", "Keep-alive enabled"}));
    // Flow lines are logged at LOG_FLOW and identity lines at LOG_INFO; only the lines named here
    // are checked.
    for (const auto& l : port.Lines()) {
        if (l.text == "Start" || l.text == "Started OK" || l.text == "Keep-alive enabled") {
            EXPECT_EQ(l.level, LOG_FLOW) << l.text;
        }
        if (l.text.rfind("Serial number", 0) == 0 || l.text.rfind("Device", 0) == 0) {
            EXPECT_EQ(l.level, LOG_INFO) << l.text;
        }
    }

    port.ClearLines();
    EXPECT_EQ(port.Start(false, false), LS_READY);  // already running: nothing
    EXPECT_TRUE(port.Texts().empty());

    EXPECT_EQ(port.Stop(), LS_STOPPED);
    EXPECT_FALSE(fake->IsOpen());
    EXPECT_TRUE(DoneIsSet(port));
    EXPECT_TRUE(InOrder(port.Texts(), {"Stop", "Keep-alive disabled", "Stopped OK"}));
    // Each Stop closes the log once, which LoggingPort counts.
    EXPECT_EQ(port.Closes(), 1);
}

TEST(ComPortTest, AFailedStartLogsTheReasonAndStaysStopped) {
    LoggingPort port;
    FakeTransport* fake = Attach(port, 4200);
    // The fake's Open fails with TL_NO_RESPONSE, whose text "TL - no response" must appear in the
    // log.
    fake->SetOpenFails(nsTransportLayer::TL_NO_RESPONSE);
    EXPECT_EQ(port.Start(false, false), LS_STOPPED);
    EXPECT_TRUE(
        InOrder(port.Texts(), {"Start", "Transport layer: Fake transport", "TL - no response",
                               "Serial number: 0042-00", "Start failed"}));
    EXPECT_EQ(port.Count("Started OK"), 0);
    // A failed start still closes the log once.
    EXPECT_EQ(port.Closes(), 1);

    // The caller may simply try again.
    fake->SetOpenFails(nsTransportLayer::TL_OK);
    EXPECT_EQ(port.Start(false, false), LS_READY);
}

// One refused command: the bytes, the length passed to Command, the one line it must write and
// that line's log level.
struct Refusal {
    const char* name;
    Bytes data;
    std::uint32_t length;
    const char* text;
    int level;
};

class CommandRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandRefusalTest, ChangesNothingAndWritesOneLine) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    // A first command gets an answer, so there is a stored response that each refusal must leave
    // untouched.
    fake->Script({Reply::Payload({0x16, 0x00, 0x42})});
    ASSERT_EQ(RunCommand(port, {0x16, 0x01}), LS_READY);
    const auto sentBefore = fake->Sent().size();
    port.ClearLines();

    const Refusal& r = GetParam();
    // A refusal returns 0 at once, sends no frame and keeps both the ready state and the earlier
    // response.
    EXPECT_EQ(port.Command(r.data.data(), r.length, 0), 0u);

    EXPECT_EQ(port.GetState(), LS_READY);
    EXPECT_TRUE(DoneIsSet(port));
    EXPECT_EQ(Response(port), (Bytes{0x16, 0x00, 0x42}));
    EXPECT_EQ(fake->Sent().size(), sentBefore);
    auto lines = port.Lines();
    auto it = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.text == r.text; });
    ASSERT_NE(it, lines.end()) << r.text;
    EXPECT_EQ(it->level, r.level);
    EXPECT_EQ(port.Count(r.text), 1);
}

// A length of 0 and a length of 4145 are bad lengths, while 4144 is accepted (next test). The
// reserved examples F0 01 and FD 07 are logged at LOG_DUMP with their bytes.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandRefusalTest,
    ::testing::Values(
        Refusal{"Empty", {0x16}, 0, "Command - bad length", LOG_ERROR},
        Refusal{"TooLong", Bytes(4145, 0x16), 4145, "Command - bad length", LOG_ERROR},
        Refusal{
            "Reserved", {0xF0, 0x01}, 2, "Command - reserved cmd number: F0 01 (2 B)", LOG_DUMP},
        Refusal{"Poll", {0xFD, 0x07}, 2, "Command - reserved cmd number: FD 07 (2 B)", LOG_DUMP}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComPortTest, TheLargestCommandIsAccepted) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    // 4144 bytes is the upper bound: the whole payload reaches the transport in a single frame.
    EXPECT_EQ(RunCommand(port, Bytes(4144, 0x16)), LS_READY);
    auto sent = fake->Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().payload.size(), 4144u);
}

TEST(ComPortTest, CommandsAreRefusedInStateFourUntilClear) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    // A reply starting FF counts as a NACK, so the command ends in LS_ERROR with LR_COMM_NACK.
    fake->Script({Reply::Payload({0xFF, 0x10})});
    ASSERT_EQ(RunCommand(port, {0x16, 0x01}), LS_ERROR);
    port.ClearLines();

    const Bytes request{0x16, 0x02};
    EXPECT_EQ(port.Command(request.data(), 2, 0), 0u);
    EXPECT_EQ(port.Count("Command - not ready"), 1);
    EXPECT_EQ(port.GetState(), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_COMM_NACK);

    // Clear returns the link from LS_ERROR to LS_READY. A second Clear on a link that is already
    // ready changes nothing and still returns LS_READY.
    EXPECT_EQ(port.Clear(), LS_READY);
    EXPECT_EQ(port.Clear(), LS_READY);  // only in state 4
    EXPECT_EQ(RunCommand(port, request), LS_READY);
}

TEST(ComPortTest, ASecondCommandIsRefusedWhileTheFirstIsUnanswered) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    // The answer is held back 1.5 s so the first command is still in flight when the second one
    // arrives.
    fake->Script({Reply::Payload({0x16, 0x00}, 1500)});
    const Bytes first{0x16, 0x01};
    const Bytes second{0x16, 0x02};
    // Command returns the number of bytes it queued. The link is then LS_BUSY and the done event
    // stays reset until the worker finishes.
    ASSERT_EQ(port.Command(first.data(), 2, 0), 2u);
    EXPECT_EQ(port.GetState(), LS_BUSY);
    EXPECT_FALSE(DoneIsSet(port));
    EXPECT_EQ(port.Command(second.data(), 2, 0), 0u);
    EXPECT_EQ(port.Count("Command - not ready"), 1);

    // The 30 s limit only stops a hung test; the answer normally comes after about 1.5 s.
    ASSERT_EQ(vorn::WaitForSingleObject(port.GetDoneEvent(), 30000), vorn::WAIT_OBJECT_0);
    EXPECT_EQ(port.GetState(), LS_READY);
    EXPECT_EQ(Response(port), (Bytes{0x16, 0x00}));
    // The refused second command never reaches the transport.
    for (const auto& f : fake->Sent()) {
        EXPECT_NE(f.payload, second);
    }
}

TEST(ComPortTest, ALostLinkEndsInStateFourAndClearStopsItForARestart) {
    const std::uint32_t serial = 777701;
    vorn::ClearRecordedTrayCalls();
    LoggingPort port;
    FakeTransport* fake = Attach(port, serial);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    // With the transport reported dead, the reply's time-out ends as LR_CONNECTION_LOST rather
    // than LR_RX_TIMEOUT, and the transport is closed.
    fake->SetAlive(false);
    fake->Script({Reply::Of(Reply::kTimeout)});

    EXPECT_EQ(RunCommand(port, {0x16, 0x01}), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_CONNECTION_LOST);
    EXPECT_TRUE(DoneIsSet(port));
    EXPECT_FALSE(fake->IsOpen());
    EXPECT_TRUE(InOrder(port.Texts(), {"Rx error: timeout", "Transport layer closed"}));
    // The alive check fails here, so the "still alive" line that follows a Tx error on a live link
    // is absent.
    EXPECT_EQ(port.Count("Communication link still alive"), 0);

    // The error look with its balloon came up for this link.
    auto calls = vorn::RecordedTrayCalls();
    auto error = std::find_if(calls.begin(), calls.end(), [](const vorn::TrayCall& c) {
        // The tray tip carries the serial 777701 formatted as 7777-01, and NIF_INFO marks the call
        // that shows a balloon.
        return c.tip == "Vorn VCI QD: 7777-01" && (c.flags & vorn::NIF_INFO);
    });
    ASSERT_NE(error, calls.end());
    EXPECT_EQ(error->infoTitle, "Connection lost");

    // Nothing more is sent: both slots are off.
    const auto sent = fake->Sent().size();
    const auto pings = fake->Pings().size();
    // 700 ms covers more than two keep-alive periods of 300 ms, so any ping or send still
    // scheduled would show up in the counts.
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(fake->Sent().size(), sent);
    EXPECT_EQ(fake->Pings().size(), pings);

    port.ClearLines();
    // From the lost-link state, Clear stops the link instead of making it ready, so no "Cleared
    // OK" line is written.
    EXPECT_EQ(port.Clear(), LS_STOPPED);
    EXPECT_TRUE(InOrder(port.Texts(), {"Clear", "Stop", "Stopped OK"}));
    EXPECT_EQ(port.Count("Cleared OK"), 0);

    fake->SetAlive(true);
    const int opens = fake->Opens();
    // Start opens the transport exactly once more and resets the last error to LR_OK.
    EXPECT_EQ(port.Start(false, false), LS_READY);
    EXPECT_EQ(fake->Opens(), opens + 1);
    EXPECT_EQ(port.GetLastError(), LR_OK);
    EXPECT_EQ(RunCommand(port, {0x16, 0x02}), LS_READY);
}

TEST(ComPortTest, ALinkLostOnAPingIsFoundByTheNextCaller) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    fake->SetAlive(false);
    fake->SetPingMode(PingMode::kTimeout);
    // Waits up to 400 × 50 ms = 20 s for the keep-alive worker to find the dead link on its own.
    for (int i = 0; i < 400 && port.GetState() != LS_ERROR; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(port.GetState(), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_CONNECTION_LOST);
    EXPECT_TRUE(
        InOrder(port.Texts(), {"Rx error (keep-alive): timeout", "Transport layer closed"}));

    const Bytes request{0x16, 0x01};
    // The next caller learns of the loss only through the refusal, since the link is already in
    // LS_ERROR.
    EXPECT_EQ(port.Command(request.data(), 2, 0), 0u);
    EXPECT_EQ(port.Count("Command - not ready"), 1);
}

TEST(ComPortTest, StopWakesACallerWhoseCommandWasStillQueued) {
    LoggingPort port;
    FakeTransport* fake = Attach(port);
    fake->SetPingMode(PingMode::kAnswer, 1500);  // the first ping holds the worker
    ASSERT_EQ(port.Start(false, false), LS_READY);
    // Waits until the worker is inside SendPing, so the command below is queued behind the ping
    // and cannot be taken at once.
    ASSERT_TRUE(fake->WaitFor([](FakeTransport& f) { return f.PingRunningLocked(); }));

    const Bytes queued{0x16, 0x09};
    ASSERT_EQ(port.Command(queued.data(), 2, 0), 2u);
    EXPECT_FALSE(DoneIsSet(port));
    // Stop ends the worker while the ping still sleeps, and the queued command is dropped unsent.
    EXPECT_EQ(port.Stop(), LS_STOPPED);

    // The worker has ended; nobody waits for ever on the dropped command.
    EXPECT_TRUE(DoneIsSet(port));
    EXPECT_EQ(port.GetState(), LS_STOPPED);
    EXPECT_TRUE(fake->Sent().empty());

    // Nor is it sent unasked after the next start.
    fake->SetPingMode(PingMode::kAnswer, 0);
    ASSERT_EQ(port.Start(false, false), LS_READY);
    const auto pings = fake->Pings().size();
    ASSERT_TRUE(fake->WaitFor([&](FakeTransport& f) { return f.PingCountLocked() >= pings + 2; }));
    EXPECT_TRUE(fake->Sent().empty());
}

TEST(ComPortTest, CallersWorkerAndLogLinesRunSideBySide) {
    LoggingPort port;
    // Serial 123456 with a keep-alive period of 300, so pings run during the commands as well.
    FakeTransport* fake = Attach(port, 123456, 300);
    ASSERT_EQ(port.Start(false, false), LS_READY);

    std::atomic<bool> done{false};
    // At least one round, however late a loaded machine schedules the thread.
    std::thread session([&] {
        do {
            port.Log("session line", LOG_INFO);
            std::uint32_t length = 0;
            port.GetState(&length);
            port.GetLastError();
            std::this_thread::sleep_for(milliseconds(1));
        } while (!done);
    });
    // Each round scripts an echo of its own bytes, so a response paired with the wrong command
    // would fail the check.
    for (std::uint8_t i = 0; i < 40; ++i) {
        fake->Script({Reply::Payload({0x16, i})});
        ASSERT_EQ(RunCommand(port, {0x16, i}), LS_READY);
        EXPECT_EQ(Response(port), (Bytes{0x16, i}));
    }
    done = true;
    session.join();
    // The last command is 16 27 (i = 39). Its Rx line appears exactly once, so no line was lost or
    // doubled under contention.
    EXPECT_EQ(port.Count("Rx: 16 27 (2 B)"), 1);
    EXPECT_GT(port.Count("session line"), 0);
}

}  // namespace
}  // namespace linktest
