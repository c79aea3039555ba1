// A program of the build run for a test: started with arguments, its first
// stdout line read, its exit awaited or forced.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ready_line_process.h"

extern char** environ;

namespace tethratest {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        m_stdout = vorntest::SpawnWithStdoutPipe(std::move(args), &m_pid);
    }
    ~ChildProcess() {
        Stop();
        if (m_stdout >= 0) {
            close(m_stdout);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    static std::string Program(const std::string& name) {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    }

    // The first line on stdout, or empty when none comes in time.
    std::string FirstLine(int timeoutMs = 10000) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{m_stdout, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                return {};
            }
            char buffer[256];
            const ssize_t n = read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) {
                return {};
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    // The exit code once it ends by itself within the time, else -1.
    int Wait(int timeoutMs) {
        if (m_pid <= 0) {
            return m_code;
        }
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_code;
    }

    // SIGTERM, SIGKILL after 5 s; the exit code.
    int Stop() {
        if (m_pid <= 0) {
            return m_code;
        }
        kill(m_pid, SIGTERM);
        const int code = Wait(5000);
        if (code >= 0) {
            return code;
        }
        kill(m_pid, SIGKILL);
        return Wait(5000);
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_code = -1;
};

}  // namespace tethratest
