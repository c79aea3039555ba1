// The OBD thread on a fake library object: VCI initialisation and its retry
// loop, the 12 V wait, the readings, one pass of the main loop, and the
// thread's start and end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "FakeEmission.h"
#include "ServiceFixture.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "core/TOBDThread.h"
#include "vorn/thread.h"

using obdtest::FakeEmission;
using obdtest::WaitFor;

namespace {

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-obdthr-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("VORN_REGISTRY_ROOT", dir.c_str(), 1);
        obdtest::UseTestLogFolder(dir);
        block = CreateOBDRequestBlock(7, 1, 1234);
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override {
        if (thread) {
            {
                vorn::CriticalSectionLock lock(section);
                block->StopRequested = 1;
            }
            thread.reset();
        }
        FreeOBDRequestBlock(block);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TOBDThread& Make(bool load = true) {
        OBDLibrarySource source;
        source.object = &fake;
        thread = std::make_unique<TOBDThread>(block, section, source);
        if (load) {
            EXPECT_TRUE(thread->LoadEmission());
        }
        return *thread;
    }
    void Stop() {
        vorn::CriticalSectionLock lock(section);
        block->StopRequested = 1;
    }

    std::string dir;
    FakeEmission fake;
    vorn::CRITICAL_SECTION section;
    OBDRequestBlock* block = nullptr;
    std::unique_ptr<TOBDThread> thread;
};

TEST_F(ThreadTest, LogFileNameCarriesTheLocalTime) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    const std::string expected = dir + "/Eobd_2024-03-05_070809.elog2";
    EXPECT_EQ(TOBDThread::ElogPath(dir, t), expected);
    EXPECT_EQ(TOBDThread::ElogPath(dir + "/", t), expected);
    EXPECT_EQ(TOBDThread::ElogPath(dir + "/missing", t), "");
    EXPECT_EQ(TOBDThread::ElogPath("", t), "");
}

TEST_F(ThreadTest, ConnectionRecordFollowsTheConfiguration) {
    struct Case {
        std::uint32_t port, type;
        std::uint8_t comPort, bluetooth;
    };
    const Case cases[] = {{0, 1, 0, 0}, {7, 2, 7, 1}, {7, 3, 7, 1}, {0x107, 1, 7, 0}, {5, 0, 5, 0}};
    TOBDThread& t = Make();
    for (const auto& c : cases) {
        block->CommPort = c.port;
        block->CommType = c.type;
        const VCIConnection record = t.BuildConnection();
        EXPECT_EQ(record.comPort, c.comPort) << c.port << "/" << c.type;
        EXPECT_EQ(record.bluetooth, c.bluetooth) << c.port << "/" << c.type;
        EXPECT_EQ(record.baudRate, 115200u);
        EXPECT_EQ(record.serialNumber, 1234u);
    }
}

TEST_F(ThreadTest, VciInitialisationRetriesUntilTheVciAnswers) {
    TOBDThread& t = Make();
    block->SerialNumber = 0;
    bool giveUp = false;
    EXPECT_EQ(t.InitVCI(&giveUp, false), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(fake.Calls("InitVCI"), 0);

    block->SerialNumber = 1234;
    fake.QueueResults("InitVCI",
                      {ZARVO::ERC_BAD_PARAM, ZARVO::ERC_BAD_PARAM, ZARVO::ERC_BAD_PARAM});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.InitVCI(&giveUp, false), ZARVO::OK);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(giveUp);
    EXPECT_EQ(fake.Calls("InitVCI"), 4);
    EXPECT_EQ(t.StateIndex(), kStateVCIBadParam);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1150));
    EXPECT_EQ(t.Protocol(), UNDEF_PROTOCOL);
}

