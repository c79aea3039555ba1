// Reading .elog2 files back in tests: once with zlib's own gzip reader
// (concatenated members as one stream) and the unscrambling written out
// here, and once through the elog2-cat tool.
#pragma once

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace elog2test {

struct DecodedLog {
    bool ok = false;
    std::vector<std::pair<int, int>> keys;  // b1, b2 of each header
    std::vector<std::string> lines;         // without the line feed
    std::string text;                       // all lines with their line feeds
};

inline std::string GunzipAll(const std::string& path, bool* ok) {
    std::string content;
    gzFile file = gzopen(path.c_str(), "rb");
    *ok = file != nullptr;
    if (file == nullptr) {
        return content;
    }
    char buffer[4096];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    int err = Z_OK;
    gzerror(file, &err);
    *ok = n == 0 && err == Z_OK;
    gzclose(file);
    return content;
}

inline DecodedLog DecodeWithGzip(const std::string& path) {
    DecodedLog log;
    bool ok = false;
    const std::string content = GunzipAll(path, &ok);
    if (!ok) {
        return log;
    }
    std::size_t i = 0;
    int b1 = 0;
    int b2 = 0;
    std::string line;
    while (i < content.size()) {
        // A header stands at the start and wherever a reopened log went on.
        if (line.empty() && content.compare(i, 5, "elog2") == 0 && i + 7 <= content.size()) {
            b1 = static_cast<std::uint8_t>(content[i + 5]);
            b2 = static_cast<std::uint8_t>(content[i + 6]);
            log.keys.emplace_back(b1, b2);
            i += 7;
            continue;
        }
        if (log.keys.empty()) {
            return log;
        }
        const auto y = static_cast<std::uint8_t>(content[i++]);
        const char x = static_cast<char>(static_cast<std::uint8_t>(y - b1) ^ b1 ^ b2);
        log.text.push_back(x);
        if (x == '\n') {
            log.lines.push_back(line);
            line.clear();
        } else {
            line.push_back(x);
        }
    }
    log.ok = line.empty() && !log.keys.empty();
    return log;
}

// The text after ">> " of every line, checking each line's prefix.
inline std::vector<std::string> Texts(const DecodedLog& log, bool* prefixesOk) {
    static const std::regex kLine(R"(^\[[DEFIU]\] \d\d:\d\d:\d\d \(\d+\) >> ([\s\S]*)$)");
    std::vector<std::string> texts;
    *prefixesOk = true;
    for (const auto& line : log.lines) {
        std::smatch m;
        if (std::regex_match(line, m, kLine)) {
            texts.push_back(m[1]);
        } else {
            *prefixesOk = false;
            texts.push_back("<bad line> " + line);
        }
    }
    return texts;
}

struct ToolResult {
    int exitCode = -1;
    std::string output;
};

inline ToolResult RunElog2Cat(const std::string& path) {
    const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "elog2-cat";
    // Appended piece by piece: GCC 12 at -O3 misreads the chained
    // operator+ on short literals as overlapping copies.
    std::string command;
    command.append(1, '\'')
        .append(tool.string())
        .append("' '")
        .append(path)
        .append("' 2>/dev/null");
    ToolResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Offsets just after each gzip member of the file.
inline std::vector<std::size_t> MemberEnds(const std::vector<unsigned char>& file) {
    std::vector<std::size_t> ends;
    z_stream stream{};
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = const_cast<unsigned char*>(file.data());
    stream.avail_in = static_cast<uInt>(file.size());
    unsigned char out[4096];
    while (stream.avail_in > 0) {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ends.push_back(file.size() - stream.avail_in);
            inflateReset(&stream);
        } else if (rc != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    return ends;
}

}  // namespace elog2test
