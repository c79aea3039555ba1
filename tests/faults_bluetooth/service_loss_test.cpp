// The main program's OBD service on the Bluetooth path: its OBD thread loads
// the emission library and reaches the CAN car through tethra, the iWRAP
// module emulator and the VCI emulator. The radio link drops while the
// thread waits for a reply and a read-out is queued behind it: the thread
// reports the lost connection, read-outs made meanwhile fail at once as not
// connected, the thread reconnects by itself once tethra has called the
// node again, and the queued read-out and every later one answer the car's
// values. When the module has stopped answering commands before the link
// drops, the node cannot be called again: the queued read-out is answered
// as not connected instead of waiting for it, and once the module answers
// again the service reconnects by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../obd_service/ServiceFixture.h"
#include "core/RTOBDWrapper.h"
#include "fault_point.h"
#include "support/bluetooth_path.h"

namespace {

using nlohmann::json;
using obdtest::WaitFor;

constexpr std::uint32_t kSerial = 1234567;
constexpr std::uint32_t kBluetoothMultiplexer = 2;  // CommType of a node of tethra

using obdtest::InOrder;

class ServiceOverBluetoothTest : public obdtest::RegistryFolderTest {
protected:
    void SetUp() override {
        path = std::make_unique<bttest::BluetoothPath>(vcitest::LoadScenario("can_vehicle.json"));
        ASSERT_TRUE(path->Ready()) << path->error;
        ASSERT_TRUE(path->Carries(20000)) << "the node never came up";
        RegistryFolderTest::SetUp();  // the service's own registry folder
        WriteMachineHive(bttest::kNodePort, kBluetoothMultiplexer, kSerial);
    }
    void TearDown() override {
        RTOBDWrapper::ReleaseInstance();
        if (path && path->tethra) {
            EXPECT_EQ(path->tethra->Stop(), 0);
        }
        path.reset();
        RegistryFolderTest::TearDown();
    }
    int Index() { return RTOBDWrapper::GetInstance()->GetOBDState(false); }

    // Starts the service with `target` notified and waits until it talks to
    // the car.
    void StartCommunicating(RTOBDWrapper* service) {
        ASSERT_TRUE(service->Init());
        ASSERT_TRUE(service->SetNotifyWindow(target.window));
        ASSERT_TRUE(WaitFor([&] { return Index() == kStateCommunicating; }, 20000))
            << "state index " << Index();
    }

    // The VCI is held still until a request of the OBD thread has passed the
    // module; a read-out is queued behind it; then the module stops
    // answering commands (muteFirst) and the radio link drops.
    std::future<std::pair<int, std::string>> QueueReadoutAndDrop(RTOBDWrapper* service,
                                                                 bool muteFirst) {
        std::future<std::pair<int, std::string>> queued;
        bttest::HeldStill vci(path->vci->Pid());
        EXPECT_TRUE(bttest::WaitForOutstandingRequest(*path->module, 10000));
        queued = std::async(std::launch::async, [service] {
            std::string text;
            const int r = service->GetVIN(&text);
            return std::make_pair(r, text);
        });
        if (muteFirst) {
            EXPECT_TRUE(path->module->Script("MUTE"));
        }
        EXPECT_TRUE(bttest::DropRadioLink(*path->module, bttest::kNode));
        return queued;
    }
    // The service waits for its answer without a time-out: a read-out that
    // does not return ends the process here, not in ctest's time-out.
    std::pair<int, std::string> Answer(std::future<std::pair<int, std::string>>& queued) {
        if (queued.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "the queued read-out never returned\n");
            path.reset();
            std::_Exit(1);
        }
        return queued.get();
    }

    obdtest::RecordingTarget target;
    std::unique_ptr<bttest::BluetoothPath> path;
};

TEST_F(ServiceOverBluetoothTest,
       ReadOutsAcrossADroppedLinkFailOrAnswerTheCarAndTheServiceReconnects) {
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    ASSERT_NO_FATAL_FAILURE(StartCommunicating(service));
    std::string vin;
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "WVWZZZ1KZAW123456");

    auto queued = QueueReadoutAndDrop(service, false);

    // The thread finds the connection dead; a read-out now is refused at
    // once: the vehicle is not connected.
    ASSERT_TRUE(WaitFor([&] { return Index() != kStateCommunicating; }, 20000))
        << "the lost link was not noticed";
    int rpm = -1;
    EXPECT_EQ(service->GetEngineSpeed(&rpm), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(rpm, -1);

    // tethra calls the node again; the OBD thread connects again by itself
    // and runs the queued read-out on the new connection.
    EXPECT_TRUE(path->Connected(2, 20000)) << "the node was not called again";
    const auto [code, text] = Answer(queued);
    if (code == 0) {
        EXPECT_EQ(text, "WVWZZZ1KZAW123456");
    } else {
        EXPECT_TRUE(text.empty()) << "failed with " << code << " but gave " << text;
    }
    ASSERT_TRUE(WaitFor([&] { return Index() == kStateCommunicating; }, 40000))
        << "state index " << Index();
    vin.clear();
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "WVWZZZ1KZAW123456");
    EXPECT_EQ(service->GetEngineSpeed(&rpm), 0);
    EXPECT_EQ(rpm, 750);
    int celsius = 0;
    EXPECT_EQ(service->GetEngineTemp(&celsius), 0);
    EXPECT_EQ(celsius, 50);

    const std::vector<int> seen = target.Indices();
    EXPECT_TRUE(InOrder(seen, {kStateCommunicating, kStateReinitialising, kStateCommunicating}))
        << ::testing::PrintToString(seen);
}

TEST_F(ServiceOverBluetoothTest,
       ReadOutQueuedWhenTheLinkDropsBehindAMutedModuleIsAnsweredAsNotConnected) {
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    ASSERT_NO_FATAL_FAILURE(StartCommunicating(service));

    auto queued = QueueReadoutAndDrop(service, true);
    const auto [code, text] = Answer(queued);
    EXPECT_EQ(code, ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_TRUE(text.empty()) << text;
    ASSERT_TRUE(WaitFor([&] { return Index() != kStateCommunicating; }, 20000));
    int rpm = -1;
    EXPECT_EQ(service->GetEngineSpeed(&rpm), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(rpm, -1);

    // The thread kept trying: once the module answers again and tethra has
    // called the node, it connects by itself.
    ASSERT_TRUE(path->module->Script("UNMUTE"));
    EXPECT_TRUE(path->Connected(2, 40000)) << "the node was not called again";
    ASSERT_TRUE(WaitFor([&] { return Index() == kStateCommunicating; }, 40000))
        << "state index " << Index();
    std::string vin;
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "WVWZZZ1KZAW123456");
}

}  // namespace
