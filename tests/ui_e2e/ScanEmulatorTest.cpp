// The main program end to end on the offscreen platform: the window with the
// real OBD service, which loads the emission library and talks to the VCI
// emulator. The scan button is pressed once the service communicates; the
// report, the OBFCM file and the saved report are checked against the
// emulated vehicle.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "controls/TKVSVGButton.h"
#include "core/CAppSettings.h"
#include "core/CProgramConfig.h"
#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "support/vci_emulator_process.h"
#include "ui/CObdScanService.h"
#include "ui/OutputFileNames.h"
#include "ui/RtfWriter.h"
#include "ui/TfrmInfoForm.h"
#include "ui/TfrmMainForm.h"
#include "ui/VelorumProgram.h"
#include "ui/istp/TfrmISTPTPParams.h"
#include "ui_scan/ReportLines.h"

namespace {

// The emulator's scenario gets the port "COM" plus this number and the hive's CommPort gets the
// same number, so the service opens the port the emulator serves.
constexpr int kComPort = 46;
constexpr std::uint32_t kSerial = 1234567;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Formats the value as eight lowercase hex digits for a .reg "dword:" entry, for example 46 gives
// "0000002e" and 1234567 gives "0012d687"; nine bytes hold the eight digits and the terminating
// NUL.
std::string Dword(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Processes events until the condition holds or ms pass.
bool WaitFor(const std::function<bool()>& condition, int ms) {
    // The condition is checked before the clock, so one that already holds returns true at once;
    // the timeout is only noticed between rounds, so a wait can run up to one round past ms.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        // Each round lets queued events, such as posted state messages and the scan's updates, run
        // for up to 20 ms, then waits 5 ms so the service's threads can progress.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

class ScanEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place; the subfolders created below are the ones the
        // hive names as OutputDir, ReportDir and LogPath.
        char pattern[] = "/tmp/vorn-uie2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::filesystem::create_directories(dir + "/reg");
        std::filesystem::create_directories(dir + "/obfcm");
        std::filesystem::create_directories(dir + "/reports");
        std::filesystem::create_directories(dir + "/logs");
        // Points the registry to dir/reg; it must be set before the hive is written and before any
        // configuration object reads it.
        setenv("VORN_REGISTRY_ROOT", (dir + "/reg").c_str(), 1);
        // Mode 2 is the default for every test; only the ISTP test writes the hive again with mode
        // 1.
        WriteMachineHive(2);
        // Dropped after the hive is written, so that the configuration comes from this test's
        // hive.
        CProgramConfig::ForgetInstanceForTest();
        CAppSettings::ForgetInstanceForTest();
    }
    void TearDown() override {
        // Order matters: the windows go first, then the scan service, which holds a reference to
        // the OBD service, then the service itself and only then the emulator it talks to.
        forms.Release();
        form = nullptr;
        scanService.reset();
        RTOBDWrapper::ReleaseInstance();
        emulator.reset();
        CProgramConfig::ForgetInstanceForTest();
        CAppSettings::ForgetInstanceForTest();
        // The error_code form keeps a failed removal from throwing inside TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The station's settings; ISTP mode 1 sends from the program itself.
    void WriteMachineHive(int istpMode) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the configuration is dropped below.
        std::ofstream(dir + "/reg/machine.reg")
            << "Windows Registry Editor Version 5.00\n\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum]\n"
            << "\"OutputDir\"=\"" << dir << "/obfcm\"\n"
            << "\"ReportDir\"=\"" << dir
            << "/reports\"\n"
            // The service's log and the library's communication log stay here.
            << "\"LogPath\"=\"" << dir << "/logs/\"\n\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\ISTP]\n"
            << "\"Mode\"=dword:" << Dword(static_cast<std::uint32_t>(istpMode)) << "\n\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
            << "\"CommPort\"=dword:" << Dword(kComPort) << "\n"
            << "\"CommType\"=dword:00000001\n"
            << "\"SerialNumber\"=dword:" << Dword(kSerial) << "\n";
        // Dropped again here so that a hive rewritten in the middle of a test is read afresh.
        CProgramConfig::ForgetInstanceForTest();
    }

    void StartEmulator(nlohmann::json scenario) {
        // The port name must agree with CommPort in the hive.
        scenario["port"] = "COM" + std::to_string(kComPort);
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        // Error() carries the emulator's start failure into the test output.
        ASSERT_TRUE(emulator->Ready()) << emulator->Error();
        // Both variables must be set before StartAndScan, where the service is created and
        // initialised; they send the port and the HID traffic to the emulator.
        setenv("VORN_PORTS_DIR", emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + emulator->HidSocketPath()).c_str(), 1);
    }

