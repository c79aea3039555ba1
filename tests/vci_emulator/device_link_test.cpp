/*
 * Drives CDeviceLink as the host would, with a millisecond clock the test sets: bytes arrive
 * through Receive, Tick lets the link act at a given time, TakeDue hands over the output due by
 * then and NextDeadline tells when it next has work. Sync (55 55) and ping (FF 55) are answered
 * raw, while other requests are frames enciphered with the scenario's link key behind a two-byte
 * big-endian length. Each test edits m_scenario, calls Make, then checks the bytes written and the
 * request log kept in memory.
 */
#include <gtest/gtest.h>

#include <random>

#include "DeviceLink.h"

namespace vciemu {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives the device link as the host would, with a clock the test moves.
class DeviceLinkTest : public ::testing::Test {
protected:
    void Make() {
        // The log must keep its lines in memory before the link exists, since the tests read them
        // through Kept.
        m_log.KeepInMemory(true);
        m_link = std::make_unique<CDeviceLink>(m_scenario, m_log, 42);
    }

    Bytes Framed(const Bytes& payload) const {
        CLinkCipher cipher(m_scenario.linkKey);
        // Fixed nonce; a one-byte payload gives a 16-byte frame, so the prefix is 00 10.
        Bytes frame = *EncodeFrame(cipher, 0x01020304, payload);
        Bytes out = {static_cast<uint8_t>(frame.size() >> 8), static_cast<uint8_t>(frame.size())};
        out.insert(out.end(), frame.begin(), frame.end());
        return out;
    }

    void Send(const Bytes& bytes) {
        // Ticking right after Receive lets the link act on the new input at the same instant,
        // before Collect moves the clock.
        m_link->Receive(bytes, m_now);
        m_link->Tick(m_now);
    }

    // Moves the clock to the next deadline up to `ms` ahead and collects output.
    Bytes Collect(double ms = 1000) {
        const double end = m_now + ms;
        Bytes out;
        for (;;) {
            auto next = m_link->NextDeadline();
            // Jumps to the next deadline inside the window, never backwards, else to the window's
            // end. From 0 with Collect(60) and one deadline at 20: tick at 20, then no deadline,
            // tick at 60 and return; the clock always ends at the start plus ms.
            m_now = next && *next <= end ? std::max(m_now, *next) : end;
            m_link->Tick(m_now);
            Bytes due = m_link->TakeDue(m_now);
            out.insert(out.end(), due.begin(), due.end());
            if (!next || *next > end) {
                return out;
            }
        }
    }

    // Splits framed replies out of raw output.
    std::vector<Bytes> Replies(const Bytes& raw) const {
        CLinkCipher cipher(m_scenario.linkKey);
        std::vector<Bytes> replies;
        size_t pos = 0;
        while (pos + 2 <= raw.size()) {
            // Big-endian length; an incomplete tail stops the split, and a frame that does not
            // decode is kept as an empty reply so the corrupt-fault test can see it.
            const size_t length = size_t{raw[pos]} << 8 | raw[pos + 1];
            if (pos + 2 + length > raw.size()) {
                break;
            }
            DecodedFrame d =
                DecodeFrame(cipher, Bytes(raw.begin() + static_cast<long>(pos) + 2,
                                          raw.begin() + static_cast<long>(pos + 2 + length)));
            replies.push_back(d.error == FrameError::None ? d.payload : Bytes{});
            pos += 2 + length;
        }
        return replies;
    }

    Bytes Exchange(const Bytes& payload) {
        Send(Framed(payload));
        auto replies = Replies(Collect(60));
        // 0xEE marks anything but exactly one reply within 60 ms, so a lost or doubled reply fails
        // the comparison.
        return replies.size() == 1 ? replies[0] : Bytes{0xEE};
    }

