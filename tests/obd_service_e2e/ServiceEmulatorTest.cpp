// The OBD service end to end: its OBD thread loads the emission library and
// talks to the VCI emulator with a CAN car; the states it posts, the
// read-outs, the lock, and the loss and return of the VCI.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../obd_service/ServiceFixture.h"
#include "core/RTOBDWrapper.h"
#include "support/vci_emulator_process.h"

using obdtest::RecordingTarget;
using obdtest::WaitFor;

namespace {

constexpr std::uint8_t kComPort = 44;
constexpr std::uint32_t kSerial = 1234567;

using obdtest::InOrder;

class ServiceEmulatorTest : public obdtest::RegistryFolderTest {
protected:
    void SetUp() override {
        RegistryFolderTest::SetUp();
        nlohmann::json scenario = vcitest::LoadScenario("can_vehicle.json");
        scenario["port"] = "COM" + std::to_string(kComPort);
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;  // the USB bridge sits on the HID bus
        emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(emulator->Ready()) << emulator->Error();
        setenv("VORN_PORTS_DIR", emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + emulator->HidSocketPath()).c_str(), 1);
        WriteMachineHive(kComPort, 1, kSerial);
    }
    void TearDown() override {
        RTOBDWrapper::ReleaseInstance();
        emulator.reset();
        RegistryFolderTest::TearDown();
    }
    int Index() { return RTOBDWrapper::GetInstance()->GetOBDState(false); }

    std::unique_ptr<vcitest::VciEmulatorProcess> emulator;
};

TEST_F(ServiceEmulatorTest, ReadsTheCarLocksAndSurvivesAnUnplug) {
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    ASSERT_TRUE(service->Init());
    RecordingTarget target;
    ASSERT_TRUE(service->SetNotifyWindow(target.window));
    ASSERT_TRUE(WaitFor([&] { return Index() == kStateCommunicating; }, 20000))
        << "state index " << Index();

    // Read-outs answer the emulated car's values.
    std::string vin;
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "WVWZZZ1KZAW123456");
    int rpm = 0;
    EXPECT_EQ(service->GetEngineSpeed(&rpm), 0);
    EXPECT_EQ(rpm, 750);
    int celsius = 0;
    EXPECT_EQ(service->GetEngineTemp(&celsius), 0);
    EXPECT_EQ(celsius, 50);
    std::uint8_t protocol = 0;
    EXPECT_EQ(service->GetCommProtocol(&protocol), 0);
    EXPECT_EQ(protocol, ISO_15765_CAN);
    std::string calId;
    EXPECT_EQ(service->GetCalID(&calId), 0);
    EXPECT_NE(calId.find("03L906018DQ"), std::string::npos);
    std::uint8_t code = 0;
    std::string name;
    EXPECT_EQ(service->GetOBDStatus(&code, &name), 0);
    EXPECT_EQ(code, 6);
    std::uint32_t serial = 0;
    EXPECT_EQ(service->GetVCI_SN(&serial), 0);
    EXPECT_EQ(serial, kSerial);
    std::string firmware;
    EXPECT_EQ(service->GetVCI_Firmware_Text(&firmware), 0);
    EXPECT_EQ(firmware, "VCI EMU 1.00");
    int count = 0;
    EXPECT_EQ(service->GetCountOfECUs(&count), 0);
    EXPECT_EQ(count, 2);
    ECURecord ecus[4];
    count = 4;
    EXPECT_EQ(service->GetECUList(ecus, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ecus[0].address, 232);
    const std::uint8_t request[] = {0x01, 0x0C};
    std::uint8_t response[64] = {};
    std::uint32_t length = sizeof response;
    EXPECT_EQ(service->SendCommand(232, request, 2, response, &length), 0);
    ASSERT_GE(length, 4u);
    EXPECT_EQ(response[0], 0x41);

    // The lock: the thread ends its session and leaves the car alone; the
    // caller connects itself and reads.
    ASSERT_EQ(service->OBD_Lock(), 0);
    ASSERT_TRUE(WaitFor([&] { return service->OBD_IsLockAcknowledged(); }));
    EXPECT_EQ(service->AutoStartCommWithEngineECU(&protocol), 0);
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "WVWZZZ1KZAW123456");
    ASSERT_EQ(service->OBD_Unlock(), 0);
    EXPECT_TRUE(WaitFor([&] { return !service->OBD_IsLockAcknowledged(); }));
    EXPECT_TRUE(WaitFor([&] { return Index() == kStateCommunicating; }, 20000));

    // Unplugged: re-initialisation, then the VCI initialisation fails and
    // is retried.
    ASSERT_TRUE(emulator->Unplug());
    ASSERT_TRUE(WaitFor([&] { return Index() == kStateVCIInitFailed; }, 20000))
        << "state index " << Index();
    EXPECT_EQ(service->GetVIN(&vin), ZARVO::ERC_ERR_COM_PROBLEM);

    // A lock raised while no VCI is there is acknowledged.
    ASSERT_EQ(service->OBD_Lock(), 0);
    EXPECT_TRUE(WaitFor([&] { return service->OBD_IsLockAcknowledged(); }, 3000));
    ASSERT_EQ(service->OBD_Unlock(), 0);

    // Plugged in again: connected once more.
    ASSERT_TRUE(emulator->Replug());
    ASSERT_TRUE(WaitFor([&] { return Index() == kStateCommunicating; }, 20000))
        << "state index " << Index();
    EXPECT_EQ(service->GetEngineSpeed(&rpm), 0);
    EXPECT_EQ(rpm, 750);

    // The library's communication log went to the log folder.
    bool elog = false;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        const std::string name = entry.path().filename().string();
        elog = elog || (name.rfind("Eobd_", 0) == 0 && entry.path().extension() == ".elog2");
    }
    EXPECT_TRUE(elog);

    const std::vector<int> seen = target.Indices();
    EXPECT_TRUE(InOrder(seen, {kStateCommunicating, kStateReinitialising, kStateVCIInitFailed,
                               kStateInitialising, kStateCommunicating}))
        << ::testing::PrintToString(seen);
}

}  // namespace
