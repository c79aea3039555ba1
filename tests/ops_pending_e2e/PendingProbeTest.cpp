// eobd-probe with the emission library against the VCI emulator: the
// pending codes, clearing, raw command, emission-control and OBFCM
// operations read from a CAN car and a J1939 truck.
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

class PendingProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-opsE-XXXXXX";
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
    void AlwaysConnectJ1939() {
        std::ofstream(m_dir + "/reg/user-" + std::to_string(getuid()) + ".reg")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vorn\\QD]\n"
               "\"AlwaysConnectJ1939\"=dword:00000001\n";
    }
    // The probe's lines by operation; a repeated operation keeps its last.
    std::vector<json> Probe(const std::string& args) {
        const std::string command =
            "VORN_REGISTRY_ROOT=" + m_dir + "/reg VORN_PORTS_DIR=" + m_emulator->PortsDir() +
            " VORN_HID=socket:" + m_emulator->HidSocketPath() + " " + BinDir() +
            "/eobd-probe --port 47 --serial 1234567 --timeout 500 --log " + m_dir +
            "/session.elog2 " + args;
        std::vector<json> out;
        std::string text = Capture(command, &m_status);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            out.push_back(json::parse(text.substr(at, end - at), nullptr, false));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    static json Op(const std::vector<json>& lines, const std::string& op, int nth = 0) {
        for (const auto& l : lines) {
            if (l.is_object() && l.value("op", "") == op && nth-- == 0) {
                return l;
            }
        }
        return json();
    }

    std::string m_dir;
    int m_status = 0;
    std::unique_ptr<vcitest::VciEmulatorProcess> m_emulator;
};

using vcitest::LoadScenario;

TEST_F(PendingProbeTest, CanCarReadsItsCodesAndEmissionData) {
    StartEmulator(LoadScenario("can_vehicle.json"));
    const auto out = Probe(
        "GetPendingDTCCount GetPendingDTC GetEmissionClass GetNOxControlSystemData "
        "GetAverageTimeBetweenDPFRegeneration GetTimeSinceLastDPFRegeneration GetDPFSootLevel "
        "GetVOD_DistanceAndFuel GetPlugInHybridVehicleFuelData SendCommand ClearAllDTCs "
        "GetPendingDTCCount");
    EXPECT_EQ(m_status, 0);
    ASSERT_EQ(Op(out, "AutoStartCommWithEngineECU").value("result", ""), "OK");
    EXPECT_EQ(Op(out, "GetPendingDTCCount")["value"], 1);
    const json pending = Op(out, "GetPendingDTC");
    EXPECT_EQ(pending["value"], json::array({0x0420}));
    EXPECT_EQ(pending["format"], 1);
    const json cls = Op(out, "GetEmissionClass");
    EXPECT_EQ(cls["value"], 0x11);
    EXPECT_EQ(cls["name"], "EURO VI");
    EXPECT_EQ(Op(out, "GetNOxControlSystemData")["value"],
              json::array({0x01, 0x00, 0xC8, 0x00, 0xD2, 0x64, 0x1E, 0x00, 0x00, 0x03}));
    EXPECT_EQ(Op(out, "GetAverageTimeBetweenDPFRegeneration")["value"], 180);
    EXPECT_EQ(Op(out, "GetTimeSinceLastDPFRegeneration")["result"], "ERC_NOT_SUPPORTED");
    const json soot = Op(out, "GetDPFSootLevel");
    EXPECT_EQ(soot["sootAndAshLoad"], false);
    EXPECT_DOUBLE_EQ(soot["bank1"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(soot["bank2"].get<double>(), 2.0);
    const json vod = Op(out, "GetVOD_DistanceAndFuel");
    ASSERT_EQ(vod["value"].size(), 4u);
    EXPECT_DOUBLE_EQ(vod["value"][0].get<double>(), 1234.5);
    EXPECT_DOUBLE_EQ(vod["value"][1].get<double>(), 12345.6);
    EXPECT_DOUBLE_EQ(vod["value"][2].get<double>(), 12.34);
    EXPECT_DOUBLE_EQ(vod["value"][3].get<double>(), 100.0);
    const json fuel = Op(out, "GetPlugInHybridVehicleFuelData");
    ASSERT_EQ(fuel["value"].size(), 4u);
    EXPECT_DOUBLE_EQ(fuel["value"][0].get<double>(), 1.23);
    const json command = Op(out, "SendCommand");
    EXPECT_EQ(command["result"], "OK");
    EXPECT_EQ(command["value"].get<std::string>().rfind("4100", 0), 0u);
    // The gearbox refuses to clear: its code is the total.
    EXPECT_EQ(Op(out, "ClearAllDTCs")["result"], "ERC_CMD_REJECTED");
    // The engine ECU cleared its pending code.
    EXPECT_EQ(Op(out, "GetPendingDTCCount", 1)["value"], 0);
}

json Truck() {
    return {
        {"vehicle", {{"protocol", "j1939"}, {"ecus", {{{"address", 0x00}}, {{"address", 0x3D}}}}}},
        {"j1939",
         {{"windowScale", 0.05},
          {"ecus",
           {{{"address", 0x00},
             {"groups",
              {{"FECF", "00FF5C000301FFFF"},
               {"FC8C", "FFFFFF10273930FF"},
               {"FD7B", "2A05FFFFFFFFFFFF"}}}}}}}}};
}

TEST_F(PendingProbeTest, J1939TruckReadsItsCodesAndDpfValues) {
    StartEmulator(Truck());
    AlwaysConnectJ1939();
    const auto out = Probe(
        "GetPendingDTCCount GetPendingDTC GetEmissionClass GetNOxControlSystemData "
        "GetAverageTimeBetweenDPFRegeneration GetTimeSinceLastDPFRegeneration GetDPFSootLevel "
        "GetVOD_DistanceAndFuel ClearAllDTCs");
    EXPECT_EQ(m_status, 0);
    ASSERT_EQ(Op(out, "AutoStartCommWithEngineECU").value("protocol", ""), "SAE_J1939_TRUCK");
    EXPECT_EQ(Op(out, "GetPendingDTCCount")["value"], 1);
    const json pending = Op(out, "GetPendingDTC");
    EXPECT_EQ(pending["value"], json::array({(92u << 13) | (3u << 8) | 1u}));
    EXPECT_EQ(pending["format"], 0);
    EXPECT_EQ(Op(out, "GetEmissionClass")["result"], "ERC_NOT_SUPPORTED");
    EXPECT_EQ(Op(out, "GetNOxControlSystemData")["result"], "ERC_NOT_SUPPORTED");
    EXPECT_EQ(Op(out, "GetAverageTimeBetweenDPFRegeneration")["value"], 1234);
    EXPECT_EQ(Op(out, "GetTimeSinceLastDPFRegeneration")["value"], 1000);
    const json soot = Op(out, "GetDPFSootLevel");
    EXPECT_EQ(soot["sootAndAshLoad"], true);
    EXPECT_DOUBLE_EQ(soot["bank1"].get<double>(), 42.0);
    EXPECT_DOUBLE_EQ(soot["bank2"].get<double>(), 5.0);
    EXPECT_EQ(Op(out, "GetVOD_DistanceAndFuel")["result"], "ERC_NOT_SUPPORTED");
    EXPECT_EQ(Op(out, "ClearAllDTCs")["result"], "OK");
}

}  // namespace
