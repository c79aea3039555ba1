// Benchmark of the main program's scan: the whole 37-row read-out and the
// OBFCM block through the OBD service, which runs the emission library
// against the VCI emulator over its virtual USB bus. For each ECU answer
// latency it starts the emulator with the CAN car, waits until the service
// communicates, and runs --rounds rounds; each round presses Scan on the real
// main window (offscreen unless QT_QPA_PLATFORM says otherwise) and times it
// until the report is saved, then runs the same scan without a window. Before
// each scan the service idles for a second, as it does between two
// inspections. Per scan it prints the time, the baseline (the vehicle's own
// answer time from the emulator's request log, each frame times the latency
// configured for its command, plus the 200 ms pause after each busy answer)
// and their ratio; then the medians. Everything it writes (registry, logs,
// OBFCM files, reports) stays in its temporary folder, which it removes.
//
// Usage: scan-bench [--rounds N] [--latency MS[,MS...]] [--scenario FILE]
// Exit status: 0 when every latency was measured, 1 otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "controls/TKVSVGButton.h"
#include "core/CProgramConfig.h"
#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "support/vci_emulator_process.h"
#include "ui/CObdScanService.h"
#include "ui/OutputFileNames.h"
#include "ui/RtfWriter.h"
#include "ui/ScanSequence.h"
#include "ui/TfrmMainForm.h"
#include "ui/VelorumProgram.h"

using nlohmann::json;

namespace {

constexpr int kComPort = 48;
constexpr double kBusyPauseMs = 200;  // the library's pause after a busy answer
constexpr int kIdleMs = 1000;         // the service idles this long before each scan
const char* const kCompleted = "Vyčítání dat dokončeno";

struct Options {
    int rounds = 5;
    std::vector<double> latencies = {0, 20};
    std::string scenario = SCAN_BENCH_SCENARIO;
};

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The bench's own folder: registry, logs, OBFCM files and reports.
class BenchDir {
public:
    BenchDir() {
        char pattern[] = "/tmp/scan-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
            for (const char* sub : {"/reg", "/logs", "/out", "/reports", "/bare"}) {
                std::filesystem::create_directories(path + sub);
            }
        }
    }
    ~BenchDir() {
        std::error_code ec;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ec);
        }
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    std::string path;
};

// The station's settings, all folders inside the bench's folder; no
// multiplexer, no ISTP sending. Written before the settings are first read.
void WriteMachineHive(const std::string& dir) {
    std::ofstream(dir + "/reg/machine.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum]\n"
        << "\"OutputDir\"=\"" << dir << "/out\"\n"
        << "\"ReportDir\"=\"" << dir << "/reports\"\n"
        << "\"CalibrationReportDir\"=\"" << dir << "/reports\"\n"
        << "\"LogPath\"=\"" << dir << "/logs/\"\n"
        << "\"TethraFlag\"=dword:00000000\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\ISTP]\n"
        << "\"Mode\"=dword:00000000\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
        << "\"CommPort\"=dword:000000" << std::hex << kComPort << std::dec << "\n"
        << "\"CommType\"=dword:00000001\n\"SerialNumber\"=dword:0012d687\n";
    setenv("VORN_REGISTRY_ROOT", (dir + "/reg").c_str(), 1);
}

// The scan's host without a window: no multiplexer, no ISTP, the report
// saved as the program saves it.
class BenchHost : public IScanHost {
public:
    BenchHost(IScanService& service, CReportModel& report) : m_service(service), m_report(report) {}
    bool StartMultiplexer() override { return true; }
    bool StopMultiplexer() override { return true; }
    IScanService& GetService() override { return m_service; }
    bool IsIstpModeOn() override { return false; }
    void ShowIstpDialog(const std::string&) override {}
    bool SaveReport(const std::string& path, std::string* error) override {
        return CRtfWriter::Save(path, m_report.Runs(), error);
    }
    SYSTEMTIME Now() override { return GetLocalTime(); }
    void LogError(const char* function, const std::string& text) override {
        std::fprintf(stderr, "scan-bench: %s: %s\n", function, text.c_str());
    }

private:
    IScanService& m_service;
    CReportModel& m_report;
};

// The emulator's request log between two byte offsets: the frames, the
// latency the emulator added to them and the busy answers among them.
struct LogSpan {
    int frames = 0;
    int obdRequests = 0;
    int busy = 0;
    double latencyMs = 0;
    double BaselineMs() const { return latencyMs + kBusyPauseMs * busy; }
};

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

LogSpan ReadLog(const std::string& path, std::size_t from, std::size_t to,
                const std::map<std::string, double>& latencies) {
    LogSpan span;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(to - from, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || j.value("kind", "") != "frame") {
            continue;
        }
        ++span.frames;
        const std::string cmd = Lower(j.value("cmd", ""));
        if (cmd == "16") {
            ++span.obdRequests;
            // Echo, status, then the vehicle's answer: 7F <service> 21 is busy.
            const std::string reply = j.contains("reply") && j["reply"].is_string()
                                          ? Lower(j["reply"].get<std::string>())
                                          : "";
            span.busy += reply.size() >= 10 && reply.compare(4, 2, "7f") == 0 &&
                                 reply.compare(8, 2, "21") == 0
                             ? 1
                             : 0;
        }
        const auto it = latencies.find(cmd);
        if (it != latencies.end()) {
            span.latencyMs += it->second;
        }
    }
    return span;
}

