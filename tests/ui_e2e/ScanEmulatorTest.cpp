// The main program end to end on the offscreen platform: the window with the
// real OBD service, which loads the emission library and talks to the VCI
// emulator. The scan button is pressed once the service communicates; the
// report, the OBFCM file and the saved report are checked against the
// emulated vehicle.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "controls/TKVSVGButton.h"
#include "core/CProgramConfig.h"
#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "support/vci_emulator_process.h"
#include "ui/CObdScanService.h"
#include "ui/OutputFileNames.h"
#include "ui/TfrmMainForm.h"
#include "ui/VelorumProgram.h"
#include "ui_scan/ReportLines.h"

namespace {

constexpr int kComPort = 46;
constexpr std::uint32_t kSerial = 1234567;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Dword(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Processes events until the condition holds or ms pass.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

class ScanEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-uie2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::filesystem::create_directories(dir + "/reg");
        std::filesystem::create_directories(dir + "/obfcm");
        std::filesystem::create_directories(dir + "/reports");
        setenv("VORN_REGISTRY_ROOT", (dir + "/reg").c_str(), 1);
        std::ofstream(dir + "/reg/machine.reg")
            << "Windows Registry Editor Version 5.00\n\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum]\n"
            << "\"OutputDir\"=\"" << dir << "/obfcm\"\n"
            << "\"ReportDir\"=\"" << dir << "/reports\"\n\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\ISTP]\n"
            << "\"Mode\"=dword:00000002\n\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
            << "\"CommPort\"=dword:" << Dword(kComPort) << "\n"
            << "\"CommType\"=dword:00000001\n"
            << "\"SerialNumber\"=dword:" << Dword(kSerial) << "\n";
        CProgramConfig::ForgetInstanceForTest();
    }
    void TearDown() override {
        form.reset();
        scanService.reset();
        RTOBDWrapper::ReleaseInstance();
        emulator.reset();
        CProgramConfig::ForgetInstanceForTest();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void StartEmulator(nlohmann::json scenario) {
        scenario["port"] = "COM" + std::to_string(kComPort);
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(emulator->Ready()) << emulator->Error();
        setenv("VORN_PORTS_DIR", emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + emulator->HidSocketPath()).c_str(), 1);
    }

    // Starts the service and the window as the entry does, waits for the
    // status line to say the service communicates, and presses scan.
    void StartAndScan() {
        RTOBDWrapper* service = RTOBDWrapper::GetInstance();
        service->Init();
        scanService = std::make_unique<CObdScanService>(*service);
        form = std::make_unique<TfrmMainForm>(
            MakeMainFormEnvironment(*scanService, *CProgramConfig::GetInstance(), nullptr));
        form->show();
        ASSERT_TRUE(WaitFor([&] { return form->LastStateIndex() == kStateCommunicating; }, 30000))
            << "state index " << form->LastStateIndex();
        form->TimerDateTimeTimer();
        EXPECT_EQ(form->labNotifyLabel->text(), QStringLiteral("OBD komunikuje"));
        form->btnScanSVG->repaint();
        QTest::mouseClick(form->btnScanSVG, Qt::LeftButton, Qt::NoModifier,
                          form->btnScanSVG->rect().center());
        ASSERT_TRUE(WaitFor(
            [&] {
                return !form->State().ScanRunning &&
                       form->Report().PlainText().find("Vyčítání dat dokončeno") !=
                           std::string::npos;
            },
            60000));
    }

