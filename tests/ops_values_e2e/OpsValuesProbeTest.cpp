// The value, counter and oxygen-sensor operations read through eobd-probe
// and the library from the emulator: a CAN car from the shared scenario and
// a J1939 truck, with the values their answers imply.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "support/process_capture.h"
#include "support/vci_emulator_process.h"

namespace {

using vcitest::BinDir;
using vcitest::Capture;
using vcitest::SplitLines;

using nlohmann::json;

class OpsValuesProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-opsv-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir + "/reg");
    }
    void TearDown() override {
        m_emulator.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void StartEmulator(json scenario) {
        scenario["port"] = "COM47";
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        m_emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(m_emulator->Ready()) << m_emulator->Error();
    }
    void SetUserSetting(const std::string& name, std::uint32_t value) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value);
        std::ofstream(m_dir + "/reg/user-" + std::to_string(getuid()) + ".reg")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vorn\\QD]\n\""
            << name << "\"=dword:" << hex << "\n";
    }
    // The probe's JSON lines; its exit status in m_status.
    std::vector<json> Probe(const std::string& args) {
        const std::string command =
            "VORN_REGISTRY_ROOT=" + m_dir + "/reg VORN_PORTS_DIR=" + m_emulator->PortsDir() +
            " VORN_HID=socket:" + m_emulator->HidSocketPath() + " " + BinDir() +
            "/eobd-probe --port 47 --serial 1234567 --timeout 500 --log " + Log() + " " + args;
        std::vector<json> out;
        for (const auto& line : SplitLines(Capture(command, &m_status))) {
            out.push_back(json::parse(line, nullptr, false));
        }
        return out;
    }
    std::string Log() const { return m_dir + "/session.elog2"; }
    // The texts of the log's lines at the level letter.
    std::vector<std::string> LogTexts(char level = 'I') {
        int status = 0;
        std::vector<std::string> out;
        for (const auto& line : SplitLines(Capture(BinDir() + "/elog2-cat " + Log(), &status))) {
            const auto at = line.find(" >> ");
            if (line.size() > 1 && line[1] == level && at != std::string::npos) {
                out.push_back(line.substr(at + 4));
            }
        }
        EXPECT_EQ(status, 0);
        return out;
    }
    // True when the lines hold `expected` in this order (others may lie between).
    static bool InOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected) {
        std::size_t next = 0;
        for (const auto& line : lines) {
            if (next < expected.size() && line == expected[next]) {
                ++next;
            }
        }
        return next == expected.size();
    }
    static const json* Find(const std::vector<json>& lines, const std::string& op) {
        for (const auto& l : lines) {
            if (l.is_object() && l.value("op", "") == op) {
                return &l;
            }
        }
        return nullptr;
    }

    std::string m_dir;
    int m_status = 0;
    std::unique_ptr<vcitest::VciEmulatorProcess> m_emulator;
};

using vcitest::LoadScenario;

const char* const kOps =
    "GetAverageReagentConsumption GetAcceleratorPedalPosition "
    "GetRelativeAcceleratorPedalPosition GetThrottlePosition GetRelativeThrottlePosition "
    "GetBatteryVoltage GetFuelType GetTimeSinceDTCCleared GetCalculatedLoad GetOdometerState "
    "GetTimeSinceEngineStart GetNumberOfWarmupsSinceDTCsCleared GetDistanceSinceDTCsCleared "
    "GetCumulativeContinuousMICounter GetO2Configuration";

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
    for (const Expect& e : expected) {
        const json* line = Find(out, e.op);
        ASSERT_NE(line, nullptr) << e.op;
        EXPECT_EQ((*line)["result"], "OK") << e.op;
        EXPECT_NEAR((*line)["value"].get<double>(), e.value, 1e-4) << e.op;
    }
    const json* o2 = Find(out, "GetO2Configuration");
    ASSERT_NE(o2, nullptr);
    EXPECT_EQ((*o2)["count"], 0);  // the car reports no sensor locations
    const auto lines = LogTexts('I');
    EXPECT_TRUE(InOrder(lines, {"GetThrottlePosition:", "ResCode: OK", "Throttle position: 20.0%",
                                "GetOdometerState:", "ResCode: OK", "Odometer state: 12345 km",
                                "GetO2Configuration...", "GetO2CfgOBD..."}))
        << ::testing::PrintToString(lines);
}

json Truck() {
    auto group = [](std::initializer_list<int> bytes) {
        std::string hex;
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
