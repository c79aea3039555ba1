// Runs bin/iwrap-emulator for a test in a port directory the test gives:
// writes the scenario, waits for the READY line, sends script lines to its
// script socket, reads its JSON-lines log, and stops it again.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "support/ready_line_process.h"

#include <nlohmann/json.hpp>

extern char** environ;

namespace tethratest {

class IwrapEmulatorProcess {
public:
    // Writes the scenario as indented JSON into the ports directory, replacing any earlier one,
    // then starts the emulator; failures are not thrown but reported through Ready and Error.
    IwrapEmulatorProcess(const std::string& portsDir, const nlohmann::json& scenario)
        : m_dir(portsDir) {
        m_logPath = m_dir + "/iwrap.jsonl";
        m_scriptPath = m_dir + "/iwrap.script";
        const std::string scenarioPath = m_dir + "/iwrap-scenario.json";
        // The log, script socket and scenario all live in the ports directory, so two emulators
        // there would share them.
        std::ofstream(scenarioPath) << scenario.dump(2);
        Spawn({ProgramPath("iwrap-emulator"), "--scenario", scenarioPath, "--ports-dir", m_dir,
               "--log", m_logPath, "--script", m_scriptPath, "--watch-parent"});
    }
    ~IwrapEmulatorProcess() { Stop(); }
    IwrapEmulatorProcess(const IwrapEmulatorProcess&) = delete;
    IwrapEmulatorProcess& operator=(const IwrapEmulatorProcess&) = delete;

    // The program is looked for beside the running test executable, read through /proc/self/exe.
    static std::string ProgramPath(const std::string& name) {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    }

    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }

    // Sends the line as a single datagram to the emulator's script socket and answers true only if
    // all of it was sent; the path with its terminator must fit in sun_path.
    bool Script(const std::string& line) const {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_scriptPath.c_str(), m_scriptPath.size() + 1);
        const bool ok =
            sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                   sizeof addr) == static_cast<ssize_t>(line.size());
        close(fd);
        return ok;
    }

    // Re-reads the whole log on each call; a line that does not parse, such as one still being
    // written, is skipped rather than thrown on.
    std::vector<nlohmann::json> LogLines() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(m_logPath);
        std::string line;
        while (std::getline(in, line)) {
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (!parsed.is_discarded()) {
                lines.push_back(std::move(parsed));
            }
        }
        return lines;
    }

    // The matching log lines, in the order they were logged.
    std::vector<nlohmann::json> Matching(
        const std::function<bool(const nlohmann::json&)>& match) const {
        std::vector<nlohmann::json> out;
        for (auto& line : LogLines()) {
            if (match(line)) {
                out.push_back(std::move(line));
            }
        }
        return out;
    }

    // Waits until `count` log lines satisfy the predicate; answers the last.
    std::optional<nlohmann::json> WaitFor(const std::function<bool(const nlohmann::json&)>& match,
                                          int timeoutMs, std::size_t count = 1) const {
        // Checks at least once even with a zero time-out, then every 20 ms; answers the count-th
        // match, so passing an earlier count plus one waits for a new line, and count must be at
        // least 1.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            const auto found = Matching(match);
            if (found.size() >= count) {
                return found[count - 1];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

    // SIGTERM, then polling every 10 ms for up to 5 s before SIGKILL and a blocking wait; answers
    // the raw wait status, or -1 when not running, so a second call answers -1.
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

private:
    // Waits up to 10 s for the first stdout line; the pid is kept even on error, so Stop still
    // ends and reaps the child.
    void Spawn(std::vector<std::string> args) {
        auto child = vorntest::SpawnAndReadFirstLine(std::move(args), std::chrono::seconds(10),
                                                     "emulator ended before READY");
        m_pid = child.pid;
        m_stdout = child.stdoutFd;
        m_error = child.error;
        if (!m_error.empty()) {
            return;
        }
        const std::string& text = child.text;
        // A prefix test: true only when the line begins with "READY ".
        m_ready = text.rfind("READY ", 0) == 0;
        if (!m_ready) {
            m_error = "unexpected first line: " + text;
        }
    }

    std::string m_dir;
    std::string m_logPath;
    std::string m_scriptPath;
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_ready = false;
    std::string m_error;
};

}  // namespace tethratest