std::size_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The window keeps working (clock, state messages) while the service idles.
void Idle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
}

struct Scan {
    double ms = 0;
    LogSpan span;
};

// One press of Scan on the main window; it returns once the handler has
// saved the report. False when the scan did not complete.
bool WindowScan(TfrmMainForm& form, const vcitest::VciEmulatorProcess& emulator,
                const std::map<std::string, double>& latencies, Scan* scan) {
    const std::size_t done = Count(form.Report().PlainText(), kCompleted);
    const std::size_t before = FileSize(emulator.LogPath());
    form.btnScanSVG->repaint();
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(form.btnScanSVG, Qt::LeftButton, Qt::NoModifier,
                      form.btnScanSVG->rect().center());
    scan->ms = MsSince(t0);
    scan->span = ReadLog(emulator.LogPath(), before, FileSize(emulator.LogPath()), latencies);
    const TScanState& state = form.State();
    return Count(form.Report().PlainText(), kCompleted) == done + 1 &&
           std::filesystem::exists(
               ReportFilePath(state.ReportDir, state.ScanVIN, state.LastActionTime));
}

// The same scan without a window, its report saved beside.
bool BareScan(IScanService& service, const std::string& dir,
              const vcitest::VciEmulatorProcess& emulator,
              const std::map<std::string, double>& latencies, Scan* scan) {
    CReportModel report;
    BenchHost host(service, report);
    TScanState state;
    state.OutputDir = dir + "/bare";
    state.ReportDir = dir + "/bare";
    CScanSequence sequence(state, report, host);
    const std::size_t before = FileSize(emulator.LogPath());
    const auto t0 = std::chrono::steady_clock::now();
    sequence.Run();
    scan->ms = MsSince(t0);
    scan->span = ReadLog(emulator.LogPath(), before, FileSize(emulator.LogPath()), latencies);
    return report.PlainText().find(kCompleted) != std::string::npos;
}

