// Runs bin/vci-emulator for a test: writes the scenario into a temporary
// folder, starts the emulator with its own port directory and log, waits for
// its READY line, and stops it and removes the folder again.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "support/ready_line_process.h"

extern char** environ;

namespace vcitest {

class VciEmulatorProcess {
public:
    struct Options {
        bool hidSocket = false;              // serve the virtual HID bus in the temp folder
        std::vector<std::string> extraArgs;  // further command-line arguments
        int readyTimeoutMs = 10000;
    };

    explicit VciEmulatorProcess(const nlohmann::json& scenario)
        : VciEmulatorProcess(scenario, Options{}) {}

    VciEmulatorProcess(const nlohmann::json& scenario, const Options& options) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vciemu-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            m_error = "mkdtemp failed";
            return;
        }
        m_dir = pattern;
        m_portsDir = m_dir + "/ports";
        m_logPath = m_dir + "/requests.jsonl";
        m_scenarioPath = m_dir + "/scenario.json";
        std::ofstream(m_scenarioPath) << scenario.dump(2);
        // --watch-parent: a test that halts (a sanitizer report, a crash) takes
        // its emulator with it instead of leaving it to hold ctest's pipe.
        std::vector<std::string> args = {EmulatorPath(), "--scenario", m_scenarioPath,
                                         "--ports-dir",  m_portsDir,   "--log",
                                         m_logPath,      "--watch-parent"};
        if (options.hidSocket) {
            m_hidSocket = m_dir + "/hid.sock";
            args.insert(args.end(), {"--hid-socket", m_hidSocket});
        }
        args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
        Spawn(args, options.readyTimeoutMs);
    }

    ~VciEmulatorProcess() {
        Stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }

    VciEmulatorProcess(const VciEmulatorProcess&) = delete;
    VciEmulatorProcess& operator=(const VciEmulatorProcess&) = delete;

    // The emulator next to the running test program.
    static std::string EmulatorPath() {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vci-emulator")
            .string();
    }

    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    const std::string& Dir() const { return m_dir; }
    const std::string& PortsDir() const { return m_portsDir; }
    const std::string& ComName() const { return m_comName; }
    // The pty of the READY line; after a replug follow the COMn link instead.
    const std::string& SlavePath() const { return m_slavePath; }
    std::string PortPath() const { return m_portsDir + "/" + m_comName; }
    std::string ControlSocketPath() const { return PortPath() + ".ctl"; }
    const std::string& HidSocketPath() const { return m_hidSocket; }
    const std::string& LogPath() const { return m_logPath; }
    pid_t Pid() const { return m_pid; }

    std::vector<nlohmann::json> LogLines() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(m_logPath);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) {
                continue;
            }
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (!parsed.is_discarded()) {  // a line being written right now
                lines.push_back(std::move(parsed));
            }
        }
        return lines;
    }

    // Waits until a log line satisfies the predicate; returns it.
    std::optional<nlohmann::json> WaitForLog(
        const std::function<bool(const nlohmann::json&)>& match, int timeoutMs = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            for (const auto& line : LogLines()) {
                if (match(line)) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

    bool Unplug() { return m_pid > 0 && kill(m_pid, SIGUSR1) == 0; }
    bool Replug() { return m_pid > 0 && kill(m_pid, SIGUSR2) == 0; }

    // SIGTERM, then SIGKILL after 5 s; returns the exit status (-1 if not running).
    int Stop() {
        if (m_pid <= 0) {
            return -1;
        }
        kill(m_pid, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        if (m_stdout >= 0) {
            close(m_stdout);
            m_stdout = -1;
        }
        return status;
    }

    // Runs the emulator to its end without waiting for READY (for bad
    // scenarios); returns the exit code, or -1, and the stderr text.
    static int RunToExit(const std::string& scenarioText, std::string* errorText = nullptr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vciemu-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return -1;
        }
        const std::string scenarioPath = pattern + "/scenario.json";
        const std::string errPath = pattern + "/stderr.txt";
        std::ofstream(scenarioPath) << scenarioText;
        // A scenario that is accepted would serve for ever: give it 10 s.
        const int code = vorntest::RunToExitWithStderr(
            {EmulatorPath(), "--scenario", scenarioPath, "--ports-dir", pattern + "/ports",
             "--watch-parent"},
            errPath,
            std::chrono::seconds(10));
        if (errorText != nullptr) {
            std::ifstream in(errPath);
            std::stringstream text;
            text << in.rdbuf();
            *errorText = text.str();
        }
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);
        return code;
    }

private:
    void Spawn(std::vector<std::string> args, int timeoutMs) {
        auto child = vorntest::SpawnAndReadFirstLine(std::move(args),
                                                     std::chrono::milliseconds(timeoutMs),
                                                     "emulator ended before READY");
        m_pid = child.pid;
        m_stdout = child.stdoutFd;
        m_error = child.error;
        if (!m_error.empty()) {
            return;
        }
        const std::string& text = child.text;
        std::istringstream words(text.substr(0, text.find('\n')));
        std::string ready;
        std::string hidWord;
        words >> ready >> m_comName >> m_slavePath >> hidWord;
        if (ready != "READY" || m_comName.empty() || m_slavePath.empty()) {
            m_error = "unexpected first line: " + text;
            return;
        }
        m_ready = true;
    }

    std::string m_dir;
    std::string m_portsDir;
    std::string m_logPath;
    std::string m_scenarioPath;
    std::string m_hidSocket;
    std::string m_comName;
    std::string m_slavePath;
    std::string m_error;
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_ready = false;
};

#ifdef VORN_SCENARIO_DIR
// A vehicle scenario kept in tests/scenarios; throws when it does not parse.
inline nlohmann::json LoadScenario(const std::string& name) {
    std::ifstream in(std::string(VORN_SCENARIO_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}
#endif

}  // namespace vcitest