    Scenario m_scenario;
    CRequestLog m_log;
    std::unique_ptr<CDeviceLink> m_link;
    double m_now = 0;
};

TEST_F(DeviceLinkTest, SyncAndPingAnswersRaw) {
    Make();
    Send({0x55, 0x55});
    Bytes expected = {0xAA, 0xAA};
    expected.insert(expected.end(), m_scenario.identification.begin(),
                    m_scenario.identification.end());
    EXPECT_EQ(Collect(), expected);
    Send({0xFF});  // a ping split over two reads
    Send({0x55});
    EXPECT_EQ(Collect(), (Bytes{0xFF, 0xAA}));
    ASSERT_EQ(m_log.Kept().size(), 2u);
    EXPECT_EQ(m_log.Kept()[0]["kind"], "sync");
    EXPECT_EQ(m_log.Kept()[1]["kind"], "ping");
    EXPECT_EQ(m_log.Kept()[1]["reply"], "ffaa");
}

TEST_F(DeviceLinkTest, FrameRepliesEchoAndLogs) {
    m_scenario.vehicle = false;
    Make();
    // With vehicle false the status is 0x28, as in the command table; the log keeps command,
    // payload and reply as hex.
    EXPECT_EQ(Exchange({0x00}), (Bytes{0x00, 0x28}));
    EXPECT_EQ(Exchange({0x13}), (Bytes{0x13, 0x00}));
    const auto& line = m_log.Kept().back();
    EXPECT_EQ(line["kind"], "frame");
    EXPECT_EQ(line["cmd"], "13");
    EXPECT_EQ(line["payload"], "13");
    EXPECT_EQ(line["reply"], "1300");
}

TEST_F(DeviceLinkTest, BadSumAndWrongKeyGetNack) {
    Make();
    Bytes frame = Framed({0x00, 0x01, 0x02});
    // Garbles the last cipher block, so the frame no longer checks and the link answers with a
    // framed FF, kNackBadFrame.
    frame.back() ^= 0x55;
    Send(frame);
    EXPECT_EQ(Replies(Collect()), (std::vector<Bytes>{{0xFF, kNackBadFrame}}));

    // Picks a key that differs from the scenario's whichever it is; the frame is short enough for
    // its length to fit the low prefix byte.
    CLinkCipher other(kDefaultLinkKey == m_scenario.linkKey ? LinkKey{1, 2, 3, 4}
                                                            : kDefaultLinkKey);
    Bytes foreign = *EncodeFrame(other, 9, Bytes{0x00});
    foreign.insert(foreign.begin(), {0x00, static_cast<uint8_t>(foreign.size())});
    Send(foreign);
    EXPECT_EQ(Replies(Collect()), (std::vector<Bytes>{{0xFF, kNackBadFrame}}));
    // The link is in step again afterwards.
    EXPECT_EQ(Exchange({0x10}), (Bytes{0x10, 0x00}));
}

TEST_F(DeviceLinkTest, BadLengthPrefixIsDrainedThenNacked) {
    Make();
    // The prefix is 0x1039 = 4153, one above the 4152-byte largest frame; the bytes after it,
    // spread over two reads 5 ms apart, earn a single NACK.
    Send({0x10, 0x39, 1, 2, 3, 4, 5});  // 4153: not a frame length
    m_now += 5;
    Send({6, 7, 8});
    EXPECT_EQ(Replies(Collect()), (std::vector<Bytes>{{0xFF, kNackBadLength}}));
    EXPECT_EQ(m_log.Kept().back()["event"], "bad-length");
    EXPECT_EQ(Exchange({0x14}), (Bytes{0x14, 0x00}));
}

TEST_F(DeviceLinkTest, PartialFrameTimesOutSilently) {
    Make();
    Bytes frame = Framed({0x00});
    // Only 6 bytes arrive; after the inter-byte time-out the link drops them silently, logs it,
    // and reads the next frame from scratch.
    Send(Bytes(frame.begin(), frame.begin() + 6));
    EXPECT_TRUE(Collect(kInterByteTimeoutMs + 10).empty());
    EXPECT_EQ(m_log.Kept().back()["event"], "timeout");
    EXPECT_EQ(Exchange({0x00}), (Bytes{0x00, 0x08}));
}

TEST_F(DeviceLinkTest, BusyPollsUntilReady) {
    // Three busy answers in all: the reply to 0x13 and the next two polls are FD, token, command;
    // the third poll gets the real reply.
    m_scenario.timing[0x13].busyPolls = 3;
    m_scenario.errorStates = {9};
    Make();
    const Bytes busy = Exchange({0x13});
    ASSERT_EQ(busy.size(), 3u);
    EXPECT_EQ(busy[0], 0xFD);
    EXPECT_EQ(busy[2], 0x13);
    const uint8_t token = busy[1];
    EXPECT_EQ(Exchange({0xFD, token}), busy);
    EXPECT_EQ(Exchange({0xFD, token}), busy);
    EXPECT_EQ(Exchange({0xFD, token}), (Bytes{0x13, 9}));
    // Nothing pending any more: the poll is refused.
    EXPECT_EQ(Exchange({0xFD, token}), (Bytes{0xFF, kNackBadPoll}));
}

TEST_F(DeviceLinkTest, BusyByTimeAndLatency) {
    // 0x10 stays busy for 300 ms and 0x00 is answered 200 ms late: nothing in the first 150 ms,
    // the reply in the next 100.
    m_scenario.timing[0x10].busyMs = 300;
    m_scenario.timing[0x00].latencyMs = 200;
    Make();
    const Bytes busy = Exchange({0x10});
    ASSERT_EQ(busy[0], 0xFD);
    EXPECT_EQ(Exchange({0xFD, busy[1]})[0], 0xFD);
    m_now += 300;
    EXPECT_EQ(Exchange({0xFD, busy[1]}), (Bytes{0x10, 0x00}));

    Send(Framed({0x00}));
    EXPECT_TRUE(Collect(150).empty());
    EXPECT_EQ(Replies(Collect(100)), (std::vector<Bytes>{{0x00, 0x08}}));
}

TEST_F(DeviceLinkTest, NackDropAndCorruptFaultsCountPerCommand) {
    FaultRule nack;
    nack.kind = FaultKind::Nack;
    nack.commands = {0x00};
    nack.count = 2;
    FaultRule drop;
    drop.kind = FaultKind::Drop;
    drop.commands = {0x13};
    drop.after = 1;
    FaultRule corrupt;
    corrupt.kind = FaultKind::Corrupt;
    corrupt.commands = {0x10};
    m_scenario.faults = {nack, drop, corrupt};
    Make();
    // The NACK rule answers its first two 0x00 requests with FF F3; the drop rule lets one 0x13
    // through and drops the next without reply; the corrupt reply to 0x10 does not decode, and the
    // next 0x10 is answered normally.
    EXPECT_EQ(Exchange({0x00}), (Bytes{0xFF, 0xF3}));
    EXPECT_EQ(Exchange({0x00}), (Bytes{0xFF, 0xF3}));
    EXPECT_EQ(Exchange({0x00}), (Bytes{0x00, 0x08}));
    EXPECT_EQ(Exchange({0x13}), (Bytes{0x13, 0x00}));
    Send(Framed({0x13}));
    EXPECT_TRUE(Collect().empty());
    EXPECT_EQ(m_log.Kept().back()["event"], "drop");
    EXPECT_TRUE(m_log.Kept().back()["reply"].is_null());
    EXPECT_EQ(Exchange({0x13}), (Bytes{0x13, 0x00}));
    Send(Framed({0x10}));
    EXPECT_EQ(Replies(Collect()), (std::vector<Bytes>{Bytes{}}));  // does not decode
    EXPECT_EQ(Exchange({0x10}), (Bytes{0x10, 0x00}));
}

TEST_F(DeviceLinkTest, RawFaultsGarbageOverlongStreamUnplug) {
    FaultRule garbage;
    garbage.kind = FaultKind::Garbage;
    garbage.commands = {0x00};
    garbage.bytes = {0xDE, 0xAD};
    FaultRule overlong;
    overlong.kind = FaultKind::Overlong;
    overlong.commands = {0x13};
    FaultRule stream;
    stream.kind = FaultKind::Stream;
    stream.on = FaultTrigger::Sync;
    stream.bytes = {0x5A};
    stream.durationMs = 100;
    FaultRule unplug;
    unplug.kind = FaultKind::Unplug;
    unplug.commands = {0x14};
    unplug.replugAfterMs = 50;
    FaultRule ping;
    ping.kind = FaultKind::Corrupt;
    ping.on = FaultTrigger::Ping;
    m_scenario.faults = {garbage, overlong, stream, unplug, ping};
    Make();
    Send(Framed({0x00}));
    // Garbage replaces the reply with its bytes, overlong sends only the 4153 prefix 10 39, and
    // the corrupted ping answer is FF 55 instead of FF AA.
    EXPECT_EQ(Collect(), (Bytes{0xDE, 0xAD}));
    Send(Framed({0x13}));
    EXPECT_EQ(Collect(), (Bytes{0x10, 0x39}));
    Send({0xFF, 0x55});
    EXPECT_EQ(Collect(), (Bytes{0xFF, 0x55}));
    Send({0x55, 0x55});
    // The sync starts a 100 ms stream of 0x5A alone, with no AA AA among it.
    const Bytes streamed = Collect(300);
    EXPECT_GT(streamed.size(), 100u);
    EXPECT_EQ(std::count(streamed.begin(), streamed.end(), 0x5A),
              static_cast<long>(streamed.size()));
    Send(Framed({0x14}));
    // The unplug reaches the caller through TakeUnplug with its replug delay, and the link sends
    // nothing.
    auto request = m_link->TakeUnplug();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->replugAfterMs, 50);
    EXPECT_TRUE(Collect().empty());
}

