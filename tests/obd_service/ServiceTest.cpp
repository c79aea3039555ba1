// The OBD service with its OBD thread on a fake library object: start,
// published states, the lock, the read-outs and their failures.
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "FakeServiceTest.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/RTOBDWrapper.h"

using obdtest::FakeEmission;
using obdtest::RecordingTarget;
using obdtest::WaitFor;

namespace {

using ServiceTest = obdtest::FakeServiceTest;

TEST_F(ServiceTest, WithoutSerialNumberNoThreadRunsAndNothingBlocks) {
    WriteMachineHive(7, 1, 0);
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    ASSERT_TRUE(service->Init());
    RecordingTarget target;
    EXPECT_TRUE(service->SetNotifyWindow(target.window));
    EXPECT_TRUE(service->SetNotifyWindow(target.window));
    EXPECT_EQ(target.Indices(), (std::vector<int>{0, 0}));
    std::string vin;
    EXPECT_EQ(service->GetVIN(&vin), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(service->RestartCommWithECU(), -10);
    EXPECT_EQ(service->OBD_Lock(), -10);
    EXPECT_EQ(service->OBD_Unlock(), -10);
    std::uint8_t protocol = 0;
    EXPECT_EQ(service->GetCommProtocol(&protocol), -10);
    EXPECT_EQ(fake.Calls("InitVCI"), 0);
    // A second Init reports the first.
    EXPECT_TRUE(service->Init());
}

TEST_F(ServiceTest, BeforeInitEverythingAnswersNotInitialised) {
    WriteMachineHive(7, 1, 1234);
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    std::uint32_t km = 0;
    EXPECT_EQ(service->GetMILDistance(&km), -10);
    EXPECT_FALSE(service->SetNotifyWindow(1));
    EXPECT_EQ(service->OBD_Lock(), -10);
    int value = 0;
    bool valid = false;
    EXPECT_EQ(service->Temp_GetTemp(&value, &valid, nullptr), -10);
}

TEST_F(ServiceTest, StateIndicesArePostedInOrder) {
    // Two failed VCI initialisations keep the thread busy until the window is registered.
    fake.QueueResults("InitVCI", {ZARVO::ERC_BAD_PARAM, ZARVO::ERC_ERR, ZARVO::ERC_ERR});
    fake.twelveVolt = false;
    RTOBDWrapper* service = Start();
    RecordingTarget target;
    ASSERT_TRUE(service->SetNotifyWindow(target.window));
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateNo12V; }));
    fake.twelveVolt = true;
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateCommunicating; }));
    EXPECT_EQ(service->GetOBDState(true), kOBDConnected);
    // The first post is the state current at registration; 5 follows 10
    // although both map to the same OBD state.
    std::vector<int> seen = target.Indices();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front() == kStateVCIBadParam || seen.front() == kStateVCIInitFailed);
    const std::vector<int> tail = {kStateVCIInitFailed, kStateInitialising, kStateNo12V,
                                   kStateInitialising, kStateCommunicating};
    ASSERT_GE(seen.size(), tail.size());
    EXPECT_EQ(std::vector<int>(seen.end() - static_cast<long>(tail.size()), seen.end()), tail);
    // VCI data after the first successful initialisation.
    std::string text;
    EXPECT_EQ(service->GetVCI_SN_Text(&text), 0);
    EXPECT_EQ(text, "0012-34");
    std::uint32_t serial = 0;
    EXPECT_EQ(service->GetVCI_SN(&serial), 0);
    EXPECT_EQ(serial, 1234u);
    EXPECT_EQ(service->GetVCI_Firmware_Text(&text), 0);
    EXPECT_EQ(text, "FW 1.0");
    EXPECT_EQ(fake.lastConnection.comPort, 7);
    EXPECT_EQ(fake.lastConnection.bluetooth, 0);
    EXPECT_EQ(fake.lastConnection.baudRate, 115200u);
    EXPECT_EQ(fake.lastBaseTimeout, 1500u);
}

