/*
 * Writes the log to a file: the constructor truncates it and writes a header with the local start
 * time, each write adds one line with the seconds since the start and the writer's id, and the
 * destructor adds a footer and closes it. Times are counted in 100-ns units since 1970 from the
 * system clock. Lines go through stdio's buffer and are flushed every 200 lines. write is reached
 * only through the base class's log, which holds its mutex, so lines never interleave.
 */
#include "logger_file.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace tethra {
namespace {

std::int64_t now_units() {
    using namespace std::chrono;
    // ratio 1/10,000,000 makes one tick 100 ns.
    return duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool logger_file::valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte must exist: a two-byte lead at the last index (i = size - 1,
        // extra = 1) gives i + extra = size and is rejected.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            // Each continuation byte must have the form 10xxxxxx and adds six bits to the code
            // point.
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // For example C0 80 decodes to 0, below least[1] = 0x80, so it is an overlong form and
        // rejected.
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string logger_file::time_text(std::int64_t units_since_1970) {
    // Integer division drops the part below one second.
    const std::time_t seconds = static_cast<std::time_t>(units_since_1970 / 10'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // English names whatever the locale: the C locale is in effect here.
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    return text;
}

std::string logger_file::format_line(double elapsed, std::uint32_t source, const char* text) {
    const std::string id = id_text(source);
    // The first call, with no buffer, only measures the length; a negative result yields an empty
    // line.
    const int n = std::snprintf(nullptr, 0, "%12.4f %s - %s\n", elapsed, id.c_str(), text);
    std::string line(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    // size() + 1 lets snprintf put its terminator in the slot std::string keeps past the end.
    std::snprintf(line.data(), line.size() + 1, "%12.4f %s - %s\n", elapsed, id.c_str(), text);
    return line;
}

logger_file::logger_file(const std::string& path, int level)
    : logger_func(level), start_(now_units()) {
    // At level 0 no file is opened and no header written; write then returns at once.
    if (level == 0) {
        return;
    }
    if (!valid_utf8(path)) {
        throw std::invalid_argument("log path is not valid UTF-8");
    }
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        // Level 0 makes log drop every message above level 0, and file_ stays null for the rest.
        set_level(0);
        return;
    }
    std::fprintf(file_, "Log started: %s\n", time_text(start_).c_str());
    // The header on disk at once: a log that is there shows the run began.
    std::fflush(file_);
}

logger_file::~logger_file() {
    if (file_ != nullptr) {
        std::fputs("Log finished\n", file_);
        std::fclose(file_);
    }
}

void logger_file::write(std::uint32_t source, const char* text, int /*level*/) {
    if (file_ == nullptr) {
        return;
    }
    // For example 15,000,000 units since the start give 1.5 s, printed as "      1.5000".
    const double elapsed = static_cast<double>(now_units() - start_) / 10'000'000.0;
    const std::string line = format_line(elapsed, source, text);
    std::fputs(line.c_str(), file_);
    // Up to 199 lines can sit in the buffer between flushes, beyond what stdio writes out on its
    // own.
    if (++unflushed_ >= 200) {
        std::fflush(file_);
        unflushed_ = 0;
    }
}

}  // namespace tethra
