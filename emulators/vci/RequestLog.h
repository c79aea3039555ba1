// JSON-lines log of every item the emulator receives, flushed line by line so
// that a test can read it while the emulator runs.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vciemu {

struct LogEntry {
    std::string kind;  // frame, sync, ping, line, hid, input
    std::string cmd;   // hex command byte of a frame, else empty
    std::string payload;
    std::optional<std::string> reply;
    std::string event;
};

class CRequestLog {
public:
    CRequestLog();
    ~CRequestLog();
    CRequestLog(const CRequestLog&) = delete;
    CRequestLog& operator=(const CRequestLog&) = delete;

    // Returns false when the file cannot be created.
    bool Open(const std::string& path);
    double NowMs() const;
    void Write(const LogEntry& entry);
    // Entries kept in memory as well (for unit tests).
    void KeepInMemory(bool keep) { m_keep = keep; }
    const std::vector<nlohmann::json>& Kept() const { return m_kept; }

private:
    std::FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start;
    bool m_keep = false;
    std::vector<nlohmann::json> m_kept;
};

}  // namespace vciemu