TEST_F(ServiceTest, VciDataAreMissingUntilTheVciAnswers) {
    fake.SetResult("InitVCI", ZARVO::ERC_ERR);
    RTOBDWrapper* service = Start();
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateVCIInitFailed; }));
    std::uint32_t serial = 99;
    EXPECT_EQ(service->GetVCI_SN(&serial), -4);
    EXPECT_EQ(serial, 0u);
    std::string text = "old";
    EXPECT_EQ(service->GetVCI_SN_Text(&text), -4);
    EXPECT_TRUE(text.empty());
    std::uint32_t km = 0;
    EXPECT_EQ(service->GetMILDistance(&km), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(fake.Calls("GetMILDistance"), 0);
}

// The lock must be acknowledged also while no VCI answers at all, so that a
// caller holding it (the VCI test) can go on.
TEST_F(ServiceTest, LockIsAcknowledgedWhileTheVciIsMissing) {
    fake.SetResult("InitVCI", ZARVO::ERC_ERR);
    RTOBDWrapper* service = Start();
    ASSERT_TRUE(WaitFor([&] { return fake.Calls("InitVCI") >= 1; }));
    ASSERT_EQ(service->OBD_Lock(), 0);
    EXPECT_TRUE(WaitFor([&] { return service->OBD_IsLockAcknowledged(); }, 2000));
    // While locked a read-out is sent although the vehicle is not connected.
    fake.u32Value = 42;
    std::uint32_t km = 0;
    EXPECT_EQ(service->GetMILDistance(&km), 0);
    EXPECT_EQ(km, 42u);
    // Re-initialisation on request, allowed only while locked.
    EXPECT_EQ(service->InitVCI(800), ZARVO::ERC_ERR);
    EXPECT_EQ(fake.lastBaseTimeout, 800u);
    EXPECT_EQ(service->GetOBDState(false), kStateReinitOnRequestLocked);
    EXPECT_EQ(service->OBD_Unlock(), 0);
    EXPECT_EQ(service->InitVCI(800), -6);
    EXPECT_TRUE(WaitFor([&] { return !service->OBD_IsLockAcknowledged(); }));
}

// A read-out queued just as the connection dies (the thread is inside its
// keep-alive, the service still counts as connected) while the VCI stays
// away: the thread goes into its reconnection and answers the read-out at
// once as not connected instead of leaving the caller waiting for the VCI.
// A request sent past the connection test is answered alike; once the VCI
// is back the read-outs answer the car again.
TEST_F(ServiceTest, AReadoutQueuedAsTheVciVanishesIsAnsweredAsNotConnected) {
    RTOBDWrapper* service = StartConnected();
    fake.u32Value = 4321;
    fake.holdKeepAlive = true;
    ASSERT_TRUE(WaitFor([&] { return fake.heldKeepAlives > 0; }));
    fake.alive = false;
    fake.SetResult("Is12VConnected", ZARVO::ERC_ERR_COM_PROBLEM);
    fake.SetResult("InitVCI", ZARVO::ERC_ERR);
    std::uint32_t km = 0;
    auto queued = std::async(std::launch::async, [&] { return service->GetMILDistance(&km); });
    ASSERT_TRUE(WaitFor([&] {
        vorn::CriticalSectionLock lock(service->OBDSection());
        return service->Block()->RequestPending != 0;
    }));
    fake.holdKeepAlive = false;
    // A hang guard, not a time limit: when the read-out is not answered, the
    // VCI comes back so that the case ends (and fails).
    if (queued.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the queued read-out waits for the VCI";
        fake.SetResult("InitVCI", ZARVO::OK);
        fake.SetResult("Is12VConnected", ZARVO::OK);
        fake.alive = true;
    }
    EXPECT_EQ(queued.get(), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(km, 0u);
    EXPECT_EQ(fake.Calls("GetMILDistance"), 0);

    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateVCIInitFailed; }));
    std::int32_t length = 0;
    std::uint8_t answer[8] = {};
    auto sent = std::async(std::launch::async, [&] {
        return service->DoTellerRequest(NSRTWrapper::GET_MIL_DISTANCE, &length, answer, false);
    });
    if (sent.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the request waits for the VCI";
        fake.SetResult("InitVCI", ZARVO::OK);
    }
    EXPECT_EQ(sent.get(), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(length, 0);
    const int attempts = fake.Calls("InitVCI");
    EXPECT_TRUE(WaitFor([&] { return fake.Calls("InitVCI") > attempts; }))
        << "the thread stopped trying";

    fake.SetResult("Is12VConnected", ZARVO::OK);
    fake.SetResult("InitVCI", ZARVO::OK);
    fake.alive = true;
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateCommunicating; }));
    EXPECT_EQ(service->GetMILDistance(&km), 0);
    EXPECT_EQ(km, 4321u);
}

