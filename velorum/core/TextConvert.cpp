/*
 * Converts text between UTF-8, UTF-16 and windows-1250 by way of char32_t code points. Each
 * direction has one template loop that decodes a code point and encodes it in the other form. The
 * strict form returns nullopt at the first bad input; the lossy form puts U+FFFD there and goes
 * on. Windows-1250 bytes from 0x80 up map through a 128-entry table of UTF-8 strings, filled once
 * from iconv. The reverse map is built from that same table, so both directions agree.
 */
#include "core/TextConvert.h"

#include <iconv.h>

#include <array>
#include <map>

namespace TextConvert {

bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    // The lead byte gives the count of continuation bytes and the smallest code point that length
    // may hold; a lead that is itself a continuation byte, or is 0xF8 or above, fails.
    int extra = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // Fails when the last needed byte, at i+extra, lies past the end. With a size of 2 and a
    // 2-byte lead at 0, 0+1 >= 2 is false, so it is accepted.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms, values above U+10FFFF and surrogates: C0 80 decodes to 0, which
    // is below min 0x80. A failure advances i by one byte only, so decoding resumes at the next
    // byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += extra + 1;
    return true;
}

std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        // 0xE9 gives C0|(0xE9>>6) = C3 and 80|(0xE9&3F) = A9.
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::size_t EncodeUtf16(char32_t cp, char16_t* out) {
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    // U+1F600 becomes 0xF600, giving D800+0x3D = D83D and DC00+0x200 = DE00.
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

bool DecodeUtf16(std::u16string_view text, std::size_t& i, char32_t& cp) {
    // i moves past this unit even on failure, so a lone surrogate consumes one unit.
    const char16_t u = text[i++];
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        return true;
    }
    // A high surrogate needs a low one next; a low surrogate first, or a high one at the end,
    // fails.
    if (u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i] - 0xDC00);
        ++i;
        return true;
    }
    return false;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
    char16_t units[2];
    out.append(units, EncodeUtf16(cp, units));
}

void AppendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(cp, bytes));
}

template <bool Lossy>
std::optional<std::u16string> ToUtf16(std::string_view text) {
    std::u16string out;
    // Only a size hint; the output may grow past it.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!DecodeUtf8(text, i, cp)) {
            if (!Lossy) {
                return std::nullopt;
            }
            cp = kReplacement;
        }
        AppendUtf16(out, cp);
    }
    return out;
}

template <bool Lossy>
std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!DecodeUtf16(text, i, cp)) {
            if (!Lossy) {
                return std::nullopt;
            }
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    return ToUtf16<false>(text);
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
    return ToUtf8<false>(text);
}

std::u16string Utf8ToUtf16Lossy(std::string_view text) {
    // The lossy loop never returns nullopt, so the dereference always has a value.
    return *ToUtf16<true>(text);
}

std::string Utf16ToUtf8Lossy(std::u16string_view text) {
    return *ToUtf8<true>(text);
}

namespace {

// The UTF-8 form of each byte from 0x80 up, taken from iconv once.
std::array<std::string, 128> MakeCp1250Table() {
    std::array<std::string, 128> table;
    // Bytes that iconv cannot convert, or all of them if iconv_open fails, keep the U+FFFD bytes.
    table.fill("\xEF\xBF\xBD");
    const iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return table;
    }
    for (std::size_t b = 0; b < table.size(); ++b) {
        char in = static_cast<char>(0x80 + b);
        char out[8];
        char* inPtr = &in;
        char* outPtr = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        // Resets the conversion state, so each byte converts on its own.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
            inLeft == 0) {
            table[b].assign(out, static_cast<std::size_t>(outPtr - out));
        }
    }
    iconv_close(cd);
    return table;
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view text) {
    // Built once, on first use.
    static const std::array<std::string, 128> table = MakeCp1250Table();
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += table[b - 0x80];
        }
    }
    return out;
}

std::string Utf8ToCp1250(std::string_view text) {
    // Undefined bytes decode to U+FFFD and are left out, so such characters become '?'. If the
    // table is all U+FFFD, every non-ASCII character becomes '?'. emplace keeps the lowest byte
    // for a code point.
    static const std::map<char32_t, char> bytes = [] {
        std::map<char32_t, char> map;
        for (std::size_t b = 0x80; b < 0x100; ++b) {
            const std::string utf8 = Cp1250ToUtf8(std::string(1, static_cast<char>(b)));
            std::size_t i = 0;
            char32_t cp = 0;
            if (DecodeUtf8(utf8, i, cp) && cp != 0xFFFD) {
                map.emplace(cp, static_cast<char>(b));
            }
        }
        return map;
    }();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        // A bad sequence gives one '?' and skips one byte.
        if (!DecodeUtf8(text, i, cp)) {
            out += '?';
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            const auto found = bytes.find(cp);
            out += found == bytes.end() ? '?' : found->second;
        }
    }
    return out;
}

std::size_t Utf16Length(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    std::size_t n = 0;
    while (text[n] != u'\0') {
        ++n;
    }
    return n;
}

}  // namespace TextConvert
