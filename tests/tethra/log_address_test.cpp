// Device addresses, the link table, packet dumps and the log's lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "address.h"
#include "link_table.h"
#include "logger_file.h"
#include "packet.h"
#include "support/tethra_temp_ports.h"

namespace tethra {
namespace {

// Pairs are hex in either case and may be one digit, and text after the sixth part is ignored.
// Fewer parts, other separators or non-hex digits give 0.
TEST(Address, ParseTable) {
    const struct {
        const char* text;
        std::uint64_t uid;
    } cases[] = {
        {"00:11:22:33:44:55", 0x001122334455ull},
        {"00:11:22:AA:bb:55", 0x001122AABB55ull},
        {"0:1:2:3:4:5", 0x000102030405ull},
        {"ff:ff:ff:ff:ff:ff", 0xFFFFFFFFFFFFull},
        {"00:11:22:33:44:55 trailing", 0x001122334455ull},
        {"00:11:22", 0},
        {"", 0},
        {"00-11-22-33-44-55", 0},
        {"00 11 22 33 44 55", 0},
        {"zz:11:22:33:44:55", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_address(c.text), c.uid) << c.text;
    }
}

// Output is two lower-case digits per byte, most significant byte first, so 0x0A0B0C0D0E0F becomes
// 0a:0b:0c:0d:0e:0f.
TEST(Address, FormatIsLowerCaseMostSignificantFirst) {
    EXPECT_EQ(format_address(parse_address("00:11:22:AA:bb:55")), "00:11:22:aa:bb:55");
    EXPECT_EQ(format_address(0x0A0B0C0D0E0Full), "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(format_address(0), "00:00:00:00:00:00");
}

// Each of the first 16 bytes is written as "%02x ". Any rest is given only as a count; 20 bytes,
// for example, end with "... (+ 4 B)".
TEST(Dump, SixteenBytesThenTheCountOfTheRest) {
    const struct {
        std::size_t size;
        const char* suffix;
    } cases[] = {{0, ""}, {1, ""}, {16, ""}, {17, "... (+ 1 B)"}, {20, "... (+ 4 B)"}};
    for (const auto& c : cases) {
        packet data(c.size);
        for (std::size_t i = 0; i < c.size; ++i) {
            // Each byte differs from the others, so the order of the groups is checked too.
            data[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        std::string expected;
        for (std::size_t i = 0; i < std::min<std::size_t>(c.size, 16); ++i) {
            char group[8];
            std::snprintf(group, sizeof group, "%02x ", static_cast<unsigned>(0xA0 + i));
            expected += group;
        }
        expected += c.suffix;
        EXPECT_EQ(dump(data), expected) << c.size;
    }
    EXPECT_EQ(dump(packet{0x0F, 0xBF}), "0f bf ");
}

// A new table lists only command_uid, which has no link yet. An unmapped link number returns UID
// 0.
TEST(LinkTable, NewTableKnowsOnlyTheCommandChannel) {
    link_table t;
    EXPECT_EQ(t.uids(), (std::vector<std::uint64_t>{command_uid}));
    EXPECT_EQ(t.link_of(command_uid), -1);
    EXPECT_EQ(t.link_of(0x1234), -1);
    EXPECT_EQ(t.uid_of(0), 0u);
    EXPECT_EQ(t.uid_of(255), 0u);
    EXPECT_FALSE(t.any_connecting());
}

TEST(LinkTable, LifeCycleOfALink) {
    link_table t;
    const std::uint64_t a = 0x001122334455ull;
    const std::uint64_t b = 0x00AABBCCDDEEull;
    t.add(a);
    t.add(b);
    t.add(0);  // no device: never bound
    // Device UIDs come in the order added, with command_uid last. The UID 0 was not added.
    EXPECT_EQ(t.uids(), (std::vector<std::uint64_t>{a, b, command_uid}));

    // An unknown UID, the command UID and 0 are all ignored, so link 3 stays unmapped.
    t.set_connecting(3, 0x999);  // no entry
    t.set_connecting(3, command_uid);
    t.set_connecting(3, 0);
    EXPECT_EQ(t.uid_of(3), 0u);

    t.set_connecting(3, a);
    EXPECT_TRUE(t.any_connecting());
    EXPECT_EQ(t.link_of(a), -1);
    EXPECT_EQ(t.text_of(a), "connecting ...");
    EXPECT_EQ(t.uid_of(3), a);
    // Once a link is mapped, it keeps its first UID until it is dropped.
    t.set_connecting(3, b);  // the link's first mapping stays
    EXPECT_EQ(t.uid_of(3), a);
    // link_of reports a link only after set_connected. While connecting it gives -1 and the text
    // "connecting ...".
    t.set_connected(3);
    EXPECT_EQ(t.link_of(a), 3);
    EXPECT_EQ(t.text_of(a), "");

    // Dropping a link returns its UID, clears the mapping and stores "error " followed by the
    // reason. Dropping it again returns 0.
    EXPECT_EQ(t.set_dropped(3, "406 RFC_CONNECTION_FAILED"), a);
    EXPECT_EQ(t.link_of(a), -1);
    EXPECT_EQ(t.text_of(a), "error 406 RFC_CONNECTION_FAILED");
    EXPECT_EQ(t.uid_of(3), 0u);
    EXPECT_EQ(t.set_dropped(3, "again"), 0u);
    EXPECT_EQ(t.text_of(0x999), "");
}

// The command link is fixed at 255. Dropping it returns 0 and leaves it open, and reset clears
// every device entry back to idle but keeps it.
TEST(LinkTable, CommandLinkSurvivesDropsAndResets) {
    link_table t;
    const std::uint64_t a = 0x001122334455ull;
    t.add(a);
    t.open_command_link();
    EXPECT_EQ(t.link_of(command_uid), 255);
    EXPECT_EQ(t.uid_of(255), command_uid);
    EXPECT_EQ(t.set_dropped(255, "x"), 0u);
    EXPECT_EQ(t.link_of(command_uid), 255);

    t.set_connecting(1, a);
    t.set_connected(1);
    t.set_connecting(2, a);  // a second call of the same device: link 2 maps to a too
    t.reset();
    link_entry entry;
    ASSERT_TRUE(t.entry_of(a, entry));
    EXPECT_EQ(entry.link, -1);
    EXPECT_EQ(entry.state, idle);
    EXPECT_EQ(entry.text, "");
    EXPECT_EQ(t.uid_of(1), 0u);
    EXPECT_EQ(t.uid_of(2), 0u);
    EXPECT_EQ(t.link_of(command_uid), 255);
    EXPECT_EQ(t.uid_of(255), command_uid);
}

TEST(LogLine, FormatTable) {
    const struct {
        double elapsed;
        std::uint32_t id;
        const char* text;
        const char* line;
    } cases[] = {
        {1.5, 0, "Port: construction", "      1.5000 null - Port: construction\n"},
        {0.0, 0x12a4f0, "Info: hub", "      0.0000 0012a4f0 - Info: hub\n"},
        {12345.67891, 0xdeadbeef, "", "  12345.6789 deadbeef - \n"},
        {1234567.0, 1, "x", "1234567.0000 00000001 - x\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logger_file::format_line(c.elapsed, c.id, c.text), c.line);
    }
    EXPECT_EQ(id_text(0), "null");
    EXPECT_EQ(id_text(0xabc), "00000abc");
}

TEST(LogLine, HeaderTimeIsTheFixedTwentyFourCharacterForm) {
    // TZ is saved and put back afterwards, with tzset applying each change, so later tests keep
    // the local zone.
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(logger_file::time_text(1797077461LL * 10'000'000), "Sat Dec 12 12:11:01 2026");
    // A single-digit day is padded with a space, which keeps the text at 24 characters.
    EXPECT_EQ(logger_file::time_text(1796256000LL * 10'000'000), "Thu Dec  3 00:00:00 2026");
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// getline drops each newline, so a line is compared without it.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// At log_basic, lines at the extended and full levels are dropped. The file opens with "Log
// started: " and a 24-character time and closes with "Log finished" when the sink is destroyed.
TEST(LogFile, LevelsFilterAndTheFileIsFramed) {
    tethratest::TempPorts dir;
    const std::string path = dir.Dir() + "/tethra.log";
    {
        logger_file sink(path, log_basic);
        sink.log(0, "Info: port multiplexer", log_basic);
        sink.log(0x10, "Port: construction", log_extended);
        sink.log(0x10, "Packet: 01 ", log_full);
    }
    auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Log started: ")) << lines[0];
    EXPECT_EQ(lines[0].size(), std::string("Log started: ").size() + 24);
    EXPECT_TRUE(lines[1].ends_with(" null - Info: port multiplexer")) << lines[1];
    // Seconds right-aligned in 12 characters with four decimals.
    EXPECT_TRUE(std::regex_match(lines[1].substr(0, 13), std::regex(" *[0-9]+\\.[0-9]{4} ")))
        << lines[1];
    EXPECT_EQ(lines[2], "Log finished");

    {
        // At log_full, both lower-level lines are written, in the order they were logged.
        logger_file sink(path, log_full);
        sink.log(0x10, "Packet: 01 ", log_full);
        sink.log(0x10, "Port: construction", log_extended);
    }
    lines = Lines(path);  // a new start replaces the old file
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].ends_with(" 00000010 - Packet: 01 "));
    EXPECT_TRUE(lines[2].ends_with(" 00000010 - Port: construction"));
}

// log_none opens no file and reports level 0. A path in a folder that does not exist also gives
// level 0 rather than an exception. The names tested after that must throw invalid_argument or be
// created.
TEST(LogFile, NoFileWithoutALevelOrAPlace) {
    tethratest::TempPorts dir;
    const std::string path = dir.Dir() + "/none.log";
    {
        logger_file sink(path, log_none);
        sink.log(0, "Info: x", log_basic);
        EXPECT_EQ(sink.level(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        logger_file sink(dir.Dir() + "/missing/folder/x.log", log_full);
        EXPECT_EQ(sink.level(), 0);
        sink.log(0, "Info: x", log_basic);
    }
    EXPECT_THROW(logger_file(dir.Dir() + "/bad\xC3(.log", log_basic), std::invalid_argument);
    EXPECT_THROW(logger_file(dir.Dir() + "/bad\xE0\x80\x80.log", log_basic), std::invalid_argument);
    EXPECT_NO_THROW(logger_file(dir.Dir() + "/dobr\xC3\xBD.log", log_basic));
    EXPECT_TRUE(std::filesystem::exists(dir.Dir() + "/dobr\xC3\xBD.log"));
}

}  // namespace
}  // namespace tethra