TEST_F(ServiceTest, LockEndsTheThreadsTrafficAndUnlockReconnects) {
    RTOBDWrapper* service = StartConnected();
    // The thread is inside a library call when the lock comes: it cannot
    // acknowledge within the lock's pause, so the library is told to stop.
    fake.holdKeepAlive = true;
    ASSERT_TRUE(WaitFor([&] { return fake.heldKeepAlives > 0; }));
    ASSERT_EQ(service->OBD_Lock(), 0);
    fake.holdKeepAlive = false;
    EXPECT_EQ(service->OBD_Lock(), 11);
    ASSERT_TRUE(WaitFor([&] { return service->OBD_IsLockAcknowledged(); }));
    EXPECT_GE(fake.Calls("StopCommWithECU"), 1);
    const int alive = fake.Calls("IsCommunicationAlive");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.Calls("IsCommunicationAlive"), alive) << "no keep-alive while locked";
    // Unlocking resets the event.
    vorn::HANDLE event = nullptr;
    ASSERT_EQ(service->GetTerminateEventHandle(&event), 0);
    EXPECT_EQ(event, fake.terminateEvent);
    EXPECT_EQ(vorn::WaitForSingleObject(event, 0), vorn::WAIT_OBJECT_0);

    fake.alive = false;
    EXPECT_EQ(service->OBD_Unlock(), 0);
    EXPECT_EQ(vorn::WaitForSingleObject(event, 0), vorn::WAIT_TIMEOUT);
    EXPECT_EQ(service->OBD_Unlock(), 0);
    ASSERT_TRUE(WaitFor([&] { return fake.Calls("ReconnectECU") >= 1; }));
    fake.alive = true;
    EXPECT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateCommunicating; }));
}

