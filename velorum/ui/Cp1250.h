// UTF-8 text to windows-1250 bytes, the code page of the files the program
// writes for Windows readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CCp1250Encoder {
public:
    CCp1250Encoder();
    ~CCp1250Encoder();
    CCp1250Encoder(const CCp1250Encoder&) = delete;
    CCp1250Encoder& operator=(const CCp1250Encoder&) = delete;

    // The windows-1250 byte of one code point; empty when the code page has
    // none (or the converter could not be opened).
    std::optional<std::uint8_t> Encode(char32_t codePoint);

    // Splits UTF-8 into code points. A byte that starts no valid sequence is
    // returned as U+FFFD and skipped alone.
    static char32_t NextCodePoint(std::string_view text, std::size_t& pos);

private:
    void* m_cd;  // iconv_t
};
