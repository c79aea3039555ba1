// Benchmark of the main program's scan: the whole 37-row read-out and the
// OBFCM block through the OBD service, which runs the emission library
// against the VCI emulator over its virtual USB bus. For each ECU answer
// latency it starts the emulator with the CAN car, waits until the service
// communicates, runs the scan --rounds times and prints the scan time, the
// vehicle's own answer time (the emulator's request log: each frame taken in
// during the scan times the latency configured for its command) and their
// ratio.
//
// Usage: scan-bench [--rounds N] [--latency MS[,MS...]] [--scenario FILE]
// Exit status: 0 when every latency was measured, 1 otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "support/vci_emulator_process.h"
#include "ui/CObdScanService.h"
#include "ui/RtfWriter.h"
#include "ui/ScanSequence.h"

using nlohmann::json;

namespace {

constexpr int kComPort = 48;
constexpr std::uint32_t kSerial = 1234567;

struct Options {
    int rounds = 5;
    std::vector<double> latencies = {0, 20};
    std::string scenario = SCAN_BENCH_SCENARIO;
};

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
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

// The emulator's request log from a byte offset on: the frames and the
// latency the emulator added to them.
struct LogSpan {
    int frames = 0;
    int obdRequests = 0;
    double latencyMs = 0;
};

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
        std::string cmd = j.value("cmd", "");
        for (char& c : cmd) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        span.obdRequests += cmd == "16" ? 1 : 0;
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

bool RunAtLatency(const Options& o, json scenario, double latencyMs) {
    scenario["port"] = "COM" + std::to_string(kComPort);
    scenario["commands"]["16"]["latencyMs"] = latencyMs;
    std::map<std::string, double> latencies;
    for (const auto& [cmd, timing] : scenario["commands"].items()) {
        if (timing.is_object() && timing.contains("latencyMs")) {
            std::string key = cmd;
            for (char& c : key) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            latencies[key] = timing["latencyMs"].get<double>();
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
    const std::string registry = emulator.Dir() + "/registry";
    const std::string out = emulator.Dir() + "/out";
    std::filesystem::create_directories(registry);
    std::filesystem::create_directories(out);
    std::ofstream(registry + "/machine.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
        << "\"CommPort\"=dword:000000" << std::hex << kComPort << std::dec << "\n"
        << "\"CommType\"=dword:00000001\n\"SerialNumber\"=dword:0012d687\n";
    setenv("VORN_REGISTRY_ROOT", registry.c_str(), 1);
    setenv("VORN_PORTS_DIR", emulator.PortsDir().c_str(), 1);
    setenv("VORN_HID", ("socket:" + emulator.HidSocketPath()).c_str(), 1);

    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    service->Init();
    const auto start = std::chrono::steady_clock::now();
    while (service->GetOBDState(false) != kStateCommunicating && MsSince(start) < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ok = service->GetOBDState(false) == kStateCommunicating;
    if (!ok) {
        std::fprintf(stderr, "scan-bench: the service did not reach state 3 (index %d)\n",
                     service->GetOBDState(false));
    } else {
        std::printf("\n## ECU answer latency %.0f ms (ready after %.0f ms)\n\n", latencyMs,
                    MsSince(start));
        std::printf("| round | scan ms | OBD requests | frames | vehicle ms | ratio |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|\n");
        CObdScanService scanService(*service);
        std::vector<double> scans;
        std::vector<double> vehicle;
        for (int round = 1; round <= o.rounds; ++round) {
            CReportModel report;
            BenchHost host(scanService, report);
            TScanState state;
            state.OutputDir = out;
            state.ReportDir = out;
            CScanSequence scan(state, report, host);
            const std::size_t before = FileSize(emulator.LogPath());
            const auto t0 = std::chrono::steady_clock::now();
            scan.Run();
            const double ms = MsSince(t0);
            const LogSpan span =
                ReadLog(emulator.LogPath(), before, FileSize(emulator.LogPath()), latencies);
            if (report.PlainText().find("Vyčítání dat dokončeno") == std::string::npos) {
                std::fprintf(stderr, "scan-bench: the scan did not complete\n");
                ok = false;
                break;
            }
            scans.push_back(ms);
            vehicle.push_back(span.latencyMs);
            std::printf("| %d | %.1f | %d | %d | %.1f | %s |\n", round, ms, span.obdRequests,
                        span.frames, span.latencyMs,
                        span.latencyMs > 0 ? std::to_string(ms / span.latencyMs).c_str() : "-");
        }
        if (ok && !scans.empty()) {
            std::sort(scans.begin(), scans.end());
            std::sort(vehicle.begin(), vehicle.end());
            const double medianScan = scans[scans.size() / 2];
            const double medianVehicle = vehicle[vehicle.size() / 2];
            std::printf("\nmedian scan %.1f ms, vehicle %.1f ms", medianScan, medianVehicle);
            if (medianVehicle > 0) {
                std::printf(", ratio %.3f (goal at 20 ms: at most 1.15)",
                            medianScan / medianVehicle);
            }
            std::printf("\n");
        }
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
    bool all = true;
    for (double latency : o.latencies) {
        all = RunAtLatency(o, scenario, latency) && all;
    }
    return all ? 0 : 1;
}
