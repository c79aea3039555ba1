// The module's lines taken apart without regular expressions: the same
// decisions as the patterns they stand for, at any length a frame allows.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "iwrap_lines.h"

namespace tethra::iwrap_lines {
namespace {

// The patterns the readers stand for, run by the standard library's
// engine on lines short enough for it.
struct oracle {
    // ExpectSameAsPatterns uses regex_match for the whole-line patterns, at_start for the parsers,
    // and regex_search anywhere for title. In the ECMAScript grammar "." matches neither \r nor
    // \n, which is why the cases with those bytes are near misses.
    const std::regex list_any{"^LIST.*"};
    const std::regex list_header{"^LIST ([0-7])"};
    const std::regex list_connection{
        "^LIST ([0-6]) CONNECTED RFCOMM .* (([0-9a-f]{2}[: ]){6}).* (OUTGOING|INCOMING)"};
    const std::regex call_any{"^CALL.*"};
    const std::regex call_link{"^CALL ([0-6])"};
    const std::regex call_text{"^CALL .*"};
    const std::regex connect{"^CONNECT ([0-6]) RFCOMM"};
    const std::regex ring{"^RING ([0-6]) (([0-9a-f]{2}[: ]){6})"};
    const std::regex no_carrier{"^NO CARRIER ([0-6]) ERROR (.*)"};
    // Found anywhere in the line. The greedy leading ".*" makes the last match win, so "x at COM1
    // (1 bps) at COM2 (2 bps) at COM3 (x bps)" gives COM2 and 2.
    const std::regex title{".* at ([A-Z0-9]+) [(]([0-9]+) bps[)]"};

