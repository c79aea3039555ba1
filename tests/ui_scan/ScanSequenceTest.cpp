// The scan against a scripted vehicle: every row's text and colour, the
// state gate, refusals, failures, the ISTP hand-off and the report save.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "FakeVehicle.h"
#include "ReportLines.h"
#include "ui/ScanSequence.h"

namespace {

// Each test gets a fresh temporary folder that serves as both the output and the report folder. It
// also gets a scripted vehicle with class A codes and two O2 sensors, and a scan that writes its
// rows into the report model through the fake host.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-uiscan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        state.OutputDir = dir;
        state.ReportDir = dir;
        vehicle.nonCont = {1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0};
        // Three class A codes are printed two per line, giving "Code 0…Code 1…" and then "Code
        // 2…". Classes B1 and B2 have no entry, so they show "žádné kódy".
        vehicle.classDtcs[0x02] = {0x11111111u, 0x22222222u, 0x0000ABCDu};
        vehicle.o2.Count = 2;
        // The fields are printed in decimal, so this sensor becomes
        // "bank:1,sensor:1,typ:1,ecuaddr:16,PID:20", with 0x10 as 16 and 0x14 as 20.
        vehicle.o2.Sensors[0] = {1, 1, 1, 0x10, 0x14};
        vehicle.o2.Sensors[1] = {2, 1, 2, 0x10, 0x15};
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The report split into paragraphs. As the expectations show, each run is prefixed by its
    // colour marker: [k] for black, [b] for blue and [r] for red.
    std::vector<std::string> Lines() const { return MarkedLines(report); }
    // The lines from the first that starts with the label.
    std::string LineOf(const std::string& label) const {
        for (const auto& line : Lines()) {
            // rfind at position 0 is a starts-with test. Only a row's label is a black run, so the
            // "[k]" prefix keeps value text from matching.
            if (line.rfind("[k]" + label, 0) == 0) {
                return line;
            }
        }
        // A sentinel that makes a missing row fail with a readable mismatch instead of an empty
        // string.
        return "<none>";
    }

    std::string dir;
    FakeVehicle vehicle;
    // Members are initialised in declaration order, so the vehicle, host, state and report already
    // exist when scan takes references to them.
    FakeHost host{vehicle};
    TScanState state;
    CReportModel report;
    CScanSequence scan{state, report, host};
};

