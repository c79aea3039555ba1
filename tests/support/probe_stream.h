// eobd-probe run for a test with its JSON lines taken as they come, so that
// the test can act at a known point of a scan. A run that has not ended
// within the time the test allows is killed and reported as hung.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_capture.h"
#include "support/ready_line_process.h"

extern char** environ;

namespace vcitest {

class ProbeStream {
public:
    // Arguments after the program's name; the environment is the test's.
    explicit ProbeStream(std::vector<std::string> args) {
        args.insert(args.begin(), BinDir() + "/eobd-probe");
        m_stdout = vorntest::SpawnWithStdoutPipe(std::move(args), &m_pid);
    }
    ~ProbeStream() {
        Kill();
        if (m_stdout >= 0) {
            close(m_stdout);
        }
    }
    ProbeStream(const ProbeStream&) = delete;
    ProbeStream& operator=(const ProbeStream&) = delete;

    bool Started() const { return m_pid > 0; }

    // The next operation's line, or nothing when the output ended or no line
    // came within the time.
    std::optional<nlohmann::json> Next(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::size_t eol = m_buffer.find('\n');
            if (eol != std::string::npos) {
                const std::string line = m_buffer.substr(0, eol);
                m_buffer.erase(0, eol + 1);
                nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
                if (parsed.is_object() && parsed.contains("op")) {
                    m_lines.push_back(parsed);
                    return parsed;
                }
                continue;  // the tool's other output
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{m_stdout, POLLIN, 0};
            if (m_stdout < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = read(m_stdout, chunk, sizeof chunk);
            if (n <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads every line up to the end of the run; false when the run had not
    // ended within the time (it is killed then).
    bool Finish(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                Kill();
                return false;
            }
            if (!Next(static_cast<int>(left))) {
                break;
            }
        }
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                Kill();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The exit code once Finish answered true: 128 + the signal when a
    // signal ended it.
    int ExitCode() const { return m_exit; }
    // Every operation line read so far, in order.
    const std::vector<nlohmann::json>& Lines() const { return m_lines; }

private:
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_exit = -1;
    std::string m_buffer;
    std::vector<nlohmann::json> m_lines;
};

}  // namespace vcitest
