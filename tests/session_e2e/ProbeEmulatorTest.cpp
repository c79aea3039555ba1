// eobd-probe with the emission library against the VCI emulator: a CAN car
// found by the engine-ECU search and by automatic detection, a J1939 truck
// accepted through AlwaysConnectJ1939, and the self-test; the .elog2 log
// read back through elog2-cat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_fixture/ProbeFixture.h"

namespace {

using nlohmann::json;

// Adds nothing to ProbeFixture; each test starts the emulator with a scenario, runs the probe once
// and checks its JSON output and log.
class ProbeEmulatorTest : public probetest::ProbeFixture {};

// The gearbox ECU 0xE9 is listed before the engine ECU 0xE8, so the engine search cannot take the
// first ECU it sees. Only the ECM answers PIDs 03 and 0C.
json CanCar() {
    return {{"vci", {{"serial", 123456}, {"firmware", "EMU FW 7.1"}}},
            {"vehicle",
             {{"protocol", "can"},
              {"ecus",
               {{{"address", 0xE9},
                 {"name", "TCM-Gearbox"},
                 {"answers", {{"0101", "41 01 00 07 65 00"}}}},
                {{"address", 0xE8},
                 {"name", "ECM-EngineControl"},
                 {"answers",
                  {{"0101", "41 01 00 07 65 00"},
                   {"0103", "41 03 02 00"},
                   {"010C", "41 0C 0B B8"}}}}}}}}};
}

// Asking only for GetECUList still reports InitVCI and AutoStartCommWithEngineECU, the steps that
// run before it.
TEST_F(ProbeEmulatorTest, EngineSearchStopsOnTheCanCarWithItsEcm) {
    StartEmulator(CanCar());
    const auto out = Probe("GetECUList");
    EXPECT_EQ(m_status, 0);
    const json* init = Find(out, "InitVCI");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ((*init)["result"], "OK");
    // The scenario's serial 123456 is reported as the text 1234-56.
    EXPECT_EQ((*init)["serialText"], "1234-56");
    EXPECT_EQ((*init)["firmware"], "EMU FW 7.1");
    const json* connect = Find(out, "AutoStartCommWithEngineECU");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["result"], "OK");
    EXPECT_EQ((*connect)["protocol"], "ISO_15765_CAN");
    const json* ecus = Find(out, "GetECUList");
    ASSERT_NE(ecus, nullptr);
    // Both ECUs of the scenario are counted, not only the engine ECU.
    EXPECT_EQ((*ecus)["count"], 2);

    // The speed 750 comes from the answer 41 0C 0B B8: 0x0BB8 is 3000, and the engine-speed PID
    // counts quarter revolutions per minute. The search stays on CAN once the engine ECU is found
    // there.
    const auto lines = LogTexts('I');
    EXPECT_TRUE(InOrder(
        lines, {"AutoStartCommWithEngineECU...", "Connecting to ISO_15765_CAN protocol (#5)",
                "ResCode: OK - sucessfully connected on ISO_15765_CAN protocol.",
                "Detected ECU(s): 0xe9, TCM-Gearbox",
                "                 0xe8, ECM-EngineControl <- detected as engine ECU by acronym",
                "ReadConfiguration (OBD)...", "Checking ECU: 0xe9", "Checking ECU: 0xe8",
                "Service 01 supported PIDs: 01, 03, 0C (total 3)",
                "Check engine speed ECU:0xe8, PID 0x0C, ISO_15765_CAN",
                "Engine speed read OK - Supported (ResCode: OK, speed value: 750)",
                "Staying on this protocol - engine ECU (0xe8) detected here by acronym."}))
        << ::testing::PrintToString(lines);
    // The total 3 is PIDs 01, 03 and 0C; the gearbox answers only 01, which the ECM answers too.
    EXPECT_TRUE(InOrder(LogTexts('F'), {"Count of supported service 01 params on this protocol "
                                        "(all ECU included): 3"}));
    // The WWH-OBD try is never made.
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("ISO_27145_WWHOBD protocol (#7)"), std::string::npos) << l;
    }
}

// "--connect auto" takes the automatic protocol detection, AutoStartCommWithECU, instead of the
// engine-ECU search before Is12VConnected runs.
TEST_F(ProbeEmulatorTest, AutomaticDetectionConnectsTheCanCar) {
    StartEmulator(CanCar());
    const auto out = Probe("--connect auto Is12VConnected");
    EXPECT_EQ(m_status, 0);
    const json* connect = Find(out, "AutoStartCommWithECU");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["result"], "OK");
    EXPECT_EQ((*connect)["protocol"], "ISO_15765_CAN");
    const json* power = Find(out, "Is12VConnected");
    ASSERT_NE(power, nullptr);
    EXPECT_EQ((*power)["value"], true);
    // The detection log names the protocol directly, then reads the OBD configuration and finds
    // the same three PIDs as the engine search.
    const auto lines = LogTexts('I');
    EXPECT_TRUE(
        InOrder(lines, {"AutoStartProtocol ...", "ResCode: OK, Detected protocol: ISO_15765_CAN",
                        "ReadConfiguration...", "ReadConfiguration (OBD)...",
                        "Service 01 supported PIDs: 01, 03, 0C (total 3)"}))
        << ::testing::PrintToString(lines);
}