TEST_F(ThreadTest, VciInitialisationEndsOnStopOrLock) {
    TOBDThread& t = Make();
    fake.SetResult("InitVCI", ZARVO::ERC_ERR);
    Stop();
    bool giveUp = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.InitVCI(&giveUp, false), ZARVO::OK);
    EXPECT_TRUE(giveUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(t.StateIndex(), kStateVCIInitFailed);

    block->StopRequested = 0;
    block->OBDLocked = 1;
    giveUp = false;
    EXPECT_EQ(t.InitVCI(&giveUp, false), ZARVO::ERC_REPEAT_REQUEST);
    EXPECT_FALSE(giveUp);
    // On request the lock does not end it: the one attempt a request gets
    // answers with its own result.
    fake.QueueResults("InitVCI", {ZARVO::ERC_ERR});
    fake.SetResult("InitVCI", ZARVO::OK);
    const int before = fake.Calls("InitVCI");
    EXPECT_EQ(t.InitVCI(&giveUp, true), ZARVO::ERC_ERR);
    EXPECT_EQ(fake.Calls("InitVCI"), before + 1);
    EXPECT_EQ(t.InitVCI(&giveUp, true), ZARVO::OK);
    EXPECT_FALSE(giveUp);
}

TEST_F(ThreadTest, AnExceptionFromTheLibraryCountsAsACommunicationProblem) {
    TOBDThread& t = Make();
    fake.throwOnInit = true;
    EXPECT_EQ(t.InitVCIGuarded(nullptr), ZARVO::ERC_ERR_COM_PROBLEM);
}

