// Runs bin/stationclient-emulator for a test: writes the scenario into a
// temporary folder, starts the stand-in with its own request log, reads the
// base URLs from its READY line, and stops it and removes the folder again.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

class StationClientProcess {
public:
    struct Options {
        std::string certFile;  // serve HTTPS with these two
        // Passed as --key only together with certFile; when certFile is empty, neither option is
        // passed.
        std::string keyFile;
        std::vector<std::string> extraArgs;
    };

    // An empty scenario (null) runs the stand-in's built-in one.
    explicit StationClientProcess(const nlohmann::json& scenario = nullptr,
                                  const Options& options = Options{}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "scemu-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in pattern in place; on failure m_dir stays empty, so
        // Ready() is false and the destructor removes nothing.
        if (mkdtemp(pattern.data()) == nullptr) {
            m_error = "mkdtemp failed";
            return;
        }
        m_dir = pattern;
        m_logPath = m_dir + "/requests.jsonl";
        std::vector<std::string> args = {ProgramPath(), "--log", m_logPath, "--watch-parent"};
        if (!scenario.is_null()) {
            const std::string scenarioPath = m_dir + "/scenario.json";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the child can read it.
            std::ofstream(scenarioPath) << scenario.dump(2);
            args.insert(args.end(), {"--scenario", scenarioPath});
        }
        if (!options.certFile.empty()) {
            args.insert(args.end(), {"--cert", options.certFile, "--key", options.keyFile});
        }
        args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
        Spawn(args);
    }

    ~StationClientProcess() {
        Stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }

    StationClientProcess(const StationClientProcess&) = delete;
    StationClientProcess& operator=(const StationClientProcess&) = delete;

    static std::string ProgramPath() {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                "stationclient-emulator")
            .string();
    }

    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    const std::string& Dir() const { return m_dir; }
    // Base URLs without a trailing slash, e.g. http://127.0.0.1:40123.
    const std::string& HttpUrl() const { return m_httpUrl; }
    const std::string& HttpsUrl() const { return m_httpsUrl; }
    int HttpPort() const { return PortOf(m_httpUrl); }
    int HttpsPort() const { return PortOf(m_httpsUrl); }

    // Rereads the whole log on each call and drops empty lines and lines that do not parse, such
    // as one cut off mid-write.
    std::vector<nlohmann::json> LogLines() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(m_logPath);
        std::string line;
        while (std::getline(in, line)) {
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (!line.empty() && !parsed.is_discarded()) {
                lines.push_back(std::move(parsed));
            }
        }
        return lines;
    }

    // Waits until the log holds at least count lines; returns them.
    std::vector<nlohmann::json> WaitForLines(std::size_t count, int timeoutMs = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto lines = LogLines();
        // Polls every 5 ms; on time-out it returns what it has, which may be fewer than count
        // lines, so callers check the size.
        while (lines.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lines = LogLines();
        }
        return lines;
    }

    // SIGTERM, then SIGKILL after 5 s; the wait status, or -1 if not running.
    int Stop() {
        if (m_pid <= 0) {
            return -1;
        }
        kill(m_pid, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // If the child has not exited after 5 s, SIGKILL is sent and the blocking waitpid collects
        // it.
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_pid = -1;
        if (m_stdout >= 0) {
            close(m_stdout);
            m_stdout = -1;
        }
        // A raw wait status for the W* macros, not an exit code.
        return status;
    }

    // Runs the stand-in with these arguments until it ends by itself (at most
    // 10 s); the exit code, or -1, and its stderr text.
    static int RunToExit(std::vector<std::string> args, std::string* errorText = nullptr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "scemu-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            // errorText is left untouched when the folder cannot be made.
            return -1;
        }
        const std::string errPath = pattern + "/stderr.txt";
        args.insert(args.begin(), ProgramPath());
        // Each call uses its own temporary folder for the stderr file and removes it afterwards;
        // the result is -1 when the child cannot be spawned or did not exit normally.
        const int code =
            vorntest::RunToExitWithStderr(std::move(args), errPath, std::chrono::seconds(10));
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
    static int PortOf(const std::string& url) {
        const auto colon = url.rfind(':');
        return colon == std::string::npos ? -1 : std::stoi(url.substr(colon + 1));
    }

    void Spawn(std::vector<std::string> args) {
        auto child = vorntest::SpawnAndReadFirstLine(std::move(args), std::chrono::seconds(10),
                                                     "stand-in ended before READY");
        // The pid and pipe are kept even on error, so Stop still ends and reaps a child that
        // started but gave no proper READY line.
        m_pid = child.pid;
        m_stdout = child.stdoutFd;
        m_error = child.error;
        if (!m_error.empty()) {
            return;
        }
        const std::string& text = child.text;
        // Only the text before the first line end is parsed; anything the child wrote after it in
        // the same read is ignored.
        std::istringstream words(text.substr(0, text.find('\n')));
        std::string word;
        words >> word;
        if (word != "READY") {
            m_error = "unexpected first line: " + text;
            return;
        }
        while (words >> word) {
            (word.rfind("https://", 0) == 0 ? m_httpsUrl : m_httpUrl) = word;
        }
        m_ready = true;
    }

    std::string m_dir;
    std::string m_logPath;
    std::string m_httpUrl;
    std::string m_httpsUrl;
    std::string m_error;
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_ready = false;
};

}  // namespace vcitest