    // Starts the service and the window as the entry does, waits for the
    // status line to say the service communicates, and presses scan.
    void StartAndScan() {
        // GetInstance returns the process-wide service; TearDown releases it so each test starts a
        // new one.
        RTOBDWrapper* service = RTOBDWrapper::GetInstance();
        service->Init();
        scanService = std::make_unique<CObdScanService>(*service);
        // The scan service has to outlive the forms built on it; the null third argument is passed
        // as the entry does.
        forms = CreateForms(*scanService, *CProgramConfig::GetInstance(), nullptr);
        form = forms.frmMainForm.get();
        form->show();
        // Up to 30 s for the service to reach the communicating state; the failure message shows
        // the last state index seen.
        ASSERT_TRUE(WaitFor([&] { return form->LastStateIndex() == kStateCommunicating; }, 30000))
            << "state index " << form->LastStateIndex();
        // Running the timer handler once updates the status line now instead of after the
        // one-second tick.
        form->TimerDateTimeTimer();
        EXPECT_EQ(form->labNotifyLabel->text(), QStringLiteral("OBD komunikuje"));
        // The button is painted first so the click in its middle lands on drawn pixels.
        form->btnScanSVG->repaint();
        QTest::mouseClick(form->btnScanSVG, Qt::LeftButton, Qt::NoModifier,
                          form->btnScanSVG->rect().center());
        // The scan has ended when the running flag is down and the report holds its closing line;
        // checking both avoids catching the flag before the scan has really started.
        ASSERT_TRUE(WaitFor(
            [&] {
                return !form->State().ScanRunning &&
                       form->Report().PlainText().find("Vyčítání dat dokončeno") !=
                           std::string::npos;
            },
            60000));
    }

