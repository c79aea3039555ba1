/*
 * Writes one shared daily log file for every CLogger in the process, as UTF-16LE or UTF-8
 * according to the registry. The first instance constructed picks the file from the settings, the
 * registry or a default folder, opens it, writes a session header and purges old logs. Later
 * instances reuse the descriptor; the last one destroyed writes the session footer and closes it.
 * Each Log call first checks the level. It then builds the line in a stack buffer with a time, a
 * tag and a module:function prefix, cuts it to that family's limit without splitting a character,
 * and writes it with one write call.
 */
#include "core/CLogger.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/RegistryLayout.h"
#include "core/CAppSettings.h"
#include "core/TextConvert.h"
#include "vorn/folders.h"
#include "vorn/registry.h"

using namespace vorn;

static_assert(std::endian::native == std::endian::little,
              "2-byte log lines are written straight from memory as UTF-16LE");

namespace {

// The shared file of every instance; the count and the handle change only
// under the lock, which only construction and destruction take.
struct SharedFile {
    std::mutex mutex;
    int fd = -1;
    bool open = false;  // also after a failed open: nobody tries again until all are gone
    // The number of live instances. The destructor that brings it to zero writes the session
    // footer and closes the file.
    int count = 0;
};

// A function-local static, so the mutex and counters exist before the first constructor uses them,
// whatever the order of static initialisation.
SharedFile& Shared() {
    static SharedFile shared;
    return shared;
}

// A test clock replaces the system clock while it is set; it is read at every time stamp.
std::atomic<CLogger::Clock> g_clock{nullptr};
// Created and freed only through GetDefaultLogger and ReleaseDefaultLogger.
CLogger* g_defaultLogger = nullptr;

constexpr const char* kTraceLoggingFunction = "CLogger::GetLoggingFromRegister";
constexpr const char* kTraceWidthFunction = "CLogger::Get2ByteFromRegs";
// Returned by GetLoggingFromRegister for a level text it does not know; level_ then stays as it
// was.
constexpr int kUnrecognisedLevel = 13;

// Line lengths, in characters of the line so far.
constexpr std::size_t kTextLimit = 1022;
// Binary lines cut their text earlier, leaving room for ",binary:", the hex dump and the byte
// count.
constexpr std::size_t kBinaryTextLimit = 1016;
constexpr std::size_t kBinaryLineLimit = 1024;
constexpr std::size_t kTwoIntsLineLimit = 1024;
constexpr std::size_t kTwoTextsLineLimit = 2046;
constexpr std::size_t kFormatLimit = 1023;
constexpr std::size_t kFormatLimitW = 1022;
constexpr std::size_t kNamesLimit = 254;  // module, function and their two colons
// Each Line holds this many units. Every limit above stays below it, so tails and the newline
// still fit.
constexpr std::size_t kLineCapacity = 4096;

std::chrono::system_clock::time_point Now() {
    const CLogger::Clock clock = g_clock.load();
    return clock != nullptr ? clock() : std::chrono::system_clock::now();
}

struct LocalTime {
    std::tm tm{};
    unsigned millisecond = 0;
};

// localtime_r fills a caller-owned tm, so concurrent loggers do not share the C library's static
// result.
LocalTime ToLocal(std::chrono::system_clock::time_point at) {
    LocalTime out;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    localtime_r(&seconds, &out.tm);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // The double modulo keeps the millisecond in 0..999 for times before the epoch, where ms %
    // 1000 is negative. For -1 ms, ((-1 % 1000) + 1000) % 1000 = 999.
    out.millisecond = static_cast<unsigned>(((ms % 1000) + 1000) % 1000);
    return out;
}

// A line in a fixed buffer of the calling thread's stack. Appends never run
// past the buffer; a cut never splits a UTF-8 sequence or a surrogate pair.
template <typename Ch>
class Line {
public:
    std::size_t size() const { return size_; }
    const Ch* data() const { return data_; }

    // The character is dropped silently when the buffer is full.
    void Put(Ch c) {
        if (size_ < kLineCapacity) {
            data_[size_++] = c;
        }
    }

    // Appends at most so much of text that the line stays within limit.
    void Append(const Ch* text, std::size_t length, std::size_t limit = kLineCapacity) {
        if (text == nullptr) {
            return;
        }
        // The room is the smaller of what the limit and the buffer allow; a line already past the
        // limit takes nothing.
        std::size_t room = limit > size_ ? limit - size_ : 0;
        room = std::min(room, kLineCapacity - size_);
        std::size_t n = std::min(length, room);
        if (n < length) {
            // When the text is cut, the loop steps back while the first dropped unit is a
            // continuation, so the cut lands before the character's start. Cutting "aé" (61 C3 A9)
            // at 2 bytes steps back to 1.
            while (n > 0 && IsContinuation(text[n])) {
                --n;
            }
        }
        std::memcpy(data_ + size_, text, n * sizeof(Ch));
        size_ += n;
    }