TEST_F(ScanTest, FullVehicleGivesEveryRowInItsColours) {
    scan.Run();
    // Each empty entry is a blank paragraph between sections. The last empty entry is what the
    // split leaves after the final paragraph end.
    const std::vector<std::string> expected = {
        "[k]Otáčky motoru : [b]812",
        "[k]Teplota chladíci kapaliny : [b]90",
        "[k]Teplota oleje : [b]-7",
        "[k]Stav tachometru : [b]123456",
        "[k]VIN : [b]WVWZZZ1JZXW000001",
        "[k]MIL Status : [b]1(ON)",
        "[k]Počet DTC : [b]2",
        "[k]DTC : [b]Počet : 2",
        "[b]Code 0:01430000Code 1:04200000",
        "[k]Readiness : [k]Typ : [b]OBD SPARK IGN",
        "[b]supported:111-10100111",
        "[b]status       :010-11011101",
        "[k]CAL ID : [b]10,CALID-ENGINE-01",
        "[k]CVN : [b]10,1A2B3C4D",
        "[k]Vzdálenost s MIL: [b]42",
        "",
        "[k]Pozice plynového pedálu: [b]14.5",
        "[k]Stav OBD: [b]byte:x06, text:EOBD (Europe)",
        "[k]Čas od startu motoru: [b]300",
        "[k]Ujetá vzdálenost s aktivní MIL: [b]42",
        "[k]Počet startů od vymazání DTC: [b]12",
        "[k]Vzdálenost od vymazání DTC: [b]850",
        "[k]Čas běhu motoru si MIL: [b]15",
        "[k]Čas od vymazání DTC: [b]640",
        "[k]Kumulativní doba běhu motoru při aktivní MIL: [b]77",
        "[k]Emisní třída: [b]byte:17, text:Euro VI",
        "",
        "[k]OBD ECU status: [b]0102030405",
        "[k]Průměrná spotřeba AdBlue: [b]0.125",
        "[k]SCR Status: [b]123050099100102030405060708",
        "[k]NOx Control system status and counter data: [b]010203040506070809101112",
        "[k]Průměrný čas mezi regeneracemi pevného filtru: [b]480",
        "[k]Stupeň zanesení DPF sazemi a popelem: [b]:other, SensorSignalSupported_Bank1, "
        "SensorSignalNotSupported_Bank2, 12.50, ---",
        "",
        "[k]Souhrnný status MIL: [b]0ab001",
        "",
        "[k]DTC třídy A: [b]Počet:3",
        "[b]Code 0:11111111Code 1:22222222",
        "[b]Code 2:0000ABCD",
        "[k]DTC třídy B1: [b]žádné kódy",
        "[k]DTC třídy B2: [b]žádné kódy",
        "[k]Konfigurace senzorů O2: [b]Počet: 2",
        "[b]id:0,bank:1,sensor:1,typ:1,ecuaddr:16,PID:20",
        "[b]id:1,bank:2,sensor:1,typ:2,ecuaddr:16,PID:21",
        "[k]Typ paliva: [b]01",
        "[k]Procento alkoholu: [b]Ethanol pct:12.94",
        "[k]Volnoběžné otáčky: [b]750",
        "[k]Otáčky omezovače: [b]6200",
        "[k]------------OBFCM---------------",
        "[k]VIN:WVWZZZ1JZXW000001",
        "[k]Celkové množství spotřebovaného paliva : 1234.500",
        "[k]Celková ujetá vzdálenost : 98765.000",
        "[k]Celková vzdálenost ujetá v režimu nabíjení-vybíjení : 2.000",
        "[k]Celková vzdálenost ujetá v režimu nabíjení-vybíjení s běžícím motorem : 4.000",
        "[k]Celková vzdálenost ujetá v řidičem volitelném režimu zvýšení stavu nabití : 6.000",
        "[k]Celkové množství spotřebovaného paliva v režimu nabíjení-vybíjení : 22.250",
        "[k]Celkové množství spotřebovaného paliva v řidičem volitelném režimu zvýšení stavu "
        "nabití : 44.125",
        "[k]Celkové množství elektrické energie z rozvodné sítě do baterie : 678.900",
        "[b]Vyčítání dat dokončeno",
        "",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(state.ScanVIN, "WVWZZZ1JZXW000001");
    EXPECT_FALSE(state.ScanRunning);
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.stops, 1);
    // Two rows read the same value, "Vzdálenost s MIL" and "Ujetá vzdálenost s aktivní MIL", both
    // showing 42.
    EXPECT_EQ(vehicle.calls["GetMILDistance"], 2);
    ASSERT_EQ(host.savedPaths.size(), 1u);
    // The report name is the VIN followed by the host clock as year-month-day-hour-minute-second.
    EXPECT_EQ(host.savedPaths[0], dir + "/WVWZZZ1JZXW000001-2024-03-07-09-05-31.rtf");
    EXPECT_TRUE(host.istpPaths.empty());
    // After a scan that passed the gate, Obd() returns the vehicle interface the scan used.
    EXPECT_EQ(scan.Obd(), &vehicle);
}