    // match_continuous pins the match to the start of the line but, unlike regex_match, allows any
    // text after it. For example, "NO CARRIER 6 ERROR a\rb" captures only "a".
    static bool at_start(const std::string& line, const std::regex& re, std::smatch& m) {
        return std::regex_search(line, m, re, std::regex_constants::match_continuous);
    }
};

// Every reader's answer next to the pattern's, for one line.
void ExpectSameAsPatterns(const oracle& o, const std::string& line) {
    // On failure the trace prints the line with its control bytes escaped.
    SCOPED_TRACE(::testing::PrintToString(line));
    std::smatch m;
    EXPECT_EQ(is_whole_line_of(line, "LIST"), std::regex_match(line, o.list_any));
    EXPECT_EQ(is_whole_line_of(line, "CALL"), std::regex_match(line, o.call_any));
    EXPECT_EQ(is_whole_line_of(line, "CALL "), std::regex_match(line, o.call_text));

    // The last argument is the highest link digit accepted: '7' for LIST headers and '6' for CALL,
    // as in the patterns.
    const auto header = whole_line_number(line, "LIST", '7');
    // ASSERT returns on a disagreement, so m is never read after a match that failed.
    ASSERT_EQ(header.has_value(), std::regex_match(line, m, o.list_header));
    if (header) {
        EXPECT_EQ(std::to_string(*header), m[1].str());
    }
    const auto call = whole_line_number(line, "CALL", '6');
    ASSERT_EQ(call.has_value(), std::regex_match(line, m, o.call_link));
    if (call) {
        EXPECT_EQ(std::to_string(*call), m[1].str());
    }
    const auto listed = parse_list_connection(line);
    ASSERT_EQ(listed.has_value(), oracle::at_start(line, o.list_connection, m));
    if (listed) {
        // The link is compared both as text and as a number, so the reader must keep the digit
        // exactly as written.
        EXPECT_EQ(listed->link_text, m[1].str());
        EXPECT_EQ(std::to_string(listed->link), m[1].str());
        EXPECT_EQ(listed->address, m[2].str());
        EXPECT_EQ(listed->outgoing, m[4].str() == "OUTGOING");
    }
    const auto connected = parse_connect(line);
    ASSERT_EQ(connected.has_value(), oracle::at_start(line, o.connect, m));
    if (connected) {
        EXPECT_EQ(std::to_string(*connected), m[1].str());
    }
    const auto rang = parse_ring(line);
    ASSERT_EQ(rang.has_value(), oracle::at_start(line, o.ring, m));
    if (rang) {
        EXPECT_EQ(rang->link_text, m[1].str());
        EXPECT_EQ(std::to_string(rang->link), m[1].str());
        EXPECT_EQ(rang->address, m[2].str());
    }
    const auto dropped = parse_no_carrier(line);
    ASSERT_EQ(dropped.has_value(), oracle::at_start(line, o.no_carrier, m));
    if (dropped) {
        EXPECT_EQ(dropped->link_text, m[1].str());
        EXPECT_EQ(std::to_string(dropped->link), m[1].str());
        EXPECT_EQ(dropped->reason, m[2].str());
    }
    const auto title = find_port_speed(line);
    ASSERT_EQ(title.has_value(), std::regex_search(line, m, o.title));
    if (title) {
        EXPECT_EQ(title->port, m[1].str());
        EXPECT_EQ(title->speed, m[2].str());
    }
}

TEST(IwrapLines, DecideAsThePatternsOnTheModulesLinesAndTheirNearMisses) {
    const oracle o;
    // Lines the module sends, plus near misses one byte or one rule away: links out of range,
    // missing spaces, short or upper-case addresses, and \r, \n or NUL inside the text.
    const std::string cases[] = {
        "",
        "LIST",
        "LIST 0",
        "LIST 7",
        "LIST 8",
        "LIST 3 ",
        "LIST 3\r",
        "LIST x\n",
        "LIST 0 CONNECTED RFCOMM 668 0 0 3 8d 8d 00:11:22:33:44:55 1 OUTGOING ACTIVE MASTER "
        "PLAIN 0",
        "LIST 1 CONNECTED RFCOMM 668 0 0 3 8d 8d 66:66:66:66:66:66 1 INCOMING ACTIVE SLAVE PLAIN 0",
        "LIST 0 CONNECTED RFCOMM 1 00:11:22:33:44:55 x OUTGOING",
        "LIST 0 CONNECTED RFCOMM  00:11:22:33:44:55  OUTGOING",
        "LIST 0 CONNECTED RFCOMM 00:11:22:33:44:55 OUTGOING",  // the ".*" needs its spaces
        "LIST 6 CONNECTED RFCOMM x 00 11 22 33 44 55 y INCOMING",
        "LIST 7 CONNECTED RFCOMM x 00:11:22:33:44:55 y INCOMING",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:55 y 00:aa:bb:cc:dd:ee z OUTGOING INCOMING q",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:55 OUTGOING 00:aa:bb:cc:dd:ee INCOMING",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:55 OUTGOING 00:aa:bb:cc:dd:ee",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:55 y\r OUTGOING",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:55 y OUTGOING\r\n",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:5 y OUTGOING",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:55:y OUTGOING",
        "LIST 0 CONNECTED RFCOMM x 00:11:22:33:44:AA y OUTGOING",
        "CALL",
        "CALL 3",
        "CALL 7",
        "CALL 3 ",
        "CALL 00:11:22:33:44:55 1101 RFCOMM",
        "CALL 00:11\n",
        "CONNECT 3 RFCOMM 1",
        "CONNECT 3 RFCOM",
        "CONNECT 7 RFCOMM 1",
        "RING 2 00:aa:bb:cc:dd:ee 1 RFCOMM",
        "RING 2 00 aa bb cc dd ee 1 RFCOMM",
        "RING 2 00:aa:bb:cc:dd:ee",
        "RING 2 00:aa:bb:cc:dd:e",
        "RING 2 00:AA:bb:cc:dd:ee 1 RFCOMM",
        "NO CARRIER 0 ERROR 408 LINK_LOSS",
        "NO CARRIER 0 ERROR ",
        "NO CARRIER 0 ERROR",
        "NO CARRIER 6 ERROR a\rb",
        "NO CARRIER 6 ERROR a\nb",
        std::string("NO CARRIER 6 ERROR a\0b", 22),
        "NO CARRIER 9 ERROR 0",
        "single port at COM7 (9600 bps) with UID 00:11:22:33:44:55 bound to 0012a4f0",
        "multiplexed port with controller (Bluegiga iWRAP) at COM3 (115200 bps)",
        "single port at  COM5 (9600 bps)",
        "x at COM1 (1 bps) at COM2 (2 bps) at COM3 (x bps)",
        "x at COM1 (1 bps)\r at COM2 (2 bps)",
        "x\n at COM1 (1 bps) at COM2 (2 bps)",
        "at COM1 (1 bps)",
    };
    // Every reader is checked against its pattern for each line.
    for (const auto& line : cases) {
        ExpectSameAsPatterns(o, line);
    }
}

// Lines put together from the patterns' own pieces and from bytes next to
// them, many at random (seeded, so a difference is reproducible).
TEST(IwrapLines, DecideAsThePatternsOnRandomLinesMadeOfTheirPieces) {
    const oracle o;
    const std::string pieces[] = {
        "LIST",
        "CALL",
        "CONNECT",
        "RING",
        "NO CARRIER",
        "ERROR",
        "CONNECTED",
        "RFCOMM",
        "OUTGOING",
        "INCOMING",
        " ",
        " ",
        " ",
        "0",
        "3",
        "6",
        "7",
        "9",
        "00:11:22:33:44:55",
        "aa bb cc dd ee ff",
        "0a:",
        "b:",
        "AB",
        "x",
        "\r",
        "\n",
        "\r\n",
        std::string(1, '\0'),
        "\xff",
        " at ",
        "COM3",
        " (",
        "115200",
        " bps)",
        "(",
        ")",
    };
    const std::string heads[] = {
        "",           "LIST ",   "LIST 0 CONNECTED RFCOMM ", "CALL ",
        "CONNECT 1 ", "RING 4 ", "NO CARRIER 2 ERROR ",      "x at ",
    };
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> head(0, std::size(heads) - 1);
    std::uniform_int_distribution<int> count(0, 14);
    // The loop stops at the first failure so that one difference does not bury the report under
    // thousands of repeats.
    for (int i = 0; i < 20000 && !HasFailure(); ++i) {
        // Each line starts from a prefix that one reader accepts, so random tails reach the deeper
        // branches and not only the first keyword check.
        std::string line = heads[head(random)];
        for (int k = count(random); k > 0; --k) {
            line += pieces[piece(random)];
        }
        ExpectSameAsPatterns(o, line);
    }
}

// As long as a frame's payload can be: read in one pass, nothing lost.
TEST(IwrapLines, LinesAsLongAsAFrameAllows) {
    // 65,000 bytes is far more than the regex engine is used on here, so this test checks the
    // readers' results directly.
    const std::string filler(65'000, 'x');
    const std::string noCarrier = "NO CARRIER 6 ERROR " + filler;
    const auto dropped = parse_no_carrier(noCarrier);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->reason, filler);
    const std::string half(32'000, 'x');
    const std::string list =
        "LIST 5 CONNECTED RFCOMM " + half + " 00:11:22:33:44:55 " + half + " INCOMING";
    const auto listed = parse_list_connection(list);
    ASSERT_TRUE(listed.has_value());
    // The address keeps its trailing separator, as group 2 of the pattern does.
    EXPECT_EQ(listed->address, "00:11:22:33:44:55 ");
    EXPECT_FALSE(listed->outgoing);
    // Without an address, or with spaces only, no connection is read.
    EXPECT_FALSE(parse_list_connection("LIST 5 CONNECTED RFCOMM " + filler));
    EXPECT_FALSE(parse_list_connection("LIST 5 CONNECTED RFCOMM " + std::string(65'000, ' ')));
    // Any text after LIST still counts as a whole LIST line.
    EXPECT_TRUE(is_whole_line_of("LIST" + filler, "LIST"));
    // A trailing " at " with no port and speed after it is not a title.
    EXPECT_FALSE(find_port_speed(std::string(65'000, ' ') + " at "));
    EXPECT_EQ(shortened("CALL 3"), "CALL 3");
    // The result keeps the first 10 bytes, then "... (" with the full length and " bytes)".
    EXPECT_EQ(shortened(filler, 10), "xxxxxxxxxx... (65000 bytes)");
}

}  // namespace
}  // namespace tethra::iwrap_lines
