// eobd-probe with the emission library against the VCI emulator: the
// pending codes, clearing, raw command, emission-control and OBFCM
// operations read from a CAN car and a J1939 truck.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_fixture/ProbeFixture.h"

namespace {

using nlohmann::json;

// Runs the eobd-probe tool against the emulator and reads its JSON output, one entry for each
// operation.
class PendingProbeTest : public probetest::ProbeFixture {};

using vcitest::LoadScenario;

TEST_F(PendingProbeTest, CanCarReadsItsCodesAndEmissionData) {
    // The probe runs the operations in the order listed. GetPendingDTCCount appears twice so the
    // count after ClearAllDTCs can be compared.
    StartEmulator(LoadScenario("can_vehicle.json"));
    const auto out = Probe(
        "GetPendingDTCCount GetPendingDTC GetEmissionClass GetNOxControlSystemData "
        "GetAverageTimeBetweenDPFRegeneration GetTimeSinceLastDPFRegeneration GetDPFSootLevel "
        "GetVOD_DistanceAndFuel GetPlugInHybridVehicleFuelData SendCommand ClearAllDTCs "
        "GetPendingDTCCount");
    EXPECT_EQ(m_status, 0);
    // Every other operation depends on the session, so a failed start stops the test here.
    ASSERT_EQ(Op(out, "AutoStartCommWithEngineECU").value("result", ""), "OK");
    EXPECT_EQ(Op(out, "GetPendingDTCCount")["value"], 1);
    const json pending = Op(out, "GetPendingDTC");
    EXPECT_EQ(pending["value"], json::array({0x0420}));
    // The format number the probe reports for this CAN car; the truck below reports 0.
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
    // A starts-with check on the reply text of the raw command.
    EXPECT_EQ(command["value"].get<std::string>().rfind("4100", 0), 0u);
    // The gearbox refuses to clear: its code is the total.
    EXPECT_EQ(Op(out, "ClearAllDTCs")["result"], "ERC_CMD_REJECTED");
    // The engine ECU cleared its pending code.
    EXPECT_EQ(Op(out, "GetPendingDTCCount", 1)["value"], 0);
}

// An inline emulator scenario: two J1939 ECUs, the emulator's time setting, and the groups that
// the engine ECU 0x00 serves as hex data strings.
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
    // Set before the probe starts, so the run reads it.
    SetUserSetting("AlwaysConnectJ1939", 1);
    const auto out = Probe(
        "GetPendingDTCCount GetPendingDTC GetEmissionClass GetNOxControlSystemData "
        "GetAverageTimeBetweenDPFRegeneration GetTimeSinceLastDPFRegeneration GetDPFSootLevel "
        "GetVOD_DistanceAndFuel ClearAllDTCs");
    EXPECT_EQ(m_status, 0);
    // Asserts the session came up on SAE_J1939_TRUCK, since the checks below assume a J1939
    // session.
    ASSERT_EQ(Op(out, "AutoStartCommWithEngineECU").value("protocol", ""), "SAE_J1939_TRUCK");
    EXPECT_EQ(Op(out, "GetPendingDTCCount")["value"], 1);
    const json pending = Op(out, "GetPendingDTC");
    // The same packing as the unit test: 92 << 13 = 753664, plus 0x300 and 1, gives 754433.
    EXPECT_EQ(pending["value"], json::array({(92u << 13) | (3u << 8) | 1u}));
    EXPECT_EQ(pending["format"], 0);
    // The emission-class, NOx, and distance-and-fuel operations are refused on this truck; the DPF
    // values are read.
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