// Each row words its refusal to fit its label, as podporována, podporován or podporováno. The
// odometer row also carries a leading space.
TEST_F(ScanTest, EngineThatSupportsNothingStillGivesAll37RowsInRed) {
    vehicle.defaultResult = ZARVO::ERC_NOT_SUPPORTED;
    scan.Run();
    const auto lines = Lines();
    int red = 0;
    for (const auto& line : lines) {
        // Lines from the OBFCM header on are not per-row results, so the red count stops there.
        if (line.find("OBFCM") != std::string::npos) {
            break;
        }
        red += line.find("[r]") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(red, 37);
    EXPECT_EQ(LineOf("Otáčky motoru"), "[k]Otáčky motoru : [r]není podporována");
    EXPECT_EQ(LineOf("Teplota oleje"), "[k]Teplota oleje : [r]není podporována");
    EXPECT_EQ(LineOf("Stav tachometru"), "[k]Stav tachometru : [r] není podporován");
    EXPECT_EQ(LineOf("MIL Status"), "[k]MIL Status : [r]není podporován");
    EXPECT_EQ(LineOf("Počet DTC"), "[k]Počet DTC : [r]není podporován");
    EXPECT_EQ(LineOf("Readiness"), "[k]Readiness : [r]není podporováno");
    EXPECT_EQ(LineOf("Otáčky omezovače"), "[k]Otáčky omezovače: [r]není podporováno");
    // No VIN: the OBFCM block goes the technical-failure way.
    EXPECT_EQ(state.ScanVIN, "");
    EXPECT_EQ(lines[lines.size() - 4], "[k]------------OBFCM---------------");
    EXPECT_EQ(lines[lines.size() - 3], "[r]Neznámý VIN, OBFCM bude odesláno s technickou chybou");
    EXPECT_EQ(lines[lines.size() - 2], "[b]Vyčítání dat dokončeno");
    // Without a VIN, the OBFCM data is never read from the vehicle.
    EXPECT_EQ(vehicle.calls["GetVOD_DistanceAndFuel"], 0);
    EXPECT_EQ(host.savedPaths.at(0), dir + "/VIN_UNKNOWN-2024-03-07-09-05-31.rtf");
}

TEST_F(ScanTest, FailureTextsCarryTheResultCodeInEachRowsWording) {
    vehicle.defaultResult = 24;
    scan.Run();
    EXPECT_EQ(LineOf("Otáčky motoru"), "[k]Otáčky motoru : [r]selhala, chyba číslo:24");
    // The spacing before the number differs between rows: the engine-speed row has none and the
    // others have one.
    EXPECT_EQ(LineOf("Stav tachometru"), "[k]Stav tachometru : [r]selhala, chyba číslo: 24");
    EXPECT_EQ(LineOf("MIL Status"), "[k]MIL Status : [r]selhal, chyba číslo: 24");
    EXPECT_EQ(LineOf("VIN"), "[k]VIN : [r]selhalo, chyba číslo: 24");
    EXPECT_EQ(LineOf("CVN"), "[k]CVN : [r]selhalo, chyba číslo: 24");
    EXPECT_EQ(LineOf("DTC třídy B2"), "[k]DTC třídy B2: [r]selhalo, chyba číslo: 24");
    EXPECT_EQ(LineOf("Konfigurace"), "[k]Konfigurace senzorů O2: [r]selhalo, chyba číslo: 24");
}

TEST_F(ScanTest, ConnectionLostMidwayFailsEveryLaterRowWith24) {
    // From the VIN on, the vehicle is gone.
    bool lost = false;
    // The hook runs before the call's result is taken, so GetVIN itself already fails with 24.
    vehicle.onCall = [&](const std::string& name) {
        if (name == "GetVIN") {
            lost = true;
            vehicle.defaultResult = 24;
        }
    };
    scan.Run();
    EXPECT_TRUE(lost);
    // A row read before the loss keeps its blue value.
    EXPECT_EQ(LineOf("Stav tachometru"), "[k]Stav tachometru : [b]123456");
    EXPECT_EQ(LineOf("VIN"), "[k]VIN : [r]selhalo, chyba číslo: 24");
    EXPECT_EQ(LineOf("Typ paliva"), "[k]Typ paliva: [r]selhalo, chyba číslo: 24");
    EXPECT_EQ(state.ScanVIN, "");
}

struct GateCase {
    int index;
    const char* text;
};
void PrintTo(const GateCase& c, std::ostream* out) {
    *out << "index " << c.index;
}

// The fixture and a parameter combined, so each gate case gets its own fresh folder and vehicle.
class StateGate : public ScanTest, public ::testing::WithParamInterface<GateCase> {};

// The multiplexer is started before the gate is checked. A refusal therefore leaves one start and
// no stop, reads nothing, saves nothing and leaves Obd() null.
TEST_P(StateGate, RefusesWithItsLineAndReadsNothing) {
    vehicle.stateIndex = GetParam().index;
    scan.Run();
    EXPECT_EQ(Lines(), (std::vector<std::string>{std::string("[r]") + GetParam().text, ""}));
    EXPECT_TRUE(vehicle.calls.empty());
    EXPECT_FALSE(state.ScanRunning);
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.stops, 0);  // the multiplexer is left running
    EXPECT_EQ(host.saves, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(scan.Obd(), nullptr);
}

// Index 3 is absent because it lets the scan through. Indices 7 and 11 and negative indices fall
// into the unknown-error text.
INSTANTIATE_TEST_SUITE_P(
    Table, StateGate,
    ::testing::Values(GateCase{0, "VCI nepřipojeno"}, GateCase{1, "12V nepřítomno"},
                      GateCase{2, "Navázání komunikace s řídící jednotkou nedokončeno"},
                      GateCase{4, "Momentálně probíhá jiná komunikace s řídící jednotkou"},
                      GateCase{5, "Komunikace s OBD skončila chybou"},
                      GateCase{6, "Komunikace s OBD je znovunavazována"},
                      GateCase{10,
                               "Komunikace s VCI skončila chybou, možný problém s dll knihovnou"},
                      GateCase{7, "Neznámá chyba"}, GateCase{11, "Neznámá chyba"},
                      GateCase{-1, "Neznámá chyba"}));

// A refusal leaves ScanRunning clear, so a second run goes ahead. Its rows are appended after the
// refusal line, at index 1.
TEST_F(ScanTest, GateRefusalThenFullScanOnceCommunicating) {
    vehicle.stateIndex = 5;
    scan.Run();
    vehicle.stateIndex = 3;
    scan.Run();
    EXPECT_EQ(Lines().front(), "[r]Komunikace s OBD skončila chybou");
    EXPECT_EQ(Lines()[1], "[k]Otáčky motoru : [b]812");
    EXPECT_EQ(host.saves, 1);
}

TEST_F(ScanTest, MultiplexerStartFailureReadsNothing) {
    host.startResult = false;
    scan.Run();
    // The trailing empty entry is the remainder after the last paragraph end, not a blank row.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[r]Spuštění Tethra selhalo.",
                                                 "[r]Spusťte jej manuálně.", ""}));
    EXPECT_FALSE(state.ScanRunning);
    EXPECT_TRUE(vehicle.calls.empty());
}

