// The value, counter and oxygen-sensor operations read through eobd-probe
// and the library from the emulator: a CAN car from the shared scenario and
// a J1939 truck, with the values their answers imply.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_fixture/ProbeFixture.h"

namespace {

using nlohmann::json;

// Starts the emulator and runs eobd-probe through the shared probe fixture; adds no state of its
// own.
class OpsValuesProbeTest : public probetest::ProbeFixture {};

using vcitest::LoadScenario;

// Space-separated operation names, all run in one probe invocation.
const char* const kOps =
    "GetAverageReagentConsumption GetAcceleratorPedalPosition "
    "GetRelativeAcceleratorPedalPosition GetThrottlePosition GetRelativeThrottlePosition "
    "GetBatteryVoltage GetFuelType GetTimeSinceDTCCleared GetCalculatedLoad GetOdometerState "
    "GetTimeSinceEngineStart GetNumberOfWarmupsSinceDTCsCleared GetDistanceSinceDTCsCleared "
    "GetCumulativeContinuousMICounter GetO2Configuration";

// Each expected value is the scenario's raw answer decoded with the same scales as the unit tests,
// e.g. percentages as raw x 100 / 255.
TEST_F(OpsValuesProbeTest, CanCarValuesFromItsAnswers) {
    StartEmulator(LoadScenario("can_vehicle.json"));
    const auto out = Probe(kOps);
    EXPECT_EQ(m_status, 0);
    struct Expect {
        const char* op;
        double value;
    };
    // The answers of can_vehicle.json, decoded.
    const Expect expected[] = {
        {"GetAverageReagentConsumption", 1.0},  // 01 00 C8: 200 x 0.005
        {"GetAcceleratorPedalPosition", 38 * 100.0 / 255},
        {"GetRelativeAcceleratorPedalPosition", 31 * 100.0 / 255},
        {"GetThrottlePosition", 20.0},
        {"GetRelativeThrottlePosition", 26 * 100.0 / 255},
        {"GetBatteryVoltage", 14.0},  // 0x36B0 mV
        {"GetFuelType", 4},
        {"GetTimeSinceDTCCleared", 500},
        {"GetCalculatedLoad", 128 * 100.0 / 255},
        {"GetOdometerState", 12345},  // 123456 tenths
        {"GetTimeSinceEngineStart", 600},
        {"GetNumberOfWarmupsSinceDTCsCleared", 12},
        {"GetDistanceSinceDTCsCleared", 240},
        {"GetCumulativeContinuousMICounter", 300},  // 5 h
    };
    // Each operation must have a JSON line with result OK; the 1e-4 tolerance absorbs float
    // rounding of the decoded values.
    for (const Expect& e : expected) {
        const json* line = Find(out, e.op);
        ASSERT_NE(line, nullptr) << e.op;
        EXPECT_EQ((*line)["result"], "OK") << e.op;
        EXPECT_NEAR((*line)["value"].get<double>(), e.value, 1e-4) << e.op;
    }
    const json* o2 = Find(out, "GetO2Configuration");
    ASSERT_NE(o2, nullptr);
    EXPECT_EQ((*o2)["count"], 0);  // the car reports no sensor locations
    // Checks the entry, result and value lines of two operations, then the two O2 configuration
    // lines, in this order within the 'I' log texts.
    const auto lines = LogTexts('I');
    EXPECT_TRUE(InOrder(lines, {"GetThrottlePosition:", "ResCode: OK", "Throttle position: 20.0%",
                                "GetOdometerState:", "ResCode: OK", "Odometer state: 12345 km",
                                "GetO2Configuration...", "GetO2CfgOBD..."}))
        << ::testing::PrintToString(lines);
}

// Builds the emulator scenario for a J1939 vehicle at 0x00 and 0x3D, where only 0x00 answers any
// groups; FEF2 byte 7 is 0x7D = 125 x 0.4 = 50 %, and FEC1 repeats the odometer bytes of the unit
// test, giving 10000 km.
json Truck() {
    // Turns bytes into uppercase hex, two digits each: {0xFF, 0x7D} gives "FF7D".
    auto group = [](std::initializer_list<int> bytes) {
        std::string hex;
        // Two hex digits plus the terminating null that snprintf writes.
        char b[3];
        for (int x : bytes) {
            std::snprintf(b, sizeof b, "%02X", x);
            hex += b;
        }
        return hex;
    };
    return {
        {"vehicle", {{"protocol", "j1939"}, {"ecus", {{{"address", 0x00}}, {{"address", 0x3D}}}}}},
        {"j1939",
         {{"windowScale", 0.05},
          {"ecus",
           {{{"address", 0x00},
             {"latencyMs", 5},
             {"groups",
              {{"F004", "FF7D7D1F1AFFFFFF"},
               {"FEF2", group({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7D, 0xFF})},
               {"FEC1", group({0x80, 0x84, 0x1E, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})}}}}}}}}};
}

// The user setting forces the connection onto J1939, which the connect line must confirm; fuel
// type and relative throttle have no J1939 group and are refused, and O2 configuration reports no
// sensors.
TEST_F(OpsValuesProbeTest, J1939TruckValuesAndRefusals) {
    StartEmulator(Truck());
    SetUserSetting("AlwaysConnectJ1939", 1);
    const auto out = Probe(
        "GetThrottlePosition GetOdometerState GetFuelType GetRelativeThrottlePosition "
        "GetO2Configuration");
    EXPECT_EQ(m_status, 0);
    const json* connect = Find(out, "AutoStartCommWithEngineECU");
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ((*connect)["protocol"], "SAE_J1939_TRUCK");
    const json* throttle = Find(out, "GetThrottlePosition");
    ASSERT_NE(throttle, nullptr);
    EXPECT_EQ((*throttle)["result"], "OK");
    EXPECT_NEAR((*throttle)["value"].get<double>(), 50.0, 1e-4);  // 125 x 0.4
    const json* odometer = Find(out, "GetOdometerState");
    ASSERT_NE(odometer, nullptr);
    EXPECT_EQ((*odometer)["result"], "OK");
    EXPECT_EQ((*odometer)["value"], 10000);
    for (const char* op : {"GetFuelType", "GetRelativeThrottlePosition"}) {
        const json* line = Find(out, op);
        ASSERT_NE(line, nullptr) << op;
        EXPECT_EQ((*line)["result"], "ERC_NOT_SUPPORTED") << op;
    }
    const json* o2 = Find(out, "GetO2Configuration");
    ASSERT_NE(o2, nullptr);
    EXPECT_EQ((*o2)["count"], 0);
    EXPECT_TRUE(InOrder(LogTexts('I'),
                        {"GetO2Configuration...", "Sorry, for SAE J1939 it is not supported.",
                         "Sorry, for SAE J1939 it is not supported."}));
}

}  // namespace
