// Log lines: every tail kind in both widths and both module forms, the
// length limits, level filters from the registry and outside text that
// looks like a format.
#include <cstring>
#include <filesystem>
#include <functional>

#include "LoggerFixture.h"

namespace loggertest {
namespace {

// One logging call and the exact text it must produce after the time stamp, for a logger named
// "Mod".
struct TailCase {
    const char* label;
    std::function<int(CLogger&)> log;
    std::string expected;  // the line after the time
};

struct WidthAndTail {
    bool twoByte;
    TailCase tail;
};

void PrintTo(const WidthAndTail& c, std::ostream* os) {
    *os << c.tail.label << (c.twoByte ? " 2B" : " 1B");
}

// Includes 00 and FF to show that each byte prints as two upper-case hex digits, leading zero
// included.
const std::uint8_t kBytes[] = {0x01, 0xAB, 0x00, 0xFF};

// One case per method. The W forms take UTF-16 text and must write the same UTF-8 as the narrow
// forms. A count of zero or less, or null data, gives empty hex and bytes:0. Null texts give empty
// fields.
std::vector<TailCase> Tails() {
    return {
        {"text", [](CLogger& l) { return l.LogText(1, "Fn", "hello"); }, ":WARNG:Mod:Fn:hello"},
        {"text W", [](CLogger& l) { return l.LogTextW(1, "Fn", u"ahoj čau"); },
         ":WARNG:Mod:Fn:ahoj čau"},
        {"module text", [](CLogger& l) { return l.LogModuleText(2, "Other", "Fn", "x"); },
         ":ERROR:Other:Fn:x"},
        {"module text W", [](CLogger& l) { return l.LogModuleTextW(0, "Other", "Fn", u"x"); },
         ":TRACE:Other:Fn:x"},
        {"binary", [](CLogger& l) { return l.LogBinary(1, "Fn", "rx", kBytes, 4); },
         ":WARNG:Mod:Fn:rx,binary:01AB00FF,bytes:4"},
        {"binary W", [](CLogger& l) { return l.LogModuleBinaryW(1, "M2", "Fn", u"rx", kBytes, 2); },
         ":WARNG:M2:Fn:rx,binary:01AB,bytes:2"},
        {"binary none", [](CLogger& l) { return l.LogBinary(1, "Fn", "rx", kBytes, 0); },
         ":WARNG:Mod:Fn:rx,binary:,bytes:0"},
        {"binary negative", [](CLogger& l) { return l.LogBinaryW(1, "Fn", u"rx", kBytes, -3); },
         ":WARNG:Mod:Fn:rx,binary:,bytes:0"},
        {"binary null", [](CLogger& l) { return l.LogBinary(1, "Fn", "rx", nullptr, 5); },
         ":WARNG:Mod:Fn:rx,binary:,bytes:0"},
        {"two ints", [](CLogger& l) { return l.LogTwoInts(1, "Fn", "t", -1, 7); },
         ":WARNG:Mod:Fn:t:-1, 7"},
        {"two ints W", [](CLogger& l) { return l.LogModuleTwoIntsW(1, "M2", "Fn", u"t", 0, 2); },
         ":WARNG:M2:Fn:t:0, 2"},
        {"two texts", [](CLogger& l) { return l.LogTwoTexts(1, "Fn", "a", "b"); },
         ":WARNG:Mod:Fn:a:b"},
        {"two texts W", [](CLogger& l) { return l.LogTwoTextsW(1, "Fn", u"á", u"é"); },
         ":WARNG:Mod:Fn:á:é"},
        {"int", [](CLogger& l) { return l.LogInt(1, "Fn", "n", -2147483647 - 1); },
         ":WARNG:Mod:Fn:n:-2147483648"},
        {"int W", [](CLogger& l) { return l.LogModuleIntW(1, "M2", "Fn", u"n", 42); },
         ":WARNG:M2:Fn:n:42"},
        {"float", [](CLogger& l) { return l.LogFloat(1, "Fn", "v", 1.5); },
         ":WARNG:Mod:Fn:v:1.500000"},
        {"float W", [](CLogger& l) { return l.LogFloatW(1, "Fn", u"v", -0.0000004); },
         ":WARNG:Mod:Fn:v:-0.000000"},
        {"three ints", [](CLogger& l) { return l.LogThreeInts(2, "Fn", "t", 1, -2, 3); },
         ":ERROR:Mod:Fn:t:1:-2:3"},
        {"three ints W",
         [](CLogger& l) { return l.LogModuleThreeIntsW(1, "M2", "Fn", u"t", 4, 5, 6); },
         ":WARNG:M2:Fn:t:4:5:6"},
        {"format", [](CLogger& l) { return l.LogFormat(1, "Fn", "%s=%d %02X", "x", 5, 10u); },
         ":WARNG:Mod:Fn:x=5 0A"},
        {"module format", [](CLogger& l) { return l.LogModuleFormat(1, "M2", "Fn", "%i%%", 50); },
         ":WARNG:M2:Fn:50%"},
        {"format W", [](CLogger& l) { return l.LogFormatW(1, "Fn", u"%d-%s-%ls", 3, "n", L"č"); },
         ":WARNG:Mod:Fn:3-n-č"},
        {"level 3", [](CLogger& l) { return l.LogText(3, "Fn", "important"); },
         ":IMP:Mod:Fn:important"},
        {"null texts",
         [](CLogger& l) { return l.LogModuleTwoTexts(1, nullptr, nullptr, nullptr, nullptr); },
         ":WARNG::::"},
    };
}

// 24 tails times 2 widths makes 48 cases.
std::vector<WidthAndTail> AllCases() {
    std::vector<WidthAndTail> out;
    for (bool twoByte : {true, false}) {
        for (const TailCase& t : Tails()) {
            out.push_back({twoByte, t});
        }
    }
    return out;
}

class LoggerTails : public LoggerTest, public ::testing::WithParamInterface<WidthAndTail> {};

// TRACE keeps level 0 lines, and it also makes the logger trace its own reading of the levels,
// which adds two lines before the module header.
TEST_P(LoggerTails, LineReadsExactly) {
    SetLogger(RegistryLayout::kLogLevelValue, "TRACE");
    if (!GetParam().twoByte) {
        SetLogger(RegistryLayout::kLogFile2ByteCharsValue, "NO");
    }
    auto* logger = new CLogger("Mod");
    EXPECT_NE(GetParam().tail.log(*logger), 0);
    delete logger;
    const LogContent log = Read(LogFile(), GetParam().twoByte);
    // Header, the trace lines about the levels (the module has no key of its
    // own), module header, ours, footers.
    ASSERT_EQ(log.lines.size(), 7u);
    EXPECT_EQ(log.lines[1], kTime +
                                ":TRACE:Mod:CLogger::GetLoggingFromRegister:set loglevel to "
                                "trace (==all)");
    EXPECT_EQ(log.lines[2], kTime +
                                ":TRACE:Mod:CLogger::GetLoggingFromRegister:failed to open "
                                "register key:\"HKLM\\Software\\Vorn\\Velorum\\Mod\"");
    EXPECT_EQ(log.lines[4], kTime + GetParam().tail.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoggerTails, ::testing::ValuesIn(AllCases()));

// Lengths of the line before its line feed, as written in the 2-byte file
// (characters) or the 1-byte file (bytes, all ASCII here).
class LoggerLimits : public LoggerTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string LogOne(const std::function<void(CLogger&)>& log) {
        std::filesystem::remove(LogFile());
        if (!GetParam()) {
            SetLogger(RegistryLayout::kLogFile2ByteCharsValue, "NO");
        }
        auto* logger = new CLogger("OBD Thread");
        log(*logger);
        delete logger;
        const LogContent content = Read(LogFile(), GetParam());
        EXPECT_EQ(content.lines.size(), 5u);
        return content.lines.size() > 2 ? content.lines[2] : std::string();
    }
};

// 2000 characters, more than any limit, so every cut shows.
const std::string kLong(2000, 'a');
const std::u16string kLongW(2000, u'a');
// 12 for the time, 7 for ":WARNG:", 10 for the module and 4 for ":Fn:" make a 33-character prefix.
const std::string kPrefix = kTime + ":WARNG:OBD Thread:Fn:";

// The line, time stamp included, is cut to 1022 characters before the number tails are added. So
// LogInt gives 1022 characters and then ":12".
TEST_P(LoggerLimits, TextFamiliesCutAt1022) {
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogText(1, "Fn", kLong.c_str()); }).size(), 1022u);
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogTextW(1, "Fn", kLongW.c_str()); }).size(), 1022u);
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogInt(1, "Fn", kLong.c_str(), 12); }),
              kPrefix + std::string(1022 - kPrefix.size(), 'a') + ":12");
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogFloatW(1, "Fn", kLongW.c_str(), 2.0); }).size(),
              1022u + std::strlen(":2.000000"));
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogThreeInts(1, "Fn", kLong.c_str(), 1, 2, 3); }).size(),
              1022u + std::strlen(":1:2:3"));
}

