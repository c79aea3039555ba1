// The malfunction indicator and readiness operations read through eobd-probe
// and the library from the emulator's CAN car, J1939 truck, WWH-OBD car and
// K-line car; the answers of several ECUs merged, and the log lines read
// back through elog2-cat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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

const char* const kOperations =
    "GetMIStatus GetMILStatus GetMILSummaryStatus GetReadinessCodeValue GetReadinessCode "
    "InterpretReadinessCode";

class MilReadinessProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-opsmil-XXXXXX";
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
    // Connects exactly on the protocol and runs the operations; one JSON
    // object per operation name.
    std::map<std::string, json> Probe(int protocol) {
        const std::string command =
            "VORN_REGISTRY_ROOT=" + m_dir + "/reg VORN_PORTS_DIR=" + m_emulator->PortsDir() +
            " VORN_HID=socket:" + m_emulator->HidSocketPath() + " " + BinDir() +
            "/eobd-probe --port 47 --serial 1234567 --timeout 500 --log " + Log() + " --connect " +
            std::to_string(protocol) + " " + kOperations;
        int status = 0;
        std::map<std::string, json> out;
        for (const auto& line : SplitLines(Capture(command, &status))) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("op")) {
                out[j["op"].get<std::string>()] = j;
            }
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out["StartCommWithECU"].value("result", ""), "OK");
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
    // True when the lines hold `expected` one after the other.
    static bool Consecutive(const std::vector<std::string>& lines,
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

TEST_F(MilReadinessProbeTest, CanCarMergesTwoEcus) {
    StartEmulator(
        {{"vehicle",
          {{"protocol", "can"},
           {"ecus",
            {{{"address", 0xE8},
              {"name", "ECM-EngineControl"},
              {"answers", {{"0101", "41 01 81 07 65 00"}, {"0190", "41 90 02 11 22"}}}},
             {{"address", 0xE9},
              {"name", "TCM-Gearbox"},
              {"answers", {{"0101", "41 01 00 08 01 08"}, {"0190", "41 90 05 33 44"}}}}}}}}});
    auto out = Probe(5);
    EXPECT_EQ(out["GetMIStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x05, 0x33, 0x44}));
    EXPECT_EQ(out["GetReadinessCodeValue"]["value"], 0x0F6508);
    EXPECT_EQ(out["GetReadinessCode"]["value"], json({0, 0, 0x0F, 0x65, 0x08}));
    EXPECT_EQ(out["GetReadinessCode"]["type"], "RCT_OBD_COMPRESSION_IGN");
    EXPECT_EQ(out["InterpretReadinessCode"]["continuous"], json({1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(out["InterpretReadinessCode"]["monitors"],
              json({0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1}));
    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetMIStatus:", "ResCode: OK", "MI status: On"}))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Consecutive(lines, {"GetMILSummaryStatus:", "ResCode: OK", "Status byte: 053344"}));
    EXPECT_TRUE(
        Consecutive(lines, {"GetReadinessCode:", "ResCode: OK", "Readiness code: 0x0f6508"}));
    EXPECT_TRUE(Consecutive(lines, {"GetReadinessCode:", "ResCode: OK",
                                    "Readiness code: 00 00 0F 65 08 (RCT_OBD_COMPRESSION_IGN)"}));
}

TEST_F(MilReadinessProbeTest, J1939TruckReadsLampsAndDm5OfEveryEcu) {
    StartEmulator(
        {{"vehicle", {{"protocol", "j1939"}, {"ecus", {{{"address", 0x00}}, {{"address", 0x3D}}}}}},
         {"j1939",
          {{"windowScale", 0.05},
           {"ecus",
            {{{"address", 0x00},
              {"latencyMs", 5},
              {"groups",
               {{"FED4", "40FF00000000FFFF"},
                {"FD64", "FF152233FFFFFFFF"},
                {"FECE", "00001307E0000000"}}}},
             {{"address", 0x3D},
              {"latencyMs", 10},
              {"groups", {{"FED4", "00FF00000000FFFF"}, {"FECE", "000013001F020010"}}}}}}}}});
    auto out = Probe(6);
    EXPECT_EQ(out["GetMIStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x05, 0x22, 0x33}));
    EXPECT_EQ(out["GetReadinessCodeValue"]["result"], "ERC_NOT_SUPPORTED");
    EXPECT_EQ(out["GetReadinessCode"]["value"], json({0x07, 0xFF, 0x02, 0x00, 0x10}));
    EXPECT_EQ(out["GetReadinessCode"]["type"], "RCT_J1939");
    EXPECT_EQ(out["InterpretReadinessCode"]["continuous"], json({1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(out["InterpretReadinessCode"]["monitors"],
              json({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0,  //
                    1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1}));
    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetMILSummaryStatus:", "ResCode: OK", "Status byte: 052233"}))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Consecutive(lines, {"GetReadinessCode:", "ResCode: ERC_NOT_SUPPORTED"}));
    EXPECT_TRUE(Consecutive(
        lines, {"GetReadinessCode:", "ResCode: OK", "Readiness code: 07 FF 02 00 10 (RCT_J1939)"}));
}

TEST_F(MilReadinessProbeTest, WwhObdCarAsksTheFirstEcuForTheIndicator) {
    StartEmulator(
        {{"vehicle",
          {{"protocol", "wwh-obd"},
           {"ecus",
            {{{"address", 0x10},
              {"name", "ECM-EngineControl"},
              {"answers", {{"22F401", "62F401 81 07 65 00"}, {"22F490", "62F490 04 12 34"}}}},
             {{"address", 0x18},
              {"name", "TCM-Gearbox"},
              {"answers", {{"22F401", "62F401 00 00 01 08"}, {"22F490", "62F490 3C 56 78"}}}}}}}}});
    auto out = Probe(7);
    // F490 bits 5-2 = 0001 of the first ECU: on demand; F401 bit 7: on.
    EXPECT_EQ(out["GetMIStatus"]["value"], 5);
    EXPECT_EQ(out["GetMILStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x04, 0x12, 0x34}));
    EXPECT_EQ(out["GetReadinessCodeValue"]["value"], 0x076508);
    EXPECT_EQ(out["GetReadinessCode"]["value"], json({0, 0, 0x07, 0x65, 0x08}));
    EXPECT_EQ(out["GetReadinessCode"]["type"], "RCT_OBD_SPARK_IGN");
    EXPECT_EQ(out["InterpretReadinessCode"]["monitors"],
              json({0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1}));
    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetMIStatus:", "ResCode: OK", "MI status: On demand"}))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Consecutive(lines, {"GetMILSummaryStatus:", "ResCode: OK", "Status byte: 041234"}));
}

TEST_F(MilReadinessProbeTest, KLineCarKeepsTheSummaryOfAZeroFirstByte) {
    StartEmulator(
        {{"vehicle",
          {{"protocol", "kwp-fast"},
           {"ecus",
            {{{"address", 0x10},
              {"name", "ECM-EngineControl"},
              {"answers", {{"0101", "41 01 00 07 65 00"}, {"0190", "41 90 00 12 34"}}}},
             {{"address", 0x18},
              {"name", "TCM-Gearbox"},
              {"answers", {{"0101", "41 01 00 00 01 08"}, {"0190", "41 90 00 56 78"}}}}}}}}});
    auto out = Probe(2);
    EXPECT_EQ(out["GetMIStatus"]["value"], 0);
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x00, 0x12, 0x34}));
    EXPECT_EQ(out["GetReadinessCodeValue"]["value"], 0x076508);
    EXPECT_EQ(out["GetReadinessCode"]["value"], json({0, 0, 0x07, 0x65, 0x08}));
    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetMILSummaryStatus:", "ResCode: OK", "Status byte: 001234"}))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Consecutive(lines, {"GetMIStatus:", "ResCode: OK", "MI status: Off"}));
}

}  // namespace
