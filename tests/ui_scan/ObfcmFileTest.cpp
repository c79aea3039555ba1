// The OBFCM block: the file's exact bytes for each way the block goes, the
// report texts, and the file names.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FakeVehicle.h"
#include "FullDisk.h"
#include "ReportLines.h"
#include "ui/ObfcmBlock.h"
#include "ui/ObfcmXmlWriter.h"
#include "ui/OutputFileNames.h"

namespace {

// Binary mode keeps the "\r\n" line ends as written. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own temporary folder and a fixed VIN and time, so every file name it expects
// can be written out in full.
class ObfcmBlock : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/vorn-uiobfcm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        state.OutputDir = dir;
        state.ScanVIN = "WVWZZZ1JZXW000001";
        // The same instant as FakeHost::now. File names take it as 2024-03-07-09-05-31.
        state.LastActionTime = {2024, 3, 4, 7, 9, 5, 31, 0};
    }
    // Removes the folder together with every file a run wrote into it.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Run() { return CObfcmBlock::Run(vehicle, report, state, host); }

    std::string dir;
    FakeVehicle vehicle;
    // Declared after vehicle, so the reference binds to an object that has already been
    // constructed.
    FakeHost host{vehicle};
    TScanState state;
    CReportModel report;
};

TEST_F(ObfcmBlock, PlugInHybridGivesTheWholeDataBody) {
    const std::string path = Run();
    EXPECT_EQ(path, dir + "/WVWZZZ1JZXW000001-2024-03-07-09-05-31.xml");
    EXPECT_EQ(ReadFile(path),
              "<OBFCM>\r\n"
              "\t<Vin>WVWZZZ1JZXW000001</Vin>\r\n"
              "\t<TotLifetimeFuel_l>1234.500</TotLifetimeFuel_l>\r\n"
              "\t<TotLifetimeDist_km>98765.000</TotLifetimeDist_km>\r\n"
              "\t<ChargeDeplOprEngineOff_km>2.000</ChargeDeplOprEngineOff_km>\r\n"
              "\t<ChargeDeplOprEngineOn_km>4.000</ChargeDeplOprEngineOn_km>\r\n"
              "\t<ChargeIncrOpr_km>6.000</ChargeIncrOpr_km>\r\n"
              "\t<ChargeDeplFuel_l>22.250</ChargeDeplFuel_l>\r\n"
              "\t<ChargeIncrFuel_l>44.125</ChargeIncrFuel_l>\r\n"
              "\t<EnergyIntoBattery_kWh>678.900</EnergyIntoBattery_kWh>\r\n"
              "</OBFCM>");
    // A run in which every read and the write succeed logs nothing.
    EXPECT_TRUE(host.logLines.empty());
}

// When all three PHEV reads are not supported, their elements are left out of the file. The report
// still gets one "not supported" line for each of the six values.
TEST_F(ObfcmBlock, NoPlugInHybridDataGivesTheTotalsAndThreeNotSupportedTexts) {
    vehicle.results["GetPlugInHybridVehicleDistanceData"] = ZARVO::ERC_NOT_SUPPORTED;
    vehicle.results["GetPlugInHybridVehicleFuelData"] = ZARVO::ERC_NOT_SUPPORTED;
    vehicle.results["GetPlugInHybridVehicleGridData"] = ZARVO::ERC_NOT_SUPPORTED;
    EXPECT_EQ(ReadFile(Run()),
              "<OBFCM>\r\n"
              "\t<Vin>WVWZZZ1JZXW000001</Vin>\r\n"
              "\t<TotLifetimeFuel_l>1234.500</TotLifetimeFuel_l>\r\n"
              "\t<TotLifetimeDist_km>98765.000</TotLifetimeDist_km>\r\n"
              "</OBFCM>");
    EXPECT_EQ(
        report.PlainText(),
        "------------OBFCM---------------\n"
        "VIN:WVWZZZ1JZXW000001\n"
        "Celkové množství spotřebovaného paliva : 1234.500\n"
        "Celková ujetá vzdálenost : 98765.000\n"
        "Celková vzdálenost ujetá v režimu nabíjení-vybíjení : není podporováno\n"
        "Celková vzdálenost ujetá v režimu nabíjení-vybíjení s běžícím motorem : není "
        "podporováno\n"
        "Celková vzdálenost ujetá v řidičem volitelném režimu zvýšení stavu nabití : není "
        "podporováno\n"
        "Celkové množství spotřebovaného paliva v režimu nabíjení-vybíjení : není "
        "podporováno\n"
        "Celkové množství spotřebovaného paliva v řidičem volitelném režimu zvýšení stavu "
        "nabití : není podporováno\n"
        "Celkové množství elektrické energie z rozvodné sítě do baterie : není podporováno\n");
}