// For two ints, the text is cut shorter so that the whole line plus its line feed is exactly 1024
// characters, with ":1, -22" still at the end.
TEST_P(LoggerLimits, TwoIntsKeepTheWholeLineWithin1024) {
    const std::string line =
        LogOne([](CLogger& l) { l.LogTwoInts(1, "Fn", kLong.c_str(), 1, -22); });
    EXPECT_EQ(line.size() + 1, 1024u);
    EXPECT_EQ(line.substr(line.size() - 7), ":1, -22");
    const std::string wide =
        LogOne([](CLogger& l) { l.LogTwoIntsW(1, "Fn", kLongW.c_str(), 1, -22); });
    EXPECT_EQ(wide, line);
}

// The line up to the end of the first text is 1022 characters. A colon sits at index 1022, the
// second text starts at 1023, and the line is cut at 2046.
TEST_P(LoggerLimits, TwoTextsCutTheFirstAt1022AndTheLineAt2046) {
    const std::string line = LogOne(
        [](CLogger& l) { l.LogTwoTexts(1, "Fn", kLong.c_str(), std::string(2000, 'b').c_str()); });
    EXPECT_EQ(line.size(), 2046u);
    EXPECT_EQ(line.find('b'), 1023u) << "first text cut at 1022, then the colon";
    EXPECT_EQ(line[1022], ':');
    const std::string wide = LogOne([](CLogger& l) {
        l.LogTwoTextsW(1, "Fn", kLongW.c_str(), std::u16string(2000, u'b').c_str());
    });
    EXPECT_EQ(wide, line);
}