TEST_F(DeviceLinkTest, BusyAndSilentFaultsReplaceTheReplyOfTheirCommand) {
    FaultRule busy;  // any command but the polls
    busy.kind = FaultKind::Busy;
    busy.count = 2;
    busy.durationMs = 400;
    FaultRule silent;  // no command list: OBD requests only
    silent.kind = FaultKind::Silent;
    silent.after = 1;
    silent.count = 2;
    silent.status = 4;
    m_scenario.faults = {busy, silent};
    m_scenario.errorStates = {9};
    Make();
    // Busy until the time has passed, polls included; the polls do not count
    // as items of the rule, so its second firing is the next request.
    const Bytes first = Exchange({0x13});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], 0xFD);
    EXPECT_EQ(first[2], 0x13);
    EXPECT_EQ(Exchange({0xFD, first[1]}), first);
    m_now += 400;
    EXPECT_EQ(Exchange({0xFD, first[1]}), (Bytes{0x13, 9}));
    EXPECT_EQ(m_log.Kept().front()["event"], "busy");
    EXPECT_EQ(Exchange({0x00})[0], 0xFD);
    EXPECT_EQ(Exchange({0x13}), (Bytes{0x13, 9}));  // count 2: spent

    // The silent vehicle: the VCI answers other commands as ever and they
    // do not count; the first OBD request passes (after 1), two are silent.
    EXPECT_EQ(Exchange({0x16, 0xE8, 0x01, 0x0C}), (Bytes{0x16, 0x03}));  // no session
    // Status 4 comes from the silent rule; the 0x05 request is silent too, and the next one is
    // answered with 03 again.
    EXPECT_EQ(Exchange({0x16, 0xE8, 0x01, 0x0C}), (Bytes{0x16, 0x04}));
    EXPECT_EQ(m_log.Kept().back()["event"], "silent");
    EXPECT_EQ(Exchange({0x16, 0xE8, 0x01, 0x05}), (Bytes{0x16, 0x04}));
    EXPECT_EQ(Exchange({0x16, 0xE8, 0x01, 0x0C}), (Bytes{0x16, 0x03}));
}

