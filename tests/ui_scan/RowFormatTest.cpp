// The value texts that are more than one format: trouble-code lists,
// readiness lines, CVN length, MIL status, DPF line.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeVehicle.h"
#include "ReportLines.h"
#include "ui/ScanSequence.h"

namespace {

// The report and the output file share one temporary folder, which TearDown removes.
class RowFormat : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-uirow-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        state.OutputDir = state.ReportDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(state.OutputDir); }

    // The scan's lines from the labelled row up to the next black label.
    std::vector<std::string> Row(const std::string& label) {
        // Runs the whole scan on each call. The report keeps growing, so a second call in one test
        // needs a fresh report first.
        scan.Run();
        std::vector<std::string> row;
        bool in = false;
        for (const auto& line : MarkedLines(report)) {
            // The row starts at the line that begins with "[k]" and the label. It ends at the next
            // line that starts black or is empty, so the blue continuation lines belong to the
            // row.
            if (line.rfind("[k]" + label, 0) == 0) {
                in = true;
            } else if (in && (line.rfind("[k]", 0) == 0 || line.empty())) {
                break;
            }
            if (in) {
                row.push_back(line);
            }
        }
        return row;
    }

    FakeVehicle vehicle;
    FakeHost host{vehicle};
    TScanState state;
    CReportModel report;
    // Declared last so the state, report and host it refers to exist before it is built.
    CScanSequence scan{state, report, host};
};

// Code i is 0xC0DE0000 + i, shown in hex, so i = 96 appears as C0DE0060.
std::vector<std::uint32_t> Codes(int n) {
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < n; ++i) {
        codes.push_back(0xC0DE0000u + static_cast<std::uint32_t>(i));
    }
    return codes;
}

TEST_F(RowFormat, NoStoredCodes) {
    vehicle.dtcs.clear();
    EXPECT_EQ(Row("DTC : "), (std::vector<std::string>{"[k]DTC : [b]žádné kódy"}));
}

// Four codes fit on a line, so five codes give one full line and one line with a single code.
TEST_F(RowFormat, FiveCodesGiveFourThenOne) {
    vehicle.dtcs = Codes(5);
    EXPECT_EQ(Row("DTC : "), (std::vector<std::string>{
                                 "[k]DTC : [b]Počet : 5",
                                 "[b]Code 0:C0DE0000Code 1:C0DE0001Code 2:C0DE0002Code 3:C0DE0003",
                                 "[b]Code 4:C0DE0004"}));
}

// 99 codes at four a line give 24 full lines and one line of three. With the count line that makes
// 26, and the last holds codes 96 to 98 (0x60 to 0x62).
TEST_F(RowFormat, NinetyNineCodesGive25LinesOfCodes) {
    vehicle.dtcs = Codes(120);  // more than the capacity: the service answers 99
    const auto row = Row("DTC : ");
    ASSERT_EQ(row.size(), 26u);
    EXPECT_EQ(row[0], "[k]DTC : [b]Počet : 99");
    EXPECT_EQ(row[25], "[b]Code 96:C0DE0060Code 97:C0DE0061Code 98:C0DE0062");
}

// Mask 0x04 is read under the key "GetDTC4" and labelled B1. Class lists show two codes a line, so
// three codes take two lines.
TEST_F(RowFormat, ClassListsTwoCodesALine) {
    vehicle.classDtcs[0x04] = Codes(3);
    EXPECT_EQ(Row("DTC třídy B1"), (std::vector<std::string>{"[k]DTC třídy B1: [b]Počet:3",
                                                             "[b]Code 0:C0DE0000Code 1:C0DE0001",
                                                             "[b]Code 2:C0DE0002"}));
    EXPECT_EQ(vehicle.calls["GetDTC4"], 1);
}

// nonCont holds six supported flags and then six status flags; the expected lines add fixed zero
// places to reach eight.
TEST_F(RowFormat, CompressionIgnitionReadinessHasItsFixedZeros) {
    vehicle.readiness.type = RCT_OBD_COMPRESSION_IGN;
    vehicle.cont[0] = 0;
    vehicle.cont[3] = 1;
    vehicle.nonCont = {1, 1, 0, 1, 0, 1, /*status*/ 1, 0, 0, 1, 1, 0};
    EXPECT_EQ(Row("Readiness"), (std::vector<std::string>{
                                    "[k]Readiness : [k]Typ : [b]OBD COMPRESSION IGN",
                                    "[b]supported:011-11001001", "[b]status       :010-01100001"}));
}

// 26 flags are 13 supported and then 13 status. Supported flags 0 and 12 give "1000000000001".
// Setting status flag 13 shows as 0 in the first status place, with 1 in the others.
TEST_F(RowFormat, J1939ReadinessHasThirteenPlaces) {
    vehicle.readiness.type = RCT_J1939;
    vehicle.nonCont.assign(26, 0);
    vehicle.nonCont[0] = 1;
    vehicle.nonCont[12] = 1;
    vehicle.nonCont[13] = 1;  // first monitor complete
    EXPECT_EQ(Row("Readiness"), (std::vector<std::string>{"[k]Readiness : [k]Typ : [b]J1939",
                                                          "[b]supported:111-1000000000001",
                                                          "[b]status       :010-0111111111111"}));
}

// Type 3 matches no known format, so only its number is shown and no interpretation is asked for.
TEST_F(RowFormat, UnknownReadinessTypeShowsTheNumberAndNoLines) {
    vehicle.readiness.type = static_cast<EOBD_READINESS_CODE_TYPE>(3);
    EXPECT_EQ(Row("Readiness"), (std::vector<std::string>{"[k]Readiness : [k]Typ : [b]3"}));
    EXPECT_EQ(vehicle.calls["InterpretReadinessCode"], 0);
}