// LogFormat keeps 1023 characters, while LogFormatW keeps 1022, here with a narrow %s argument.
TEST_P(LoggerLimits, FormatCutsAt1023Or1022) {
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogFormat(1, "Fn", "%s", kLong.c_str()); }).size(), 1023u);
    EXPECT_EQ(LogOne([](CLogger& l) { l.LogFormatW(1, "Fn", u"%s", kLong.c_str()); }).size(),
              1022u);
}

// Worked example: 33 for the prefix plus 13 for "frame,binary:" makes 46. (1024 - 46) / 2 - 1
// gives 488 bytes, printed as 976 hex digits, and the count shows 488, not 1000.
TEST_P(LoggerLimits, BinaryShowsAsManyBytesAsFit) {
    std::vector<std::uint8_t> bytes(1000, 0x5A);
    const std::string line = LogOne([&](CLogger& l) {
        l.LogBinary(1, "Fn", "frame", bytes.data(), static_cast<int>(bytes.size()));
    });
    const std::size_t before = (kPrefix + "frame,binary:").size();
    const std::size_t shown = (1024 - before) / 2 - 1;
    std::string hex;
    for (std::size_t i = 0; i < shown; ++i) {
        hex += "5A";
    }
    EXPECT_EQ(line, kPrefix + "frame,binary:" + hex + ",bytes:" + std::to_string(shown));
    // A text at its limit leaves no room for a byte.
    const std::string full = LogOne([&](CLogger& l) {
        l.LogBinaryW(1, "Fn", kLongW.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    });
    // The text cut at its limit fills the line to 1016 characters, so no byte fits and the tail
    // reads bytes:0.
    EXPECT_EQ(full.size(), 1016u + std::strlen(",binary:,bytes:0"));
    EXPECT_EQ(full.substr(1016), ",binary:,bytes:0");
}

// A module name over 44 characters is cut to 44 in GetModuleName and in every header, line and
// footer.
TEST_P(LoggerLimits, LongModuleNameIsCutTo44) {
    const std::string name(50, 'M');
    if (!GetParam()) {
        SetLogger(RegistryLayout::kLogFile2ByteCharsValue, "NO");
    }
    auto* logger = new CLogger(name.c_str());
    EXPECT_EQ(std::string(logger->GetModuleName()), name.substr(0, 44));
    logger->LogText(1, "Fn", "t");
    delete logger;
    const LogContent log = Read(LogFile(), GetParam());
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[1], ModuleHeader(name.substr(0, 44), 1));
    EXPECT_EQ(log.lines[2], kTime + ":WARNG:" + name.substr(0, 44) + ":Fn:t");
    EXPECT_EQ(log.lines[3], ModuleFooter(name.substr(0, 44), 0));
}

