// The multiplexer's log sink: one front that filters by level and lets one
// writer at a time through; the concrete sink decides where lines go.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace tethra {

// Log levels of the configuration file's words.
enum log_level : int { log_none = 0, log_basic = 1, log_extended = 2, log_full = 3 };

class logger_func {
public:
    explicit logger_func(int level) : level_(level) {}
    virtual ~logger_func() = default;
    logger_func(const logger_func&) = delete;
    logger_func& operator=(const logger_func&) = delete;

    // Writes the line when level is not above the sink's level. The level is
    // fixed once the sink is built, so the test needs no lock.
    void log(std::uint32_t source, const char* text, int level);
    void log(std::uint32_t source, const std::string& text, int level) {
        log(source, text.c_str(), level);
    }

    int level() const { return level_; }

protected:
    virtual void write(std::uint32_t source, const char* text, int level) = 0;
    void set_level(int level) { level_ = level; }

private:
    std::mutex mutex_;
    int level_;
};

// The identity an object logs with: its address divided by four.
std::uint32_t object_id(const void* object);

// "%08x" of the id, "null" for 0.
std::string id_text(std::uint32_t id);

}  // namespace tethra
