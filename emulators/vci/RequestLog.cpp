/*
 * Writes each LogEntry as one JSON object per line, stamped with the milliseconds since the log
 * was constructed, and optionally keeps the same objects in memory.
 */
#include "RequestLog.h"

namespace vciemu {

CRequestLog::CRequestLog() : m_start(std::chrono::steady_clock::now()) {}

CRequestLog::~CRequestLog() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool CRequestLog::Open(const std::string& path) {
    // Mode "w" truncates any earlier log at that path.
    m_file = std::fopen(path.c_str(), "w");
    return m_file != nullptr;
}

double CRequestLog::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void CRequestLog::Write(const LogEntry& entry) {
    nlohmann::json line;
    line["t"] = NowMs();
    line["kind"] = entry.kind;
    if (!entry.cmd.empty()) {
        line["cmd"] = entry.cmd;
    }
    line["payload"] = entry.payload;
    // An absent reply is written as JSON null, while an empty cmd or event is left out entirely.
    line["reply"] = entry.reply ? nlohmann::json(*entry.reply) : nlohmann::json(nullptr);
    if (!entry.event.empty()) {
        line["event"] = entry.event;
    }
    if (m_keep) {
        m_kept.push_back(line);
    }
    if (m_file != nullptr) {
        const std::string text =
            line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fputs(text.c_str(), m_file);
        std::fflush(m_file);
    }
}

}  // namespace vciemu
