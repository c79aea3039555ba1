/*
 * Runs one scan. Run checks the scan flag, starts the multiplexer and passes the service's state
 * gate. ReadValues then appends one labelled row per OBD read-out to the report, and the OBFCM
 * block, ISTP dialog, multiplexer stop and report save follow in that order. Every row goes
 * through the outcome lambda, which writes the formatted value in blue on result 0 and a red
 * not-supported or failure text otherwise. ScanVIN and LastActionTime, filled during the scan,
 * name the saved report file, and CScanRunningGuard holds ScanRunning for the scan's whole length.
 */
#include "ui/ScanSequence.h"

#include <algorithm>
#include <cstring>

#include "ui/ObfcmBlock.h"
#include "ui/OutputFileNames.h"
#include "ui/TextFormat.h"

namespace {

// The one state index that lets Run go on; every other index is turned into a message by
// StateGateText and ends the scan.
constexpr int kStateCommunicating = 3;
// Capacity of each DTC code array and the cap CodeList puts on count, so a service that reports
// more codes never makes it read past the array.
constexpr int kDtcCapacity = 99;
// Size of the CVN buffer including its NUL, so an entry of up to 298 characters fits and a
// 299-character entry makes GetCVNText return -2.
constexpr std::size_t kCvnTextSize = 299;

// The failure texts differ by row in their verb's ending and spacing.
enum class Fail { Selhala, SelhalaSpace, Selhal, Selhalo };

// Example: FailureText(Fail::Selhal, 5) gives "selhal, chyba číslo: 5"; only Selhala has no space
// after the colon.
std::string FailureText(Fail kind, int code) {
    switch (kind) {
        case Fail::Selhala:
            return StrPrintf("selhala, chyba číslo:%i", code);
        case Fail::SelhalaSpace:
            return StrPrintf("selhala, chyba číslo: %i", code);
        case Fail::Selhal:
            return StrPrintf("selhal, chyba číslo: %i", code);
        case Fail::Selhalo:
            // Selhalo falls through to the return after the switch, which also serves any value
            // outside the enum.
            break;
    }
    return StrPrintf("selhalo, chyba číslo: %i", code);
}

// Maps a non-communicating state index to its message. Index 3 never reaches here, because Run
// only calls this when the index differs from it; unlisted indexes such as 7, 8 or negatives get
// the generic text.
const char* StateGateText(int index) {
    switch (index) {
        case 0:
            return "VCI nepřipojeno";
        case 1:
            return "12V nepřítomno";
        case 2:
            return "Navázání komunikace s řídící jednotkou nedokončeno";
        case 4:
            return "Momentálně probíhá jiná komunikace s řídící jednotkou";
        case 5:
            return "Komunikace s OBD skončila chybou";
        case 6:
            return "Komunikace s OBD je znovunavazována";
        case 10:
            return "Komunikace s VCI skončila chybou, možný problém s dll knihovnou";
        default:
            return "Neznámá chyba";
    }
}

// Texts for status values 0 to 7, appended right after the number, so status 1 shows as "1(ON)";
// any higher value gets "(unknown status)".
const char* MilStatusText(unsigned status) {
    switch (status) {
        case 0:
            return "(OFF)";
        case 1:
            return "(ON)";
        case 2:
            return "(bliká pomalu - 1 Hz)";
        case 3:
            return "(bliká rychle - 2 Hz)";
        case 4:
            return "(WWH-OBD, ON pouze 60s po spuštění motoru)";
        case 5:
            return "(WWH-OBD, ON pouze do spuštění motoru)";
        case 6:
            return "(WWH-OBD ERROR)";
        case 7:
            return "(WWH-OBD not available/not required for this vehicle)";
        default:
            return "(unknown status)";
    }
}

// Row 8's list: four codes a line; the class rows': two codes a line.
std::string CodeList(int count, const std::uint32_t* codes, bool classList) {
    // A zero or negative count gives the no-codes text with no count line.
    if (count <= 0) {
        return "žádné kódy";
    }
    count = std::min(count, kDtcCapacity);
    std::string text = classList ? StrPrintf("Počet:%i", count) : StrPrintf("Počet : %i", count);
    const int perLine = classList ? 2 : 4;
    // Example: 5 codes in row 8 give "Počet : 5", a line break, Code 0 to Code 3 run together,
    // another break and then Code 4. Each code is eight upper-case hex digits, with no separator
    // between codes.
    for (int i = 0; i < count; ++i) {
        if (i % perLine == 0) {
            text += "\r\n";
        }
        text += StrPrintf("Code %i:%08X", i, static_cast<unsigned>(codes[i]));
    }
    return text;
}

// Each byte is written as at least two decimal digits with no separator, so {5, 123} becomes
// "05123". Bytes of 100 or more take three digits, so a byte's width in the text is not fixed.
std::string Bytes02u(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += StrPrintf("%02u", unsigned{bytes[i]});
    }
    return text;
}

