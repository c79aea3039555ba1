// The file sink of the log: a header with the start time, one line per
// message with the seconds since the start and the writer's id, a footer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "logger_func.h"

namespace tethra {

class logger_file final : public logger_func {
public:
    // Opens (and empties) the file at the UTF-8 path unless level is 0. A
    // path that is not valid UTF-8 throws std::invalid_argument; a file that
    // cannot be opened leaves a sink of level 0 that writes nothing.
    logger_file(const std::string& path, int level);
    ~logger_file() override;

    // One line as written: "%12.4f %s - %s\n".
    static std::string format_line(double elapsed, std::uint32_t source, const char* text);
    // The header's time text: "Sat Dec 12 12:11:01 2026" (local time).
    static std::string time_text(std::int64_t units_since_1970);
    static bool valid_utf8(std::string_view text);

protected:
    void write(std::uint32_t source, const char* text, int level) override;

private:
    std::int64_t start_;  // 100-ns units since 1970
    std::FILE* file_ = nullptr;
    std::uint32_t unflushed_ = 0;
};

}  // namespace tethra
