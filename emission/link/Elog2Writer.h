// The writer of the .elog2 communication log: gzip members whose content is
// "elog2", two key bytes b1 and b2 (16 to 250), then the lines, each byte x
// stored as ((x ^ b2 ^ b1) + b1) mod 256. Every line ends its gzip member,
// so a file cut after any line reads up to that line.
//
// Not thread-safe: the link serialises every call under its log lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CElog2Writer {
public:
    // Longest path kept, as the link keeps it.
    static constexpr std::size_t kMaxPath = 259;

    CElog2Writer() = default;
    ~CElog2Writer();
    CElog2Writer(const CElog2Writer&) = delete;
    CElog2Writer& operator=(const CElog2Writer&) = delete;

    // Opens path and writes the header with fresh key bytes, seeding the
    // calling thread's generator with the millisecond tick. append false
    // replaces the file; true adds the new header and lines as further gzip
    // members after what it holds. False when the file cannot be opened.
    bool Open(const std::string& path, bool append);
    // Closes the file (when open).
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    // Appends "[L] hh:mm:ss (tick) >> text\n", scrambled, as one gzip member;
    // nothing when closed. Write errors are ignored.
    void WriteLine(const char* text, int level);

    // b1 * 256 + b2 of the open file.
    std::uint16_t LineKey() const { return m_lineKey; }

    // "D", "E", "F", "I" for levels 1 to 4, "U" for any other.
    static char LevelLetter(int level);
    // The line before scrambling.
    static std::string FormatLine(const char* text, int level, const std::tm& localTime,
                                  std::uint32_t tick);
    static std::uint8_t Scramble(std::uint8_t x, std::uint8_t b1, std::uint8_t b2) {
        return static_cast<std::uint8_t>((x ^ b2 ^ b1) + b1);
    }
    static std::uint8_t Unscramble(std::uint8_t y, std::uint8_t b1, std::uint8_t b2) {
        return static_cast<std::uint8_t>(static_cast<std::uint8_t>(y - b1) ^ b1 ^ b2);
    }

    // The default log path for a file opened at localTime:
    // Documents/Vorn/Velorum/Log/Eobd_%Y-%m-%d_%H%M%S.elog2, the folders
    // created, every step cut to kMaxPath characters. Empty when the
    // Documents folder is unknown or a folder cannot be created.
    static std::string DefaultPath(const std::tm& localTime);

private:
    void* m_file = nullptr;  // gzFile
    std::uint16_t m_lineKey = 0;
};