// Flag prints a set byte as 1. NotFlag prints the inverse and is used for the readiness status
// lines, so a set status flag shows as 0.
const char* Flag(std::uint8_t flag) {
    return flag != 0 ? "1" : "0";
}
const char* NotFlag(std::uint8_t flag) {
    return flag != 0 ? "0" : "1";
}

// A text list's first entry.
std::string FirstEntry(const std::string& list) {
    // Building from c_str copies only up to the first NUL, which drops every later entry of a
    // NUL-separated list; an empty list gives an empty string.
    return std::string(list.c_str());
}

// Clears ScanRunning when the scan ends, whichever way it ends.
class CScanRunningGuard {
public:
    // The flag is set here and cleared in the destructor, so every return after the guard is built
    // clears ScanRunning. Copying is deleted so that no second guard can clear it early.
    explicit CScanRunningGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CScanRunningGuard() { m_flag = false; }
    CScanRunningGuard(const CScanRunningGuard&) = delete;
    CScanRunningGuard& operator=(const CScanRunningGuard&) = delete;

private:
    bool& m_flag;
};

}  // namespace

void CScanSequence::Label(const char* text) {
    // Labels are appended in black as text, while values (blue) and failures (red) go through
    // AddResultLine; the last argument is 0 for all three.
    m_report.AddResultText(text, kReportBlack, 0);
}
void CScanSequence::Value(const std::string& text) {
    m_report.AddResultLine(text, kReportBlue, 0);
}
void CScanSequence::Failure(const std::string& text) {
    m_report.AddResultLine(text, kReportRed, 0);
}

void CScanSequence::Run() {
    // Checked before the multiplexer is started, so a refused second press neither starts it nor
    // touches the running scan's state.
    if (m_state.ScanRunning) {
        Failure("SCAN je již spuštěn");
        return;
    }
    // When starting fails the guard has not been built yet, so ScanRunning stays false and the
    // scan can be tried again.
    if (!m_host.StartMultiplexer()) {
        Failure("Spuštění Tethra selhalo.\nSpusťte jej manuálně.");
        return;
    }
    CScanRunningGuard running(m_state.ScanRunning);
    // Cleared so that a scan whose VIN read fails saves its report under an empty VIN rather than
    // the previous scan's.
    m_state.ScanVIN.clear();
    IScanService& service = m_host.GetService();
    // On any index other than kStateCommunicating the scan ends here, and the guard clears
    // ScanRunning.
    const int index = service.GetOBDState(false);
    if (index != kStateCommunicating) {
        Failure(StateGateText(index));
        return;
    }
    // Set only after the gate passes, so when a later scan is stopped at the gate, Obd() keeps
    // pointing at the service of the last scan that got this far.
    m_obd = &service;
    // Taken once, before the reads, and used later for the report file name.
    m_state.LastActionTime = m_host.Now();

    ReadValues();

    // The OBFCM block appends to the same report and returns the file path that the ISTP dialog is
    // given.
    const std::string obfcmPath = CObfcmBlock::Run(*m_obd, m_report, m_state, m_host);
    Value("Vyčítání dat dokončeno");
    if (m_host.IsIstpModeOn()) {
        m_host.ShowIstpDialog(obfcmPath);
    }
    // A failed stop is only reported in red; the report is still saved afterwards.
    if (!m_host.StopMultiplexer()) {
        Failure("Ukončení Tethra selhalo.\nUkončete jej manuálně.");
    }
    // Built from ReportDir, the VIN read in this scan (empty if it was not read) and the time
    // taken before the reads.
    const std::string reportPath =
        ReportFilePath(m_state.ReportDir, m_state.ScanVIN, m_state.LastActionTime);
    std::string error;
    // Saving runs while the guard still holds ScanRunning, so a press during the save is refused;
    // a failure is both logged and shown in red.
    if (!m_host.SaveReport(reportPath, &error)) {
        m_host.LogError("btnScanSVGClick", "report " + reportPath + " not saved: " + error);
        Failure("Nepodařilo se uložit protokol " + reportPath + ": " + error);
    }
}

