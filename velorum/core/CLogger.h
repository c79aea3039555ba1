// The main program's logger. Every instance of a run writes into one shared
// file, "Log<year>_<mm>_<dd>.log" in the application settings' LogPath,
// opened by the first instance and closed by the last; each line is one
// write on an append-only handle, so lines of several threads never
// interleave. Each instance filters by its own level (registry LOG_LEVEL
// under Software\Vorn\Velorum\LOGGER, then under Software\Vorn\Velorum\<module>).
// Files are UTF-16LE with a byte-order mark unless LOG_FILE_2_BYTE_CHARS is
// "NO" (then UTF-8).
#pragma once

#include <chrono>
#include <cstdarg>
#include <string>

#include "core/ILogger.h"

class CLogger : public ILogger {
public:
    static constexpr int kPurgeDays = 14;
    static constexpr std::size_t kModuleNameLength = 44;

    // The unnamed instance (the default logger).
    CLogger();
    // A named instance; the name is cut to 44 bytes.
    explicit CLogger(const char* moduleName);
    ~CLogger() override;

    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    int GetLoggingFromRegister(const char* keyPath) override;

    int LogText(int level, const char* function, const char* text) override;
    int LogModuleText(int level, const char* module, const char* function,
                      const char* text) override;
    int LogTextW(int level, const char* function, const char16_t* text) override;
    int LogModuleTextW(int level, const char* module, const char* function,
                       const char16_t* text) override;
    int LogBinary(int level, const char* function, const char* text, const std::uint8_t* data,
                  int count) override;
    int LogModuleBinary(int level, const char* module, const char* function, const char* text,
                        const std::uint8_t* data, int count) override;
    int LogBinaryW(int level, const char* function, const char16_t* text, const std::uint8_t* data,
                   int count) override;
    int LogModuleBinaryW(int level, const char* module, const char* function, const char16_t* text,
                         const std::uint8_t* data, int count) override;
    int LogTwoInts(int level, const char* function, const char* text, int a, int b) override;
    int LogModuleTwoInts(int level, const char* module, const char* function, const char* text,
                         int a, int b) override;
    int LogTwoIntsW(int level, const char* function, const char16_t* text, int a, int b) override;
    int LogModuleTwoIntsW(int level, const char* module, const char* function, const char16_t* text,
                          int a, int b) override;
    int LogTwoTexts(int level, const char* function, const char* text, const char* text2) override;
    int LogModuleTwoTexts(int level, const char* module, const char* function, const char* text,
                          const char* text2) override;
    int LogTwoTextsW(int level, const char* function, const char16_t* text,
                     const char16_t* text2) override;
    int LogModuleTwoTextsW(int level, const char* module, const char* function,
                           const char16_t* text, const char16_t* text2) override;
    int LogInt(int level, const char* function, const char* text, int value) override;
    int LogModuleInt(int level, const char* module, const char* function, const char* text,
                     int value) override;
    int LogIntW(int level, const char* function, const char16_t* text, int value) override;
    int LogModuleIntW(int level, const char* module, const char* function, const char16_t* text,
                      int value) override;
    int LogFloat(int level, const char* function, const char* text, double value) override;
    int LogModuleFloat(int level, const char* module, const char* function, const char* text,
                       double value) override;
    int LogFloatW(int level, const char* function, const char16_t* text, double value) override;
    int LogModuleFloatW(int level, const char* module, const char* function, const char16_t* text,
                        double value) override;
    int LogThreeInts(int level, const char* function, const char* text, int a, int b,
                     int c) override;
    int LogModuleThreeInts(int level, const char* module, const char* function, const char* text,
                           int a, int b, int c) override;
    int LogThreeIntsW(int level, const char* function, const char16_t* text, int a, int b,
                      int c) override;
    int LogModuleThreeIntsW(int level, const char* module, const char* function,
                            const char16_t* text, int a, int b, int c) override;
    int LogFormat(int level, const char* function, const char* format, ...) override
        VORN_PRINTF_FORMAT(4, 5);
    int LogModuleFormat(int level, const char* module, const char* function, const char* format,
                        ...) override VORN_PRINTF_FORMAT(5, 6);
    int LogFormatW(int level, const char* function, const char16_t* format, ...) override;
    int LogModuleFormatW(int level, const char* module, const char* function,
                         const char16_t* format, ...) override;

    int GetLevel() const { return level_; }
    bool IsTwoByte() const { return twoByte_; }
    const char* GetModuleName() const { return moduleName_; }

    // Deletes the regular files named *.log or *.elog2 in folder whose time
    // lies more than days calendar days back (same local time of day); a file
    // exactly at the threshold stays. Linux keeps no settable creation time,
    // so the file's modification time stands for it. Returns the number
    // deleted; failures are passed over.
    static int PurgeOldLogs(const std::string& folder, int days);

    // Tests only: the wall clock for line times, file names and the purge
    // (null: the system clock).
    using Clock = std::chrono::system_clock::time_point (*)();
    static void SetClockForTest(Clock clock);

private:
    void Construct(const char* moduleName);
    bool Passes(int level, bool wide) const;
    void Get2ByteFromRegs(bool writeByteOrderMark);
    void LoadLogLevels();
    void WriteSessionHeader(bool existed);
    void WriteModuleHeader(int instances);
    void WriteModuleFooter(int instances);
    void WriteSessionFooter(int instances);
    // Writes UTF-8 or UTF-16 text in the instance's width without filter.
    int WriteText(const char* text, std::size_t length);
    int WriteText(const char16_t* text, std::size_t length);
    int WriteBytes(const void* data, std::size_t size);
    void Flush();

    int FormatNarrow(int level, const char* module, const char* function, const char* format,
                     va_list args) VORN_PRINTF_FORMAT(5, 0);
    int FormatWide(int level, const char* module, const char* function, const char16_t* format,
                   va_list args);

    // The line families; tail kinds below.
    enum class Tail { None, Binary, TwoInts, TwoTexts, Int, Float, ThreeInts };
    struct TailArgs {
        const std::uint8_t* data = nullptr;
        int count = 0;
        int a = 0, b = 0, c = 0;
        double value = 0;
        const char* text2 = nullptr;
        const char16_t* text2W = nullptr;
    };
    // One line of a family, from UTF-8 (char) or UTF-16 (char16_t) text.
    template <typename Ch>
    int Compose(int level, const char* module, const char* function, const Ch* text, Tail tail,
                const TailArgs& args);

    int fd_ = -1;
    int level_ = 1;
    char moduleName_[kModuleNameLength + 1] = {};
    bool twoByte_ = true;
};

// The unnamed instance, created on the first call (on the GUI thread at
// start-up); ReleaseDefaultLogger deletes it at exit.
CLogger* GetDefaultLogger();
void ReleaseDefaultLogger();

// True when the UTF-16 path names an existing directory.
bool IsExistingDirectory(const char16_t* path);