// The distance read fails with 24 and the fuel read with 1; the two failures show different report
// texts. The grid read still runs, and its element ends the file.
TEST_F(ObfcmBlock, FailedPlugInHybridReadsLeaveTheirElementsOutAndTheLaterReadsRun) {
    vehicle.results["GetPlugInHybridVehicleDistanceData"] = 24;
    vehicle.results["GetPlugInHybridVehicleFuelData"] = 1;
    const std::string file = ReadFile(Run());
    EXPECT_EQ(file.find("ChargeDepl"), std::string::npos);
    EXPECT_NE(file.find("\t<EnergyIntoBattery_kWh>678.900</EnergyIntoBattery_kWh>\r\n</OBFCM>"),
              std::string::npos);
    const std::string text = report.PlainText();
    EXPECT_NE(text.find("OBD call for Celková vzdálenost ujetá v režimu nabíjení-vybíjení s "
                        "běžícím motorem failed\n"),
              std::string::npos);
    EXPECT_NE(text.find("OBD call for Celkové množství spotřebovaného paliva v řidičem "
                        "volitelném režimu zvýšení stavu nabití : načtení selhalo\n"),
              std::string::npos);
}

// result is the code given to GetVOD_DistanceAndFuel; text is the report's body after the OBFCM
// heading.
struct TotalsCase {
    int result;
    const char* text;
};
// Lets gtest name the case by its result code in failure messages.
void PrintTo(const TotalsCase& c, std::ostream* out) {
    *out << "result " << c.result;
}
class TotalsUnavailable : public ObfcmBlock, public ::testing::WithParamInterface<TotalsCase> {};

// A failed totals read still gives a file named with the VIN, holding only the absence reason, and
// skips every PHEV read.
TEST_P(TotalsUnavailable, TechnicalFailureFileNamedWithTheVin) {
    vehicle.results["GetVOD_DistanceAndFuel"] = GetParam().result;
    const std::string path = Run();
    EXPECT_EQ(path, dir + "/WVWZZZ1JZXW000001-2024-03-07-09-05-31.xml");
    EXPECT_EQ(ReadFile(path),
              "<OBFCM>\r\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\r\n</OBFCM>");
    EXPECT_EQ(report.PlainText(),
              std::string("------------OBFCM---------------\n") + GetParam().text + "\n");
    EXPECT_EQ(vehicle.calls["GetPlugInHybridVehicleDistanceData"], 0);
}

// The codes 3 and 24 give the same file but different report texts.
INSTANTIATE_TEST_SUITE_P(
    Table, TotalsUnavailable,
    ::testing::Values(TotalsCase{3,
                                 "Celkové množství spotřebovaného paliva : nepodporováno\n"
                                 "Celková ujetá vzdálenost: nepodporováno\nOBFCM není platné.\n"},
                      TotalsCase{
                          24,
                          "OBD call for Celkové množství spotřebovaného paliva : načtení selhalo\n"
                          "OBD call for Celková ujetá vzdálenost : načtení selhalo\n"
                          "OBFCM není platné.\n"}));

// An empty VIN gives the VIN_UNKNOWN name and the absence body without any service call.
// calls.empty() is checked before any calls[] lookup could insert a key.
TEST_F(ObfcmBlock, UnknownVinGivesTheTechnicalFailureFileAndReadsNothing) {
    state.ScanVIN.clear();
    const std::string path = Run();
    EXPECT_EQ(path, dir + "/VIN_UNKNOWN-2024-03-07-09-05-31.xml");
    EXPECT_EQ(ReadFile(path),
              "<OBFCM>\r\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\r\n</OBFCM>");
    EXPECT_EQ(
        MarkedLines(report),
        (std::vector<std::string>{"[k]------------OBFCM---------------",
                                  "[r]Neznámý VIN, OBFCM bude odesláno s technickou chybou", ""}));
    EXPECT_TRUE(vehicle.calls.empty());
}

