// The emission library's 8-bit texts (windows-1250) taken in as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "core/TextConvert.h"

namespace {

struct TextCase {
    std::string bytes;
    std::string utf8;
};
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.bytes.size() << "-byte text";
}
class LibraryText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LibraryText, DecodedAsWindows1250) {
    EXPECT_EQ(TextConvert::Cp1250ToUtf8(GetParam().bytes), GetParam().utf8);
}

// What the simulator hands out in the library's place goes the other way;
// the undefined bytes and a character the code page lacks become '?'.
TEST_P(LibraryText, EncodedBackAsTheSameBytes) {
    std::string expected = GetParam().bytes;
    for (char& c : expected) {
        if (c == '\x81' || c == '\x98') {
            c = '?';
        }
    }
    EXPECT_EQ(TextConvert::Utf8ToCp1250(GetParam().utf8), expected);
}

TEST(LibraryTextEncoding, WhatTheCodePageLacksBecomesAQuestionMark) {
    EXPECT_EQ(TextConvert::Utf8ToCp1250("\xE2\x98\x83 \xC3\xB1 \xFF"), "? ? ?");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryText,
    ::testing::Values(TextCase{"WVWZZZ1KZAW123456", "WVWZZZ1KZAW123456"},
                      TextCase{std::string("a\0b\x7f", 4), std::string("a\0b\x7f", 4)},
                      TextCase{"\xC8", "Č"}, TextCase{"\x8A\x8E\x9A\x9E", "ŠŽšž"},
                      TextCase{"\xE8\xEC\xF8\xF9\xFD\xE1\xED\xE9", "čěřůýáíé"},
                      TextCase{"\x80 \x84\x93", "€ „“"},
                      // Bytes the code page does not define.
                      TextCase{"x\x81y\x98", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
                      // UTF-8 bytes are not taken as UTF-8: C4 8C is "ÄŚ".
                      TextCase{"\xC4\x8C", "ÄŚ"}));

}  // namespace
