// The engine value, MIL counter, J1939 speed, ethanol and OBD status
// operations through eobd-probe and the library against the emulator: a CAN
// car with two ECUs whose answers combine, and a J1939 truck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

const std::vector<std::string> kOperations = {
    "GetEngineTemp",  "GetEngineSpeed",      "GetOBDOilTemp",     "GetOBDCoolerTemp",
    "GetMILDistance", "GetMILEngineRunTime", "GetFreeRunningRPM", "GetMaxLimiterRPM",
    "GetEthanolPct",  "GetOBDStatus",        "GetOBDECUStatus"};

class EngineOpsProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-opsengine-XXXXXX";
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
    // Runs every operation of the group after the given connection; the
    // probe's lines by operation name.
    std::map<std::string, json> Probe(const std::string& connect) {
        std::string command =
            "VORN_REGISTRY_ROOT=" + m_dir + "/reg VORN_PORTS_DIR=" + m_emulator->PortsDir() +
            " VORN_HID=socket:" + m_emulator->HidSocketPath() + " " + BinDir() +
            "/eobd-probe --port 47 --timeout 500 --log " + Log() + " --connect " + connect;
        for (const auto& op : kOperations) {
            command += " " + op;
        }
        int status = 0;
        std::map<std::string, json> out;
        for (const auto& line : SplitLines(Capture(command, &status))) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object()) {
                out[j.value("op", "")] = j;
            }
        }
        EXPECT_EQ(status, 0);
        return out;
    }
    std::string Log() const { return m_dir + "/session.elog2"; }
    std::vector<std::string> LogTexts() {
        int status = 0;
        std::vector<std::string> out;
        for (const auto& line : SplitLines(Capture(BinDir() + "/elog2-cat " + Log(), &status))) {
            const auto at = line.find(" >> ");
            if (line.size() > 1 && line[1] == 'I' && at != std::string::npos) {
                out.push_back(line.substr(at + 4));
            }
        }
        EXPECT_EQ(status, 0);
        return out;
    }
    // The lines hold `expected` one right after the other.
    static bool Adjacent(const std::vector<std::string>& lines,
                         const std::vector<std::string>& expected) {
        for (std::size_t i = 0; i + expected.size() <= lines.size(); ++i) {
            if (std::equal(expected.begin(), expected.end(), lines.begin() + i)) {
                return true;
            }
        }
        return false;
    }

    std::string m_dir;
    std::unique_ptr<vcitest::VciEmulatorProcess> m_emulator;
};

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
    auto out = Probe("5");
    ASSERT_EQ(out["StartCommWithECU"].value("result", ""), "OK");
    const auto expect = [&](const std::string& op, const char* result, json value) {
        SCOPED_TRACE(op);
        EXPECT_EQ(out[op].value("result", ""), result);
        if (!value.is_null()) {
            EXPECT_EQ(out[op]["value"], value);
        }
    };
    expect("GetEngineTemp", "OK", 50);
    expect("GetEngineSpeed", "OK", 750);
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
    EXPECT_NEAR(out["GetEthanolPct"]["value"].get<double>(), 50.196079, 1e-5);

    const auto lines = LogTexts();
    EXPECT_TRUE(Adjacent(lines, {"GetEngineTemp...", "ResCode: OK, temp: 50"}));
    EXPECT_TRUE(Adjacent(lines, {"GetEngineSpeed...", "ResCode: OK, speed: 750"}));
    EXPECT_TRUE(Adjacent(lines, {"GetEngineOilTemp...", "ResCode: OK, temp: 83"}));
    EXPECT_TRUE(Adjacent(lines, {"GetEngineOilTemp...", "ResCode: OK, temp: 50"}));
    EXPECT_TRUE(Adjacent(lines, {"GetMILDistance:", "ResCode: OK", "MIL distance: 256"}));
    EXPECT_TRUE(
        Adjacent(lines, {"GetMILEngineRunTime:", "ResCode: OK", "MIL engine run time: 60 min"}));
    EXPECT_TRUE(Adjacent(lines, {"GetMaxLimiterRPM:", "ResCode: ERC_NOT_SUPPORTED"}));
    EXPECT_TRUE(Adjacent(lines, {"GetEthanolPct:", "ResCode: OK"}));
    EXPECT_TRUE(Adjacent(lines, {"GetOBDStatus:", "ResCode: OK", "OBD status: 0x06 - EOBD"}));
    EXPECT_TRUE(Adjacent(lines, {"GetOBDECUStatus:", "ResCode: OK"}))
        << ::testing::PrintToString(lines);
}

json Truck() {
    // EC1: idle 4805 (600 rpm) in bytes 1-2, high idle 17600 (2200 rpm) in 16-17.
    std::string ec1 = "C512";
    for (int i = 3; i <= 15; ++i) {
        ec1 += "FF";
    }
    ec1 += "C044";
    for (int i = 18; i <= 39; ++i) {
        ec1 += "FF";
    }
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
    std::ofstream(m_dir + "/reg/user-" + std::to_string(getuid()) + ".reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vorn\\QD]\n"
           "\"AlwaysConnectJ1939\"=dword:00000001\n";
    auto out = Probe("engine");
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
    expect("GetEngineSpeed", "OK", 835);
    // Each ECU's DM21: the larger distance (0x3D), the larger time (0x00).
    expect("GetMILDistance", "OK", 500);
    expect("GetMILEngineRunTime", "OK", 0x0330);
    expect("GetFreeRunningRPM", "OK", 600);
    expect("GetMaxLimiterRPM", "OK", 2200);
    expect("GetEthanolPct", "ERC_NOT_SUPPORTED", nullptr);
    expect("GetOBDStatus", "OK", 19);
    EXPECT_EQ(out["GetOBDStatus"]["name"], "HDD/OBD partial (CARB CCR 1971.1)");
    expect("GetOBDECUStatus", "ERC_NOT_SUPPORTED", nullptr);

    const auto lines = LogTexts();
    EXPECT_TRUE(Adjacent(lines, {"GetFreeRunningRPM:", "ResCode: OK", "Engine free rpm: 600"}));
    EXPECT_TRUE(Adjacent(lines, {"GetMaxLimiterRPM:", "ResCode: OK", "Max rpm of limiter: 2200"}));
    EXPECT_TRUE(Adjacent(lines, {"GetMILDistance:", "ResCode: OK", "MIL distance: 500"}));
    EXPECT_TRUE(Adjacent(lines, {"GetOBDStatus:", "ResCode: OK",
                                 "OBD status: 0x13 - HDD/OBD partial (CARB CCR 1971.1)"}));
    EXPECT_TRUE(Adjacent(lines, {"GetOBDECUStatus:", "ResCode: ERC_NOT_SUPPORTED"}))
        << ::testing::PrintToString(lines);
}

}  // namespace