TEST_F(ScanTest, MultiplexerStopFailureIsReportedAndTheReportStillSaved) {
    host.stopResult = false;
    scan.Run();
    const auto lines = Lines();
    // The stop-failure lines come after the done line, and the report is still saved once.
    EXPECT_EQ(lines[lines.size() - 3], "[r]Ukončení Tethra selhalo.");
    EXPECT_EQ(lines[lines.size() - 2], "[r]Ukončete jej manuálně.");
    EXPECT_EQ(host.saves, 1);
}

// A press that arrives through the message processing of a report line.
class ReentrantSink : public IReportSink {
public:
    CReportModel model;
    std::function<void()> onAppend;
    void AddResultLine(const std::string& t, TColor c, TFontStyles s) override {
        model.AddResultLine(t, c, s);
        Pump();
    }
    void AddResultText(const std::string& t, TColor c, TFontStyles s) override {
        model.AddResultText(t, c, s);
        Pump();
    }

private:
    void Pump() {
        if (onAppend) {
            // The callback is taken out before it is called, so it can install its successor
            // without the stored one being replaced while it runs.
            auto f = std::move(onAppend);
            f();
        }
    }
};

// On the tenth appended run, a nested Run starts inside the first one. It must add exactly one
// refusal line while the first run still starts the multiplexer once, saves once and finishes with
// its done line.
TEST_F(ScanTest, SecondPressDuringTheScanIsRefusedAndTheFirstGoesOn) {
    ReentrantSink sink;
    CScanSequence reentrant{state, sink, host};
    int appends = 0;
    // The lambda reinstalls itself until the tenth append.
    std::function<void()> press = [&] {
        if (++appends == 10) {
            reentrant.Run();  // the inspector presses again
        } else {
            sink.onAppend = press;
        }
    };
    sink.onAppend = press;
    reentrant.Run();
    const auto lines = MarkedLines(sink.model);
    int refusals = 0;
    for (const auto& line : lines) {
        refusals += line.find("SCAN je již spuštěn") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(lines[lines.size() - 2], "[b]Vyčítání dat dokončeno");
    EXPECT_FALSE(state.ScanRunning);
}

// ScanRunning stays set while the ISTP dialog is open and during the save, so a press inside the
// dialog is refused. Its line is the last one, with no further rows after it.
TEST_F(ScanTest, ScanRunningHoldsThroughTheIstpDialogAndTheSave) {
    host.istpMode = true;
    bool runningInDialog = false;
    bool runningInSave = false;
    host.onIstp = [&] {
        runningInDialog = state.ScanRunning;
        scan.Run();  // a press while the dialog is open
    };
    host.onSave = [&](const std::string&) {
        runningInSave = state.ScanRunning;
        return true;
    };
    scan.Run();
    EXPECT_TRUE(runningInDialog);
    EXPECT_TRUE(runningInSave);
    EXPECT_FALSE(state.ScanRunning);
    EXPECT_EQ(host.starts, 1);
    const auto lines = Lines();
    EXPECT_EQ(lines[lines.size() - 2], "[r]SCAN je již spuštěn");
    ASSERT_EQ(host.istpPaths.size(), 1u);
    // The XML report takes the same base name as the RTF, in the output folder.
    EXPECT_EQ(host.istpPaths[0], dir + "/WVWZZZ1JZXW000001-2024-03-07-09-05-31.xml");
}

TEST_F(ScanTest, IstpDialogGetsThePathAlsoWhenTheFileCouldNotBeCreated) {
    host.istpMode = true;
    state.OutputDir = dir + "/missing";
    scan.Run();
    ASSERT_EQ(host.istpPaths.size(), 1u);
    EXPECT_EQ(host.istpPaths[0], dir + "/missing/WVWZZZ1JZXW000001-2024-03-07-09-05-31.xml");
    // The dialog receives the path even though the missing folder kept the XML from being written.
    EXPECT_FALSE(std::filesystem::exists(host.istpPaths[0]));
}

TEST_F(ScanTest, ExceptionFromTheServiceStillClearsScanRunning) {
    vehicle.onCall = [](const std::string& name) {
        if (name == "GetCalID") {
            throw std::runtime_error("service gone");
        }
    };
    // The exception passes out of Run, yet ScanRunning is cleared. The report is saved only by the
    // second, undisturbed run.
    EXPECT_THROW(scan.Run(), std::runtime_error);
    EXPECT_FALSE(state.ScanRunning);
    vehicle.onCall = nullptr;
    scan.Run();
    EXPECT_EQ(host.saves, 1);
}

TEST_F(ScanTest, FailedReportSaveIsLoggedAndShown) {
    host.saveResult = false;
    scan.Run();
    const auto lines = Lines();
    const std::string path = dir + "/WVWZZZ1JZXW000001-2024-03-07-09-05-31.rtf";
    EXPECT_EQ(lines[lines.size() - 2],
              "[r]Nepodařilo se uložit protokol " + path + ": Permission denied");
    ASSERT_EQ(host.logLines.size(), 1u);
    EXPECT_NE(host.logLines[0].find(path), std::string::npos);
}

TEST_F(ScanTest, LastActionTimeIsTheMomentTheGateWasPassed) {
    // Fields in SYSTEMTIME order: year, month, day of week, day, hour, minute, second and
    // milliseconds. This gives the name part 2025-12-15-23-59-01, and the day of week is not part
    // of it.
    host.now = {2025, 12, 1, 15, 23, 59, 1, 0};
    scan.Run();
    EXPECT_EQ(state.LastActionTime.wYear, 2025);
    EXPECT_EQ(state.LastActionTime.wSecond, 1);
    // The XML file is written here even without ISTP mode, stamped with the gate time.
    EXPECT_TRUE(std::filesystem::exists(dir + "/WVWZZZ1JZXW000001-2025-12-15-23-59-01.xml"));
}

}  // namespace