TEST_F(ServiceTest, ReadoutsCheckOutputsBeforeTheConnection) {
    RTOBDWrapper* service = StartConnected();
    EXPECT_EQ(service->GetMILDistance(nullptr), -8);
    EXPECT_EQ(service->GetEngineTemp(nullptr), -8);
    EXPECT_EQ(service->GetVIN(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(service->GetO2Configuration(nullptr), 5);
    EXPECT_EQ(service->GetCommProtocol(nullptr), 5);
    std::uint8_t code = 0;
    EXPECT_EQ(service->GetOBDStatus(&code, nullptr), ZARVO::ERC_BAD_PARAM);

    std::uint8_t protocol = 0;
    EXPECT_EQ(service->GetCommProtocol(&protocol), 0);
    EXPECT_EQ(protocol, ISO_15765_CAN);

    for (int celsius : {-7, 150, -40}) {
        fake.engineTemp = celsius;
        int value = 0;
        EXPECT_EQ(service->GetEngineTemp(&value), 0);
        EXPECT_EQ(value, celsius);
    }
    fake.engineSpeed = 900;
    int rpm = 0;
    EXPECT_EQ(service->GetEngineSpeed(&rpm), 0);
    EXPECT_EQ(rpm, 900);

    fake.text = std::string("1HGCM82633A004352\0", 18);
    std::string vin;
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "1HGCM82633A004352");
    fake.text = std::string("CAL1\0CAL2\0\0", 11);
    std::string list;
    EXPECT_EQ(service->GetCalID(&list), 0);
    EXPECT_EQ(list, fake.text);

    fake.code = 6;
    fake.text = "EOBD";
    std::string name;
    EXPECT_EQ(service->GetOBDStatus(&code, &name), 0);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(name, "EOBD");

    // A failing read-out leaves its output alone.
    fake.SetResult("GetOdometerState", ZARVO::ERC_NO_RESPONSE);
    std::uint32_t km = 77;
    EXPECT_EQ(service->GetOdometerState(&km), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(km, 77u);

    fake.floatValue = 50.0f;
    float percent = 0;
    EXPECT_EQ(service->GetEthanolPct(&percent), 0);
    EXPECT_NEAR(percent, 128 * 100.0f / 255.0f, 1e-4);
}

TEST_F(ServiceTest, TroubleCodesAndReadiness) {
    RTOBDWrapper* service = StartConnected();
    fake.dtcs = {0x0101, 0x0420, 0x1234};
    int count = 10;
    std::uint32_t codes[10] = {};
    std::uint8_t format = 0;
    EXPECT_EQ(service->GetDTC(&count, codes, &format, 0x1E), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(codes[1], 0x0420u);
    EXPECT_EQ(format, DTCF_2BYTE);
    count = 0;
    EXPECT_EQ(service->GetPendingDTC(&count, codes, &format, 2), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(service->GetDTCCount(&count, 2), 0);
    EXPECT_EQ(count, 3);

    std::string text;
    fake.text = "P0420";
    EXPECT_EQ(service->DTC2Text(0x0420, &text, 1), 0);
    EXPECT_EQ(text, "P0420#1056/1");

    ReadinessRecord record{{0, 0, 0x05, 0x81, 0x02}, RCT_OBD_SPARK_IGN};
    ContinuousMonitorFlags continuous{};
    SparkIgnitionMonitorFlags spark{};
    EXPECT_EQ(service->InterpretReadinessCode(record, &continuous, &spark), 0);
    EXPECT_EQ(continuous[0], 1);
    EXPECT_EQ(continuous[1], 0);
    EXPECT_EQ(continuous[2], 1);
    EXPECT_EQ(spark[0], 1);
    EXPECT_EQ(spark[7], 1);
    EXPECT_EQ(spark[9], 1);
    // The record type decides which form may be asked for.
    J1939MonitorFlags j1939{};
    EXPECT_EQ(service->InterpretReadinessCode(record, &continuous, &j1939), ZARVO::ERC_BAD_PARAM);

    fake.readiness = ReadinessRecord{{1, 2, 3, 4, 5}, RCT_J1939};
    ReadinessRecord read{};
    EXPECT_EQ(service->GetReadinessCode(&read), 0);
    EXPECT_EQ(read.type, RCT_J1939);
    EXPECT_EQ(read.bytes[4], 5);
    EXPECT_EQ(service->GetReadinessCode(static_cast<ReadinessRecord*>(nullptr)), -8);
}

TEST_F(ServiceTest, SelfTestFillsItsOutputsAlsoOnFailure) {
    RTOBDWrapper* service = StartConnected();
    fake.testFailed = true;
    fake.testStep = 2;
    fake.testMask = 0x0300;
    fake.SetResult("TestHW", ZARVO::ERC_ERR);
    bool failed = false;
    std::uint8_t step = 0;
    std::uint16_t mask = 0;
    EXPECT_EQ(service->TestHW(&failed, &step, &mask), ZARVO::ERC_ERR);
    EXPECT_TRUE(failed);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(mask, 0x0300);
}

TEST_F(ServiceTest, SendCommandChecksBothLengths) {
    RTOBDWrapper* service = StartConnected();
    fake.response = {0x41, 0x0C, 0x1A, 0xF8};
    const std::uint8_t command[] = {0x01, 0x0C};
    std::uint8_t response[8] = {};
    std::uint32_t length = sizeof response;
    EXPECT_EQ(service->SendCommand(0x7E, command, 2, response, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(response[3], 0xF8);

    // Too small: nothing is copied, the length says what is needed.
    std::uint8_t small[2] = {0xAA, 0xAA};
    length = sizeof small;
    EXPECT_EQ(service->SendCommand(0x7E, command, 2, small, &length), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(small[0], 0xAA);

    // The request must fit the block with its ECU byte and capacity.
    std::vector<std::uint8_t> big(NSRTWrapper::SEND_COMMAND_MAX_REQUEST + 1, 0x01);
    length = sizeof response;
    const int calls = fake.Calls("SendCommand");
    EXPECT_EQ(
        service->SendCommand(0x7E, big.data(), static_cast<int>(big.size()), response, &length),
        ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(service->SendCommand(0x7E, command, 0, response, &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(fake.Calls("SendCommand"), calls);
    EXPECT_EQ(
        service->SendCommand(0x7E, big.data(), static_cast<int>(big.size()) - 1, response, &length),
        0);
    EXPECT_EQ(fake.lastCommand.size(), big.size());
}

TEST_F(ServiceTest, WriteToLogSendsAtMost511Characters) {
    RTOBDWrapper* service = StartConnected();
    EXPECT_EQ(service->WriteToLog(std::string(600, 'x')), 0);
    EXPECT_EQ(fake.lastLogText, std::string(511, 'x'));
}

TEST_F(ServiceTest, EcuListFillsNoMoreThanTheCapacity) {
    RTOBDWrapper* service = StartConnected();
    fake.ecus = {{0x10, "ECM"}, {0x18, "TCM"}, {0x28, "ABS"}};
    ECURecord list[2];
    int count = 2;
    EXPECT_EQ(service->GetECUList(list, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[1].address, 0x18);
    EXPECT_EQ(list[1].name, "TCM");
    EXPECT_EQ(list[1].protocol, ISO_15765_CAN);
}

// The thread asks for at most 256 ECUs; a library that reports more gets an
// error the caller sees, never a list cut short (or emptied) as if complete.
TEST_F(ServiceTest, MoreEcusThanTheListHoldsIsAnError) {
    RTOBDWrapper* service = StartConnected();
    fake.ecus = {{0x10, "ECM"}};
    struct Case {
        int reported;
        int result;
        int count;
    };
    for (const Case c : {Case{256, 0, 256}, Case{257, ZARVO::ERC_SMALL_BUFFER, 300},
                         Case{1 << 20, ZARVO::ERC_SMALL_BUFFER, 300}}) {
        fake.reportedEcuCount = c.reported;
        std::vector<ECURecord> list(300);
        int count = 300;
        EXPECT_EQ(service->GetECUList(list.data(), &count), c.result) << c.reported;
        EXPECT_EQ(count, c.count) << c.reported;
        EXPECT_EQ(list[0].name, c.result == 0 ? "ECM" : "") << c.reported;
    }
}

TEST_F(ServiceTest, StartCommWithEcuGivesTheProtocolAskedForWhenItFails) {
    RTOBDWrapper* service = StartConnected();
    ASSERT_EQ(service->OBD_Lock(), 0);
    fake.SetResult("StartCommWithECU", ZARVO::ERC_NO_RESPONSE);
    std::uint8_t started = 0;
    EXPECT_EQ(service->StartCommWithECU(ISO_14230_KWP2000_FAST, true, &started),
              ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(started, ISO_14230_KWP2000_FAST);
    std::uint8_t protocol = 0;
    EXPECT_EQ(service->AutoStartCommWithEngineECU(&protocol), 0);
    EXPECT_EQ(protocol, ISO_15765_CAN);
    EXPECT_EQ(service->StopCommWithECU(), ZARVO::ERC_ERR);
    EXPECT_EQ(service->OBD_Unlock(), 0);
}

}  // namespace