// Only ECU 0x00 has J1939 data, one parameter group F004. 0x3D is on the bus with no j1939 entry,
// and neither ECU has a name.
json Truck() {
    // Lamp status (DM12) is not answered: OBD cannot be confirmed.
    return {
        {"vehicle", {{"protocol", "j1939"}, {"ecus", {{{"address", 0x00}}, {{"address", 0x3D}}}}}},
        {"j1939",
         {{"windowScale", 0.05},
          {"ecus",
           {{{"address", 0x00}, {"latencyMs", 5}, {"groups", {{"F004", "FF7D7D1F1AFFFFFF"}}}}}}}}};
}

// OBD is not confirmed on this truck, so the connection depends on the AlwaysConnectJ1939 user
// setting, set before the probe runs.
TEST_F(ProbeEmulatorTest, TruckIsAcceptedWithAlwaysConnectJ1939) {
    StartEmulator(Truck());
    SetUserSetting("AlwaysConnectJ1939", 1);
    const auto out = Probe("GetECUList");
    EXPECT_EQ(m_status, 0);
    const json* connect = Find(out, "AutoStartCommWithEngineECU");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["result"], "OK");
    EXPECT_EQ((*connect)["protocol"], "SAE_J1939_TRUCK");
    const json* ecus = Find(out, "GetECUList");
    ASSERT_NE(ecus, nullptr);
    // Both ECUs are listed, and 0x00's name is empty because the scenario gives none.
    ASSERT_EQ((*ecus)["value"].size(), 2u);
    EXPECT_EQ((*ecus)["value"][0]["name"], "");
    // CAN, WWH-OBD, J1850 PWM and J1850 VPW are tried before J1939 (#6) connects. The lamp-status
    // request gets no response, yet the log records staying on J1939.
    const auto lines = LogTexts('I');
    EXPECT_TRUE(InOrder(
        lines,
        {"Connecting to ISO_15765_CAN protocol (#5)",
         "Connecting to ISO_27145_WWHOBD protocol (#7)",
         "Connecting to SAE_J1850_PWM protocol (#3)", "Connecting to SAE_J1850_VPW protocol (#4)",
         "Connecting to SAE_J1939_TRUCK protocol (#6)",
         "ResCode: OK - sucessfully connected on SAE_J1939_TRUCK protocol.",
         "Detected ECU(s): 0x00, ", "                 0x3d, ", "ReadPIDConfiguration (J1939)...",
         "Check J1939 OBD status...", "OBD fail - NotSupported (ResCode: ERC_NO_RESPONSE)",
         "Cfg_OnlyApparentJ1939 - J1939. MIStatus not supported. Vehicle probably not "
         "homologated as car with OBD.",
         "Staying on this protocol - OBD status detected on J1939."}))
        << ::testing::PrintToString(lines);
}

// Masks are keyed by step number. Step 5 is the first with a mask, so its 0x0102 is reported and
// step 9 is never reached. The call itself returns OK while failed reports the hardware fault.
TEST_F(ProbeEmulatorTest, SelfTestReportsTheFirstFaultyStep) {
    json scenario = CanCar();
    scenario["selfTest"] = {{"masks", {{"5", 0x0102}, {"9", 0x8000}}}};
    StartEmulator(scenario);
    // "--connect none" runs TestHW without connecting to a vehicle.
    const auto out = Probe("--connect none TestHW");
    const json* test = Find(out, "TestHW");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ((*test)["result"], "OK");
    EXPECT_EQ((*test)["failed"], true);
    EXPECT_EQ((*test)["step"], 5);
    EXPECT_EQ((*test)["faultMask"], 0x0102);
    // Steps 0 to 5 and the end command reached the VCI.
    std::vector<std::string> selfTests;
    // Waiting up to 5000 ms for the end command 24ff makes the emulator log complete before it is
    // read.
    m_emulator->WaitForLog(
        [](const json& l) {
            return l.value("cmd", "") == "24" && l.value("payload", "") == "24ff";
        },
        5000);
    for (const auto& l : m_emulator->LogLines()) {
        // Each self-test frame's payload is 24 followed by the step number in hex, or ff for the
        // end command.
        if (l.value("kind", "") == "frame" && l.value("cmd", "") == "24") {
            selfTests.push_back(l.value("payload", ""));
        }
    }
    // After step 5 fails, the end command follows directly, so no frame for steps 6 to 9 appears.
    EXPECT_EQ(selfTests,
              (std::vector<std::string>{"2400", "2401", "2402", "2403", "2404", "2405", "24ff"}));
}

}  // namespace