// The file cannot be created, yet the path is still returned and the values are read and shown
// after the red line. One log line carries the path and the system's error text.
TEST_F(ObfcmBlock, MissingFolderIsShownLoggedAndTheValuesStillRead) {
    state.OutputDir = dir + "/missing";
    const std::string path = Run();
    EXPECT_EQ(path, dir + "/missing/WVWZZZ1JZXW000001-2024-03-07-09-05-31.xml");
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto lines = MarkedLines(report);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "[r]Nepodařilo se vytvořit výstupní soubor.");
    EXPECT_EQ(lines[2], "[k]VIN:WVWZZZ1JZXW000001");
    EXPECT_EQ(vehicle.calls["GetPlugInHybridVehicleGridData"], 1);
    ASSERT_EQ(host.logLines.size(), 1u);
    EXPECT_NE(host.logLines[0].find(path), std::string::npos);
    EXPECT_NE(host.logLines[0].find("No such file or directory"), std::string::npos);
}

// The working folder is moved into the test's folder so that a write relative to it would show up
// there.
TEST_F(ObfcmBlock, NoFolderWritesNothingEvenInTheWorkingFolder) {
    state.OutputDir.clear();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const std::string path = Run();
    // Restored before the checks, so a failed check does not leave the process inside a folder
    // that TearDown removes.
    std::filesystem::current_path(before);
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "not even a temporary file";
    const auto lines = MarkedLines(report);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[r]Nepodařilo se vytvořit výstupní soubor.");
    EXPECT_EQ(vehicle.calls["GetPlugInHybridVehicleGridData"], 1);
}

struct FullDiskCase {
    const char* name;
    rlim_t room;  // bytes the disk takes before it is full
    bool vinKnown;
};
void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.name;
}
class FullDisk : public ObfcmBlock, public ::testing::WithParamInterface<FullDiskCase> {};

// With the file-size limit in force the write stops part of the way through. Each case checks that
// the earlier file keeps its content, that no other file is left in the folder, that a red line is
// shown and that the error is logged once.
TEST_P(FullDisk, AFileNotWrittenWholeIsShownInRedAndNotLeftBehind) {
    if (!GetParam().vinKnown) {
        state.ScanVIN.clear();
    }
    // The same path Run is expected to return, built from the same folder, VIN and time.
    const std::string path = ObfcmFilePath(dir, state.ScanVIN, state.LastActionTime);
    // An earlier scan's file of the same name keeps what it held.
    std::ofstream(path, std::ios::binary) << "earlier";
    {
        // The limit ends with this block, so reading the file afterwards and later tests run
        // without it.
        FileSizeLimit limit(GetParam().room);
        ASSERT_TRUE(limit.Set());
        EXPECT_EQ(Run(), path);
    }
    EXPECT_EQ(ReadFile(path), "earlier");
    // Dropping "dir/" from the path leaves only the file's name, which must be the folder's one
    // entry.
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{path.substr(dir.size() + 1)})
        << "no temporary file is left";
    const auto lines = MarkedLines(report);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "[r]Nepodařilo se vytvořit výstupní soubor.");
    ASSERT_EQ(host.logLines.size(), 1u);
    EXPECT_NE(host.logLines[0].find(path + " not written: File too large"), std::string::npos)
        << host.logLines[0];
}