    void AppendAscii(const char* text) {
        for (; *text != '\0'; ++text) {
            // Each byte widens to one unit, so only ASCII keeps its meaning in a UTF-16 line.
            Put(static_cast<Ch>(static_cast<unsigned char>(*text)));
        }
    }

private:
    static bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    static bool IsContinuation(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

    Ch data_[kLineCapacity];
    std::size_t size_ = 0;
};

// UTF-8 into a UTF-16 line up to limit (bad bytes become U+FFFD).
void AppendUtf8(Line<char16_t>& line, const char* text, std::size_t length,
                std::size_t limit = kLineCapacity) {
    if (text == nullptr) {
        return;
    }
    const std::string_view view(text, length);
    for (std::size_t i = 0; i < view.size();) {
        char32_t cp = 0;
        // The loop has no increment of its own: i advances only inside DecodeUtf8.
        if (!TextConvert::DecodeUtf8(view, i, cp)) {
            cp = 0xFFFD;
        }
        char16_t units[2];
        const std::size_t n = TextConvert::EncodeUtf16(cp, units);
        // Stops before a character that would not fit whole, so a surrogate pair is never split at
        // the limit.
        if (line.size() + n > std::min(limit, kLineCapacity)) {
            return;
        }
        line.Append(units, n);
    }
}

// UTF-16 into a UTF-8 buffer (lone surrogates become U+FFFD); returns the
// number of bytes.
std::size_t ToUtf8(const char16_t* text, std::size_t length, char* out, std::size_t capacity) {
    const std::u16string_view view(text, length);
    std::size_t size = 0;
    for (std::size_t i = 0; i < view.size();) {
        char32_t cp = 0;
        if (!TextConvert::DecodeUtf16(view, i, cp)) {
            cp = 0xFFFD;
        }
        char bytes[4];
        const std::size_t n = TextConvert::EncodeUtf8(cp, bytes);
        // Stops at the first character that would overflow, so the buffer holds only whole UTF-8
        // sequences.
        if (size + n > capacity) {
            break;
        }
        std::memcpy(out + size, bytes, n);
        size += n;
    }
    return size;
}

const char* Tag(int level) {
    switch (level) {
        case 0:
            return "TRACE:";
        case 1:
            return "WARNG:";
        case 2:
            return "ERROR:";
        default:
            // Through the Log calls, only level 3 gets here, because Passes rejects every level
            // outside 0..3.
            return "IMP:";
    }
}

// "hh:mm:ss.mmm:" and the tag.
void FormatPrefix(char* out, std::size_t size, const LocalTime& t, int level) {
    // For example "09:05:07.042:ERROR:".
    std::snprintf(out, size, "%02u:%02u:%02u.%03u:%s", static_cast<unsigned>(t.tm.tm_hour),
                  static_cast<unsigned>(t.tm.tm_min), static_cast<unsigned>(t.tm.tm_sec),
                  t.millisecond, Tag(level));
}

std::size_t Length(const char* text) {
    return text != nullptr ? std::strlen(text) : 0;
}

std::size_t Length(const char16_t* text) {
    return TextConvert::Utf16Length(text);
}

// UTF-8 into a UTF-8 line: the bytes as they are.
void AppendUtf8(Line<char>& line, const char* text, std::size_t length, std::size_t limit) {
    line.Append(text, length, limit);
}

// "hh:mm:ss.mmm:", the tag, then "module:function:" with the names cut
// together to their limit.
template <typename Ch>
void StartLine(Line<Ch>& line, int level, const char* module, const char* function) {
    char prefix[64];
    FormatPrefix(prefix, sizeof(prefix), ToLocal(Now()), level);
    line.AppendAscii(prefix);
    // The names limit is counted from the end of the prefix, so module, function and both colons
    // share 254 characters. A long module name leaves less room for the function.
    const std::size_t namesLimit = line.size() + kNamesLimit;
    AppendUtf8(line, module, Length(module), namesLimit);
    AppendUtf8(line, ":", 1, namesLimit);
    AppendUtf8(line, function, Length(function), namesLimit);
    AppendUtf8(line, ":", 1, namesLimit);
}

// The tail of a family after the text, as ASCII.
std::size_t FormatNumberTail(char* out, std::size_t size, int tail, int a, int b, int c,
                             double value) {
    int n = 0;
    switch (tail) {
        case 1:  // two ints
            n = std::snprintf(out, size, ":%i, %i", a, b);
            break;
        case 2:  // int
            n = std::snprintf(out, size, ":%i", a);
            break;
        case 3:  // float
            n = std::snprintf(out, size, ":%f", value);
            break;
        case 4:  // three ints
            n = std::snprintf(out, size, ":%i:%i:%i", a, b, c);
            break;
        default:
            break;
    }
    if (n < 0) {
        return 0;
    }
    // snprintf returns the untruncated length, so it is clamped to what the buffer actually holds.
    return std::min(static_cast<std::size_t>(n), size - 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithNoCase(const char* name, const char* suffix) {
    const std::size_t n = std::strlen(name);
    const std::size_t s = std::strlen(suffix);
    return n >= s && ::strcasecmp(name + n - s, suffix) == 0;
}

// The registry's LOG_FILENAME prefix, or empty.
std::string LogFileNameFromRegistry(const std::tm& date) {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, RegistryLayout::kLoggerKey, 0, KEY_READ | KEY_WOW64_32KEY,
                     &key) != ERROR_SUCCESS) {
        return {};
    }
    char prefix[261] = {};
    DWORD type = REG_NONE;
    // One byte is held back, so prefix[260] stays zero and the text is terminated even when the
    // stored value has no terminator.
    DWORD size = sizeof(prefix) - 1;
    const LONG r = RegQueryValueEx(key, RegistryLayout::kLogFileNameValue, nullptr, &type,
                                   reinterpret_cast<BYTE*>(prefix), &size);
    RegCloseKey(key);
    // Without a usable prefix no file is opened: a bare date name would land
    // in whatever folder the program was started from.
    if (r != ERROR_SUCCESS || type != REG_SZ || prefix[0] == '\0') {
        return {};
    }
    char name[400];
    // Month and day are not zero-padded here: day 5 of month 3 gives "_3_5.log", where
    // LogFileNameIn writes "_03_05".
    std::snprintf(name, sizeof(name), "%s%i_%i_%i.log", prefix, date.tm_year + 1900,
                  date.tm_mon + 1, date.tm_mday);
    return name;
}

// A folder with its separator, or empty.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The folder of the log files with its separator, or empty.
std::string LogFolder() {
    // Reading the settings here means the first log open also triggers the settings load, if
    // nothing did before.
    return WithSeparator(CAppSettings::GetInstance()->GetLogPathUtf8());
}

// The day's file in the folder, created with its parents when missing;
// empty when the folder is not usable.
std::string LogFileNameIn(const std::string& folder, const std::tm& date) {
    // An existing folder is used as it is. A missing one is created with its parents, and when
    // that fails no name is returned.
    if (folder.empty() || !(IsDirectory(folder) || CreateDirectories(folder))) {
        return {};
    }
    char name[64];
    // Zero-padded, so day 5 of month 3 gives Log<year>_03_05.log and names sort by date.
    std::snprintf(name, sizeof(name), "Log%i_%02i_%02i.log", date.tm_year + 1900, date.tm_mon + 1,
                  date.tm_mday);
    return folder + name;
}

// The log file's name and the folder whose old logs are purged. LogPath
// first, then the registry's LOG_FILENAME prefix; when neither is usable
// the default log folder, so that the log is not lost, said on stderr as
// nothing else would show it (once a run: the file is opened once).
std::string BuildLogFileName(const std::tm& date, std::string* purgeFolder) {
    // The purge folder is the configured folder, even when the name then comes from the registry
    // prefix.
    const std::string folder = LogFolder();
    *purgeFolder = folder;
    if (std::string name = LogFileNameIn(folder, date); !name.empty()) {
        return name;
    }
    // Reached only when the configured folder is empty or cannot be used or created.
    if (std::string name = LogFileNameFromRegistry(date); !name.empty()) {
        return name;
    }
    const std::string fallback =
        WithSeparator(TextConvert::Utf16ToUtf8Lossy(CAppSettings::DefaultLogPath()));
    // An empty result means no file is opened at all; every later write then does nothing.
    std::string name = LogFileNameIn(fallback, date);
    std::fprintf(stderr, "Velorum: LogPath \"%s\" is not a usable folder; %s%s\n", folder.c_str(),
                 name.empty() ? "no log is written, nor in " : "logging to ", fallback.c_str());
    if (!name.empty()) {
        *purgeFolder = fallback;
    }
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

CLogger::CLogger() {
    Construct(nullptr);
}

CLogger::CLogger(const char* moduleName) {
    Construct(moduleName);
}

// Everything runs under the shared lock, so only one instance can open the file, and every later
// one finds shared.open set.
void CLogger::Construct(const char* moduleName) {
    SharedFile& shared = Shared();
    std::lock_guard lock(shared.mutex);
    // Two-byte until the registry says otherwise. Each instance reads the width again instead of
    // copying the first instance's choice.
    twoByte_ = true;
    fd_ = shared.fd;
    bool opened = false;
    if (shared.open) {
        // The file is already open, so no byte order mark is written.
        Get2ByteFromRegs(false);
    } else {
        const LocalTime now = ToLocal(Now());
        std::string purgeFolder;
        const std::string name = BuildLogFileName(now.tm, &purgeFolder);
        bool existed = false;
        int fd = -1;
        if (!name.empty()) {
            // Checked before the open, so that a new file gets a byte order mark and an existing
            // one gets a blank line before the session header.
            existed = ::access(name.c_str(), F_OK) == 0;
            do {
                // O_APPEND places every write at the file's current end; an open interrupted by a
                // signal is retried.
                fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            } while (fd < 0 && errno == EINTR);
        }
        // open is set even when fd is -1, so a failed open is not retried until the last instance
        // is gone.
        shared.fd = fd;
        shared.open = true;
        fd_ = fd;
        opened = true;
        // The width must be known before the header is written, since WriteText converts according
        // to twoByte_.
        Get2ByteFromRegs(!existed);
        WriteSessionHeader(existed);
        if (!purgeFolder.empty()) {
            // The purge folder comes from BuildLogFileName and is either the configured folder or
            // the fallback folder.
            PurgeOldLogs(purgeFolder, kPurgeDays);
        }
    }
    ++shared.count;
    std::memset(moduleName_, 0, sizeof(moduleName_));
    if (moduleName != nullptr) {
        // The module name is cut to kModuleNameLength bytes, then stepped back off any
        // continuation byte so that no UTF-8 character is split.
        std::size_t n = std::min(std::strlen(moduleName), kModuleNameLength);
        while (n > 0 && n < std::strlen(moduleName) &&
               (static_cast<unsigned char>(moduleName[n]) & 0xC0) == 0x80) {
            --n;
        }
        std::memcpy(moduleName_, moduleName, n);
    }
    // Levels are loaded after the name is stored, because the per-module key is built from it.
    LoadLogLevels();
    // The instance count shown includes this instance.
    WriteModuleHeader(shared.count);
    if (opened) {
        // Settings that could not be taken are told once, in the file they
        // would otherwise have gone unnoticed in.
        for (const std::string& problem : CAppSettings::GetInstance()->GetLoadProblems()) {
            // Only the instance that opened the file writes these, so each problem appears once
            // per file.
            LogText(1, "CAppSettings::Load", problem.c_str());
        }
    }
}

CLogger::~CLogger() {
    SharedFile& shared = Shared();
    std::lock_guard lock(shared.mutex);
    --shared.count;
    // The footer is written after the decrement, so the last instance's footer shows 0.
    WriteModuleFooter(shared.count);
    Flush();
    if (shared.count == 0 && shared.open) {
        // Written before the close, while the descriptor is still valid.
        WriteSessionFooter(shared.count);
        if (shared.fd >= 0) {
            ::close(shared.fd);
        }
        shared.fd = -1;
        shared.open = false;
    }
}

// ---------------------------------------------------------------------------
// Registry

void CLogger::Get2ByteFromRegs(bool writeByteOrderMark) {
    // The bytes FF FE mark the file as UTF-16 little-endian.
    static constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};
    twoByte_ = true;
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, RegistryLayout::kLoggerKey, 0, KEY_READ | KEY_WOW64_32KEY,
                     &key) != ERROR_SUCCESS) {
        // Without the key the file stays two-byte, and a new file still gets its mark.
        if (writeByteOrderMark) {
            WriteBytes(kByteOrderMark, sizeof(kByteOrderMark));
        }
        LogTwoTexts(0, kTraceWidthFunction, "failed to open register key",
                    RegistryLayout::kLoggerKey);
        return;
    }
    char value[10] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    // The memchr check requires a terminator within the bytes read, so the strcmp below stays
    // inside value.
    if (RegQueryValueEx(key, RegistryLayout::kLogFile2ByteCharsValue, nullptr, &type,
                        reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ || std::memchr(value, '\0', size) == nullptr) {
        RegCloseKey(key);
        if (writeByteOrderMark) {
            WriteBytes(kByteOrderMark, sizeof(kByteOrderMark));
        }
        LogText(0, kTraceWidthFunction, "failed to open register value:\"LOG_FILE_2_BYTE_CHARS\"");
        return;
    }
    // Only the exact text NO selects one byte; any other text keeps two.
    if (std::strcmp(value, "NO") == 0) {
        twoByte_ = false;
        LogText(0, kTraceWidthFunction, "set 1 Byte char as default");
    }
    RegCloseKey(key);
    // A one-byte file gets no mark, even when it is new.
    if (writeByteOrderMark && twoByte_) {
        WriteBytes(kByteOrderMark, sizeof(kByteOrderMark));
    }
}

int CLogger::GetLoggingFromRegister(const char* keyPath) {
    const char* path = keyPath != nullptr ? keyPath : "";
    HKEY key = 0;
    const LONG opened = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (opened != ERROR_SUCCESS) {
        char line[600];
        std::snprintf(line, sizeof(line), "failed to open register key:\"HKLM\\%s\"", path);
        LogText(0, kTraceLoggingFunction, line);
        // The registry's own error code is returned, so a missing key can be told apart from an
        // unknown level text.
        return opened;
    }
    char value[19] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    LONG read = RegQueryValueEx(key, RegistryLayout::kLogLevelValue, nullptr, &type,
                                reinterpret_cast<BYTE*>(value), &size);
    // A value of the wrong type, or one without a terminator in the bytes read, is treated as a
    // failed read.
    if (read == ERROR_SUCCESS && (type != REG_SZ || std::memchr(value, '\0', size) == nullptr)) {
        read = ERROR_UNSUPPORTED_TYPE;
    }
    if (read != ERROR_SUCCESS) {
        RegCloseKey(key);
        char line[600];
        std::snprintf(line, sizeof(line), "failed to read register value :\"HKLM\\%s\\%s\"", path,
                      RegistryLayout::kLogLevelValue);
        LogText(0, kTraceLoggingFunction, line);
        return read;
    }
    int result = 0;
    // Three texts select level 0. NONE gives 4, above every level Passes accepts, so only level-3
    // narrow lines still pass.
    if (std::strcmp(value, "TRACE") == 0 || std::strcmp(value, "ALL") == 0 ||
        std::strcmp(value, "DEBUG") == 0) {
        level_ = 0;
        LogText(0, kTraceLoggingFunction, "set loglevel to trace (==all)");
    } else if (std::strcmp(value, "WARNING") == 0) {
        level_ = 1;
    } else if (std::strcmp(value, "ERROR") == 0) {
        level_ = 2;
    } else if (std::strcmp(value, "NONE") == 0) {
        level_ = 4;
    } else {
        // An unknown text leaves level_ as it was, so a bad module value keeps the global level.
        result = kUnrecognisedLevel;
    }
    RegCloseKey(key);
    return result;
}

void CLogger::LoadLogLevels() {
    // Warning is the default. The logger key sets the global level, and the module's own key
    // overrides it when it holds a known text.
    level_ = 1;
    GetLoggingFromRegister(RegistryLayout::kLoggerKey);
    if (moduleName_[0] != '\0') {
        // The per-module key sits under the program's key and is named by the module name.
        const std::string key = std::string(RegistryLayout::kVelorumKey) + "\\" + moduleName_;
        GetLoggingFromRegister(key.c_str());
    }
}

// ---------------------------------------------------------------------------
// Writing

bool CLogger::Passes(int level, bool wide) const {
    // Level 3 ignores level_: it always passes for narrow text and never for wide text.
    if (level == 3) {
        return !wide;
    }
    // A negative level, or one above 3, never passes.
    return level >= 0 && level <= 2 && level >= level_;
}

int CLogger::WriteBytes(const void* data, std::size_t size) {
    if (fd_ < 0) {
        return 0;
    }
    ssize_t written;
    do {
        written = ::write(fd_, data, size);
    } while (written < 0 && errno == EINTR);
    // A short write counts as failure. With no file, every write returns 0 without an error.
    return written == static_cast<ssize_t>(size) ? 1 : 0;
}

void CLogger::Flush() {
    if (fd_ >= 0) {
        ::fdatasync(fd_);
    }
}

int CLogger::WriteText(const char* text, std::size_t length) {
    if (!twoByte_) {
        // One-byte mode writes the UTF-8 bytes unchanged.
        return WriteBytes(text, length);
    }
    Line<char16_t> wide;
    // Two-byte mode converts to UTF-16 first; the Line caps the result at 4096 units.
    AppendUtf8(wide, text, length);
    return WriteBytes(wide.data(), wide.size() * sizeof(char16_t));
}

// Two-byte mode writes the units straight from memory, which the little-endian assertion makes
// UTF-16LE.
int CLogger::WriteText(const char16_t* text, std::size_t length) {
    if (twoByte_) {
        return WriteBytes(text, length * sizeof(char16_t));
    }
    // A single unit yields at most three UTF-8 bytes and a surrogate pair yields four, so three
    // times the line capacity holds any converted line.
    static constexpr std::size_t kCapacity = kLineCapacity * 3;
    char bytes[kCapacity];
    return WriteBytes(bytes, ToUtf8(text, length, bytes, kCapacity));
}

void CLogger::WriteSessionHeader(bool existed) {
    const LocalTime t = ToLocal(Now());
    char text[256];
    // The leading newline separates this session from the previous one when the file already
    // existed.
    const int n = std::snprintf(
        text, sizeof(text),
        "%s%02u:%02u:%02u.%03u------------------logger %s version 1.0 started on "
        "%04i-%02i-%02i ----\n",
        existed ? "\n" : "", static_cast<unsigned>(t.tm.tm_hour),
        static_cast<unsigned>(t.tm.tm_min), static_cast<unsigned>(t.tm.tm_sec), t.millisecond,
        twoByte_ ? "2B" : "1B", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
    WriteText(text, static_cast<std::size_t>(n));
}

void CLogger::WriteModuleHeader(int instances) {
    const LocalTime t = ToLocal(Now());
    char text[400];
    const int n = std::snprintf(
        text, sizeof(text),
        "%02u:%02u:%02u.%03u------------------logger 2B version 1.0 for modul %s started on "
        "%04i-%02i-%02i, instance:%i ----\n",
        static_cast<unsigned>(t.tm.tm_hour), static_cast<unsigned>(t.tm.tm_min),
        static_cast<unsigned>(t.tm.tm_sec), t.millisecond, moduleName_, t.tm.tm_year + 1900,
        t.tm.tm_mon + 1, t.tm.tm_mday, instances);
    WriteText(text, static_cast<std::size_t>(n));
    // Flushed at once, so an instance's start is on disk even if nothing else is written.
    Flush();
}

void CLogger::WriteModuleFooter(int instances) {
    const LocalTime t = ToLocal(Now());
    char text[400];
    const int n =
        std::snprintf(text, sizeof(text),
                      "%02u:%02u:%02u.%03u------------------logger for modul %s finished on "
                      "%04i-%02i-%02i, instance:%i ----\n",
                      static_cast<unsigned>(t.tm.tm_hour), static_cast<unsigned>(t.tm.tm_min),
                      static_cast<unsigned>(t.tm.tm_sec), t.millisecond, moduleName_,
                      t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday, instances);
    WriteText(text, static_cast<std::size_t>(n));
}

void CLogger::WriteSessionFooter(int instances) {
    const LocalTime t = ToLocal(Now());
    char text[256];
    const int n =
        std::snprintf(text, sizeof(text),
                      "%02u:%02u:%02u.%03u------------------logger finished on %04i-%02i-%02i, "
                      "instance:%i ----\n",
                      static_cast<unsigned>(t.tm.tm_hour), static_cast<unsigned>(t.tm.tm_min),
                      static_cast<unsigned>(t.tm.tm_sec), t.millisecond, t.tm.tm_year + 1900,
                      t.tm.tm_mon + 1, t.tm.tm_mday, instances);
    WriteText(text, static_cast<std::size_t>(n));
}

// Shared by every Log call except the format ones. It checks the level, writes the prefix, and
// cuts the text to the limit of its family. It then appends the tail chosen by tail and writes the
// line with its newline in one call.
template <typename Ch>
int CLogger::Compose(int level, const char* module, const char* function, const Ch* text, Tail tail,
                     const TailArgs& args) {
    constexpr bool wide = std::is_same_v<Ch, char16_t>;
    if (!Passes(level, wide)) {
        return 0;
    }
    Line<Ch> line;
    StartLine(line, level, module, function);

    const std::size_t textLength = Length(text);
    char number[400];
    switch (tail) {
        case Tail::Binary:
            line.Append(text, textLength, kBinaryTextLimit);
            break;
        case Tail::TwoInts: {
            const std::size_t tailLength =
                FormatNumberTail(number, sizeof(number), 1, args.a, args.b, 0, 0);
            const std::size_t fixed = line.size() + tailLength + 1;
            line.Append(text, textLength,
                        kTwoIntsLineLimit > fixed ? kTwoIntsLineLimit - tailLength - 1 : 0);
            line.AppendAscii(number);
            break;
        }
        default:
            // Plain text and the Int, Float, ThreeInts and TwoTexts families cut the text at 1022;
            // their tails are appended after that cut.
            line.Append(text, textLength, kTextLimit);
            break;
    }
    switch (tail) {
        case Tail::Binary: {
            line.AppendAscii(",binary:");
            const std::size_t used = line.size();
            // Each byte takes two hex digits and one byte's worth is held back. With 30 characters
            // already used, (1024 - 30) / 2 - 1 = 496 bytes are shown.
            int fit =
                used < kBinaryLineLimit ? static_cast<int>((kBinaryLineLimit - used) / 2) - 1 : 0;
            fit = std::max(fit, 0);
            // A null data pointer or a negative count shows no bytes. ",bytes:" reports what was
            // shown, not what was passed.
            const int shown = args.data != nullptr ? std::max(0, std::min(args.count, fit)) : 0;
            for (int i = 0; i < shown; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof(hex), "%02X", args.data[i]);
                line.AppendAscii(hex);
            }
            std::snprintf(number, sizeof(number), ",bytes:%i", shown);
            line.AppendAscii(number);
            break;
        }
        case Tail::TwoTexts: {
            const Ch colon[] = {':'};
            const Ch* text2 = nullptr;
            if constexpr (wide) {
                text2 = args.text2W;
            } else {
                text2 = args.text2;
            }
            // The second text has its own limit of 2046, counted over the whole line.
            line.Append(colon, 1, kTwoTextsLineLimit);
            line.Append(text2, Length(text2), kTwoTextsLineLimit);
            break;
        }
        case Tail::Int:
            FormatNumberTail(number, sizeof(number), 2, args.a, 0, 0, 0);
            line.AppendAscii(number);
            break;
        case Tail::Float:
            FormatNumberTail(number, sizeof(number), 3, 0, 0, 0, args.value);
            line.AppendAscii(number);
            break;
        case Tail::ThreeInts:
            FormatNumberTail(number, sizeof(number), 4, args.a, args.b, args.c, 0);
            line.AppendAscii(number);
            break;
        default:
            break;
    }
    line.Put('\n');
    const int written = WriteText(line.data(), line.size());
    // Among Compose lines, only error lines with three ints are forced to disk at once.
    if (tail == Tail::ThreeInts && level == 2) {
        Flush();
    }
    return written;
}

int CLogger::FormatNarrow(int level, const char* module, const char* function, const char* format,
                          va_list args) {
    if (!Passes(level, false)) {
        return 0;
    }
    // vsnprintf cuts the formatted text at 1023 bytes.
    char text[kFormatLimit + 1] = {};
    if (format != nullptr) {
        std::vsnprintf(text, sizeof(text), format, args);
    }
    // The prefix is counted in the limit: cut the text once it is known.
    Line<char> line;
    StartLine(line, level, module, function);
    // The prefix counts toward the same 1023, so the text is cut again after the prefix.
    line.Append(text, std::strlen(text), kFormatLimit);
    line.Put('\n');
    return WriteText(line.data(), line.size());
}

int CLogger::FormatWide(int level, const char* module, const char* function, const char16_t* format,
                        va_list args) {
    if (!Passes(level, true)) {
        return 0;
    }
    // The C library formats wchar_t (UTF-32 here): convert there and back.
    wchar_t wideFormat[kFormatLimitW + 1] = {};
    if (format != nullptr) {
        // The format is decoded into code points, because vswprintf works on wchar_t. Bad units
        // become U+FFFD, and the format is cut at 1022 code points.
        const std::u16string_view view(format, TextConvert::Utf16Length(format));
        std::size_t n = 0;
        for (std::size_t i = 0; i < view.size() && n < kFormatLimitW;) {
            char32_t cp = 0;
            if (!TextConvert::DecodeUtf16(view, i, cp)) {
                cp = 0xFFFD;
            }
            wideFormat[n++] = static_cast<wchar_t>(cp);
        }
    }
    wchar_t formatted[kFormatLimitW + 1] = {};
    std::vswprintf(formatted, kFormatLimitW + 1, wideFormat, args);
    // The last slot is forced to zero, so the loop below always finds an end.
    formatted[kFormatLimitW] = L'\0';

    Line<char16_t> line;
    StartLine(line, level, module, function);
    for (std::size_t i = 0; formatted[i] != L'\0'; ++i) {
        const auto cp = static_cast<char32_t>(formatted[i]);
        char16_t units[2];
        // Values above U+10FFFF cannot be encoded and become U+FFFD.
        const std::size_t n = TextConvert::EncodeUtf16(cp <= 0x10FFFF ? cp : 0xFFFD, units);
        // Stops before a character that would pass the limit, so a pair is never split.
        if (line.size() + n > kFormatLimitW) {
            break;
        }
        line.Append(units, n);
    }
    line.Put(u'\n');
    return WriteText(line.data(), line.size());
}

// ---------------------------------------------------------------------------
// The pairs: the first writes the own module name.

int CLogger::LogText(int level, const char* function, const char* text) {
    // The short forms pass this instance's moduleName_; the Module forms let a caller name a
    // different module.
    return LogModuleText(level, moduleName_, function, text);
}
int CLogger::LogModuleText(int level, const char* module, const char* function, const char* text) {
    return Compose(level, module, function, text, Tail::None, {});
}
int CLogger::LogTextW(int level, const char* function, const char16_t* text) {
    return LogModuleTextW(level, moduleName_, function, text);
}
int CLogger::LogModuleTextW(int level, const char* module, const char* function,
                            const char16_t* text) {
    return Compose(level, module, function, text, Tail::None, {});
}

int CLogger::LogBinary(int level, const char* function, const char* text, const std::uint8_t* data,
                       int count) {
    return LogModuleBinary(level, moduleName_, function, text, data, count);
}
int CLogger::LogModuleBinary(int level, const char* module, const char* function, const char* text,
                             const std::uint8_t* data, int count) {
    return Compose(level, module, function, text, Tail::Binary, {.data = data, .count = count});
}
int CLogger::LogBinaryW(int level, const char* function, const char16_t* text,
                        const std::uint8_t* data, int count) {
    return LogModuleBinaryW(level, moduleName_, function, text, data, count);
}
int CLogger::LogModuleBinaryW(int level, const char* module, const char* function,
                              const char16_t* text, const std::uint8_t* data, int count) {
    return Compose(level, module, function, text, Tail::Binary, {.data = data, .count = count});
}

int CLogger::LogTwoInts(int level, const char* function, const char* text, int a, int b) {
    return LogModuleTwoInts(level, moduleName_, function, text, a, b);
}
int CLogger::LogModuleTwoInts(int level, const char* module, const char* function, const char* text,
                              int a, int b) {
    return Compose(level, module, function, text, Tail::TwoInts, {.a = a, .b = b});
}
int CLogger::LogTwoIntsW(int level, const char* function, const char16_t* text, int a, int b) {
    return LogModuleTwoIntsW(level, moduleName_, function, text, a, b);
}
int CLogger::LogModuleTwoIntsW(int level, const char* module, const char* function,
                               const char16_t* text, int a, int b) {
    return Compose(level, module, function, text, Tail::TwoInts, {.a = a, .b = b});
}

int CLogger::LogTwoTexts(int level, const char* function, const char* text, const char* text2) {
    return LogModuleTwoTexts(level, moduleName_, function, text, text2);
}
int CLogger::LogModuleTwoTexts(int level, const char* module, const char* function,
                               const char* text, const char* text2) {
    return Compose(level, module, function, text, Tail::TwoTexts, {.text2 = text2});
}
int CLogger::LogTwoTextsW(int level, const char* function, const char16_t* text,
                          const char16_t* text2) {
    return LogModuleTwoTextsW(level, moduleName_, function, text, text2);
}
int CLogger::LogModuleTwoTextsW(int level, const char* module, const char* function,
                                const char16_t* text, const char16_t* text2) {
    return Compose(level, module, function, text, Tail::TwoTexts, {.text2W = text2});
}

int CLogger::LogInt(int level, const char* function, const char* text, int value) {
    return LogModuleInt(level, moduleName_, function, text, value);
}
int CLogger::LogModuleInt(int level, const char* module, const char* function, const char* text,
                          int value) {
    return Compose(level, module, function, text, Tail::Int, {.a = value});
}
int CLogger::LogIntW(int level, const char* function, const char16_t* text, int value) {
    return LogModuleIntW(level, moduleName_, function, text, value);
}
int CLogger::LogModuleIntW(int level, const char* module, const char* function,
                           const char16_t* text, int value) {
    return Compose(level, module, function, text, Tail::Int, {.a = value});
}

int CLogger::LogFloat(int level, const char* function, const char* text, double value) {
    return LogModuleFloat(level, moduleName_, function, text, value);
}
int CLogger::LogModuleFloat(int level, const char* module, const char* function, const char* text,
                            double value) {
    return Compose(level, module, function, text, Tail::Float, {.value = value});
}
int CLogger::LogFloatW(int level, const char* function, const char16_t* text, double value) {
    return LogModuleFloatW(level, moduleName_, function, text, value);
}
int CLogger::LogModuleFloatW(int level, const char* module, const char* function,
                             const char16_t* text, double value) {
    return Compose(level, module, function, text, Tail::Float, {.value = value});
}

int CLogger::LogThreeInts(int level, const char* function, const char* text, int a, int b, int c) {
    return LogModuleThreeInts(level, moduleName_, function, text, a, b, c);
}
int CLogger::LogModuleThreeInts(int level, const char* module, const char* function,
                                const char* text, int a, int b, int c) {
    return Compose(level, module, function, text, Tail::ThreeInts, {.a = a, .b = b, .c = c});
}
int CLogger::LogThreeIntsW(int level, const char* function, const char16_t* text, int a, int b,
                           int c) {
    return LogModuleThreeIntsW(level, moduleName_, function, text, a, b, c);
}
int CLogger::LogModuleThreeIntsW(int level, const char* module, const char* function,
                                 const char16_t* text, int a, int b, int c) {
    return Compose(level, module, function, text, Tail::ThreeInts, {.a = a, .b = b, .c = c});
}

int CLogger::LogFormat(int level, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = FormatNarrow(level, moduleName_, function, format, args);
    va_end(args);
    return r;
}
int CLogger::LogModuleFormat(int level, const char* module, const char* function,
                             const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = FormatNarrow(level, module, function, format, args);
    va_end(args);
    return r;
}
int CLogger::LogFormatW(int level, const char* function, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = FormatWide(level, moduleName_, function, format, args);
    va_end(args);
    return r;
}
int CLogger::LogModuleFormatW(int level, const char* module, const char* function,
                              const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = FormatWide(level, module, function, format, args);
    va_end(args);
    return r;
}

// ---------------------------------------------------------------------------
// Purge, clock, default instance

int CLogger::PurgeOldLogs(const std::string& folder, int days) {
    // Now() honours the test clock, so purging can be tested at a fixed time.
    const auto now = Now();
    const LocalTime local = ToLocal(now);
    std::tm back = local.tm;
    // Subtracting from tm_mday and letting mktime normalise counts calendar days across month
    // ends. tm_isdst = -1 lets it pick the daylight-saving state; day 3 minus 7 rolls into the
    // previous month.
    back.tm_mday -= days;
    back.tm_isdst = -1;
    const std::time_t thresholdSeconds = std::mktime(&back);
    // A date mktime cannot represent deletes nothing.
    if (thresholdSeconds == static_cast<std::time_t>(-1)) {
        return 0;
    }
    // The same time of day to the nanosecond, that many calendar days back.
    const auto subSecond = now.time_since_epoch() -
                           std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    const auto threshold = std::chrono::system_clock::from_time_t(thresholdSeconds) + subSecond;

    std::string base = folder;
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    std::vector<std::string> doomed;
    // Both suffixes match without regard to case, so ".LOG" files count too; the folder is read
    // once per suffix.
    for (const char* pattern : {".log", ".elog2"}) {
        DIR* dir = ::opendir(base.c_str());
        if (dir == nullptr) {
            // A folder that cannot be opened returns 0 at once.
            return 0;
        }
        while (const dirent* entry = ::readdir(dir)) {
            if (!EndsWithNoCase(entry->d_name, pattern)) {
                continue;
            }
            const std::string path = base + entry->d_name;
            struct stat st {};
            // lstat with S_ISREG skips folders, symbolic links and other non-regular entries.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            const auto fileTime = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec));
            // The comparison is strictly older: a file written exactly the given number of days
            // ago, to the nanosecond, stays.
            if (fileTime < threshold) {
                doomed.push_back(path);
            }
        }
        ::closedir(dir);
    }
    int deleted = 0;
    // Deletion waits until every scan has finished, so the folder is not changed while it is being
    // read.
    for (const std::string& path : doomed) {
        if (::unlink(path.c_str()) == 0) {
            ++deleted;
        }
    }
    return deleted;
}

void CLogger::SetClockForTest(Clock clock) {
    // A null clock returns to the system clock.
    g_clock = clock;
}

CLogger* GetDefaultLogger() {
    // Created on first use and kept until ReleaseDefaultLogger. Constructing it opens the shared
    // file when no other instance has.
    if (g_defaultLogger == nullptr) {
        g_defaultLogger = new CLogger();
    }
    return g_defaultLogger;
}

void ReleaseDefaultLogger() {
    delete g_defaultLogger;
    // Reset, so a later GetDefaultLogger builds a fresh instance.
    g_defaultLogger = nullptr;
}

bool IsExistingDirectory(const char16_t* path) {
    if (path == nullptr) {
        return false;
    }
    const auto narrow =
        TextConvert::Utf16ToUtf8(std::u16string_view(path, TextConvert::Utf16Length(path)));
    // A path that is null, empty or fails conversion counts as not a folder.
    return narrow && !narrow->empty() && IsDirectory(*narrow);
}