TEST_F(ThreadTest, TwelveVoltWait) {
    TOBDThread& t = Make();
    block->StateIndex = 42;
    bool giveUp = false;
    EXPECT_EQ(t.WaitFor12Volt(&giveUp, false), ZARVO::OK);
    EXPECT_EQ(block->StateIndex, 42) << "nothing published when 12 V is there";

    fake.twelveVolt = false;
    fake.QueueResults("Is12VConnected", {ZARVO::OK, ZARVO::OK, ZARVO::ERC_NO_RESPONSE});
    EXPECT_EQ(t.WaitFor12Volt(&giveUp, false), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(block->StateIndex, kStateNo12V);

    block->OBDLocked = 1;
    EXPECT_EQ(t.WaitFor12Volt(&giveUp, false), ZARVO::ERC_REPEAT_REQUEST);
    block->OBDLocked = 0;
    Stop();
    EXPECT_EQ(t.WaitFor12Volt(&giveUp, false), ZARVO::OK);
    EXPECT_TRUE(giveUp);
    EXPECT_EQ(fake.Calls("ReleaseVCI"), 1);
}

TEST_F(ThreadTest, TemperatureReadings) {
    TOBDThread& t = Make();
    fake.engineTemp = 85;
    EXPECT_EQ(t.OBDGetTemp(false), ZARVO::OK);
    EXPECT_EQ(block->Temperature, 85);
    EXPECT_NE(block->TemperatureTime, 0);
    EXPECT_EQ(block->TempMin, 85);
    EXPECT_EQ(block->TempMax, 85);

    // Rejected: kept as the result, no reconnection; a success clears it.
    fake.QueueResults("GetEngineTemp", {ZARVO::ERC_CMD_REJECTED});
    EXPECT_EQ(t.OBDGetTemp(false), ZARVO::ERC_CMD_REJECTED);
    EXPECT_EQ(block->TempResult, ZARVO::ERC_CMD_REJECTED);
    fake.engineTemp = 80;
    EXPECT_EQ(t.OBDGetTemp(false), ZARVO::OK);
    EXPECT_EQ(block->TempResult, 0);
    EXPECT_EQ(block->TempMin, 80);
    EXPECT_EQ(block->TempMax, 85);

    // No answer while the link lives: the vehicle does not deliver it.
    fake.QueueResults("GetEngineTemp", {ZARVO::ERC_NO_RESPONSE});
    EXPECT_EQ(t.OBDGetTemp(false), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(block->TempSupported, 0);
    EXPECT_EQ(block->TempResult, ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(fake.Calls("ReconnectECU"), 0);

    // No answer and a dead link: reconnection. The reconnection succeeds,
    // but the reading stays failed (with the code the alive check gave): a
    // request for it must not answer OK with the zeroed temperature.
    fake.alive = false;
    fake.QueueResults("GetEngineTemp", {ZARVO::ERC_NO_RESPONSE});
    fake.QueueResults("IsCommunicationAlive", {ZARVO::ERC_NO_RESPONSE});
    EXPECT_EQ(t.OBDGetTemp(false), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(fake.Calls("ReconnectECU"), 1);
    EXPECT_EQ(t.StateIndex(), kStateCommunicating);
}

TEST_F(ThreadTest, EngineSpeedReadings) {
    TOBDThread& t = Make();
    for (int rpm : {900, 700, 1200}) {
        fake.engineSpeed = rpm;
        EXPECT_EQ(t.OBDGetRPM(false), ZARVO::OK);
    }
    EXPECT_EQ(block->History.NewestRPM, 1200);
    EXPECT_EQ(block->History.Count, 3);
    EXPECT_EQ(block->RPMMin, 700);
    EXPECT_EQ(block->RPMMax, 1200);
    EXPECT_EQ(block->RPMSupported, 1);
    fake.QueueResults("GetEngineSpeed", {ZARVO::ERC_NOT_SUPPORTED});
    EXPECT_EQ(t.OBDGetRPM(false), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(block->RPMSupported, 0);
    EXPECT_EQ(block->RPMResult, ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(t.OBDGetRPM(false), ZARVO::OK);
    EXPECT_EQ(block->RPMResult, 0);

    // A failed reading leads to the reconnection, which here finds the
    // session alive at once; the reading stays failed, so that request 2
    // cannot answer the newest sample as if it were new.
    fake.QueueResults("GetEngineSpeed", {ZARVO::ERC_ERR_COM_PROBLEM});
    EXPECT_EQ(t.OBDGetRPM(false), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(block->RPMResult, ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(t.StateIndex(), kStateCommunicating);
    EXPECT_EQ(block->History.Count, 4);  // the one good reading since
}

TEST_F(ThreadTest, MainLoopPolling) {
    TOBDThread& t = Make();
    int passes = block->TempPollRounds;
    // Nothing wanted: one keep-alive per pass.
    t.MainLoopPass(passes);
    EXPECT_EQ(fake.Calls("IsCommunicationAlive"), 1);
    EXPECT_EQ(fake.Calls("GetEngineTemp"), 0);
    EXPECT_EQ(block->OBDState, kOBDConnected);

    // Temperature wanted: at once by the count, then by the time (the last
    // time-triggered reading never happened), then not within 2 s.
    block->TempWanted[1] = 1;
    t.MainLoopPass(passes);
    EXPECT_EQ(fake.Calls("GetEngineTemp"), 1);
    t.MainLoopPass(passes);
    EXPECT_EQ(fake.Calls("GetEngineTemp"), 2);
    t.MainLoopPass(passes);
    EXPECT_EQ(fake.Calls("GetEngineTemp"), 2);
    EXPECT_EQ(fake.Calls("IsCommunicationAlive"), 1);

    block->RPMWanted[0] = 1;
    block->ResetRPMMinMax = 1;
    block->ResetTempMinMax = 1;
    t.MainLoopPass(passes);
    EXPECT_EQ(fake.Calls("GetEngineSpeed"), 1);
    EXPECT_EQ(block->ResetRPMMinMax, 0);
    EXPECT_EQ(block->ResetTempMinMax, 0);

    // Locked: the link is ended once and the lock acknowledged; no polling.
    block->OBDLocked = 1;
    t.MainLoopPass(passes);
    t.MainLoopPass(passes);
    EXPECT_EQ(block->LockAcknowledged, 1);
    EXPECT_EQ(fake.Calls("StopCommWithECU"), 1);
    EXPECT_EQ(fake.Calls("GetEngineSpeed"), 1);
    block->OBDLocked = 0;
    t.MainLoopPass(passes);
    EXPECT_EQ(block->LockAcknowledged, 0);
    EXPECT_EQ(fake.Calls("GetEngineSpeed"), 2);
}

TEST_F(ThreadTest, AMissingLibraryFailsTheStart) {
    OBDLibrarySource source;
    source.fileName = "libNoSuchEmission.so";
    thread = std::make_unique<TOBDThread>(block, section, source);
    ASSERT_TRUE(thread->Start());
    ASSERT_EQ(vorn::WaitForSingleObject(thread->Handle(), 5000), vorn::WAIT_OBJECT_0);
    EXPECT_EQ(block->ThreadStarted, 1);
    EXPECT_EQ(block->ThreadFailed, 1);
}

// A lock raised before the start skips the start-up connection; the VCI is
// still released before the thread ends.
TEST_F(ThreadTest, LockAtStartSkipsTheConnectionAndTheEndReleasesTheVci) {
    block->OBDLocked = 1;
    Make(false);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitFor([&] {
        vorn::CriticalSectionLock lock(section);
        return block->LockAcknowledged != 0;
    }));
    EXPECT_EQ(block->ThreadStarted, 1);
    EXPECT_EQ(block->ThreadFailed, 0);
    EXPECT_EQ(vorn::IdFromHandle(block->TerminateEvent), vorn::IdFromHandle(fake.terminateEvent));
    Stop();
    ASSERT_EQ(vorn::WaitForSingleObject(thread->Handle(), 5000), vorn::WAIT_OBJECT_0);
    EXPECT_EQ(fake.Calls("InitVCI"), 0);
    EXPECT_EQ(thread->LastError(), 0);
    EXPECT_EQ(fake.Calls("ReleaseVCI"), 1);
}

// A temperature or engine-speed request whose reading fails leads to a
// reconnection on its behalf. When that fails the request is answered with
// the failure after the one attempt, whatever stays away (the VCI, the
// vehicle's 12 V, the engine ECU): the thread's own polling keeps trying.
TEST_F(ThreadTest, ARequestWhoseReconnectionFailsIsAnsweredAfterOneAttempt) {
    struct Case {
        const char* name;
        std::function<void(FakeEmission&)> away;
        EOBD_RESULT_CODE result;
        int stateIndex;
        int initVciCalls;
    };
    const Case cases[] = {
        {"no 12 V", [](FakeEmission& f) { f.twelveVolt = false; }, ZARVO::ERC_ERR_COM_PROBLEM,
         kStateNo12V, 0},
        {"VCI gone",
         [](FakeEmission& f) {
             f.SetResult("Is12VConnected", ZARVO::ERC_ERR_COM_PROBLEM);
             f.SetResult("InitVCI", ZARVO::ERC_NO_RESPONSE);
         },
         ZARVO::ERC_NO_RESPONSE, kStateVCIInitFailed, 1},
        {"VCI back without 12 V",
         [](FakeEmission& f) {
             f.QueueResults("Is12VConnected", {ZARVO::ERC_ERR_COM_PROBLEM});
             f.twelveVolt = false;
         },
         ZARVO::ERC_ERR_COM_PROBLEM, kStateNo12V, 1},
        {"engine ECU silent",
         [](FakeEmission& f) {
             f.SetResult("ReconnectECU", ZARVO::ERC_ERR);
             f.SetResult("RestartCommWithECU", ZARVO::ERC_ERR);
             f.SetResult("AutoStartCommWithEngineECU", ZARVO::ERC_INITCMD_TIMEOUT);
         },
         ZARVO::ERC_INITCMD_TIMEOUT, kStateConnectFailed, 1},
    };
    for (const Case& c : cases) {
        for (const bool speed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (speed ? ", engine speed" : ", temperature"));
            FakeEmission library;
            library.alive = false;
            library.SetResult(speed ? "GetEngineSpeed" : "GetEngineTemp", ZARVO::ERC_ERR);
            c.away(library);
            OBDLibrarySource source;
            source.object = &library;
            block->StopRequested = 0;
            TOBDThread t(block, section, source);
            ASSERT_TRUE(t.LoadEmission());
            auto answer = std::async(
                std::launch::async, [&] { return speed ? t.OBDGetRPM(true) : t.OBDGetTemp(true); });
            // A hang guard, not a time limit: a reconnection that loops is
            // let go by the stop and fails the case.
            if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the request is still reconnecting";
                Stop();
            }
            EXPECT_EQ(answer.get(), c.result);
            EXPECT_EQ(t.StateIndex(), c.stateIndex);
            EXPECT_EQ(library.Calls("InitVCI"), c.initVciCalls);
        }
    }
}

// The pauses of the main loop only wait for work: with both stretched to ten
// minutes, a request posted while the thread idles, one posted in the pause
// after a request, and the stop are still taken at once. The keep-alive count
// shows that both requests were taken without a further idle pass.
TEST_F(ThreadTest, APostedRequestEndsTheIdleWait) {
    constexpr vorn::DWORD kTenMinutes = 10 * 60 * 1000;
    Make(false).SetWorkWaits(kTenMinutes, kTenMinutes, kTenMinutes);
    fake.u32Value = 4321;
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitFor([&] { return fake.Calls("IsCommunicationAlive") == 1; }));
    auto post = [&] {
        vorn::CriticalSectionLock lock(section);
        block->RequestId = NSRTWrapper::GET_MIL_DISTANCE;
        block->RequestLength = 0;
        PostOBDRequest(*block);
    };
    auto answered = [&] {
        vorn::CriticalSectionLock lock(section);
        return block->AnswerReady != 0;
    };
    for (const char* phase : {"idle wait", "wait at the end of a pass"}) {
        // Well into the wait.
        vorn::Sleep(300);
        post();
        ASSERT_TRUE(WaitFor(answered, 20000)) << phase;
        EXPECT_EQ(block->ResultCode, 0) << phase;
        EXPECT_EQ(fake.Calls("GetMILDistance"), phase[0] == 'i' ? 1 : 2);
        EXPECT_EQ(fake.Calls("IsCommunicationAlive"), 1) << phase;
    }
    {
        vorn::CriticalSectionLock lock(section);
        block->StopRequested = 1;
        WakeOBDWorker(*block);
    }
    EXPECT_EQ(vorn::WaitForSingleObject(thread->Handle(), 20000), vorn::WAIT_OBJECT_0);
}

// A request posted while the keep-alive is under way is served without the
// keep-alive's pause: with every pause stretched to ten minutes, it is
// answered at once, and no second keep-alive comes before it.
TEST_F(ThreadTest, ARequestPostedDuringTheKeepAliveSkipsItsPause) {
    constexpr vorn::DWORD kTenMinutes = 10 * 60 * 1000;
    Make(false).SetWorkWaits(kTenMinutes, kTenMinutes, kTenMinutes);
    fake.u32Value = 4321;
    std::atomic<bool> posted{false};
    fake.onKeepAlive = [&] {
        if (posted.exchange(true)) {
            return;
        }
        vorn::CriticalSectionLock lock(section);
        block->RequestId = NSRTWrapper::GET_MIL_DISTANCE;
        block->RequestLength = 0;
        PostOBDRequest(*block);
    };
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitFor(
        [&] {
            vorn::CriticalSectionLock lock(section);
            return block->AnswerReady != 0;
        },
        20000));
    EXPECT_EQ(block->ResultCode, 0);
    EXPECT_EQ(fake.Calls("GetMILDistance"), 1);
    EXPECT_EQ(fake.Calls("IsCommunicationAlive"), 1);
    {
        vorn::CriticalSectionLock lock(section);
        block->StopRequested = 1;
        WakeOBDWorker(*block);
    }
    EXPECT_EQ(vorn::WaitForSingleObject(thread->Handle(), 20000), vorn::WAIT_OBJECT_0);
}

}  // namespace
