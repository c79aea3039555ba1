// The stand-in's request log: one JSON line per request, written and flushed
// when the request arrives (before any delay), so a test sees a request that
// is never answered as well.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace scemu {

class CRequestLog {
public:
    CRequestLog() = default;
    ~CRequestLog();
    CRequestLog(const CRequestLog&) = delete;
    CRequestLog& operator=(const CRequestLog&) = delete;

    // Creates (truncates) the log file; false when it cannot be opened.
    bool Open(const std::string& path);
    // Appends one line; does nothing without an open file. Thread-safe.
    void Write(const nlohmann::json& line);

private:
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

// Standard Base64 with padding.
std::string Base64(const std::string& bytes);

}  // namespace scemu
