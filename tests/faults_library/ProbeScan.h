// One scan of the kept CAN car through the whole library: the VCI emulator
// with the car and the case's faults, and eobd-probe driving
// libZarvoEmission.so against it as the main program would. The probe runs
// under a hang guard: a scan that does not end in time is killed and
// reported as such, never waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_capture.h"
#include "support/vci_emulator_process.h"

extern char** environ;

namespace faulttest {

using nlohmann::json;

constexpr std::uint32_t kSerial = 1234567;

// The OBD requests the engine-ECU search sends to this car before the
// operations begin (ECU names, supported-PID maps, the evaluation reads);
// a rule on command 16 with `after` below it fires during the search.
constexpr int kSearchRequests = 19;
// Every frame before the first operation: identity, configuration, session
// status, protocol select and start, and the search's OBD requests.
constexpr int kFramesBeforeOperations = 5 + kSearchRequests;

// What the probe prints before the operations.
constexpr std::size_t kConnectionLines = 2;  // InitVCI, AutoStartCommWithEngineECU

struct ScanSpec {
    json faults = json::array();
    json commands = json::object();        // the scenario's per-command timing
    std::vector<std::string> operations;   // empty: every reading operation
    std::uint32_t timeoutMs = 300;         // the link's base reply time-out
    std::string vciValues;                 // more lines for the machine hive's VCI key
    std::chrono::seconds guard{150};       // the hang guard
    std::function<void(json&)> adjustCar;  // changes to the kept car, if any
};

struct ScanResult {
    std::vector<json> lines;  // the probe's JSON lines, their times left out
    int exitStatus = -1;      // the probe's exit code, -1 when it did not exit
    bool hung = false;        // killed by the hang guard
    double seconds = 0;
    std::string error;           // the emulator could not start
    std::vector<json> requests;  // the emulator's request log

    // The line of the first operation of this name; null when absent.
    json Line(const std::string& op) const {
        for (const json& line : lines) {
            if (line.value("op", "") == op) {
                return line;
            }
        }
        return nullptr;
    }
    // The number of request-log items with this event (faults fired).
    int Events(const std::string& event) const {
        int n = 0;
        for (const json& item : requests) {
            const std::string e = item.value("event", "");
            n += e == event || e.find(event + ",") == 0 || e.rfind("," + event) != std::string::npos
                     ? 1
                     : 0;
        }
        return n;
    }
};

inline json CarScenario() {
    json scenario = vcitest::LoadScenario("can_vehicle.json");
    scenario["port"] = "COM48";
    scenario["transport"] = "usb";
    scenario["vci"]["serial"] = kSerial;
    return scenario;
}

namespace detail {

// Runs args with the extra environment, stdout collected, killed at the
// deadline. Returns the exit code (-1 when killed or not started).
inline int RunGuarded(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
                      std::chrono::seconds guard, std::string* out, bool* hung) {
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        envText.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int stdoutFd = vorntest::SpawnWithStdoutPipe(std::move(args), &pid, envp.data());
    if (stdoutFd < 0) {
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + guard;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            *hung = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd pfd{stdoutFd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(stdoutFd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out->append(buffer, static_cast<std::size_t>(n));
    }
    close(stdoutFd);
    int status = 0;
    waitpid(pid, &status, 0);
    return !*hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// One scan: its own emulator, registry folder and communication log.
inline ScanResult RunScan(const ScanSpec& spec) {
    ScanResult result;
    json scenario = CarScenario();
    if (spec.adjustCar) {
        spec.adjustCar(scenario);
    }
    scenario["faults"] = spec.faults;
    if (!spec.commands.empty()) {
        scenario["commands"] = spec.commands;
    }
    vcitest::VciEmulatorProcess::Options options;
    options.hidSocket = true;  // the USB bridge's reset line lives there
    vcitest::VciEmulatorProcess emulator(scenario, options);
    if (!emulator.Ready()) {
        result.error = emulator.Error();
        return result;
    }
    const std::string registry = emulator.Dir() + "/registry";
    std::filesystem::create_directories(registry);
    std::ofstream(registry + "/machine.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n"
        << spec.vciValues << "\n";
    std::vector<std::string> args = {vcitest::BinDir() + "/eobd-probe",
                                     "--port",
                                     "48",
                                     "--serial",
                                     std::to_string(kSerial),
                                     "--timeout",
                                     std::to_string(spec.timeoutMs),
                                     "--log",
                                     emulator.Dir() + "/session.elog2"};
    args.insert(args.end(), spec.operations.begin(), spec.operations.end());
    const std::vector<std::string> env = {"VORN_REGISTRY_ROOT=" + registry,
                                          "VORN_PORTS_DIR=" + emulator.PortsDir(),
                                          "VORN_HID=socket:" + emulator.HidSocketPath()};
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    result.exitStatus = detail::RunGuarded(args, env, spec.guard, &out, &result.hung);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& text : vcitest::SplitLines(out)) {
        json line = json::parse(text, nullptr, false);
        if (line.is_object()) {
            line.erase("ms");
            result.lines.push_back(std::move(line));
        }
    }
    result.requests = emulator.LogLines();
    return result;
}

// The lines of `run` that differ from the clean run's (missing ones too).
inline std::vector<std::string> Differences(const std::vector<json>& clean,
                                            const std::vector<json>& run) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (i >= run.size() || run[i] != clean[i]) {
            out.push_back(clean[i].value("op", "?") +
                          (i < run.size() ? " -> " + run[i].dump() : " missing"));
        }
    }
    return out;
}

}  // namespace faulttest
