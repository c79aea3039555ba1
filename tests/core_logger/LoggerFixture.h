// A logger test's world: its own registry, Documents folder, time zone and a
// fixed clock (2026-03-07 10:15:30.042 UTC), and the log file read back as
// UTF-8 lines whatever its width.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/RegistryLayout.h"
#include "core/CAppSettings.h"
#include "core/CLogger.h"
#include "core/TextConvert.h"
#include "core_common/TempRegistry.h"

namespace loggertest {

// The clock the logger reads through SetClockForTest. Tests move it forward to change the time
// stamps and the day.
inline std::chrono::system_clock::time_point g_now;

// A plain function, so it can be handed to SetClockForTest as a function pointer.
inline std::chrono::system_clock::time_point FixedNow() {
    return g_now;
}

// 2026-03-07 10:15:30.042 UTC
inline std::chrono::system_clock::time_point DefaultNow() {
    return std::chrono::system_clock::from_time_t(1772878530) + std::chrono::milliseconds(42);
}

// byteOrderMark is true when the file starts with FF FE. twoByte is the width the caller asked
// for. raw holds the bytes as they are on disk.
struct LogContent {
    bool byteOrderMark = false;
    bool twoByte = false;
    std::vector<std::string> lines;  // without their line feeds
    std::string raw;
};

class LoggerTest : public coretest::TempEnvironment {
protected:
    // Sets TZ to UTC, so the fixed clock prints as kTime, and saves the old TZ for TearDown.
    // Forgetting the settings instance makes each test read its own temporary registry.
    void SetUp() override {
        TempEnvironment::SetUp();
        const char* tz = std::getenv("TZ");
        savedTz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        g_now = DefaultNow();
        CLogger::SetClockForTest(&FixedNow);
        CAppSettings::ForgetInstanceForTest();
    }

    // Undoes SetUp in reverse: unhooks the clock, drops the settings, restores or removes TZ, and
    // only then runs the base teardown.
    void TearDown() override {
        CLogger::SetClockForTest(nullptr);
        CAppSettings::ForgetInstanceForTest();
        if (savedTz_) {
            ::setenv("TZ", savedTz_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        TempEnvironment::TearDown();
    }

    std::string LogFolder() const { return Documents() + "/Vorn/Velorum/Log"; }
    // The log file name for the fixed day.
    std::string LogFile() const { return LogFolder() + "/Log2026_03_07.log"; }

    // Writes a string value in HKLM, under the logger key unless another key is given. If the
    // write fails, the test fails, but ASSERT returns only from this helper.
    void SetLogger(const char* name, const std::string& text,
                   const char* key = RegistryLayout::kLoggerKey) {
        ASSERT_EQ(vorn::registry::SetString(vorn::HKEY_LOCAL_MACHINE, key, name, text),
                  vorn::ERROR_SUCCESS);
    }

    // The file as lines; UTF-16LE is recognised by its byte-order mark or,
    // for a file appended to, by zero high bytes.
    static LogContent Read(const std::string& path, bool twoByte) {
        LogContent out;
        out.raw = ReadFile(path);
        std::string text = out.raw;
        out.twoByte = twoByte;
        if (out.raw.size() >= 2 && static_cast<unsigned char>(out.raw[0]) == 0xFF &&
            static_cast<unsigned char>(out.raw[1]) == 0xFE) {
            out.byteOrderMark = true;
        }
        if (twoByte) {
            const std::size_t start = out.byteOrderMark ? 2 : 0;
            std::u16string units;
            // Joins each pair of bytes little-endian: for example, bytes 41 00 give the unit
            // 0x0041. The i + 1 bound drops an odd trailing byte.
            for (std::size_t i = start; i + 1 < out.raw.size(); i += 2) {
                units.push_back(
                    static_cast<char16_t>(static_cast<unsigned char>(out.raw[i]) |
                                          (static_cast<unsigned char>(out.raw[i + 1]) << 8)));
            }
            // The lossy conversion lets a broken surrogate show up as U+FFFD text that tests can
            // look for.
            text = TextConvert::Utf16ToUtf8Lossy(units);
        }
        std::size_t begin = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                out.lines.push_back(text.substr(begin, i - begin));
                begin = i + 1;
            }
        }
        // A last line without a line feed gets a visible marker, so comparing it with an expected
        // line fails.
        if (begin < text.size()) {
            out.lines.push_back(text.substr(begin) + "<no line feed>");
        }
        return out;
    }

    std::optional<std::string> savedTz_;
};

// The time of DefaultNow in UTC, as every line prints it.
inline const std::string kTime = "10:15:30.042";

// width is "2B" or "1B", matching the file's mode.
inline std::string SessionHeader(const char* width) {
    return kTime + "------------------logger " + width + " version 1.0 started on 2026-03-07 ----";
}
inline std::string ModuleHeader(const std::string& module, int instance) {
    return kTime + "------------------logger 2B version 1.0 for modul " + module +
           " started on 2026-03-07, instance:" + std::to_string(instance) + " ----";
}
// instance is the number of instances still open after this one ends.
inline std::string ModuleFooter(const std::string& module, int instance) {
    return kTime + "------------------logger for modul " + module +
           " finished on 2026-03-07, instance:" + std::to_string(instance) + " ----";
}
inline std::string SessionFooter() {
    return kTime + "------------------logger finished on 2026-03-07, instance:0 ----";
}

}  // namespace loggertest
