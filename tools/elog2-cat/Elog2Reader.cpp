/*
 * Inflates a gzip file member by member, holding each member's output until its end and then
 * unscrambling it with the key of the latest header. At damage decoding stops, leaving text with
 * the members before it.
 */
#include "Elog2Reader.h"

#include <zlib.h>

#include <cstring>

namespace elog2 {
namespace {

constexpr char kMagic[] = "elog2";
constexpr std::size_t kMagicLength = 5;
// Magic plus the two key bytes: 7 bytes.
constexpr std::size_t kHeaderLength = kMagicLength + 2;

// Applies one member's content: a header sets the key, the rest are lines.
bool TakeMember(const std::string& content, bool& haveKey, std::uint8_t& b1, std::uint8_t& b2,
                std::string& out, std::string& error) {
    std::size_t start = 0;
    if (content.size() >= kHeaderLength && content.compare(0, kMagicLength, kMagic) == 0) {
        b1 = static_cast<std::uint8_t>(content[5]);
        b2 = static_cast<std::uint8_t>(content[6]);
        haveKey = true;
        start = kHeaderLength;
    } else if (!haveKey) {
        error = "not an elog2 file (no header)";
        return false;
    }
    for (std::size_t i = start; i < content.size(); ++i) {
        const auto y = static_cast<std::uint8_t>(content[i]);
        // In 8-bit arithmetic: with b1 0x10, b2 0x01 and y 0x05, 0x05 - 0x10 wraps to 0xF5, ^0x10
        // gives 0xE5, ^0x01 gives 0xE4.
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(y - b1) ^ b1 ^ b2));
    }
    return true;
}

}  // namespace

DecodeResult Decode(const std::vector<std::uint8_t>& file) {
    DecodeResult result;
    if (file.empty()) {
        result.error = "empty file";
        return result;
    }
    z_stream stream{};
    // 16 + MAX_WBITS makes zlib accept gzip wrapping only.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        result.error = "zlib cannot start";
        return result;
    }
    stream.next_in = const_cast<Bytef*>(file.data());
    stream.avail_in = static_cast<uInt>(file.size());

    bool haveKey = false;
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;
    std::string content;
    unsigned char chunk[16384];
    while (stream.avail_in > 0) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        content.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
        if (rc == Z_STREAM_END) {
            if (!TakeMember(content, haveKey, b1, b2, result.text, result.error)) {
                break;
            }
            content.clear();
            // inflateReset also sets total_in to zero, so the check after the loop sees only input
            // of a member not yet ended.
            inflateReset(&stream);
            continue;
        }
        // Z_BUF_ERROR with a full chunk only means the output had no room; the next pass gives a
        // fresh chunk.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && stream.avail_out == 0)) {
            result.error = stream.msg != nullptr ? std::string("bad gzip data: ") + stream.msg
                                                 : std::string("bad gzip data");
            break;
        }
    }
    // After a member's end the stream is reset; input taken since then
    // belongs to a member that never ended.
    if (result.error.empty() && stream.total_in > 0) {
        result.error = "file ends inside a line";
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace elog2
