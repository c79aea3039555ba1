/*
 * Tests the scrambled, gzip-compressed log writer at three levels. The first is its static
 * helpers: level letters, line layout, and the byte scramble with its inverse. The second is whole
 * files written and read back through both the test decoder and the elog2-cat tool, including
 * truncated files and appends. The third is the default path under a redirected home directory.
 * Files live in a TempDir removed at the end of each test. Where a test depends on the key each
 * Open draws for its header, it pins the tick counter with SetTickCountForTest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "Elog2Support.h"
#include "link/Elog2Writer.h"
#include "vorn/tick.h"

namespace fs = std::filesystem;
using namespace elog2test;

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "elog2-XXXXXX").string();
        // If mkdtemp fails, the path stays empty.
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempDir() {
        std::error_code ec;
        // remove_all with an error code keeps the destructor from throwing.
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes only the first n bytes and replaces the file; this is how the tests cut a log at chosen
// offsets.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes, std::size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
}

TEST(Elog2Format, LevelLetters) {
    // Levels 1 to 4 have their own letters, while 0, 5 and -1 all fall back to U.
    const std::pair<int, char> cases[] = {{0, 'U'}, {1, 'D'}, {2, 'E'}, {3, 'F'},
                                          {4, 'I'}, {5, 'U'}, {-1, 'U'}};
    for (const auto& [level, letter] : cases) {
        EXPECT_EQ(CElog2Writer::LevelLetter(level), letter) << level;
    }
}

TEST(Elog2Format, LineLayout) {
    std::tm t{};
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 12;
    // Hour, minute and second are zero-padded to two digits, and the tick prints as a full
    // unsigned 32-bit number. An empty text keeps the space after the arrow.
    EXPECT_EQ(CElog2Writer::FormatLine("Start", 3, t, 4294967295u),
              "[F] 08:05:12 (4294967295) >> Start\n");
    t.tm_hour = 23;
    EXPECT_EQ(CElog2Writer::FormatLine("", 5, t, 0), "[U] 23:05:12 (0) >> \n");
}

// One worked byte: 16 ^ 250 = 0xEA, 0x41 ^ 0xEA = 0xAB, and adding 16 gives 0xBB. Then, for three
// keys, every byte value must come back through Unscramble.
TEST(Elog2Format, ScrambleRoundTripsEveryByte) {
    // ((x ^ b2 ^ b1) + b1) mod 256, worked out by hand for one byte.
    EXPECT_EQ(CElog2Writer::Scramble(0x41, 16, 250), 0xBB);
    for (const auto& [b1, b2] : {std::pair{16, 16}, std::pair{16, 250}, std::pair{250, 97}}) {
        std::set<int> seen;
        for (int x = 0; x < 256; ++x) {
            const auto y =
                CElog2Writer::Scramble(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(b1),
                                       static_cast<std::uint8_t>(b2));
            seen.insert(y);
            EXPECT_EQ(CElog2Writer::Unscramble(y, static_cast<std::uint8_t>(b1),
                                               static_cast<std::uint8_t>(b2)),
                      x);
        }
        // 256 distinct outputs for 256 inputs: no two bytes collide under one key.
        EXPECT_EQ(seen.size(), 256u);
    }
}

class Elog2WriterTest : public ::testing::Test {
protected:
    // Lines with every byte value a text can hold, and an empty one.
    std::vector<std::string> WriteSample(const std::string& path) {
        // Four texts are written at levels 0 to 3, so their letters run U, D, E, F.
        std::vector<std::string> texts = {"Communication class: version 2.5.5", "", "Stop"};
        std::string all;
        // Covers every byte from 1 to 255 except the line feed, which would end the line. Byte 0
        // is left out because it would end the C string passed to WriteLine.
        for (int c = 1; c < 256; ++c) {
            if (c != '\n') {
                all.push_back(static_cast<char>(c));
            }
        }
        texts.push_back(all);
        CElog2Writer writer;
        EXPECT_TRUE(writer.Open(path, false));
        int level = 0;
        for (const auto& t : texts) {
            writer.WriteLine(t.c_str(), level++);
        }
        writer.Close();
        return texts;
    }

    TempDir dir;
};

TEST_F(Elog2WriterTest, GzipReaderAndToolRestoreEveryLine) {
    const std::string path = dir.File("a.elog2");
    const auto texts = WriteSample(path);

    const DecodedLog log = DecodeWithGzip(path);
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.keys.size(), 1u);
    // Both key bytes must lie between 16 and 250.
    EXPECT_GE(log.keys[0].first, 16);
    EXPECT_LE(log.keys[0].first, 250);
    EXPECT_GE(log.keys[0].second, 16);
    EXPECT_LE(log.keys[0].second, 250);
    bool prefixesOk = false;
    EXPECT_EQ(Texts(log, &prefixesOk), texts);
    EXPECT_TRUE(prefixesOk);
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0].substr(0, 4), "[U] ");
    EXPECT_EQ(log.lines[1].substr(0, 4), "[D] ");
    // The empty second text leaves its line ending right after ">> ".
    EXPECT_EQ(log.lines[1].substr(log.lines[1].size() - 3), ">> ");

    const ToolResult tool = RunElog2Cat(path);
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_EQ(tool.output, log.text);
}

TEST_F(Elog2WriterTest, EveryLineEndsAMemberSoACutFileStaysReadable) {
    const std::string path = dir.File("cut.elog2");
    const auto texts = WriteSample(path);
    const auto full = DecodeWithGzip(path);
    const auto bytes = ReadBytes(path);
    const auto ends = MemberEnds(bytes);
    // There is one gzip member per written line, and the last one ends at the end of the file. So
    // every WriteLine completes a member, which keeps a truncated file readable up to its last
    // whole line.
    ASSERT_EQ(ends.size(), texts.size());
    ASSERT_EQ(ends.back(), bytes.size());

    const std::string cut = dir.File("part.elog2");
    std::string expected;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        // expected grows by one decoded line for each member kept.
        expected += full.lines[k] + "\n";
        WriteBytes(cut, bytes, ends[k]);
        const ToolResult whole = RunElog2Cat(cut);
        EXPECT_EQ(whole.exitCode, 0) << "cut after line " << k;
        EXPECT_EQ(whole.output, expected);
        EXPECT_EQ(DecodeWithGzip(cut).text, expected);

        // Cut inside the next member: the lines before it still come out.
        if (k + 1 < ends.size()) {
            // Cutting halfway into the next member makes the tool print the whole lines before the
            // cut but exit with 1.
            WriteBytes(cut, bytes, ends[k] + (ends[k + 1] - ends[k]) / 2);
            const ToolResult partial = RunElog2Cat(cut);
            EXPECT_EQ(partial.exitCode, 1);
            EXPECT_EQ(partial.output, expected);
        }
    }
}

TEST_F(Elog2WriterTest, ToolRefusesWhatIsNoLog) {
    const std::string plain = dir.File("plain.elog2");
    WriteBytes(plain, {'h', 'e', 'l', 'l', 'o'}, 5);
    // Exit codes: 1 for a file that is no log, including gzip data without the header, and 2 for a
    // file that does not exist.
    EXPECT_EQ(RunElog2Cat(plain).exitCode, 1);

    // gzip, but without the header.
    const std::string headless = dir.File("headless.elog2");
    gzFile f = gzopen(headless.c_str(), "wb");
    gzputs(f, "no header here\n");
    gzclose(f);
    const ToolResult r = RunElog2Cat(headless);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "");

    EXPECT_EQ(RunElog2Cat(dir.File("missing.elog2")).exitCode, 2);
}

TEST_F(Elog2WriterTest, AppendKeepsEarlierLinesAndReplaceDoesNot) {
    const std::string path = dir.File("b.elog2");
    CElog2Writer writer;
    // Different ticks for the two opens, so the test can require two different keys.
    vorn::SetTickCountForTest(1000);
    ASSERT_TRUE(writer.Open(path, false));
    writer.WriteLine("first", 4);
    writer.Close();
    vorn::SetTickCountForTest(2000);
    ASSERT_TRUE(writer.Open(path, true));
    writer.WriteLine("second", 4);
    writer.Close();

    DecodedLog log = DecodeWithGzip(path);
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.keys.size(), 2u);
    EXPECT_NE(log.keys[0], log.keys[1]);  // each open draws its own key
    bool prefixesOk = false;
    EXPECT_EQ(Texts(log, &prefixesOk), (std::vector<std::string>{"first", "second"}));
    const ToolResult tool = RunElog2Cat(path);
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_EQ(tool.output, log.text);

    // Opening with false replaces the file, leaving only the new line.
    ASSERT_TRUE(writer.Open(path, false));
    writer.WriteLine("third", 4);
    writer.Close();
    log = DecodeWithGzip(path);
    EXPECT_EQ(Texts(log, &prefixesOk), (std::vector<std::string>{"third"}));
}

TEST_F(Elog2WriterTest, KeyBytesStayInRange) {
    std::set<std::pair<int, int>> keys;
    CElog2Writer writer;
    for (std::uint32_t tick = 1; tick <= 64; ++tick) {
        // 64 opens at ticks 977 apart. The high byte of LineKey is b1 and the low byte b2. Each
        // byte must stay within 16 to 250, and more than half of the pairs must be distinct.
        vorn::SetTickCountForTest(tick * 977);
        ASSERT_TRUE(writer.Open(dir.File("k.elog2"), false));
        const int b1 = writer.LineKey() >> 8;
        const int b2 = writer.LineKey() & 0xFF;
        EXPECT_GE(b1, 16);
        EXPECT_LE(b1, 250);
        EXPECT_GE(b2, 16);
        EXPECT_LE(b2, 250);
        keys.emplace(b1, b2);
    }
    writer.Close();
    EXPECT_GT(keys.size(), 32u);
}

TEST_F(Elog2WriterTest, UnopenableFileAndClosedWriter) {
    CElog2Writer writer;
    // Open fails when the folder does not exist and leaves the writer closed. WriteLine on a
    // closed writer does nothing.
    EXPECT_FALSE(writer.Open(dir.File("no/such/folder/x.elog2"), false));
    EXPECT_FALSE(writer.IsOpen());
    writer.WriteLine("dropped", 4);  // nothing to write to, nothing happens
}

class Elog2DefaultPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // std::optional tells an unset variable apart from an empty one, so TearDown unsets
            // what was unset instead of leaving it empty.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", dir.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    TempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Elog2DefaultPathTest, UnderDocumentsWithTheTimeInTheName) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // tm_mon counts from zero, so 2 shows as 03 in the name; tm_year counts from 1900.
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 12;
    const std::string path = CElog2Writer::DefaultPath(t);
    EXPECT_EQ(path, dir.Path() + "/Documents/Vorn/Velorum/Log/Eobd_2026-03-14_080512.elog2");
    // DefaultPath also creates the folder chain under Documents.
    EXPECT_TRUE(fs::is_directory(dir.Path() + "/Documents/Vorn/Velorum/Log"));
}

}  // namespace