int CScanSequence::GetCVNText(char* buffer, std::size_t size) {
    std::string list;
    // A non-zero service result is returned as it is, with buffer left untouched.
    const int result = m_obd->GetCVN(&list);
    if (result != 0) {
        return result;
    }
    const std::string entry = FirstEntry(list);
    // A zero-size buffer cannot hold even the NUL, so nothing is written.
    if (size == 0) {
        return -2;
    }
    // Example with size 299: a 298-character entry is copied whole and 0 is returned; a
    // 299-character entry has 298 characters copied and terminated, and -2 is returned.
    const std::size_t copied = std::min(entry.size(), size - 1);
    std::memcpy(buffer, entry.data(), copied);
    buffer[copied] = '\0';
    return entry.size() + 1 > size ? -2 : 0;
}

void CScanSequence::FormatReadiness(ReadinessRecord record) {
    // Goes through the host's service rather than m_obd, so it works even before any scan has
    // passed the gate.
    IScanService& service = m_host.GetService();
    // Left zero when the interpretation fails: the lines then show nothing supported.
    ContinuousMonitorFlags c{};
    switch (record.type) {
        case RCT_OBD_SPARK_IGN: {
            SparkIgnitionMonitorFlags n{};
            // Supported line: continuous flags 0 to 2, a dash, then non-continuous flags 0 to 7.
            // Status line: continuous flags 3 to 5, then non-continuous flags 8 to 15, each
            // inverted.
            service.InterpretReadinessCode(record, &c, &n);
            Value(StrPrintf("supported:%s%s%s-%s%s%s%s%s%s%s%s", Flag(c[0]), Flag(c[1]), Flag(c[2]),
                            Flag(n[0]), Flag(n[1]), Flag(n[2]), Flag(n[3]), Flag(n[4]), Flag(n[5]),
                            Flag(n[6]), Flag(n[7])));
            Value(StrPrintf("status       :%s%s%s-%s%s%s%s%s%s%s%s", NotFlag(c[3]), NotFlag(c[4]),
                            NotFlag(c[5]), NotFlag(n[8]), NotFlag(n[9]), NotFlag(n[10]),
                            NotFlag(n[11]), NotFlag(n[12]), NotFlag(n[13]), NotFlag(n[14]),
                            NotFlag(n[15])));
            break;
        }
        case RCT_OBD_COMPRESSION_IGN: {
            CompressionIgnitionMonitorFlags n{};
            service.InterpretReadinessCode(record, &c, &n);
            // Literal 0 digits follow the third and fourth non-continuous flags on both lines.
            // Non-continuous flags 0 to 5 feed the supported line and 6 to 11 the status line.
            Value(StrPrintf("supported:%s%s%s-%s%s%s0%s0%s%s", Flag(c[0]), Flag(c[1]), Flag(c[2]),
                            Flag(n[0]), Flag(n[1]), Flag(n[2]), Flag(n[3]), Flag(n[4]),
                            Flag(n[5])));
            Value(StrPrintf("status       :%s%s%s-%s%s%s0%s0%s%s", NotFlag(c[3]), NotFlag(c[4]),
                            NotFlag(c[5]), NotFlag(n[6]), NotFlag(n[7]), NotFlag(n[8]),
                            NotFlag(n[9]), NotFlag(n[10]), NotFlag(n[11])));
            break;
        }
        case RCT_J1939: {
            J1939MonitorFlags n{};
            service.InterpretReadinessCode(record, &c, &n);
            std::string supported =
                StrPrintf("supported:%s%s%s-", Flag(c[0]), Flag(c[1]), Flag(c[2]));
            std::string status =
                StrPrintf("status       :%s%s%s-", NotFlag(c[3]), NotFlag(c[4]), NotFlag(c[5]));
            // J1939 has 13 non-continuous monitors: n[0] to n[12] are the supported flags and
            // n[13] to n[25] the status flags, paired by index.
            for (int i = 0; i < 13; ++i) {
                supported += Flag(n[i]);
                status += NotFlag(n[13 + i]);
            }
            Value(supported);
            Value(status);
            break;
        }
        // Unknown types add no lines here; ReadValues has already printed such a type as a number.
        default:
            break;
    }
}