// 700 "č" make 1400 bytes. In the one-byte file the limit counts bytes, so the line has at most
// 1022. In the two-byte file it counts characters, and each č reads back as two bytes, hence the
// looser bound.
TEST_P(LoggerLimits, CutsNeverSplitACharacter) {
    std::string czech;
    for (int i = 0; i < 700; ++i) {
        czech += "č";  // two bytes each
    }
    const std::string line = LogOne([&](CLogger& l) { l.LogText(1, "Fn", czech.c_str()); });
    EXPECT_TRUE(TextConvert::Utf8ToUtf16(line).has_value()) << "valid UTF-8 after the cut";
    EXPECT_LE(line.size(), 1022u + (GetParam() ? 2000u : 0u));
    std::u16string emoji;
    for (int i = 0; i < 700; ++i) {
        // Each emoji is a surrogate pair. A cut between the two halves would leave one alone,
        // which would read back as U+FFFD.
        emoji += u"😀";  // a surrogate pair each
    }
    const std::string wide = LogOne([&](CLogger& l) { l.LogTextW(1, "Fn", emoji.c_str()); });
    EXPECT_TRUE(TextConvert::Utf8ToUtf16(wide).has_value());
    EXPECT_EQ(wide.find("\xEF\xBF\xBD"), std::string::npos) << "no half pair became U+FFFD";
}

