// The malfunction indicator and readiness operations read through eobd-probe
// and the library from the emulator's CAN car, J1939 truck, WWH-OBD car and
// K-line car; the answers of several ECUs merged, and the log lines read
// back through elog2-cat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_fixture/ProbeFixture.h"

namespace {

using nlohmann::json;

// The operations run in this order within one probe call, and each answer comes back under its own
// name in the JSON object that ProbeByOp returns.
const char* const kOperations =
    "GetMIStatus GetMILStatus GetMILSummaryStatus GetReadinessCodeValue GetReadinessCode "
    "InterpretReadinessCode";

class MilReadinessProbeTest : public probetest::ProbeFixture {
protected:
    // Connects exactly on the protocol and runs the operations.
    json RunGroup(int protocol) {
        // The protocol number goes straight after --connect. The tests pair 5 with the CAN car, 6
        // with the J1939 truck, 7 with the WWH-OBD car and 2 with the K-line car. EXPECT_EQ rather
        // than an assertion lets a failed connection still show the answers of every operation.
        json out = ProbeByOp("--connect " + std::to_string(protocol) + " " + kOperations);
        EXPECT_EQ(out["StartCommWithECU"].value("result", ""), "OK");
        return out;
    }
};

TEST_F(MilReadinessProbeTest, CanCarMergesTwoEcus) {
    // Readiness bytes B, C and D are expected as the bytewise OR of both ECUs: 07|08 = 0F, 65|01 =
    // 65 and 00|08 = 08 give 0x0F6508. Only the ECM's byte A, 0x81, goes with the lit indicator;
    // the TCM's is 0x00.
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
    auto out = RunGroup(5);
    EXPECT_EQ(out["GetMIStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILStatus"]["value"], 1);
    // The expected summary is the TCM's 05 33 44, not the ECM's 02 11 22.
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x05, 0x33, 0x44}));
    EXPECT_EQ(out["GetReadinessCodeValue"]["value"], 0x0F6508);
    EXPECT_EQ(out["GetReadinessCode"]["value"], json({0, 0, 0x0F, 0x65, 0x08}));
    // With merged byte B 0x0F the type is compression ignition and the monitor list has 12
    // entries. The WWH-OBD car's merged 0x07 gives spark ignition with 16 entries.
    EXPECT_EQ(out["GetReadinessCode"]["type"], "RCT_OBD_COMPRESSION_IGN");
    EXPECT_EQ(out["InterpretReadinessCode"]["continuous"], json({1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(out["InterpretReadinessCode"]["monitors"],
              json({0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1}));
    const auto lines = LogTexts();
    EXPECT_TRUE(Consecutive(lines, {"GetMIStatus:", "ResCode: OK", "MI status: On"}))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(Consecutive(lines, {"GetMILSummaryStatus:", "ResCode: OK", "Status byte: 053344"}));
    // Both readiness operations log under the same heading, so only the third line tells the value
    // form, 0x0f6508, from the byte form.
    EXPECT_TRUE(
        Consecutive(lines, {"GetReadinessCode:", "ResCode: OK", "Readiness code: 0x0f6508"}));
    EXPECT_TRUE(Consecutive(lines, {"GetReadinessCode:", "ResCode: OK",
                                    "Readiness code: 00 00 0F 65 08 (RCT_OBD_COMPRESSION_IGN)"}));
}

TEST_F(MilReadinessProbeTest, J1939TruckReadsLampsAndDm5OfEveryEcu) {
    // The FECE group is merged by OR over its bytes 3 to 7: 07|00, E0|1F, 00|02, 00|00 and 00|10
    // give 07 FF 02 00 10. Only ECU 0x00 sends FD64, which holds the expected summary bytes 22 33,
    // and only its FED4 starts with 0x40 rather than 0x00.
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
    auto out = RunGroup(6);
    EXPECT_EQ(out["GetMIStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x05, 0x22, 0x33}));
    // J1939 carries no numeric readiness value, so only the byte form succeeds. The failure is
    // logged under the same GetReadinessCode heading.
    EXPECT_EQ(out["GetReadinessCodeValue"]["result"], "ERC_NOT_SUPPORTED");
    EXPECT_EQ(out["GetReadinessCode"]["value"], json({0x07, 0xFF, 0x02, 0x00, 0x10}));
    EXPECT_EQ(out["GetReadinessCode"]["type"], "RCT_J1939");
    EXPECT_EQ(out["InterpretReadinessCode"]["continuous"], json({1, 1, 1, 1, 1, 1}));
    // The J1939 readiness type yields 26 monitor entries, split here into two rows of 13.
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
    // Both ECUs answer F401 and F490, but only the first ECU's F490 decides the indicator. The
    // second's 0x3C would set other bits.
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
    auto out = RunGroup(7);
    // F490 bits 5-2 = 0001 of the first ECU: on demand; F401 bit 7: on.
    EXPECT_EQ(out["GetMIStatus"]["value"], 5);
    EXPECT_EQ(out["GetMILStatus"]["value"], 1);
    EXPECT_EQ(out["GetMILSummaryStatus"]["value"], json({0x04, 0x12, 0x34}));
    // Merged as on the CAN car: 07|00, 65|01 and 00|08 give 0x076508.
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
    // Both first bytes are 00, so the indicator is off. The first ECU's summary 00 12 34 is still
    // reported, not dropped.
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
    auto out = RunGroup(2);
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