    std::vector<std::string> Lines() const { return MarkedLines(form->Report()); }
    std::string LineOf(const std::string& label) const {
        for (const auto& line : Lines()) {
            if (line.rfind("[k]" + label, 0) == 0) {
                return line;
            }
        }
        return "<none>";
    }
    std::string Stamp() const {
        const SYSTEMTIME t = form->State().LastActionTime;
        return ObfcmFilePath("", "X", t).substr(2, 20);  // "-YYYY-MM-DD-hh-mm-ss"
    }
    void Screenshot(const QString& name) {
        const QString folder = QStringLiteral(VORN_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(form->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    std::string dir;
    std::unique_ptr<vcitest::VciEmulatorProcess> emulator;
    std::unique_ptr<CObdScanService> scanService;
    std::unique_ptr<TfrmMainForm> form;
};

TEST_F(ScanEmulatorTest, CanCarReportObfcmFileAndSavedReport) {
    StartEmulator(vcitest::LoadScenario("can_vehicle.json"));
    StartAndScan();
    for (const auto& line : Lines()) {
        std::printf("%s\n", line.c_str());
    }
    EXPECT_EQ(LineOf("Otáčky motoru"), "[k]Otáčky motoru : [b]750");
    EXPECT_EQ(LineOf("Teplota chladíci"), "[k]Teplota chladíci kapaliny : [b]50");
    EXPECT_EQ(LineOf("Teplota oleje"), "[k]Teplota oleje : [b]83");
    EXPECT_EQ(LineOf("VIN"), "[k]VIN : [b]WVWZZZ1KZAW123456");
    EXPECT_EQ(LineOf("CAL ID"), "[k]CAL ID : [b]E8,03L906018DQ");
    EXPECT_EQ(form->State().ScanVIN, "WVWZZZ1KZAW123456");

    const std::string xml = dir + "/obfcm/WVWZZZ1KZAW123456" + Stamp() + ".xml";
    EXPECT_EQ(ReadFile(xml),
              "<OBFCM>\r\n"
              "\t<Vin>WVWZZZ1KZAW123456</Vin>\r\n"
              "\t<TotLifetimeFuel_l>100.000</TotLifetimeFuel_l>\r\n"
              "\t<TotLifetimeDist_km>12345.600</TotLifetimeDist_km>\r\n"
              "\t<ChargeDeplOprEngineOff_km>100.000</ChargeDeplOprEngineOff_km>\r\n"
              "\t<ChargeDeplOprEngineOn_km>20.000</ChargeDeplOprEngineOn_km>\r\n"
              "\t<ChargeIncrOpr_km>5.000</ChargeIncrOpr_km>\r\n"
              "\t<ChargeDeplFuel_l>123.450</ChargeDeplFuel_l>\r\n"
              "\t<ChargeIncrFuel_l>5.000</ChargeIncrFuel_l>\r\n"
              "\t<EnergyIntoBattery_kWh>0.600</EnergyIntoBattery_kWh>\r\n"
              "</OBFCM>");

    const std::string rtf = ReadFile(dir + "/reports/WVWZZZ1KZAW123456" + Stamp() + ".rtf");
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("\\ansicpg1250"), std::string::npos);
    EXPECT_NE(rtf.find("\\cf1\\b0\\i0\\ulnone\\strike0 Ot\\'e1\\'e8ky motoru : "
                       "\\cf2\\b0\\i0\\ulnone\\strike0 750\\par"),
              std::string::npos);
    EXPECT_NE(rtf.find("WVWZZZ1KZAW123456\\par"), std::string::npos);
    Screenshot(QStringLiteral("e2e_can_after_scan"));
}

TEST_F(ScanEmulatorTest, UnreadableVinGivesTheTechnicalFailureFile) {
    nlohmann::json car = vcitest::LoadScenario("can_vehicle.json");
    car["vehicle"]["ecus"][0]["answers"]["0902"] = {{"nrc", 17}};
    StartEmulator(car);
    StartAndScan();
    EXPECT_EQ(LineOf("VIN").rfind("[k]VIN : [r]", 0), 0u) << LineOf("VIN");
    EXPECT_EQ(form->State().ScanVIN, "");
    EXPECT_EQ(ReadFile(dir + "/obfcm/VIN_UNKNOWN" + Stamp() + ".xml"),
              "<OBFCM>\r\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\r\n</OBFCM>");
    const auto lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[r]Neznámý VIN, OBFCM bude odesláno s technickou chybou"),
              lines.end());
    EXPECT_TRUE(std::filesystem::exists(dir + "/reports/VIN_UNKNOWN" + Stamp() + ".rtf"));
}

TEST_F(ScanEmulatorTest, J1939TruckReport) {
    std::ofstream(dir + "/reg/user-" + std::to_string(getuid()) + ".reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vorn\\QD]\n"
           "\"AlwaysConnectJ1939\"=dword:00000001\n";
    StartEmulator(vcitest::LoadScenario("j1939_truck.json"));
    StartAndScan();
    for (const auto& line : Lines()) {
        std::printf("%s\n", line.c_str());
    }
    EXPECT_EQ(LineOf("VIN"), "[k]VIN : [b]1M8GDM9AXKP042788");
    EXPECT_EQ(LineOf("Readiness"), "[k]Readiness : [k]Typ : [b]J1939");
    Screenshot(QStringLiteral("e2e_truck_after_scan"));
}

}  // namespace
