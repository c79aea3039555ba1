// The engine value, MIL counter, J1939 speed, ethanol and OBD status
// operations through eobd-probe and the library against the emulator: a CAN
// car with two ECUs whose answers combine, and a J1939 truck.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_fixture/ProbeFixture.h"

namespace {

using nlohmann::json;

// Each name is both a command-line argument for the probe and a key of its JSON output, and
// RunGroup passes them in this order after the connection step.
const std::vector<std::string> kOperations = {
    "GetEngineTemp",  "GetEngineSpeed",      "GetOBDOilTemp",     "GetOBDCoolerTemp",
    "GetMILDistance", "GetMILEngineRunTime", "GetFreeRunningRPM", "GetMaxLimiterRPM",
    "GetEthanolPct",  "GetOBDStatus",        "GetOBDECUStatus"};

class EngineOpsProbeTest : public probetest::ProbeFixture {
protected:
    // The probe is given no VCI serial number.
    EngineOpsProbeTest() { m_serial = 0; }
    // Runs every operation of the group after the given connection.
    json RunGroup(const std::string& connect) {
        // With connect "5" the arguments read "--connect 5 GetEngineTemp GetEngineSpeed ...
        // GetOBDECUStatus", so one probe run covers the whole group.
        std::string args = "--connect " + connect;
        for (const auto& op : kOperations) {
            args += " " + op;
        }
        return ProbeByOp(args);
    }
};

// Both ECUs answer PIDs 01, 1C, 21, 4D and 52, so for those the two answers must be combined or
// one chosen. Only the engine ECU answers 05, 0C, 5C and 91.
json CanCar() {
    return {{"vehicle",
             {{"protocol", "can"},
              {"ecus",
               {{{"address", 0xE8},
                 {"name", "ECM-EngineControl"},
                 {"answers",
                  {{"0101", "41 01 00 07 65 00"},
                   {"0105", "41 05 5A"},
                   {"010C", "41 0C 0B B8"},
                   {"011C", "41 1C 06"},
                   {"0121", "41 21 00 2A"},
                   {"014D", "41 4D 00 3C"},
                   {"0152", "41 52 80"},
                   {"015C", "41 5C 7B"},
                   {"0191", "41 91 01 02 03 04 05"}}}},
                {{"address", 0xE9},
                 {"name", "TCM-Gearbox"},
                 {"answers",
                  {{"0101", "41 01 00 07 65 00"},
                   {"011C", "41 1C 01"},
                   {"0121", "41 21 01 00"},
                   {"014D", "41 4D 00 0A"},
                   {"0152", "41 52 FF"}}}}}}}}};
}

TEST_F(EngineOpsProbeTest, CanCarCombinesItsEcus) {
    StartEmulator(CanCar());
    auto out = RunGroup("5");
    ASSERT_EQ(out["StartCommWithECU"].value("result", ""), "OK");
    // A null expected value checks only the result code, for operations that fail and carry no
    // value. SCOPED_TRACE puts the operation's name into any failure message.
    const auto expect = [&](const std::string& op, const char* result, json value) {
        SCOPED_TRACE(op);
        EXPECT_EQ(out[op].value("result", ""), result);
        if (!value.is_null()) {
            EXPECT_EQ(out[op]["value"], value);
        }
    };
    // PID 05 byte 0x5A is 90, and minus the offset 40 that gives 50.
    expect("GetEngineTemp", "OK", 50);
    // PID 0C 0x0BB8 is 3000 quarter rpm, which is 750 rpm.
    expect("GetEngineSpeed", "OK", 750);
    // PID 5C 0x7B is 123, and minus 40 that gives 83.
    expect("GetOBDOilTemp", "OK", 83);
    expect("GetOBDCoolerTemp", "OK", 50);
    // The largest distance of both, the larger run time.
    expect("GetMILDistance", "OK", 256);
    expect("GetMILEngineRunTime", "OK", 60);
    expect("GetFreeRunningRPM", "ERC_NOT_SUPPORTED", nullptr);
    expect("GetMaxLimiterRPM", "ERC_NOT_SUPPORTED", nullptr);
    // The first ECU in list order answers.
    expect("GetOBDStatus", "OK", 6);
    EXPECT_EQ(out["GetOBDStatus"]["name"], "EOBD");
    expect("GetOBDECUStatus", "OK", json::array({1, 2, 3, 4, 5}));
    EXPECT_EQ(out["GetEthanolPct"].value("result", ""), "OK");
    // PID 52 0x80 is 128 of 255 full scale, so 128*100/255 = 50.196. The gearbox's 0xFF would give
    // 100.
    EXPECT_NEAR(out["GetEthanolPct"]["value"].get<double>(), 50.196079, 1e-5);

    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetEngineTemp...", "ResCode: OK, temp: 50"}));
    EXPECT_TRUE(Consecutive(lines, {"GetEngineSpeed...", "ResCode: OK, speed: 750"}));
    EXPECT_TRUE(Consecutive(lines, {"GetEngineOilTemp...", "ResCode: OK, temp: 83"}));
    // The same header is expected before both 83 and 50, so these two checks cannot tell which
    // read logged which line.
    EXPECT_TRUE(Consecutive(lines, {"GetEngineOilTemp...", "ResCode: OK, temp: 50"}));
    EXPECT_TRUE(Consecutive(lines, {"GetMILDistance:", "ResCode: OK", "MIL distance: 256"}));
    EXPECT_TRUE(
        Consecutive(lines, {"GetMILEngineRunTime:", "ResCode: OK", "MIL engine run time: 60 min"}));
    EXPECT_TRUE(Consecutive(lines, {"GetMaxLimiterRPM:", "ResCode: ERC_NOT_SUPPORTED"}));
    EXPECT_TRUE(Consecutive(lines, {"GetEthanolPct:", "ResCode: OK"}));
    EXPECT_TRUE(Consecutive(lines, {"GetOBDStatus:", "ResCode: OK", "OBD status: 0x06 - EOBD"}));
    // The printed log is attached only to this last check's failure message.
    EXPECT_TRUE(Consecutive(lines, {"GetOBDECUStatus:", "ResCode: OK"}))
        << ::testing::PrintToString(lines);
}

json Truck() {
    // EC1: idle 4805 (600 rpm) in bytes 1-2, high idle 17600 (2200 rpm) in 16-17.
    std::string ec1 = "C512";
    // Bytes 3 to 15 are 0xFF. With two bytes before them, two at 16-17 and bytes 18 to 39, the
    // group is 39 bytes long, more than one 8-byte J1939 frame holds.
    for (int i = 3; i <= 15; ++i) {
        ec1 += "FF";
    }
    ec1 += "C044";
    for (int i = 18; i <= 39; ++i) {
        ec1 += "FF";
    }
    // In FEEE, byte 1 0x82 is 130 - 40 = 90 for coolant, and bytes 3-4 little-endian 0x3EE0 give
    // 16096 * 0.03125 - 273 = 230 for oil.
    return {
        {"vehicle", {{"protocol", "j1939"}, {"ecus", {{{"address", 0x00}}, {{"address", 0x3D}}}}}},
        {"j1939",
         {{"windowScale", 0.05},
          {"ecus",
           {{{"address", 0x00},
             {"latencyMs", 5},
             {"groups",
              {// Coolant 90, oil 230: out of range for the engine temperature.
               {"FEEE", "82FFE03EFFFFFFFF"},
               {"F004", "FF7D7D1F1AFFFFFF"},
               {"FEE3", ec1},
               {"C100", "1001000030030000"},
               {"FECE", "0000130000000000"},
               {"FECA", "04FF00000000FFFF"}}}},
            {{"address", 0x3D}, {"latencyMs", 10}, {"groups", {{"C100", "F401000005000000"}}}}}}}}};
}

TEST_F(EngineOpsProbeTest, TruckAnswersTheJ1939Operations) {
    StartEmulator(Truck());
    // A truck is taken only when the user setting allows it.
    SetUserSetting("AlwaysConnectJ1939", 1);
    auto out = RunGroup("engine");
    // The remaining checks only make sense if the truck protocol was chosen, so a mismatch stops
    // the test here.
    ASSERT_EQ(out["AutoStartCommWithEngineECU"].value("protocol", ""), "SAE_J1939_TRUCK");
    const auto expect = [&](const std::string& op, const char* result, json value) {
        SCOPED_TRACE(op);
        EXPECT_EQ(out[op].value("result", ""), result);
        if (!value.is_null()) {
            EXPECT_EQ(out[op]["value"], value);
        }
    };
    expect("GetEngineTemp", "OK", 90);
    expect("GetOBDOilTemp", "OK", 230);
    expect("GetOBDCoolerTemp", "OK", 90);
    // F004 bytes 4-5 little-endian are 0x1A1F. That is 6687 at 0.125 rpm per bit, or 835.875,
    // reported as 835.
    expect("GetEngineSpeed", "OK", 835);
    // Each ECU's DM21: the larger distance (0x3D), the larger time (0x00).
    expect("GetMILDistance", "OK", 500);
    expect("GetMILEngineRunTime", "OK", 0x0330);
    // EC1 0x12C5 is 4805 * 0.125 = 600.6, reported as 600. 0x44C0 is 17600 * 0.125 = 2200.
    expect("GetFreeRunningRPM", "OK", 600);
    expect("GetMaxLimiterRPM", "OK", 2200);
    expect("GetEthanolPct", "ERC_NOT_SUPPORTED", nullptr);
    // FECE byte 3 is 0x13, which is 19.
    expect("GetOBDStatus", "OK", 19);
    EXPECT_EQ(out["GetOBDStatus"]["name"], "HDD/OBD partial (CARB CCR 1971.1)");
    expect("GetOBDECUStatus", "ERC_NOT_SUPPORTED", nullptr);

    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetFreeRunningRPM:", "ResCode: OK", "Engine free rpm: 600"}));
    EXPECT_TRUE(
        Consecutive(lines, {"GetMaxLimiterRPM:", "ResCode: OK", "Max rpm of limiter: 2200"}));
    EXPECT_TRUE(Consecutive(lines, {"GetMILDistance:", "ResCode: OK", "MIL distance: 500"}));
    EXPECT_TRUE(Consecutive(lines, {"GetOBDStatus:", "ResCode: OK",
                                    "OBD status: 0x13 - HDD/OBD partial (CARB CCR 1971.1)"}));
    EXPECT_TRUE(Consecutive(lines, {"GetOBDECUStatus:", "ResCode: ERC_NOT_SUPPORTED"}))
        << ::testing::PrintToString(lines);
}

}  // namespace
