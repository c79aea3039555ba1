// The rich-text report: header with the code page, colour table, runs in
// their colours and styles, Czech letters as windows-1250 bytes, escapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FullDisk.h"
#include "ui/RtfWriter.h"

namespace {

// Text runs continue the current paragraph, and line runs end it with \par and CRLF. Each run
// names its colour by index into the colour table, where entry 0 is the empty slot before the
// first semicolon, so black, blue and red become \cf1, \cf2 and \cf3. Bold gives \b and plain
// gives \b0, and á, č and í become \'e1, \'e8 and \'ed.
TEST(RtfWriter, DocumentOfALabelAndAValueLine) {
    CReportModel model;
    model.AddResultText("Otáčky motoru : ", kReportBlack, 0);
    model.AddResultLine("812", kReportBlue, 0);
    model.AddResultLine("není podporováno", kReportRed, fsBold);
    EXPECT_EQ(CRtfWriter::Build(model.Runs()),
              "{\\rtf1\\ansi\\ansicpg1250\\deff0\\nouicompat\\deflang1029"
              "{\\fonttbl{\\f0\\fnil\\fcharset238 Segoe UI;}}\r\n"
              "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}"
              "\r\n\\viewkind4\\uc1\\pard\\f0\\fs24\r\n"
              "\\cf1\\b0\\i0\\ulnone\\strike0 Ot\\'e1\\'e8ky motoru : "
              "\\cf2\\b0\\i0\\ulnone\\strike0 812\\par\r\n"
              "\\cf3\\b\\i0\\ulnone\\strike0 nen\\'ed podporov\\'e1no\\par\r\n"
              "}\r\n");
}

// The input as UTF-8, and the run body expected for it in the document.
struct EscapeCase {
    const char* text;
    const char* rtf;
};
// gtest prints this for a failing case instead of the raw bytes, so the first case reads as
// "7-byte text".
void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << std::string(c.text).size() << "-byte text";
}
class RtfEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RtfEscapes, TextIsWrittenSoThatItReadsBackTheSame) {
    const std::string doc = CRtfWriter::Build({{GetParam().text, kReportBlack, 0}});
    const std::string marker = "\\strike0 ";
    // The body starts after the first style header, so the headers repeated after line breaks stay
    // in the compared text. The text has no trailing break, so the closing brace follows it
    // directly.
    const std::size_t start = doc.find(marker) + marker.size();
    const std::size_t end = doc.rfind("}\r\n");
    EXPECT_EQ(doc.substr(start, end - start), GetParam().rtf);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtfEscapes,
    ::testing::Values(EscapeCase{"a{b}c\\d", "a\\{b\\}c\\\\d"},
                      EscapeCase{"ŽluŤoučký kůň", "\\'8elu\\'8dou\\'e8k\\'fd k\\'f9\\'f2"},
                      // Each paragraph repeats its run's colour and style.
                      EscapeCase{"a\r\nb\nc\rd",
                                 "a\\par\r\n\\cf1\\b0\\i0\\ulnone\\strike0 b\\par\r\n"
                                 "\\cf1\\b0\\i0\\ulnone\\strike0 c\\par\r\n"
                                 "\\cf1\\b0\\i0\\ulnone\\strike0 d"},
                      EscapeCase{"t\tx", "t\\tab x"},
                      EscapeCase{"a\x7f"
                                 "b",
                                 "a\\'7fb"},
                      EscapeCase{"€ “x”", "\\'80 \\'93x\\'94"},
                      // Not in windows-1250: kept as Unicode.
                      EscapeCase{"日", "\\u26085?"}, EscapeCase{"😀", "\\u-10179?\\u-8704?"},
                      // A byte that is no UTF-8.
                      EscapeCase{"a\xff"
                                 "b",
                                 "a\\u-3?b"}));

TEST(RtfWriter, SaveWritesTheBytesAndReportsAMissingFolder) {
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the new folder's path.
    char pattern[] = "/tmp/vorn-uirtf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<TReportRun> runs = {{"Vyčítání dat dokončeno\n", kReportBlue, 0}};
    ASSERT_TRUE(CRtfWriter::Save(dir + "/r.rtf", runs, nullptr));
    std::ifstream in(dir + "/r.rtf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, CRtfWriter::Build(runs));
    std::string error;
    EXPECT_FALSE(CRtfWriter::Save(dir + "/no/r.rtf", runs, &error));
    // This is the system's text for ENOENT, raised because the parent folder is missing.
    EXPECT_EQ(error, "No such file or directory");
    std::filesystem::remove_all(dir);
}

TEST(RtfWriter, AReportThatCannotBeWrittenWholeLeavesNothingAndKeepsTheEarlierFile) {
    char pattern[] = "/tmp/vorn-uirtf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/r.rtf", std::ios::binary) << "earlier";
    const std::vector<TReportRun> runs = {{"Vyčítání dat dokončeno\n", kReportBlue, 0}};
    std::string error;
    {
        // The document header alone is longer than 40 bytes, so the write fails with EFBIG, whose
        // text is the "File too large" checked below.
        FileSizeLimit limit(40);  // the disk fills within the header
        ASSERT_TRUE(limit.Set());
        EXPECT_FALSE(CRtfWriter::Save(dir + "/r.rtf", runs, &error));
    }
    EXPECT_EQ(error, "File too large");
    std::ifstream in(dir + "/r.rtf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "earlier");
    // The earlier content, and a folder holding only r.rtf, show that the failed save left neither
    // a partial report nor any other file behind.
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"r.rtf"});
    std::filesystem::remove_all(dir);
}

}  // namespace
