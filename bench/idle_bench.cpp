// Benchmark of the main program's OBD service while nothing is asked of it:
// connected to the VCI emulator's CAN car and idle, and in simulator mode.
// Over --seconds it takes this process's CPU time and its worker thread's
// wake-ups (voluntary context switches) from /proc, and, when connected, the
// frames the emulator logged by command; it prints the share of one core,
// the frames per second and the worker's wake-ups per frame. Its registry
// and logs live in a temporary folder that it removes.
//
// Usage: idle-bench [--seconds N] [--mode obd|simulator|both]
// Exit status: 0 when every mode was measured, 1 otherwise.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/CAppSettings.h"
#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "support/vci_emulator_process.h"

#include "ProcCpu.h"

using nlohmann::json;

namespace {

// The port number goes into the emulator scenario as "COM48" and into the machine hive as
// CommPort, written in hex, so 48 becomes dword:00000030; both have to name the same port.
constexpr int kComPort = 48;

// Each mode idles for 60 seconds by default, and both modes run unless --mode turns one off.
struct Options {
    int seconds = 60;
    bool obd = true;
    bool simulator = true;
};

// The task folder of this process's thread with the name given, or empty.
std::string ThreadFolder(const std::string& name) {
    // Each entry of /proc/self/task is one thread of this process. The first thread whose comm
    // name is a prefix of the name asked is taken, because the kernel cuts thread names to 15
    // characters, so "OBDSimulatorThread" shows up as "OBDSimulatorThr".
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (!line.empty() && name.rfind(line, 0) == 0) {  // the kernel keeps 15 characters
            return task.path().string();
        }
    }
    return {};
}