    // The report as marked lines, where a leading [k], [b] or [r] gives the colour of the text
    // after it.
    std::vector<std::string> Lines() const { return MarkedLines(form->Report()); }
    std::string LineOf(const std::string& label) const {
        for (const auto& line : Lines()) {
            // rfind with position 0 is a prefix test; the first match wins, so "VIN" finds the
            // report's VIN line before the OBFCM section's "[k]VIN:" line.
            if (line.rfind("[k]" + label, 0) == 0) {
                return line;
            }
        }
        // A marker that no expected line can equal, so a missing line shows up in the failure
        // message.
        return "<none>";
    }
    std::string Stamp() const {
        const SYSTEMTIME t = form->State().LastActionTime;
        // With folder "." and the one-letter name "X" the path starts with "./X", so the stamp
        // always begins at offset 3; tests add it to the VIN to name the files written at
        // LastActionTime.
        return ObfcmFilePath(".", "X", t).substr(3, 20);  // "-YYYY-MM-DD-hh-mm-ss"
    }
    void Screenshot(const QString& name) {
        // VORN_SCREENSHOT_DIR is a build-time macro; mkpath creates the folder if it is missing.
        const QString folder = QStringLiteral(VORN_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(form->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    std::string dir;
    std::unique_ptr<vcitest::VciEmulatorProcess> emulator;
    std::unique_ptr<CObdScanService> scanService;
    TVelorumForms forms;
    // A non-owning pointer to forms.frmMainForm, valid until forms.Release() in TearDown.
    TfrmMainForm* form = nullptr;
};

TEST_F(ScanEmulatorTest, CanCarReportObfcmFileAndSavedReport) {
    StartEmulator(vcitest::LoadScenario("can_vehicle.json"));
    StartAndScan();
    // The car's answers (can_vehicle.json) as the report shows them: 0C 0B B9
    // is 750 rpm, 05 5A 50 °C, 5C 7B 83 °C, A6 00 01 E2 40 12345.6 km,
    // readiness 07 65 00 (bits from bit 7 down), 0906's first CVN 000ABCDE,
    // 49 26 14.9 %, the OBFCM InfoTypes 17, 1A, 1B, 1C with their scales.
    const std::vector<std::string> expected = {
        "[k]Otáčky motoru : [b]750",
        "[k]Teplota chladíci kapaliny : [b]50",
        "[k]Teplota oleje : [b]83",
        "[k]Stav tachometru : [b]12345",
        "[k]VIN : [b]WVWZZZ1KZAW123456",
        "[k]MIL Status : [b]1(ON)",
        "[k]Počet DTC : [b]2",
        "[k]DTC : [b]Počet : 2",
        "[b]Code 0:00000133Code 1:00004156",
        "[k]Readiness : [k]Typ : [b]OBD SPARK IGN",
        "[b]supported:111-01100101",
        "[b]status       :000-00000000",
        "[k]CAL ID : [b]E8,03L906018DQ",
        "[k]CVN : [b]E8,000ABCDE",
        "[k]Vzdálenost s MIL: [b]42",
        "",
        "[k]Pozice plynového pedálu: [b]14.9",
        "[k]Stav OBD: [b]byte:x06, text:EOBD",
        "[k]Čas od startu motoru: [b]600",
        "[k]Ujetá vzdálenost s aktivní MIL: [b]42",
        "[k]Počet startů od vymazání DTC: [b]12",
        "[k]Vzdálenost od vymazání DTC: [b]240",
        "[k]Čas běhu motoru si MIL: [b]60",
        "[k]Čas od vymazání DTC: [b]500",
        "[k]Kumulativní doba běhu motoru při aktivní MIL: [b]300",
        "[k]Emisní třída: [b]byte:17, text:EURO VI",
        "",
        "[k]OBD ECU status: [b]0102030405",
        "[k]Průměrná spotřeba AdBlue: [b]1.000",
        "[k]SCR Status: [b]31000000000000000000000000",
        "[k]NOx Control system status and counter data: [b]150010002000300040005000",
        "[k]Průměrný čas mezi regeneracemi pevného filtru: [b]180",
        "[k]Stupeň zanesení DPF sazemi a popelem: [b]:other, SensorSignalSupported_Bank1, "
        "SensorSignalSupported_Bank2, 1.00, 2.00",
        "",
        "[k]Souhrnný status MIL: [b]810200",
        "",
        "[k]DTC třídy A: [r]není podporováno",
        "[k]DTC třídy B1: [r]není podporováno",
        "[k]DTC třídy B2: [r]není podporováno",
        "[k]Konfigurace senzorů O2: [b]Počet: 0",
        "[k]Typ paliva: [b]04",
        "[k]Procento alkoholu: [b]Ethanol pct:0.00",
        "[k]Volnoběžné otáčky: [r]není podporováno",
        "[k]Otáčky omezovače: [r]není podporováno",
        "[k]------------OBFCM---------------",
        "[k]VIN:WVWZZZ1KZAW123456",
        "[k]Celkové množství spotřebovaného paliva : 100.000",
        "[k]Celková ujetá vzdálenost : 12345.600",
        "[k]Celková vzdálenost ujetá v režimu nabíjení-vybíjení : 100.000",
        "[k]Celková vzdálenost ujetá v režimu nabíjení-vybíjení s běžícím motorem : 20.000",
        "[k]Celková vzdálenost ujetá v řidičem volitelném režimu zvýšení stavu nabití : 5.000",
        "[k]Celkové množství spotřebovaného paliva v režimu nabíjení-vybíjení : 123.450",
        "[k]Celkové množství spotřebovaného paliva v řidičem volitelném režimu zvýšení stavu "
        "nabití : 5.000",
        "[k]Celkové množství elektrické energie z rozvodné sítě do baterie : 0.600",
        "[b]Vyčítání dat dokončeno",
        "",
    };
    // Comparing the whole list also checks the order of lines and the empty lines between
    // sections.
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(form->State().ScanVIN, "WVWZZZ1KZAW123456");

    const std::string xml = dir + "/obfcm/WVWZZZ1KZAW123456" + Stamp() + ".xml";
    // Lines end in CR LF, values are indented by a tab and the file has no final line break.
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
    // The saved report is RTF with code page 1250, and its Czech letters are written as \'xx
    // escapes of their windows-1250 bytes.
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("\\ansicpg1250"), std::string::npos);
    EXPECT_NE(rtf.find("\\cf1\\b0\\i0\\ulnone\\strike0 Ot\\'e1\\'e8ky motoru : "
                       "\\cf2\\b0\\i0\\ulnone\\strike0 750\\par"),
              std::string::npos);
    EXPECT_NE(rtf.find("WVWZZZ1KZAW123456\\par"), std::string::npos);
    // The whole report, every line in its colour.
    EXPECT_EQ(rtf, CRtfWriter::Build(form->Report().Runs()));
    Screenshot(QStringLiteral("e2e_can_after_scan"));
}

TEST_F(ScanEmulatorTest, UnreadableVinGivesTheTechnicalFailureFile) {
    nlohmann::json car = vcitest::LoadScenario("can_vehicle.json");
    // The first ECU now answers request 0902, the VIN, with a negative response carrying code 17,
    // so the VIN cannot be read.
    car["vehicle"]["ecus"][0]["answers"]["0902"] = {{"nrc", 17}};
    StartEmulator(car);
    StartAndScan();
    // The VIN line keeps its label, but its value part is red.
    EXPECT_EQ(LineOf("VIN").rfind("[k]VIN : [r]", 0), 0u) << LineOf("VIN");
    EXPECT_EQ(form->State().ScanVIN, "");
    // With no VIN the files are named VIN_UNKNOWN and the XML holds only the absence reason.
    EXPECT_EQ(ReadFile(dir + "/obfcm/VIN_UNKNOWN" + Stamp() + ".xml"),
              "<OBFCM>\r\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\r\n</OBFCM>");
    const auto lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[r]Neznámý VIN, OBFCM bude odesláno s technickou chybou"),
              lines.end());
    EXPECT_TRUE(std::filesystem::exists(dir + "/reports/VIN_UNKNOWN" + Stamp() + ".rtf"));
}

TEST_F(ScanEmulatorTest, IstpModeOneHandsTheFileToTheSendDialog) {
    // Rewritten before the service starts, so the scan runs with ISTP mode 1.
    WriteMachineHive(1);
    StartEmulator(vcitest::LoadScenario("can_vehicle.json"));
    // The dialog opens modally at the end of the scan; note what it was
    // given and close it, as the inspector would.
    std::string path;
    bool runningWhileOpen = false;
    // The dialog is modal and opens inside the scan, so it can only be handled from a timer that
    // fires within the dialog's own event loop.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TfrmISTPTPParams*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            // Stopped first so the handler runs only once, even if the dialog stays up for another
            // tick.
            closer.stop();
            path = dialog->OBFCMFilePath;
            // Records whether the scan still counts as running while the dialog is open.
            runningWhileOpen = form->State().ScanRunning;
            dialog->Button2->click();
        }
    });
    closer.start();
    StartAndScan();
    // The dialog was given the path of the OBFCM file this scan wrote.
    EXPECT_EQ(path, dir + "/obfcm/WVWZZZ1KZAW123456" + Stamp() + ".xml");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(runningWhileOpen);
    EXPECT_TRUE(std::filesystem::exists(dir + "/reports/WVWZZZ1KZAW123456" + Stamp() + ".rtf"));
}

