// UTF-8 (our 8-bit text) and UTF-16 (the wide text of the settings and the
// logger) converted into each other, and the emission library's 8-bit texts
// taken in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace TextConvert {

// Nullopt when the input is not well-formed (a bad sequence or a lone
// surrogate).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// As above, but each bad sequence or lone surrogate becomes U+FFFD, so that
// nothing is refused (log lines).
std::u16string Utf8ToUtf16Lossy(std::string_view text);
std::string Utf16ToUtf8Lossy(std::u16string_view text);

// Decode the code point at text[i] and move i past it. False for a bad
// sequence or a lone surrogate; i then moves past one unit.
bool DecodeUtf8(std::string_view text, std::size_t& i, char32_t& cp);
bool DecodeUtf16(std::u16string_view text, std::size_t& i, char32_t& cp);

// Encode one code point (at most U+10FFFF) into out; returns the number of
// units written: 1 to 4 bytes, or 1 or 2 UTF-16 units.
std::size_t EncodeUtf8(char32_t cp, char* out);
std::size_t EncodeUtf16(char32_t cp, char16_t* out);

// The emission library's texts are 8-bit text of the Czech Windows code page
// (windows-1250): each byte becomes its character in UTF-8, ASCII unchanged;
// the five bytes the code page leaves undefined become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);

// The other way, for text we hand out as the library would: UTF-8 as
// windows-1250 bytes, ASCII unchanged; a character the code page lacks, or a
// bad sequence, becomes '?'.
std::string Utf8ToCp1250(std::string_view text);

// Length of a zero-terminated UTF-16 text; 0 for null.
std::size_t Utf16Length(const char16_t* text);

}  // namespace TextConvert