TEST_F(DeviceLinkTest, ResetDropsInputAndIdentifiesAfterRelease) {
    m_scenario.resetDelayMs = 30;
    m_scenario.timing[0x00].latencyMs = 100;
    Make();
    Send(Framed({0x00}));
    // Input while reset is held is dropped, and so is the 0x00 reply still waiting out its 100 ms
    // latency.
    m_link->AssertReset();
    Send(Framed({0x13}));
    EXPECT_TRUE(Collect(200).empty());
    // The identification follows 30 ms after release: nothing in the first 20 ms, all of it in the
    // next 20.
    m_link->ReleaseReset(m_now, false);
    EXPECT_TRUE(Collect(20).empty());
    EXPECT_EQ(Collect(20), m_scenario.identification);
    EXPECT_EQ(Exchange({0x13}), (Bytes{0x13, 0x00}));
}

TEST_F(DeviceLinkTest, RandomBytesNeverBreakTheLink) {
    m_scenario.timing[0x13].busyPolls = 2;
    Make();
    std::mt19937 random(7);
    // 300 rounds of 0 to 63 random bytes, each followed by 0 to 29 ms; seed 7 keeps the run
    // repeatable.
    for (int round = 0; round < 300; ++round) {
        Bytes noise(random() % 64);
        for (auto& b : noise) {
            b = static_cast<uint8_t>(random());
        }
        Send(noise);
        m_now += random() % 30;
        m_link->Tick(m_now);
        m_link->TakeDue(m_now);
    }
    Collect(2000);  // let any half-read item time out
    EXPECT_EQ(Exchange({0x10}), (Bytes{0x10, 0x00}));
}

}  // namespace
}  // namespace vciemu
