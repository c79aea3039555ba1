/*
 * Implements the scrambled, gzip-compressed line log. Open picks a two-byte key for the file and
 * writes the header. WriteLine formats each line with a level letter, the wall-clock time and the
 * millisecond tick, scrambles every byte with that key, and ends it as its own gzip member. Close
 * releases the gzFile, which m_file holds as void* and File casts back. DefaultPath builds a
 * timestamped path on its own and needs no open file.
 */
#include "link/Elog2Writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vorn/folders.h"
#include "vorn/random.h"
#include "vorn/tick.h"

namespace {

constexpr char kMagic[] = "elog2";
constexpr char kLogFolder[] = "/Vorn/Velorum/Log";

gzFile File(void* file) {
    return static_cast<gzFile>(file);
}

std::uint8_t NextKeyByte() {
    // Gives a key byte in 16 to 250: rand() % 235 is 0 to 234, plus 16. Example: a draw of 1000
    // gives 1000 % 235 = 60, so the byte is 76.
    return static_cast<std::uint8_t>(vorn::rand() % 235 + 16);
}

void CutPath(std::string& path) {
    if (path.size() > CElog2Writer::kMaxPath) {
        path.resize(CElog2Writer::kMaxPath);
    }
}

}  // namespace

CElog2Writer::~CElog2Writer() {
    Close();
}

bool CElog2Writer::Open(const std::string& path, bool append) {
    // Closing first lets Open be called on a writer that is already open without leaking its
    // gzFile.
    Close();
    gzFile file = gzopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) {
        return false;
    }
    // The generator is reseeded on every Open, so two opens within the same tick draw the same key
    // bytes.
    vorn::srand(vorn::timeGetTime());
    const std::uint8_t b1 = NextKeyByte();
    const std::uint8_t b2 = NextKeyByte();
    // b1 goes in the high byte and b2 in the low byte, the order WriteLine splits them back in.
    // Example: b1 = 0x20 and b2 = 0x41 give 0x2041.
    m_lineKey = static_cast<std::uint16_t>(b1 * 256 + b2);
    gzputs(file, kMagic);
    gzputc(file, b1);
    gzputc(file, b2);
    // m_file is set only on success, so IsOpen stays false when gzopen fails.
    m_file = file;
    return true;
}

void CElog2Writer::Close() {
    if (m_file != nullptr) {
        gzclose(File(m_file));
        m_file = nullptr;
    }
}

char CElog2Writer::LevelLetter(int level) {
    switch (level) {
        case 1:
            return 'D';
        case 2:
            return 'E';
        case 3:
            return 'F';
        case 4:
            return 'I';
        default:
            return 'U';
    }
}

std::string CElog2Writer::FormatLine(const char* text, int level, const std::tm& localTime,
                                     std::uint32_t tick) {
    char time[16] = {};
    std::strftime(time, sizeof time, "%T", &localTime);
    char prefix[64];
    const int prefixLength =
        std::snprintf(prefix, sizeof prefix, "[%c] %s (%lu) >> ", LevelLetter(level), time,
                      static_cast<unsigned long>(tick));
    std::string line;
    // Reserves room for the prefix, the text and two spare bytes. A null text adds nothing, which
    // leaves just the prefix and newline.
    line.reserve(static_cast<std::size_t>(prefixLength) + (text ? std::strlen(text) : 0) + 2);
    line.append(prefix, static_cast<std::size_t>(prefixLength));
    if (text != nullptr) {
        line.append(text);
    }
    line.push_back('\n');
    return line;
}

void CElog2Writer::WriteLine(const char* text, int level) {
    const std::uint32_t tick = vorn::timeGetTime();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = FormatLine(text, level, local, tick);

    const auto b1 = static_cast<std::uint8_t>(m_lineKey >> 8);
    const auto b2 = static_cast<std::uint8_t>(m_lineKey);
    // Every byte is scrambled, including the prefix and the newline. A reader undoes each byte
    // with Unscramble and the same b1 and b2 taken from the header.
    for (char& c : line) {
        c = static_cast<char>(Scramble(static_cast<std::uint8_t>(c), b1, b2));
    }
    if (m_file != nullptr) {
        gzwrite(File(m_file), line.data(), static_cast<unsigned>(line.size()));
        // Z_FINISH closes the gzip member after each line, so a file cut short still reads up to
        // its last whole line. The next gzwrite starts a new member.
        gzflush(File(m_file), Z_FINISH);
    }
}

std::string CElog2Writer::DefaultPath(const std::tm& localTime) {
    char documents[vorn::MAX_PATH] = {};
    if (vorn::SHGetFolderPath(nullptr, vorn::CSIDL_PERSONAL | vorn::CSIDL_FLAG_CREATE, nullptr, 0,
                              documents) != vorn::S_OK) {
        return {};
    }
    std::string path = documents;
    // The path is cut after each append, so no step ever exceeds kMaxPath characters, even when
    // the Documents path itself is long.
    CutPath(path);
    path += kLogFolder;
    CutPath(path);
    if (!vorn::CreateDirectories(path)) {
        return {};
    }
    char name[64];
    // The name carries the open time to the second, so opens in the same second produce the same
    // path.
    std::strftime(name, sizeof name, "/Eobd_%Y-%m-%d_%H%M%S.elog2", &localTime);
    path += name;
    CutPath(path);
    return path;
}
