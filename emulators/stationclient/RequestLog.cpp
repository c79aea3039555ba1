/*
 * Writes one compact JSON line per request to a file, and supplies the UTF-8 check and Base64
 * encoding that decide how a request body is stored in such a line. Open has to succeed before
 * Write records anything. Write takes a mutex so lines from concurrent callers never interleave,
 * and it flushes each line on its own.
 */
#include "RequestLog.h"

namespace scemu {

CRequestLog::~CRequestLog() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool CRequestLog::Open(const std::string& path) {
    // Open takes no lock, so it has to run before any Write can come from another thread.
    m_file = std::fopen(path.c_str(), "w");
    return m_file != nullptr;
}

void CRequestLog::Write(const nlohmann::json& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file == nullptr) {
        return;
    }
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A failed write is only reported; the caller's request goes on regardless.
    if (std::fputs(text.c_str(), m_file) < 0 || std::fflush(m_file) != 0) {
        std::perror("stationclient-emulator: request log");
    }
}

// The lead byte gives the sequence length and its payload bits, and each continuation byte adds
// six bits. For "é" (C3 A9), length is 2 and code starts as 0x03, then becomes 0x03<<6 | 0x29 =
// 0xE9, which is at least 0x80 and so accepted.
bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned int code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            // Lone continuation bytes (0x80 to 0xBF) and 0xF8 to 0xFF are refused as lead bytes.
            return false;
        }
        // A sequence cut off at the end of the text is refused.
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // kLowest is indexed by length and holds the smallest code each length may carry. C0 80
        // decodes to 0, which is below 0x80, so it is refused as overlong.
        static constexpr unsigned int kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // (n + 2) / 3 * 4 is the exact padded output length, for example 8 for 4 bytes.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Writing i + 2 < size avoids unsigned underflow of size - 2 for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned int v = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over here. For "M" (0x4D), v >> 18 is 19, giving 'T', and (v >>
    // 12) & 63 is 16, giving 'Q', so the result is "TQ==".
    if (i < bytes.size()) {
        unsigned int v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace scemu
