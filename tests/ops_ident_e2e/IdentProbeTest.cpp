// eobd-probe with the emission library against the VCI emulator: the VIN,
// calibration lists, stored trouble codes and their texts read from a CAN car
// and a J1939 truck, and the operations' lines in the .elog2 log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_fixture/ProbeFixture.h"

namespace {

using nlohmann::json;

class IdentProbeTest : public probetest::ProbeFixture {};

// The operations passed to the probe after the connect option in the first two cases.
const char* const kOps = "GetVIN GetCalID GetCVN GetDTCCount GetDTC";
const char* const kVinHex =
    "57 56 57 5A 5A 5A 31 4B 5A 41 57 31 32 33 34 35 36";  // WVWZZZ1KZAW123456

TEST_F(IdentProbeTest, CanCarListsEveryEcuAndTheFirstVin) {
    StartEmulator({{"vehicle",
                    {{"protocol", "can"},
                     {"ecus",
                      {{{"address", 0xE8},
                        {"name", "ECM-EngineControl"},
                        {"answers",
                         {{"0101", "41 01 82 07 65 00"},
                          {"010C", "41 0C 0B B8"},
                          {"0902", std::string("49 02 01 ") + kVinHex},
                          {"0904", "49 04 01 41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00"},
                          {"0906", "49 06 01 12 34 AB CD"},
                          {"03", "43 02 01 23 C1 56"}}}},
                       {{"address", 0xE9},
                        {"name", "TCM-Gearbox"},
                        {"answers",
                         {{"0101", "41 01 01 00 00 00"},
                          {"0904", "49 04 01 54 43 4D 31 20 20 20 20 20 20 20 20 20 20 20 20"},
                          {"0906", "49 06 01 00 00 00 2A"},
                          {"03", "43 01 40 01"}}}}}}}}});
    // The probe's output is a JSON object keyed by operation name, holding a result and a value
    // or, for GetDTC, a format and the code texts.
    const json out = ProbeByOp(std::string("--connect 5 ") + kOps);
    EXPECT_EQ(out["GetVIN"]["result"], "OK");
    EXPECT_EQ(out["GetVIN"]["value"], "WVWZZZ1KZAW123456");
    // Calibration and CVN entries pair each ECU's address in hex with its value, in ECU order.
    EXPECT_EQ(out["GetCalID"]["value"], json({"E8,ABC", "E9,TCM1"}));
    // A CVN is printed as eight hex digits from its four reply bytes, so 00 00 00 2A becomes
    // 0000002A.
    EXPECT_EQ(out["GetCVN"]["value"], json({"E8,1234ABCD", "E9,0000002A"}));
    // The count bytes 0x82 and 0x01 keep only their low seven bits, 2 plus 1.
    EXPECT_EQ(out["GetDTCCount"]["value"], 3);
    EXPECT_EQ(out["GetDTC"]["result"], "OK");
    EXPECT_EQ(out["GetDTC"]["format"], 1);
    // Format 1 is the two-byte format, and E9's 40 01 reads as C0001.
    EXPECT_EQ(out["GetDTC"]["texts"], json({"P0123", "U0156", "C0001"}));
    const auto lines = LogTexts();
    EXPECT_TRUE(InOrder(lines, {"GetVIN:", "ResCode: OK", "VIN WVWZZZ1KZAW123456"}));
    EXPECT_TRUE(InOrder(lines, {"GetCalID:", "ResCode: OK", "E8,ABC", "E9,TCM1"}));
    EXPECT_TRUE(InOrder(lines, {"GetCVN:", "ResCode: OK", "E8,1234ABCD", "E9,0000002A"}));
    EXPECT_TRUE(InOrder(lines, {"GetDTCCount:", "ResCode: OK", "DTCs count: 3 "}));
    EXPECT_TRUE(InOrder(lines, {"GetDTC:", "ResCode: OK", "DTC count: 3 ", "DTC #1: P0123",
                                "DTC #2: U0156", "DTC #3: C0001"}));
}

TEST_F(IdentProbeTest, J1939TruckVinFromAddressZeroAndCalibrationsOfAllEcus) {
    // The VIN and the trouble-code groups are served only by address 0. Address 61, shown as 3D in
    // the output, serves only D300.
    StartEmulator(
        {{"vehicle", {{"protocol", "j1939"}, {"ecus", {{{"address", 0}}, {{"address", 61}}}}}},
         {"j1939",
          {{"windowScale", 0.05},
           {"ecus",
            {{{"address", 0},
              {"latencyMs", 5},
              {"groups",
               {{"FEEC", "31 4D 38 47 44 4D 39 41 58 4B 50 30 34 32 37 38 38 2A"},
                {"D300", "78 56 34 12 45 4E 47 31 00 00 00 00 00 00 00 00 00 00 00 00"},
                {"FECA", "04 FF 5C 00 03 01"},
                {"FED4", "04 FF 5C 00 03 01 6E 00 00 01"}}}},
             {{"address", 61},
              {"latencyMs", 20},
              {"groups",
               {{"D300", "01 00 00 00 41 46 54 00 00 00 00 00 00 00 00 00 00 00 00 00"}}}}}}}}});
    const json out = ProbeByOp(std::string("--connect 6 ") + kOps);
    EXPECT_EQ(out["GetVIN"]["result"], "OK");
    EXPECT_EQ(out["GetVIN"]["value"], "1M8GDM9AXKP042788");
    EXPECT_EQ(out["GetCalID"]["value"], json({"00,ENG1", "3D,AFT"}));
    // The first four bytes of D300 give the CVN in reverse byte order, so 78 56 34 12 becomes
    // 12345678 and 01 00 00 00 becomes 00000001.
    EXPECT_EQ(out["GetCVN"]["value"], json({"00,12345678", "3D,00000001"}));
    EXPECT_EQ(out["GetDTC"]["result"], "OK");
    // Format 0 is the J1939 format.
    EXPECT_EQ(out["GetDTC"]["format"], 0);
    EXPECT_EQ(out["GetDTC"]["texts"], json({"SPN000092/03", "SPN000110/00"}));
    const auto lines = LogTexts();
    EXPECT_TRUE(InOrder(lines, {"GetVIN:", "ResCode: OK", "VIN 1M8GDM9AXKP042788"}));
    EXPECT_TRUE(InOrder(lines, {"GetDTC:", "ResCode: OK", "DTC count: 2 ", "DTC #1: SPN000092/03",
                                "DTC #2: SPN000110/00"}));
}

TEST_F(IdentProbeTest, WwhObdCodesOfAnotherFormatAreDroppedAndLogged) {
    StartEmulator({{"vehicle",
                    {{"protocol", "wwh-obd"},
                     {"ecus",
                      {{{"address", 0x10},
                        {"name", "ECM-EngineControl"},
                        {"answers", {{"22F802", std::string("62 F8 02 ") + kVinHex}}},
                        {"wwhobd", {{"dtcFormat", 4}, {"dtcs", {{{"dtc", "012345"}}}}}}},
                       {{"address", 0x18},
                        {"name", "TCM-Gearbox"},
                        {"wwhobd", {{"dtcFormat", 2}, {"dtcs", {{{"dtc", "640003"}}}}}}}}}}}});
    const json out = ProbeByOp("--connect 7 GetVIN GetDTCCount GetDTC");
    EXPECT_EQ(out["GetVIN"]["value"], "WVWZZZ1KZAW123456");
    // GetDTCCount counts the codes of both ECUs. GetDTC keeps only the code in the first answer's
    // format, so the count is 2 but one text is listed.
    EXPECT_EQ(out["GetDTCCount"]["value"], 2);
    EXPECT_EQ(out["GetDTC"]["result"], "OK");
    EXPECT_EQ(out["GetDTC"]["format"], 2);
    EXPECT_EQ(out["GetDTC"]["texts"], json({"P0123/45"}));
    EXPECT_TRUE(
        InOrder(LogTexts(), {"GetDTC:", "ResCode: OK", "DTC count: 1 ", "DTC #1: P0123/45"}));
    // The code from 0x18 is dropped and shows in the error log in its own ECU's format.
    EXPECT_TRUE(InOrder(LogTexts('E'),
                        {"DTC SPN000100/03 of ECU 18 dropped: format 0, the list holds format 2"}));
}

}  // namespace
