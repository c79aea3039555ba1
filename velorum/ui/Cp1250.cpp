/*
 * Converts single code points to windows-1250 bytes through an iconv converter that each encoder
 * opens once and closes on destruction, so one encoder serves a whole text; ASCII never reaches
 * iconv. NextCodePoint is static and needs no converter: callers step through UTF-8 with it,
 * keeping pos below text.size(), and pass each result to Encode.
 */
#include "ui/Cp1250.h"

#include <iconv.h>

namespace {

iconv_t Handle(void* cd) {
    return static_cast<iconv_t>(cd);
}

const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

}  // namespace

// When iconv does not know the code page name, m_cd holds the failure value and Encode then
// answers only for ASCII.
CCp1250Encoder::CCp1250Encoder() : m_cd(iconv_open("WINDOWS-1250", "UTF-32LE")) {}

CCp1250Encoder::~CCp1250Encoder() {
    if (Handle(m_cd) != kInvalid) {
        iconv_close(Handle(m_cd));
    }
}

std::optional<std::uint8_t> CCp1250Encoder::Encode(char32_t codePoint) {
    if (codePoint < 0x80) {
        return static_cast<std::uint8_t>(codePoint);
    }
    if (Handle(m_cd) == kInvalid) {
        return std::nullopt;
    }
    // UTF-32LE wants the lowest byte first: U+010C becomes 0C 01 00 00.
    char in[4] = {static_cast<char>(codePoint & 0xFF), static_cast<char>((codePoint >> 8) & 0xFF),
                  static_cast<char>((codePoint >> 16) & 0xFF),
                  static_cast<char>((codePoint >> 24) & 0xFF)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = sizeof in;
    std::size_t outLeft = sizeof out;
    // A call with no input resets the converter's state, so an earlier failed call leaves nothing
    // behind.
    iconv(Handle(m_cd), nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(Handle(m_cd), &inPtr, &inLeft, &outPtr, &outLeft);
    // A reversible one-byte result only; a transliterated one would change the text.
    if (done != 0 || inLeft != 0 || outPtr - out != 1) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(out[0]);
}

char32_t CCp1250Encoder::NextCodePoint(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        // Continuation bytes 0x80–0xBF, the overlong-only leads 0xC0 and 0xC1, and leads above
        // 0xF4 land here.
        ++pos;
        return 0xFFFD;
    }
    if (pos + static_cast<std::size_t>(length) > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + static_cast<std::size_t>(i));
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // For C4 8C, cp starts as 0x04, then (0x04 << 6) | 0x0C gives U+010C.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and surrogates are not text.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}