TEST_F(ScanEmulatorTest, J1939TruckReport) {
    StartEmulator(vcitest::LoadScenario("j1939_truck.json"));
    StartAndScan();
    // The truck's groups (j1939_truck.json): F004 1A1F x 0.125 = 835 rpm,
    // FEEE coolant 0x82 - 40 = 90 °C and oil 0x3EE0 x 0.03125 - 273 = 230 °C,
    // FEC1 900,000,000 x 5 m, FEEC the VIN, DM12 (FED4) two codes with the
    // MIL off, DM5 (FECE) OBD byte 0x13; groups it does not send answer "no
    // response" (2) and the OBFCM values are not supported.
    const std::vector<std::string> expected = {
        "[k]Otáčky motoru : [b]835",
        "[k]Teplota chladíci kapaliny : [b]90",
        "[k]Teplota oleje : [b]230",
        "[k]Stav tachometru : [b]4500000",
        "[k]VIN : [b]1M8GDM9AXKP042788",
        "[k]MIL Status : [b]0(OFF)",
        "[k]Počet DTC : [b]2",
        "[k]DTC : [b]Počet : 2",
        "[b]Code 0:000B8301Code 1:000DC001",
        "[k]Readiness : [k]Typ : [b]J1939",
        "[b]supported:001-0000000000000",
        "[b]status       :000-0000000000000",
        "[k]CAL ID : [b]00,ENGINE-CAL-01",
        "[k]CVN : [b]00,12345678",
        "[k]Vzdálenost s MIL: [r]selhalo, chyba číslo: 2",
        "[k]Pozice plynového pedálu: [r]selhalo, chyba číslo: 2",
        "[k]Stav OBD: [b]byte:x13, text:HDD/OBD partial (CARB CCR 1971.1)",
        "[k]Čas od startu motoru: [r]selhalo, chyba číslo: 2",
        "[k]Ujetá vzdálenost s aktivní MIL: [r]selhalo, chyba číslo: 2",
        "[k]Počet startů od vymazání DTC: [r]selhalo, chyba číslo: 2",
        "[k]Vzdálenost od vymazání DTC: [r]selhalo, chyba číslo: 2",
        "[k]Čas běhu motoru si MIL: [r]selhalo, chyba číslo: 2",
        "[k]Čas od vymazání DTC: [r]selhalo, chyba číslo: 2",
        "[k]Kumulativní doba běhu motoru při aktivní MIL: [r]selhalo, chyba číslo: 2",
        "[k]Emisní třída: [r]není podporováno",
        "[k]OBD ECU status: [r]není podporováno",
        "[k]Průměrná spotřeba AdBlue: [r]selhalo, chyba číslo: 2",
        "[k]SCR Status: [r]není podporováno",
        "[k]NOx Control system status and counter data: [r]není podporováno",
        "[k]Průměrný čas mezi regeneracemi pevného filtru: [r]selhalo, chyba číslo: 2",
        "[k]Stupeň zanesení DPF sazemi a popelem: [r]selhalo, chyba číslo: 2",
        "[k]Souhrnný status MIL: [r]selhalo, chyba číslo: 2",
        "[k]DTC třídy A: [r]selhalo, chyba číslo: 2",
        "[k]DTC třídy B1: [r]selhalo, chyba číslo: 2",
        "[k]DTC třídy B2: [r]selhalo, chyba číslo: 2",
        "[k]Konfigurace senzorů O2: [b]Počet: 0",
        "[k]Typ paliva: [r]není podporováno",
        "[k]Procento alkoholu: [r]není podporováno",
        "[k]Volnoběžné otáčky: [r]selhalo, chyba číslo: 2",
        "[k]Otáčky omezovače: [r]selhalo, chyba číslo: 2",
        "[k]------------OBFCM---------------",
        "[k]Celkové množství spotřebovaného paliva : nepodporováno",
        "[k]Celková ujetá vzdálenost: nepodporováno",
        "[k]OBFCM není platné.",
        "",
        "[b]Vyčítání dat dokončeno",
        "",
    };
    EXPECT_EQ(Lines(), expected);
    // The VIN was read, so the file is named by it, yet it holds only the absence reason, matching
    // the report's OBFCM-not-valid line.
    EXPECT_EQ(ReadFile(dir + "/obfcm/1M8GDM9AXKP042788" + Stamp() + ".xml"),
              "<OBFCM>\r\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\r\n</OBFCM>");
    Screenshot(QStringLiteral("e2e_truck_after_scan"));
}

}  // namespace
