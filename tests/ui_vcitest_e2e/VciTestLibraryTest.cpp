// The VCI test dialog on the emission library's self-test against the VCI
// emulator's self-test faults: the dialog's verdict and the report follow
// what the VCI answered.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/IEobdZARVOEmission.h"
#include "support/vci_emulator_process.h"
#include "ui/CCalibrationReport.h"
#include "ui/TfrmVCITestForm.h"
#include "ui/VciTestService.h"
#include "ui_forms/FormsSupport.h"
#include "vorn/module.h"

namespace {

using nlohmann::json;

// The library's self-test and identity, as the OBD thread hands them on.
class LibraryVci : public IVciTestService {
public:
    // Adapts the library to the dialog's service. The self-test results go into locals first and
    // are copied out after the call. The library's result is cast to int.
    explicit LibraryVci(IEobdZARVOEmission& library) : m_library(library) {}
    int TestHW(bool* failed, std::uint8_t* step, std::uint16_t* mask) override {
        bool f = false;
        std::uint8_t s = 0;
        std::uint16_t m = 0;
        const int result = static_cast<int>(m_library.TestHW(&f, &s, &m));
        *failed = f;
        *step = s;
        *mask = m;
        return result;
    }
    // Both texts always return 0, so whatever the library gives, even empty, reaches the dialog
    // and the report.
    int GetVCI_SN_Text(std::string* text) override {
        *text = m_library.GetVCI_SN_Text();
        return 0;
    }
    int GetVCI_Firmware_Text(std::string* text) override {
        *text = m_library.GetVCI_Firmware_Text();
        return 0;
    }

private:
    IEobdZARVOEmission& m_library;
};

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// selfTest is null to keep the emulator's own self-test. clicks is the number of Next presses to
// reach the result page: 2 for a pass, 1 when the first stage fails. reportFails says whether the
// report must carry the failing verdict.
struct SelfTestCase {
    const char* name;
    json selfTest;
    int clicks;
    const char* text;
    bool reportFails;
};

void PrintTo(const SelfTestCase& c, std::ostream* os) {
    *os << c.name;
}

class VciTestOnLibrary : public ::testing::TestWithParam<SelfTestCase> {
protected:
    // The environment variables point the library at the emulator's ports directory and HID
    // socket. They are set before the library is loaded and initialised. Any failed ASSERT ends
    // SetUp early.
    void SetUp() override {
        setenv("VORN_REGISTRY_ROOT", (dir.path + "/reg").c_str(), 1);
        json scenario = {{"port", "COM47"},
                         {"vci", {{"serial", 123456}, {"firmware", "EMU <FW> 7.1"}}},
                         {"vehicle", {{"protocol", "can"}, {"ecus", json::array()}}}};
        // The selfTest key is only added when the case gives one, so Passes runs with the
        // emulator's default.
        if (!GetParam().selfTest.is_null()) {
            scenario["selfTest"] = GetParam().selfTest;
        }
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(emulator->Ready()) << emulator->Error();
        setenv("VORN_PORTS_DIR", emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + emulator->HidSocketPath()).c_str(), 1);
        const std::string lib = vorn::GetExecutableFolder() + "/libZarvoEmission.so";
        module = vorn::LoadLibrary(lib.c_str());
        ASSERT_NE(module, nullptr) << lib;
        auto factory =
            reinterpret_cast<GetIEobdEmissionFn>(vorn::GetProcAddress(module, "_GetIEobdEmission"));
        ASSERT_NE(factory, nullptr);
        factory(&library);
        ASSERT_NE(library, nullptr);
        const VCIConnection connection{47, 0, 115200, 1234567};
        ASSERT_EQ(library->InitVCI(connection, nullptr, 500), ZARVO::OK);
    }
    // The VCI is released only if the library was obtained, and before the emulator process goes
    // away.
    void TearDown() override {
        if (library != nullptr) {
            library->ReleaseVCI();
        }
        emulator.reset();
    }

    TempDir dir;
    std::unique_ptr<vcitest::VciEmulatorProcess> emulator;
    vorn::HMODULE module = nullptr;
    IEobdZARVOEmission* library = nullptr;
};

TEST_P(VciTestOnLibrary, VerdictAndReportFollowTheVci) {
    const SelfTestCase& c = GetParam();
    LibraryVci vci(*library);
    TfrmVCITestForm form(vci);
    const SYSTEMTIME time{2026, 6, 0, 1, 8, 0, 0, 0};
    form.writeReport = [&](const std::string& serial, const std::string& firmware,
                           std::uint16_t mask, bool failed, std::uint8_t step) {
        return CCalibrationReport().Write(dir.path, time, serial, firmware, mask, failed, step);
    };
    form.show();
    for (int i = 0; i < c.clicks; ++i) {
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
    }
    EXPECT_EQ(form.Stage(), 5);
    EXPECT_EQ(form.LabelTestResult->text().toStdString(), c.text);
    // The emulator's serial 123456 appears as 1234-56, both in the file name and in the report's
    // SN line.
    EXPECT_EQ(form.ReportPath(), dir.path + "/CalibrationReport-1234-56-2026-06-01-08-00-00.html");
    const std::string report = ReadAll(form.ReportPath());
    EXPECT_NE(report.find("VCI SN : 1234-56<br>\r\n"), std::string::npos);
    EXPECT_NE(report.find("VCI FW : EMU &lt;FW&gt; 7.1<br>\r\n"), std::string::npos);
    // The failing word contains "VYHOVUJE", so the next check holds for every verdict. Only this
    // line tells a pass from a fail.
    EXPECT_EQ(report.find("NEVYHOVUJE") != std::string::npos, c.reportFails);
    EXPECT_NE(report.find("VYHOVUJE"), std::string::npos);
}

// The masks map a step number to the status it reports. For example, step 5 with 258 becomes
// "krok:5, status:258". ShortAnswer ends in code 1, which the dialog and report treat as a
// failure.
INSTANTIATE_TEST_SUITE_P(
    Emulator, VciTestOnLibrary,
    ::testing::Values(SelfTestCase{"Passes", json(), 2, "Test VCI úspěšně dokončen", false},
                      SelfTestCase{"FaultyStep", json{{"masks", {{"5", 258}}}}, 1,
                                   "VCI poškozeno\nkrok:5, status:258", true},
                      SelfTestCase{"LastStepAllBits", json{{"masks", {{"22", 65535}}}}, 1,
                                   "VCI poškozeno\nkrok:22, status:65535", true},
                      SelfTestCase{"ShortAnswer", json{{"shortStep", 7}}, 1,
                                   "Selhal test HW OBD, kód:1", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