void CScanSequence::ReadValues() {
    IScanService& obd = *m_obd;
    // Appends the row's outcome: the value, its not-supported text or its failure.
    const auto outcome = [this](int result, const auto& valueText, const char* notSupported,
                                Fail fail) {
        if (result == 0) {
            Value(valueText());
        } else if (result == ZARVO::ERC_NOT_SUPPORTED) {
            Failure(notSupported);
        } else {
            Failure(FailureText(fail, result));
        }
    };
    // Shared not-supported text; the first rows use their own variants.
    const char* kNs = "není podporováno";

    {  // 1: read before the label
        int rpm = 0;
        const int r = obd.GetEngineSpeed(&rpm);
        Label("Otáčky motoru : ");
        outcome(
            r, [&] { return StrPrintf("%i", rpm); }, "není podporována", Fail::Selhala);
    }
    {
        Label("Teplota chladíci kapaliny : ");
        int t = 0;
        const int r = obd.GetOBDCoolerTemp(&t);
        outcome(
            r, [&] { return StrPrintf("%i", t); }, "není podporována", Fail::Selhala);
    }
    {
        Label("Teplota oleje : ");
        int t = 0;
        const int r = obd.GetOBDOilTemp(&t);
        outcome(
            r, [&] { return StrPrintf("%i", t); }, "není podporována", Fail::Selhala);
    }
    {
        Label("Stav tachometru : ");
        std::uint32_t km = 0;
        const int r = obd.GetOdometerState(&km);
        outcome(
            r, [&] { return StrPrintf("%u", km); }, " není podporován", Fail::SelhalaSpace);
    }
    {
        Label("VIN : ");
        std::string vin;
        const int r = obd.GetVIN(&vin);
        if (r == 0) {
            // Only a successful read sets ScanVIN; on failure it stays empty from Run's clear.
            m_state.ScanVIN = vin;
        }
        outcome(
            r, [&] { return vin; }, kNs, Fail::Selhalo);
    }
    {
        Label("MIL Status : ");
        std::uint8_t status = 0;
        const int r = obd.GetMIStatus(&status);
        // Example: status 2 shows as "2(bliká pomalu - 1 Hz)".
        outcome(
            r, [&] { return StrPrintf("%u", unsigned{status}) + MilStatusText(status); },
            "není podporován", Fail::Selhal);
    }
    {
        Label("Počet DTC : ");
        int count = 0;
        // Same group mask as the DTC list row below.
        const int r = obd.GetDTCCount(&count, 0x1E);
        outcome(
            r, [&] { return StrPrintf("%i", count); }, "není podporován", Fail::Selhal);
    }
    {
        Label("DTC : ");
        std::uint32_t codes[kDtcCapacity] = {};
        // In: the capacity of codes. Out: the number written, which CodeList caps at kDtcCapacity
        // again.
        int count = kDtcCapacity;
        std::uint8_t format = 0;
        const int r = obd.GetDTC(&count, codes, &format, 0x1E);
        outcome(
            r, [&] { return CodeList(count, codes, false); }, kNs, Fail::Selhalo);
    }
    {
        Label("Readiness : ");
        ReadinessRecord record{};
        const int r = obd.GetReadinessCode(&record);
        // On success the type and its two readiness lines replace the value. On failure, outcome
        // adds the not-supported or failure text and never calls its empty value lambda.
        if (r == 0) {
            Label("Typ : ");
            switch (record.type) {
                case RCT_OBD_SPARK_IGN:
                    Value("OBD SPARK IGN");
                    break;
                case RCT_OBD_COMPRESSION_IGN:
                    Value("OBD COMPRESSION IGN");
                    break;
                case RCT_J1939:
                    Value("J1939");
                    break;
                default:
                    Value(StrPrintf("%i", static_cast<int>(record.type)));
                    break;
            }
            FormatReadiness(record);
        } else {
            outcome(
                r, [] { return std::string(); }, kNs, Fail::Selhalo);
        }
    }
    {
        Label("CAL ID : ");
        std::string list;
        const int r = obd.GetCalID(&list);
        outcome(
            r, [&] { return FirstEntry(list); }, kNs, Fail::Selhalo);
    }
    {
        Label("CVN : ");
        char cvn[kCvnTextSize] = {};
        const int r = GetCVNText(cvn, sizeof cvn);
        // Tested before outcome, so a too-long CVN shows its own red text instead of a failure
        // number.
        if (r == -2) {
            Failure("příliš dlouhé");
        } else {
            outcome(
                r, [&] { return std::string(cvn); }, kNs, Fail::Selhalo);
        }
    }
    {
        Label("Vzdálenost s MIL: ");
        std::uint32_t km = 0;
        const int r = obd.GetMILDistance(&km);
        // This value carries a trailing line break, as do the emission class, DPF and MIL summary
        // rows.
        outcome(
            r, [&] { return StrPrintf("%u\r\n", km); }, kNs, Fail::Selhalo);
    }
    {
        Label("Pozice plynového pedálu: ");
        float percent = 0;
        const int r = obd.GetAcceleratorPedalPosition(&percent);
        outcome(
            r, [&] { return StrPrintf("%0.1f", static_cast<double>(percent)); }, kNs,
            Fail::Selhalo);
    }
    {
        Label("Stav OBD: ");
        std::uint8_t code = 0;
        std::string name;
        const int r = obd.GetOBDStatus(&code, &name);
        // Example: code 0x1A with name "X" shows as "byte:x1a, text:X".
        outcome(
            r, [&] { return StrPrintf("byte:x%02x, text:%s", unsigned{code}, name.c_str()); }, kNs,
            Fail::Selhalo);
    }
    {
        Label("Čas od startu motoru: ");
        std::uint32_t s = 0;
        const int r = obd.GetTimeSinceEngineStart(&s);
        outcome(
            r, [&] { return StrPrintf("%u", s); }, kNs, Fail::Selhalo);
    }
    {
        Label("Ujetá vzdálenost s aktivní MIL: ");
        std::uint32_t km = 0;
        const int r = obd.GetMILDistance(&km);
        outcome(
            r, [&] { return StrPrintf("%u", km); }, kNs, Fail::Selhalo);
    }
    {
        Label("Počet startů od vymazání DTC: ");
        std::uint8_t n = 0;
        const int r = obd.GetNumberOfWarmupsSinceDTCsCleared(&n);
        outcome(
            r, [&] { return StrPrintf("%u", unsigned{n}); }, kNs, Fail::Selhalo);
    }
    {
        Label("Vzdálenost od vymazání DTC: ");
        std::uint16_t km = 0;
        const int r = obd.GetDistanceSinceDTCsCleared(&km);
        outcome(
            r, [&] { return StrPrintf("%u", unsigned{km}); }, kNs, Fail::Selhalo);
    }
    {
        Label("Čas běhu motoru si MIL: ");
        std::uint32_t min = 0;
        const int r = obd.GetMILEngineRunTime(&min);
        outcome(
            r, [&] { return StrPrintf("%u", min); }, kNs, Fail::Selhalo);
    }
    {
        Label("Čas od vymazání DTC: ");
        std::uint16_t min = 0;
        const int r = obd.GetTimeSinceDTCCleared(&min);
        outcome(
            r, [&] { return StrPrintf("%u", unsigned{min}); }, kNs, Fail::Selhalo);
    }
    {
        Label("Kumulativní doba běhu motoru při aktivní MIL: ");
        std::uint32_t min = 0;
        const int r = obd.GetCumulativeContinuousMICounter(&min);
        outcome(
            r, [&] { return StrPrintf("%u", min); }, kNs, Fail::Selhalo);
    }
    {
        Label("Emisní třída: ");
        std::uint8_t code = 0;
        std::string name;
        const int r = obd.GetEmissionClass(&code, &name);
        outcome(
            r, [&] { return StrPrintf("byte:%u, text:%s\r\n", unsigned{code}, name.c_str()); }, kNs,
            Fail::Selhalo);
    }
    {
        Label("OBD ECU status: ");
        std::uint8_t b[5] = {};
        // Zero-initialised, so any byte the service leaves unwritten on success prints as 00;
        // sizeof always gives Bytes02u all five bytes.
        const int r = obd.GetOBDECUStatus(b);
        outcome(
            r, [&] { return Bytes02u(b, sizeof b); }, kNs, Fail::Selhalo);
    }
    {
        Label("Průměrná spotřeba AdBlue: ");
        float v = 0;
        const int r = obd.GetAverageReagentConsumption(&v);
        outcome(
            r, [&] { return StrPrintf("%0.3f", static_cast<double>(v)); }, kNs, Fail::Selhalo);
    }
    {
        Label("SCR Status: ");
        std::uint8_t b[13] = {};
        const int r = obd.GetSCRInducementSystemData(b);
        outcome(
            r, [&] { return Bytes02u(b, sizeof b); }, kNs, Fail::Selhalo);
    }
    {
        Label("NOx Control system status and counter data: ");
        std::uint8_t b[12] = {};
        const int r = obd.GetNOxControlSystemStatusAndCountersData(b);
        outcome(
            r, [&] { return Bytes02u(b, sizeof b); }, kNs, Fail::Selhalo);
    }
    {
        Label("Průměrný čas mezi regeneracemi pevného filtru: ");
        int min = 0;
        const int r = obd.GetAverageTimeBetweenDPFRegeneration(&min);
        // Printed unsigned, as the value's 32 bits.
        outcome(
            r, [&] { return StrPrintf("%u", static_cast<unsigned>(min)); }, kNs, Fail::Selhalo);
    }
    {
        Label("Stupeň zanesení DPF sazemi a popelem: ");
        DPFData dpf{};
        const int r = obd.GetDPFSootLevel(&dpf);
        outcome(
            r,
            [&] {
                // A bank whose signal is not supported prints "---"; supported values get two
                // decimals.
                const std::string bank1 =
                    dpf.bSensorSignalSupported_Bank1
                        ? StrPrintf("%0.2f", static_cast<double>(dpf.fSensorSignal_Bank1))
                        : "---";
                const std::string bank2 =
                    dpf.bSensorSignalSupported_Bank2
                        ? StrPrintf("%0.2f", static_cast<double>(dpf.fSensorSignal_Bank2))
                        : "---";
                // The text starts with a colon and lists the interpretation, the support of both
                // banks and then both values.
                return StrPrintf(
                    ":%s, %s, %s, %s, %s\r\n",
                    dpf.bJ1939Interpretation ? "J1939Interpretation" : "other",
                    dpf.bSensorSignalSupported_Bank1 ? "SensorSignalSupported_Bank1"
                                                     : "SensorSignalNotSupported_Bank1",
                    dpf.bSensorSignalSupported_Bank2 ? "SensorSignalSupported_Bank2"
                                                     : "SensorSignalNotSupported_Bank2",
                    bank1.c_str(), bank2.c_str());
            },
            kNs, Fail::Selhalo);
    }
    {
        Label("Souhrnný status MIL: ");
        std::uint8_t b[3] = {};
        const int r = obd.GetMILSummaryStatus(b);
        outcome(
            r,
            [&] {
                // The three bytes as six lower-case hex digits, so {0x01, 0x0A, 0xFF} gives
                // "010aff".
                return StrPrintf("%02x%02x%02x\r\n", unsigned{b[0]}, unsigned{b[1]},
                                 unsigned{b[2]});
            },
            kNs, Fail::Selhalo);
    }
    // The three DTC classes with their group masks, read in this order after the MIL summary row.
    const struct {
        const char* label;
        std::uint8_t mask;
    } classes[] = {{"DTC třídy A: ", 0x02}, {"DTC třídy B1: ", 0x04}, {"DTC třídy B2: ", 0x08}};
    for (const auto& dtcClass : classes) {
        // Declared inside the loop so that each class starts with a zeroed array and count reset
        // to full capacity, since GetDTC overwrites count.
        std::uint32_t codes[kDtcCapacity] = {};
        int count = kDtcCapacity;
        std::uint8_t format = 0;
        int r = 0;
        // Class A is read before its label appears, the others after.
        if (dtcClass.mask == 0x02) {
            r = obd.GetDTC(&count, codes, &format, dtcClass.mask);
            Label(dtcClass.label);
        } else {
            Label(dtcClass.label);
            r = obd.GetDTC(&count, codes, &format, dtcClass.mask);
        }
        outcome(
            r, [&] { return CodeList(count, codes, true); }, kNs, Fail::Selhalo);
    }
    {
        Label("Konfigurace senzorů O2: ");
        O2Configuration config{};
        const int r = obd.GetO2Configuration(&config);
        if (r == 0) {
            Value(StrPrintf("Počet: %i", config.Count));
            // The printed count is the raw value, but the loop is clamped to 0..kMaxO2Sensors so
            // that Sensors is never indexed out of range. A Count of -1 prints "Počet: -1" and no
            // sensor lines.
            const int count = std::clamp(config.Count, 0, kMaxO2Sensors);
            for (int i = 0; i < count; ++i) {
                const O2Sensor& s = config.Sensors[i];
                // ECUAddress and PID are widened to int so they print as numbers.
                Value(StrPrintf("id:%i,bank:%i,sensor:%i,typ:%i,ecuaddr:%i,PID:%i", i, s.Bank,
                                s.Sensor, s.Type, int{s.ECUAddress}, int{s.PID}));
            }
        } else {
            outcome(
                r, [] { return std::string(); }, kNs, Fail::Selhalo);
        }
    }
    {
        Label("Typ paliva: ");
        std::uint8_t fuel = 0;
        const int r = obd.GetFuelType(&fuel);
        // The fuel type as two lower-case hex digits, so 6 prints as "06".
        outcome(
            r, [&] { return StrPrintf("%02x", unsigned{fuel}); }, kNs, Fail::Selhalo);
    }
    {
        Label("Procento alkoholu: ");
        float pct = 0;
        const int r = obd.GetEthanolPct(&pct);
        outcome(
            r, [&] { return StrPrintf("Ethanol pct:%0.2f", static_cast<double>(pct)); }, kNs,
            Fail::Selhalo);
    }
    {
        Label("Volnoběžné otáčky: ");
        int rpm = 0;
        const int r = obd.GetFreeRunningRPM(&rpm);
        outcome(
            r, [&] { return StrPrintf("%i", rpm); }, kNs, Fail::Selhalo);
    }
    {
        Label("Otáčky omezovače: ");
        int rpm = 0;
        const int r = obd.GetMaxLimiterRPM(&rpm);
        outcome(
            r, [&] { return StrPrintf("%i", rpm); }, kNs, Fail::Selhalo);
    }
}