std::string Ratio(const Scan& s) {
    const double base = s.span.BaselineMs();
    return base > 0 ? std::to_string(s.ms / base).substr(0, 5) : "-";
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintMedians(const char* what, const std::vector<Scan>& scans) {
    std::vector<double> ms;
    std::vector<double> base;
    std::vector<double> ratio;
    for (const Scan& s : scans) {
        ms.push_back(s.ms);
        base.push_back(s.span.BaselineMs());
        ratio.push_back(s.span.BaselineMs() > 0 ? s.ms / s.span.BaselineMs() : 0);
    }
    std::printf("%s: median scan %.1f ms, baseline %.1f ms", what, Median(ms), Median(base));
    if (Median(base) > 0) {
        std::printf(", median ratio %.3f", Median(ratio));
    }
    std::printf(" (fastest %.1f ms, slowest %.1f ms)\n", *std::min_element(ms.begin(), ms.end()),
                *std::max_element(ms.begin(), ms.end()));
}

bool RunAtLatency(const Options& o, const std::string& dir, json scenario, double latencyMs) {
    scenario["port"] = "COM" + std::to_string(kComPort);
    scenario["commands"]["16"]["latencyMs"] = latencyMs;
    std::map<std::string, double> latencies;
    for (const auto& [cmd, timing] : scenario["commands"].items()) {
        if (timing.is_object() && timing.contains("latencyMs")) {
            latencies[Lower(cmd)] = timing["latencyMs"].get<double>();
        }
    }
    vcitest::VciEmulatorProcess::Options emulatorOptions;
    emulatorOptions.hidSocket = true;
    emulatorOptions.extraArgs = {"--watch-parent"};
    vcitest::VciEmulatorProcess emulator(scenario, emulatorOptions);
    if (!emulator.Ready()) {
        std::fprintf(stderr, "scan-bench: emulator: %s\n", emulator.Error().c_str());
        return false;
    }
    setenv("VORN_PORTS_DIR", emulator.PortsDir().c_str(), 1);
    setenv("VORN_HID", ("socket:" + emulator.HidSocketPath()).c_str(), 1);

    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    service->Init();
    const auto start = std::chrono::steady_clock::now();
    while (service->GetOBDState(false) != kStateCommunicating && MsSince(start) < 30000) {
        Idle(5);
    }
    bool ok = service->GetOBDState(false) == kStateCommunicating;
    if (!ok) {
        std::fprintf(stderr, "scan-bench: the service did not reach state 3 (index %d)\n",
                     service->GetOBDState(false));
        RTOBDWrapper::ReleaseInstance();
        return false;
    }
    std::printf("\n## ECU answer latency %.0f ms (ready after %.0f ms)\n\n", latencyMs,
                MsSince(start));
    std::printf(
        "| round | window ms | OBD requests | busy | baseline ms | ratio "
        "| no window ms | OBD requests | baseline ms | ratio |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<Scan> window;
    std::vector<Scan> bare;
    {
        CObdScanService scanService(*service);
        TVelorumForms forms = CreateForms(scanService, *CProgramConfig::GetInstance(), nullptr);
        TfrmMainForm& form = *forms.frmMainForm;
        form.show();
        for (int round = 1; ok && round <= o.rounds; ++round) {
            Scan w;
            Scan b;
            Idle(kIdleMs);
            ok = WindowScan(form, emulator, latencies, &w);
            Idle(kIdleMs);
            ok = ok && BareScan(scanService, dir, emulator, latencies, &b);
            if (!ok) {
                std::fprintf(stderr, "scan-bench: the scan did not complete\n");
                break;
            }
            window.push_back(w);
            bare.push_back(b);
            std::printf("| %d | %.1f | %d | %d | %.1f | %s | %.1f | %d | %.1f | %s |\n", round,
                        w.ms, w.span.obdRequests, w.span.busy, w.span.BaselineMs(),
                        Ratio(w).c_str(), b.ms, b.span.obdRequests, b.span.BaselineMs(),
                        Ratio(b).c_str());
            std::fflush(stdout);
        }
        // The windows go before the service: their clock registers with it.
        forms.Release();
    }
    if (ok) {
        std::printf("\n");
        PrintMedians("window", window);
        PrintMedians("no window", bare);
    }
    RTOBDWrapper::ReleaseInstance();
    return ok;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "scan-bench: %s\nusage: scan-bench [--rounds N] [--latency MS[,MS...]] "
                 "[--scenario FILE]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return Usage("missing value");
        }
        const std::string v = argv[++i];
        if (a == "--rounds") {
            o.rounds = std::atoi(v.c_str());
            if (o.rounds < 1) {
                return Usage("bad value for --rounds");
            }
        } else if (a == "--latency") {
            o.latencies.clear();
            std::istringstream list(v);
            std::string item;
            while (std::getline(list, item, ',')) {
                char* end = nullptr;
                const double ms = std::strtod(item.c_str(), &end);
                if (end == item.c_str() || *end != '\0' || ms < 0) {
                    return Usage("bad value for --latency");
                }
                o.latencies.push_back(ms);
            }
        } else if (a == "--scenario") {
            o.scenario = v;
        } else {
            return Usage("unknown option");
        }
    }
    std::ifstream file(o.scenario);
    const json scenario = json::parse(file, nullptr, false);
    if (scenario.is_discarded()) {
        return Usage("the scenario is not JSON");
    }
    BenchDir dir;
    if (dir.path.empty()) {
        std::fprintf(stderr, "scan-bench: no temporary folder\n");
        return 1;
    }
    WriteMachineHive(dir.path);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    bool all = true;
    for (double latency : o.latencies) {
        all = RunAtLatency(o, dir.path, scenario, latency) && all;
    }
    return all ? 0 : 1;
}