// Even when the interpretation fails, both lines appear: every supported place shows 0 and every
// status place shows 1.
TEST_F(RowFormat, FailedInterpretationStillGivesTwoLines) {
    vehicle.results["InterpretReadinessCode"] = 1;
    EXPECT_EQ(Row("Readiness"), (std::vector<std::string>{
                                    "[k]Readiness : [k]Typ : [b]OBD SPARK IGN",
                                    "[b]supported:000-00000000", "[b]status       :111-11111111"}));
}

// 298 characters fit and 299 give the red "too long" text. The report is replaced between the two
// runs because Row reads it whole.
TEST_F(RowFormat, CvnOf298CharactersFitsAnd299IsTooLong) {
    vehicle.cvn = std::string(298, 'A') + std::string("\0\0", 2);
    EXPECT_EQ(Row("CVN"), (std::vector<std::string>{"[k]CVN : [b]" + std::string(298, 'A')}));
    report = CReportModel();
    vehicle.cvn = std::string(299, 'A') + std::string("\0\0", 2);
    EXPECT_EQ(Row("CVN"), (std::vector<std::string>{"[k]CVN : [r]příliš dlouhé"}));
}

// A buffer of 6 takes the first 5 characters and a terminator and returns -2. A buffer of 12 takes
// all 11 characters and returns 0. A failed read returns the service's code and leaves the buffer
// as it was.
TEST_F(RowFormat, GetCVNTextTruncatesAndTerminates) {
    scan.Run();  // sets the service the text is read through
    vehicle.cvn = std::string("10,12345678\0", 12);
    char small[6];
    EXPECT_EQ(scan.GetCVNText(small, sizeof small), -2);
    EXPECT_STREQ(small, "10,12");
    char fits[12];
    EXPECT_EQ(scan.GetCVNText(fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "10,12345678");
    vehicle.results["GetCVN"] = 24;
    std::memset(fits, 'x', sizeof fits);
    EXPECT_EQ(scan.GetCVNText(fits, sizeof fits), 24);
    EXPECT_EQ(fits[0], 'x');
}

struct MilCase {
    std::uint8_t status;
    const char* text;
};
void PrintTo(const MilCase& c, std::ostream* out) {
    *out << "status " << unsigned{c.status};
}
class MilStatus : public RowFormat, public ::testing::WithParamInterface<MilCase> {};

// Statuses 0 to 7 each have their own text; any other number shows "unknown status" after it.
TEST_P(MilStatus, NumberFollowedByItsText) {
    vehicle.mil = GetParam().status;
    EXPECT_EQ(Row("MIL Status"),
              (std::vector<std::string>{std::string("[k]MIL Status : [b]") + GetParam().text}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MilStatus,
    ::testing::Values(MilCase{0, "0(OFF)"}, MilCase{1, "1(ON)"},
                      MilCase{2, "2(bliká pomalu - 1 Hz)"}, MilCase{3, "3(bliká rychle - 2 Hz)"},
                      MilCase{4, "4(WWH-OBD, ON pouze 60s po spuštění motoru)"},
                      MilCase{5, "5(WWH-OBD, ON pouze do spuštění motoru)"},
                      MilCase{6, "6(WWH-OBD ERROR)"},
                      MilCase{7, "7(WWH-OBD not available/not required for this vehicle)"},
                      MilCase{9, "9(unknown status)"}, MilCase{255, "255(unknown status)"}));

TEST_F(RowFormat, DpfLineOfAJ1939EngineWithBothBanks) {
    vehicle.dpf = {1, 1, 33.333f, 1, 4.0f};
    EXPECT_EQ(Row("Stupeň"),
              (std::vector<std::string>{
                  "[k]Stupeň zanesení DPF sazemi a popelem: [b]:J1939Interpretation, "
                  "SensorSignalSupported_Bank1, SensorSignalSupported_Bank2, 33.33, "
                  "4.00"}));
}

// The count line shows 30, but only 24 entries are listed (ids 0 to 23), so with the count line
// the row has 25 lines.
TEST_F(RowFormat, SensorCountAboveTheArrayIsClamped) {
    vehicle.o2.Count = 30;
    const auto row = Row("Konfigurace");
    ASSERT_EQ(row.size(), 25u);
    EXPECT_EQ(row[0], "[k]Konfigurace senzorů O2: [b]Počet: 30");
    EXPECT_EQ(row[24], "[b]id:23,bank:0,sensor:0,typ:0,ecuaddr:0,PID:0");
}

// The hook records the report's last line as each read starts. Engine speed and class A are read
// while the last line is still empty. B1 is read after its label "DTC třídy B1: " is written but
// before its value.
TEST_F(RowFormat, EngineSpeedAndClassAAreReadBeforeTheirLabels) {
    std::vector<std::string> seen;
    vehicle.onCall = [&](const std::string& name) {
        if (name == "GetEngineSpeed" || name == "GetDTC2" || name == "GetDTC4") {
            const auto lines = MarkedLines(report);
            seen.push_back(name + ":" + lines.back());
        }
    };
    scan.Run();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "GetEngineSpeed:");
    EXPECT_EQ(seen[1], "GetDTC2:");
    EXPECT_EQ(seen[2], "GetDTC4:[k]DTC třídy B1: ");
}

}  // namespace