// The room sizes stop the write at different points. For example, 40 bytes hold "<OBFCM>\r\n" (9)
// and the Vin line (31) exactly, so the write fails at the first total. 20 bytes end inside the
// absence body's first element. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Table, FullDisk,
                         ::testing::Values(FullDiskCase{"fullBeforeTheFirstByte", 0, true},
                                           FullDiskCase{"fullInTheTotals", 40, true},
                                           FullDiskCase{"fullBeforeTheEnd", 200, true},
                                           FullDiskCase{"fullInTheAbsenceBody", 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete write replaces the earlier file of the same name and logs nothing.
TEST_F(ObfcmBlock, AFileWrittenWholeReplacesAnEarlierOneAndLeavesNoTemporaryFile) {
    const std::string path = ObfcmFilePath(dir, state.ScanVIN, state.LastActionTime);
    std::ofstream(path, std::ios::binary) << "earlier";
    EXPECT_EQ(Run(), path);
    EXPECT_EQ(ReadFile(path).substr(0, 9), "<OBFCM>\r\n");
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{path.substr(dir.size() + 1)});
    EXPECT_TRUE(host.logLines.empty());
}

// Inside the file each markup character is escaped. In the name, each of the nine characters that
// is not a letter or digit (< & > " ' / . . /) becomes one underscore.
TEST_F(ObfcmBlock, VinIsEscapedInsideTheFileAndSanitisedInItsName) {
    state.ScanVIN = "AB<&>\"'/../x";
    const std::string path = Run();
    EXPECT_EQ(path, dir + "/AB_________x-2024-03-07-09-05-31.xml");
    EXPECT_NE(ReadFile(path).find("\t<Vin>AB&lt;&amp;&gt;&quot;&apos;/../x</Vin>\r\n"),
              std::string::npos);
}

// A locale with a decimal comma, built into the test's folder (none may be
// installed); empty when the system cannot build one.
std::string CommaLocale(const std::string& dir) {
    // Builds the locale under the test's folder, with its output silenced.
    const std::string command =
        "localedef -i cs_CZ -f UTF-8 " + dir + "/cs_CZ.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return "";
    }
    // LOCPATH makes setlocale look for the locale in that folder.
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_ALL, "cs_CZ.UTF-8") == nullptr) {
        unsetenv("LOCPATH");
        return "";
    }
    char text[16];
    // Under a locale with a decimal comma this formats as "1,5", which the test checks to confirm
    // the locale is in force.
    std::snprintf(text, sizeof text, "%0.1f", 1.5);
    return text;
}

// 0.0005 must appear as 0.001 with a point even while the comma locale is active.
TEST_F(ObfcmBlock, NumbersUseAPointWhateverTheLocale) {
    const std::string shown = CommaLocale(dir);
    if (shown.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma can be built here";
    }
    ASSERT_EQ(shown, "1,5");  // the locale is in force
    vehicle.vod[3] = 0.0005;
    const std::string file = ReadFile(Run());
    // Reset before the checks, so a failure does not leave later tests in the comma locale.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_NE(file.find("<TotLifetimeFuel_l>0.001</TotLifetimeFuel_l>"), std::string::npos);
    EXPECT_NE(file.find("<TotLifetimeDist_km>98765.000</TotLifetimeDist_km>"), std::string::npos);
    EXPECT_NE(report.PlainText().find("paliva : 0.001\n"), std::string::npos);
}

struct NameCase {
    const char* vin;
    const char* name;
};
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << "name " << c.name;
}
class VinNames : public ::testing::TestWithParam<NameCase> {};

// Each byte that is not a letter or digit becomes an underscore, so "Ž1" gives two underscores for
// Ž's two UTF-8 bytes. Only the empty VIN becomes VIN_UNKNOWN; a single space becomes "_".
TEST_P(VinNames, OnlyLettersAndDigitsReachTheName) {
    EXPECT_EQ(VinForFileName(GetParam().vin), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, VinNames,
                         ::testing::Values(NameCase{"", "VIN_UNKNOWN"},
                                           NameCase{"TMBJJ7NE8J0123456", "TMBJJ7NE8J0123456"},
                                           NameCase{"../../etc/passwd", "______etc_passwd"},
                                           NameCase{"A B\\C:D*", "A_B_C_D_"}, NameCase{"Ž1", "__1"},
                                           NameCase{" ", "_"}));

// The report name is VIN, a dash and the stamp with dashes. The save-as name joins the VIN and the
// stamp without separators, putting the stamp first only for the unknown VIN. The VIN is sanitised
// there too, so "V/1" becomes "V_1".
TEST(FileNames, ReportAndSaveAsNames) {
    const SYSTEMTIME t{2024, 3, 4, 7, 9, 5, 31, 0};
    EXPECT_EQ(ReportFilePath("/r", "", t), "/r/VIN_UNKNOWN-2024-03-07-09-05-31.rtf");
    EXPECT_EQ(ReportFilePath("/r", "VF1X", t), "/r/VF1X-2024-03-07-09-05-31.rtf");
    EXPECT_EQ(SaveAsDefaultName("/r", "", t), "/r/20240307090531VIN_UNKNOWN.rtf");
    EXPECT_EQ(SaveAsDefaultName("/r", "VF1X", t), "/r/VF1X20240307090531.rtf");
    EXPECT_EQ(SaveAsDefaultName("/r", "V/1", t), "/r/V_120240307090531.rtf");
}

}  // namespace
