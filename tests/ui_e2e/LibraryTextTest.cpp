// The emission library's 8-bit texts (windows-1250) on their way through the
// OBD service, over a fake library object, into the scan, the window, the
// saved report and the VCI test dialog.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "controls/TKVSVGButton.h"
#include "obd_service/FakeServiceTest.h"
#include "ui/CObdScanService.h"
#include "ui/OutputFileNames.h"
#include "ui/TfrmMainForm.h"
#include "ui/VciTestService.h"
#include "ui_scan/ReportLines.h"

namespace {

// C8 8A are "ČŠ" in windows-1250; taken as UTF-8 they are no text at all.
constexpr const char* kLibraryText =
    "A\xC8\x8A"
    "b";
constexpr const char* kShown = "AČŠb";

class LibraryText : public obdtest::FakeServiceTest {
protected:
    void SetUp() override {
        FakeServiceTest::SetUp();
        fake.text = kLibraryText;
        fake.serialText = kLibraryText;
        fake.firmwareText = kLibraryText;
    }
};

TEST_F(LibraryText, EveryTextTheWindowsTakeIsDecoded) {
    RTOBDWrapper* service = StartConnected();
    CObdScanService scan(*service);
    CObdVciTestService vciTest(*service);
    std::uint8_t code = 0;
    const std::vector<std::pair<const char*, std::function<int(std::string*)>>> reads = {
        {"GetVIN", [&](std::string* t) { return scan.GetVIN(t); }},
        {"GetCalID", [&](std::string* t) { return scan.GetCalID(t); }},
        {"GetCVN", [&](std::string* t) { return scan.GetCVN(t); }},
        {"GetOBDStatus", [&](std::string* t) { return scan.GetOBDStatus(&code, t); }},
        {"GetEmissionClass", [&](std::string* t) { return scan.GetEmissionClass(&code, t); }},
        {"GetVCI_SN_Text", [&](std::string* t) { return vciTest.GetVCI_SN_Text(t); }},
        {"GetVCI_Firmware_Text", [&](std::string* t) { return vciTest.GetVCI_Firmware_Text(t); }},
    };
    for (const auto& [name, read] : reads) {
        std::string text;
        EXPECT_EQ(read(&text), 0) << name;
        EXPECT_STREQ(text.c_str(), kShown) << name;  // lists: the first entry
    }
}

TEST_F(LibraryText, ScanShowsAndSavesIt) {
    RTOBDWrapper* service = StartConnected();
    CObdScanService scan(*service);
    TMainFormEnvironment env;
    env.service = &scan;
    env.outputDir = dir + "/out";
    env.reportDir = dir + "/reports";
    std::filesystem::create_directories(env.outputDir);
    std::filesystem::create_directories(env.reportDir);
    TfrmMainForm form(std::move(env));
    form.show();
    QApplication::processEvents();
    form.btnScanSVG->repaint();
    // The handler runs the whole scan and saves the report before it returns.
    QTest::mouseClick(form.btnScanSVG, Qt::LeftButton, Qt::NoModifier,
                      form.btnScanSVG->rect().center());
    const auto lines = MarkedLines(form.Report());
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("[k]VIN : [b]") + kShown),
              lines.end());
    const TScanState& state = form.State();
    EXPECT_EQ(state.ScanVIN, kShown);
    std::ifstream rtf(ReportFilePath(state.ReportDir, state.ScanVIN, state.LastActionTime),
                      std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(rtf)),
                            std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("strike0 A\\'c8\\'8ab\\par"), std::string::npos);
    form.close();
}

}  // namespace