INSTANTIATE_TEST_SUITE_P(Widths, LoggerLimits, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoByte" : "OneByte"; });

struct LevelCase {
    const char* label;
    const char* machineLevel;  // under LOGGER; nullptr: not set
    const char* moduleLevel;   // under Software\Vorn\Velorum\OBD Thread
    // The levels GetLevel must report for the "OBD Thread" instance (namedLevel) and the unnamed
    // instance (defaultLevel).
    int namedLevel;
    int defaultLevel;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.label;
}

class LoggerLevels : public LoggerTest, public ::testing::WithParamInterface<LevelCase> {};

// Levels run 0 for trace, 1 for warning, 2 for error and 4 for none. Lines at levels 0 to 2 that
// are at least the instance's level are written. Narrow LogText also writes level 3 at any
// setting, even NONE, but LogIntW does not. Negative levels, 4 and 5 never write.
TEST_P(LoggerLevels, EachInstanceReadsItsOwnLevel) {
    const LevelCase& c = GetParam();
    if (c.machineLevel != nullptr) {
        SetLogger(RegistryLayout::kLogLevelValue, c.machineLevel);
    }
    if (c.moduleLevel != nullptr) {
        SetLogger(RegistryLayout::kLogLevelValue, c.moduleLevel,
                  "Software\\Vorn\\Velorum\\OBD Thread");
    }
    auto* main = new CLogger();
    auto* named = new CLogger("OBD Thread");
    EXPECT_EQ(main->GetLevel(), c.defaultLevel);
    EXPECT_EQ(named->GetLevel(), c.namedLevel);
    for (CLogger* logger : {main, named}) {
        const int level = logger->GetLevel();
        for (int line = -1; line <= 5; ++line) {
            const bool narrow = line == 3 || (line >= 0 && line <= 2 && line >= level);
            const bool wide = line >= 0 && line <= 2 && line >= level;
            EXPECT_EQ(logger->LogText(line, "F", "n") != 0, narrow) << "narrow line " << line;
            EXPECT_EQ(logger->LogIntW(line, "F", u"w", 1) != 0, wide) << "wide line " << line;
        }
    }
    delete named;
    delete main;
}

// Only exact upper-case names count. An unknown or too-long value leaves the default of 1. A
// module's own key changes only that instance's level, and if the module's text is unknown, that
// instance keeps the machine level.
INSTANTIATE_TEST_SUITE_P(
    Registry, LoggerLevels,
    ::testing::Values(
        LevelCase{"nothing set", nullptr, nullptr, 1, 1},
        LevelCase{"TRACE", "TRACE", nullptr, 0, 0}, LevelCase{"ALL", "ALL", nullptr, 0, 0},
        LevelCase{"DEBUG", "DEBUG", nullptr, 0, 0},
        LevelCase{"Debug is not upper case", "Debug", nullptr, 1, 1},
        LevelCase{"WARNING", "WARNING", nullptr, 1, 1}, LevelCase{"ERROR", "ERROR", nullptr, 2, 2},
        LevelCase{"NONE", "NONE", nullptr, 4, 4},
        LevelCase{"module overrides", "ERROR", "TRACE", 0, 2},
        LevelCase{"unknown module text keeps the first", "ERROR", "LOUD", 2, 2},
        LevelCase{"longer than the buffer", "TRACE TRACE TRACE TRACE", nullptr, 1, 1}));

// Returns the registry error when the key is missing or has no level value. Returns 13 for a level
// text it does not know, leaving the level at 1. Returns 0 when it sets a level.
TEST_F(LoggerTest, GetLoggingFromRegisterResults) {
    auto* logger = new CLogger();
    EXPECT_EQ(logger->GetLoggingFromRegister("Software\\Vorn\\VornEmission\\RT"),
              vorn::ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(vorn::registry::SetDword(vorn::HKEY_LOCAL_MACHINE, "Software\\Vorn\\VornEmission\\RT",
                                       "Other", 1),
              vorn::ERROR_SUCCESS);
    EXPECT_EQ(logger->GetLoggingFromRegister("Software\\Vorn\\VornEmission\\RT"),
              vorn::ERROR_FILE_NOT_FOUND);
    SetLogger(RegistryLayout::kLogLevelValue, "loud", "Software\\Vorn\\VornEmission\\RT");
    EXPECT_EQ(logger->GetLoggingFromRegister("Software\\Vorn\\VornEmission\\RT"), 13);
    EXPECT_EQ(logger->GetLevel(), 1);
    SetLogger(RegistryLayout::kLogLevelValue, "TRACE", "Software\\Vorn\\VornEmission\\RT");
    EXPECT_EQ(logger->GetLoggingFromRegister("Software\\Vorn\\VornEmission\\RT"), 0);
    EXPECT_EQ(logger->GetLevel(), 0);
    // With trace on, the failures are told.
    EXPECT_EQ(logger->GetLoggingFromRegister("Software\\Nowhere"), vorn::ERROR_FILE_NOT_FOUND);
    delete logger;
    const LogContent log = Read(LogFile(), true);
    // Failures while the level was 1 leave no trace line. The extra lines come only from calls
    // made after TRACE was set.
    ASSERT_EQ(log.lines.size(), 6u);
    EXPECT_EQ(log.lines[3], kTime +
                                ":TRACE::CLogger::GetLoggingFromRegister:failed to open "
                                "register key:\"HKLM\\Software\\Nowhere\"");
}

// Text passed as an argument is copied as it is and never used as a format, so %n and %s appear
// literally. Only the format argument of LogFormat is interpreted, and there %s simply copies the
// hostile text.
TEST_F(LoggerTest, OutsideTextIsNeverAFormat) {
    auto* logger = new CLogger();
    const char* hostile = "%s%s%n%d %x";
    logger->LogText(1, "F", hostile);
    logger->LogTwoTexts(1, "F", hostile, hostile);
    logger->LogTextW(1, "F", u"%s%n");
    logger->LogFormat(1, "F", "%s", hostile);
    delete logger;
    const LogContent log = Read(LogFile(), true);
    ASSERT_EQ(log.lines.size(), 8u);
    EXPECT_EQ(log.lines[2], kTime + ":WARNG::F:%s%s%n%d %x");
    EXPECT_EQ(log.lines[3], kTime + ":WARNG::F:%s%s%n%d %x:%s%s%n%d %x");
    EXPECT_EQ(log.lines[4], kTime + ":WARNG::F:%s%n");
    EXPECT_EQ(log.lines[5], kTime + ":WARNG::F:%s%s%n%d %x");
}

}  // namespace
}  // namespace loggertest