// Reads the voluntary_ctxt_switches line of one thread's status file. Each switch is a time the
// thread blocked and later woke, so the difference across a measurement counts wake-ups. Returns 0
// when the file or the line is missing.
long long VoluntarySwitches(const std::string& taskFolder) {
    std::ifstream in(taskFolder + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// Returns the size in bytes, or 0 when the file is missing or unreadable. The error-code form
// keeps file_size from throwing.
std::size_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// Frames of the emulator's log between two offsets, by command.
std::map<std::string, int> FramesByCommand(const std::string& path, std::size_t from,
                                           std::size_t to) {
    // Reads the byte range [from, to) in one piece and parses each line as JSON without
    // exceptions. Lines that fail to parse, such as one cut short at `to`, are skipped, and so are
    // lines whose kind is not "frame". A frame without cmd counts under "?".
    std::map<std::string, int> frames;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(to - from, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const json j = json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("kind", "") == "frame") {
            ++frames[j.value("cmd", "?")];
        }
    }
    return frames;
}

// Waits until the service reports index 3 (or the limit passes).
bool WaitConnected(RTOBDWrapper& service, int limitMs) {
    // Polls every 5 ms. The limit is checked only between polls, so a false result comes after at
    // least limitMs.
    const auto start = std::chrono::steady_clock::now();
    while (service.GetOBDState(false) != kStateCommunicating) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Idle for the time asked, then the CPU share and the worker's wake-ups.
struct Idle {
    // Shares are fractions of one core: 0.02 means 2 % of a core.
    double cpuShare = 0;
    double workerShare = 0;
    long long workerWakeUps = 0;
};

// The worker thread is looked up once, before the start snapshot. If no thread matches, only the
// process share is measured and the worker fields stay 0.
Idle MeasureIdle(int seconds, const std::string& workerName) {
    const std::string worker = ThreadFolder(workerName);
    const double cpu0 = CpuSeconds("/proc/self/stat");
    const double work0 = worker.empty() ? 0 : CpuSeconds(worker + "/stat");
    const long long wake0 = worker.empty() ? 0 : VoluntarySwitches(worker);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Wall time is measured instead of being taken as `seconds`, since sleep_for may overrun. For
    // example, 0.6 CPU seconds over 60.0 s gives a share of 0.01.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Idle idle;
    idle.cpuShare = (CpuSeconds("/proc/self/stat") - cpu0) / wall;
    if (!worker.empty()) {
        idle.workerShare = (CpuSeconds(worker + "/stat") - work0) / wall;
        idle.workerWakeUps = VoluntarySwitches(worker) - wake0;
    } else {
        std::fprintf(stderr, "idle-bench: no thread named %s\n", workerName.c_str());
    }
    return idle;
}

// Returns the first field of /proc/loadavg, the one-minute load average, or 0 when the file cannot
// be read.
double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The registry of a run: the machine hive (log folder, VCI) and, for the
// simulator, the user hive with the switch and a connected simulated car.
void WriteRegistry(const std::string& folder, bool simulator) {
    // The log folder is created before the hive whose LogPath points at it.
    std::filesystem::create_directories(folder + "/logs");
    std::ofstream(folder + "/machine.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum]\n"
        << "\"LogPath\"=\"" << folder << "/logs/\"\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
        << "\"CommPort\"=dword:000000" << std::hex << kComPort << std::dec << "\n"
        << "\"CommType\"=dword:00000001\n\"SerialNumber\"=dword:0012d687\n";
    // Only the simulator run writes a user hive, and its file name carries the real user id.
    if (simulator) {
        std::ofstream(folder + "/user-" + std::to_string(getuid()) + ".reg")
            << "Windows Registry Editor Version 5.00\n\n"
            << "[HKEY_CURRENT_USER\\Software\\Vorn\\Velorum]\n"
            << "\"Simulator\"=dword:00000001\n\n"
            << "[HKEY_CURRENT_USER\\Software\\Vorn\\VornEmission\\OBD\\Simulator]\n"
            << "\"simulator_status\"=dword:000186a2\n";
    }
    // The overwrite flag is 1, so each call replaces the root left by an earlier run and the
    // service reads only the newest folder.
    setenv("VORN_REGISTRY_ROOT", folder.c_str(), 1);
    CAppSettings::ForgetInstanceForTest();
}

void PrintIdle(const char* mode, int seconds, double loadBefore, const Idle& idle) {
    // Wake-ups per second are divided by the seconds asked, not by the measured wall time.
    std::printf("%s: %d s idle, load average %.1f -> %.1f on %u cores\n", mode, seconds, loadBefore,
                LoadAverage(), std::thread::hardware_concurrency());
    std::printf("  process CPU %.3f %% of a core, worker thread %.3f %%, worker wake-ups %.1f/s\n",
                idle.cpuShare * 100, idle.workerShare * 100,
                static_cast<double>(idle.workerWakeUps) / seconds);
}

// The scenario arrives by value, so setting its port leaves the caller's copy unchanged.
bool RunConnected(const Options& o, json scenario) {
    scenario["port"] = "COM" + std::to_string(kComPort);
    vcitest::VciEmulatorProcess::Options emulatorOptions;
    emulatorOptions.hidSocket = true;
    emulatorOptions.extraArgs = {"--watch-parent"};
    vcitest::VciEmulatorProcess emulator(scenario, emulatorOptions);
    if (!emulator.Ready()) {
        std::fprintf(stderr, "idle-bench: emulator: %s\n", emulator.Error().c_str());
        return false;
    }
    // The registry lives inside the emulator's own folder, and only the machine hive is written
    // for this mode.
    WriteRegistry(emulator.Dir() + "/registry", false);
    // These variables point the service at the emulator's ports and HID socket. They have to be
    // set before Init.
    setenv("VORN_PORTS_DIR", emulator.PortsDir().c_str(), 1);
    setenv("VORN_HID", ("socket:" + emulator.HidSocketPath()).c_str(), 1);
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    service->Init();
    // Allows up to 30 s for the service to report kStateCommunicating.
    bool ok = WaitConnected(*service, 30000);
    if (!ok) {
        std::fprintf(stderr, "idle-bench: the service did not reach state 3\n");
    } else {
        // Settle after the connection before measuring.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double load = LoadAverage();
        // The log size taken here marks where the idle frames begin, so frames logged while
        // connecting and settling are left out of the count.
        const std::size_t before = FileSize(emulator.LogPath());
        const Idle idle = MeasureIdle(o.seconds, "OBDThread");
        const auto frames =
            FramesByCommand(emulator.LogPath(), before, FileSize(emulator.LogPath()));
        PrintIdle("connected", o.seconds, load, idle);
        int total = 0;
        for (const auto& [cmd, count] : frames) {
            std::printf("  emulator frames cmd %s: %d (%.2f/s)\n", cmd.c_str(), count,
                        static_cast<double>(count) / o.seconds);
            total += count;
        }
        // Skips the per-frame figure when the emulator logged no frame, which avoids dividing by
        // zero.
        if (total > 0) {
            std::printf("  OBD thread wake-ups per frame: %.2f\n",
                        static_cast<double>(idle.workerWakeUps) / total);
        }
    }
    // The instance is released on both paths, before the simulator run calls GetInstance again.
    RTOBDWrapper::ReleaseInstance();
    return ok;
}

bool RunSimulator(const Options& o) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the string has to be writable and end in
    // exactly those six characters.
    std::string folder = (std::filesystem::temp_directory_path() / "idle-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "idle-bench: mkdtemp failed\n");
        return false;
    }
    WriteRegistry(folder + "/registry", true);
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    service->Init();
    // Waits only 10 s here, against 30 s for the connected run.
    bool ok = WaitConnected(*service, 10000);
    if (!ok) {
        std::fprintf(stderr, "idle-bench: the simulator did not report state 3\n");
    } else {
        const double load = LoadAverage();
        PrintIdle("simulator", o.seconds, load, MeasureIdle(o.seconds, "OBDSimulatorThread"));
    }
    RTOBDWrapper::ReleaseInstance();
    std::error_code ec;
    // Errors while removing are swallowed by the error code. The folder is removed even when the
    // simulator failed.
    std::filesystem::remove_all(folder, ec);
    return ok;
}

// Returns 2, the exit status for a bad command line.
int Usage(const char* why) {
    std::fprintf(stderr,
                 "idle-bench: %s\nusage: idle-bench [--seconds N] [--mode obd|simulator|both]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Every option takes a value, so a lone trailing option is rejected. When an option repeats,
    // the last one wins.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return Usage("missing value");
        }
        const std::string v = argv[++i];
        if (a == "--seconds") {
            // atoi gives 0 for text that is not a number, and the check below turns that away.
            o.seconds = std::atoi(v.c_str());
            if (o.seconds < 1) {
                return Usage("bad value for --seconds");
            }
        } else if (a == "--mode") {
            o.obd = v == "obd" || v == "both";
            o.simulator = v == "simulator" || v == "both";
            if (!o.obd && !o.simulator) {
                return Usage("bad value for --mode");
            }
        } else {
            return Usage("unknown option");
        }
    }
    // The scenario path comes from the IDLE_BENCH_SCENARIO macro. A file that is missing or not
    // JSON ends the program with status 2 before any mode runs.
    std::ifstream file(IDLE_BENCH_SCENARIO);
    const json scenario = json::parse(file, nullptr, false);
    if (scenario.is_discarded()) {
        return Usage("the scenario is not JSON");
    }
    bool all = true;
    if (o.obd) {
        // The run is written before && so that a failure of one mode never skips the other.
        all = RunConnected(o, scenario) && all;
    }
    if (o.simulator) {
        all = RunSimulator(o) && all;
    }
    return all ? 0 : 1;
}
