// The log file: its name, byte-order mark, headers and footers, instances
// sharing it, reopening, the fallback name and the purge of old files.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "LoggerFixture.h"

namespace loggertest {
namespace {

using vorn::HKEY_LOCAL_MACHINE;

// A single instance, traced through its whole life. Construction writes the session header and a
// module header numbered 1. Level 1 is printed as WARNG. Deletion writes the module footer with
// instance 0 and then the session footer.
TEST_F(LoggerTest, FreshFileInTwoByteModeHasMarkHeadersAndFooters) {
    auto* logger = new CLogger();
    EXPECT_NE(logger->LogText(1, "Start", "Velorum starting"), 0);
    delete logger;
    // Passing true makes Read drop the FF FE mark and turn each little-endian pair of bytes into a
    // UTF-16 unit before it splits the text into UTF-8 lines.
    const LogContent log = Read(LogFile(), true);
    EXPECT_TRUE(log.byteOrderMark);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             SessionHeader("2B"),
                             ModuleHeader("", 1),
                             kTime + ":WARNG::Start:Velorum starting",
                             ModuleFooter("", 0),
                             SessionFooter(),
                         }));
    // Two bytes per character after the mark, no carriage returns.
    EXPECT_EQ(log.raw.size() % 2, 0u);
    // An even size means the file holds only the 2-byte mark and 2-byte units. A line feed with no
    // carriage return shows that lines end in a bare line feed.
    EXPECT_EQ(log.raw.find('\r'), std::string::npos);
}

// Two runs on the same day, three hours apart, both append to one file.
TEST_F(LoggerTest, SecondRunOfTheDayAppendsWithoutMark) {
    delete new CLogger();
    // Moving the shared clock forward three hours changes the second run's time stamps to
    // 13:15:30.042. The day stays the same, and so does the file name.
    g_now += std::chrono::hours(3);
    delete new CLogger("OBD Thread");
    const LogContent log = Read(LogFile(), true);
    // The first two bytes are skipped, so any FF FE found after them would mean the mark was
    // written again when the file was appended to.
    EXPECT_EQ(log.raw.substr(2).find("\xFF\xFE"), std::string::npos) << "one mark only";
    // The first run logs no text, so it leaves four lines (0 to 3). Then comes one empty line,
    // then the second run's four lines (5 to 8).
    ASSERT_EQ(log.lines.size(), 9u);
    EXPECT_EQ(log.lines[3], SessionFooter());
    EXPECT_EQ(log.lines[4], "") << "a line feed before the second header";
    EXPECT_EQ(log.lines[5],
              "13:15:30.042------------------logger 2B version 1.0 started on "
              "2026-03-07 ----");
    // The second run's only module is numbered instance 1 again, because every instance of the
    // first run had already ended.
    EXPECT_EQ(log.lines[6],
              "13:15:30.042------------------logger 2B version 1.0 for modul OBD Thread started "
              "on 2026-03-07, instance:1 ----");
}

// The file name comes from the clock when the file is opened. A line logged after the clock passes
// midnight still goes to the first day's file, and only a new instance opens the next day's file.
TEST_F(LoggerTest, AnotherDayOpensAnotherFile) {
    auto* logger = new CLogger();
    g_now += std::chrono::hours(24);
    logger->LogText(2, "F", "after midnight");
    delete logger;
    EXPECT_FALSE(std::filesystem::exists(LogFolder() + "/Log2026_03_08.log"))
        << "the name is fixed when the file is opened";
    delete new CLogger();
    EXPECT_TRUE(std::filesystem::exists(LogFolder() + "/Log2026_03_08.log"));
    // LogFile() names the first day's file. Its third line holds the late entry: it is stamped
    // exactly 24 hours later, so the time reads 10:15:30.042 again, and level 2 is printed as
    // ERROR.
    EXPECT_EQ(Read(LogFile(), true).lines[2], "10:15:30.042:ERROR::F:after midnight");
}

// One value of the two-byte setting, paired with the width it must select.
struct WidthCase {
    const char* value;  // nullptr: not set
    bool twoByte;
};

class LoggerWidth : public LoggerTest, public ::testing::WithParamInterface<WidthCase> {};

// Only the exact text "NO" gives a one-byte file. Other letter cases, a trailing space, a longer
// text and an unset value all keep two bytes.
TEST_P(LoggerWidth, OnlyExactlyNoSelectsOneByte) {
    if (GetParam().value != nullptr) {
        SetLogger(RegistryLayout::kLogFile2ByteCharsValue, GetParam().value);
    }
    auto* logger = new CLogger();
    EXPECT_EQ(logger->IsTwoByte(), GetParam().twoByte);
    // Non-ASCII text must come back unchanged when the file is read in the matching width.
    logger->LogText(1, "F", "Příliš žluťoučký kůň");
    delete logger;
    // When twoByte is false, Read takes the bytes as UTF-8 just as they are.
    const LogContent log = Read(LogFile(), GetParam().twoByte);
    EXPECT_EQ(log.byteOrderMark, GetParam().twoByte);
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[0], SessionHeader(GetParam().twoByte ? "2B" : "1B"));
    // The session header shows the width chosen, but the module header always reads 2B.
    EXPECT_EQ(log.lines[1], ModuleHeader("", 1)) << "the module header reads 2B in both widths";
    EXPECT_EQ(log.lines[2], kTime + ":WARNG::F:Příliš žluťoučký kůň");
}

INSTANTIATE_TEST_SUITE_P(Values, LoggerWidth,
                         ::testing::Values(WidthCase{"NO", false}, WidthCase{"no", true},
                                           WidthCase{"No", true}, WidthCase{"YES", true},
                                           WidthCase{"NO ", true}, WidthCase{nullptr, true},
                                           WidthCase{"NOTHING LONG", true}));

// Instances from GetDefaultLogger and from new share one file. Each new instance adds a module
// header numbered by the running count, each deletion writes a footer with the count that remains,
// and the session footer comes only once, after the last footer.
TEST_F(LoggerTest, InstancesShareOneFileAndTheLastClosesIt) {
    // A second call must return the same object. ReleaseDefaultLogger later ends it as the last
    // instance.
    CLogger* main = GetDefaultLogger();
    EXPECT_EQ(GetDefaultLogger(), main);
    auto* wrapper = new CLogger("RTOBDWrapper");
    auto* thread = new CLogger("OBD Thread");
    main->LogText(1, "WinMain", "a");
    thread->LogText(1, "Execute", "b");
    // LogModuleText puts "Other" in the module field in place of the instance's own name.
    wrapper->LogModuleText(1, "Other", "Init", "c");
    // Two instances remain after this deletion, so the thread's footer shows instance 2.
    delete thread;
    wrapper->LogText(2, "Init", "d");
    delete wrapper;
    ReleaseDefaultLogger();
    const LogContent log = Read(LogFile(), true);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             SessionHeader("2B"),
                             ModuleHeader("", 1),
                             ModuleHeader("RTOBDWrapper", 2),
                             ModuleHeader("OBD Thread", 3),
                             kTime + ":WARNG::WinMain:a",
                             kTime + ":WARNG:OBD Thread:Execute:b",
                             kTime + ":WARNG:Other:Init:c",
                             ModuleFooter("OBD Thread", 2),
                             kTime + ":ERROR:RTOBDWrapper:Init:d",
                             ModuleFooter("RTOBDWrapper", 1),
                             ModuleFooter("", 0),
                             SessionFooter(),
                         }));
    // A later instance opens the file again.
    delete new CLogger();
    // The first session's twelve lines, then five more for the reopened run: a blank separator
    // line, session header, module header, module footer and session footer.
    EXPECT_EQ(Read(LogFile(), true).lines.size(), 12u + 5u);
}

// Three threads each log 400 lines through their own instance at the same time. Every body line
// must arrive whole, with none lost or broken into pieces.
TEST_F(LoggerTest, ThreadsWritingAtOnceKeepEveryLineWhole) {
    // The keeper instance keeps the file open the whole time, so the threads' instances never
    // close and reopen it. Deleting the keeper at the end writes the single session footer.
    auto* keeper = new CLogger();
    constexpr int kLines = 400;
    auto work = [](const char* name) {
        auto* logger = new CLogger(name);
        for (int i = 0; i < kLines; ++i) {
            logger->LogInt(1, "Loop", "line with some length to make writes overlap", i);
        }
        delete logger;
    };
    std::thread a(work, "OBD Thread");
    std::thread b(work, "RTOBDWrapper");
    std::thread c(work, "OBD Simulator Thread");
    a.join();
    b.join();
    c.join();
    delete keeper;
    const LogContent log = Read(LogFile(), true);
    int body = 0;
    for (const std::string& line : log.lines) {
        // Headers and footers are made of dashes and have no level field, so counting ":WARNG:"
        // counts only the lines that were logged.
        if (line.find(":WARNG:") != std::string::npos) {
            ++body;
            EXPECT_NE(line.find(":Loop:line with some length to make writes overlap:"),
                      std::string::npos)
                << line;
        }
    }
    // 3 threads times 400 lines makes 1200 body lines.
    EXPECT_EQ(body, 3 * kLines);
    EXPECT_EQ(log.lines.back(), SessionFooter()) << "closed once, by the last instance";
}

// The LogPath value has no trailing slash. The logger must add one, so the file lands inside the
// folder and not beside it with the folder name as a prefix.
TEST_F(LoggerTest, LogPathWithoutSeparatorGetsOne) {
    const std::string folder = root_ + "/station logs";
    ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                        RegistryLayout::kLogPathValue, folder),
              vorn::ERROR_SUCCESS);
    delete new CLogger();
    EXPECT_TRUE(std::filesystem::exists(folder + "/Log2026_03_07.log"));
    EXPECT_FALSE(std::filesystem::exists(folder + "Log2026_03_07.log"));
}

// A regular file sits where LogPath needs a folder, so the log cannot go there. The logger then
// falls back to the LogFileName value as a prefix, with year, month and day written without zero
// padding.
TEST_F(LoggerTest, UnusableLogPathFallsBackToTheRegistryName) {
    const std::string blocker = root_ + "/blocker";
    WriteFile(blocker, "a file, not a folder");
    ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                        RegistryLayout::kLogPathValue, blocker + "/logs/"),
              vorn::ERROR_SUCCESS);
    SetLogger(RegistryLayout::kLogFileNameValue, root_ + "/Velorum");
    auto* logger = new CLogger();
    EXPECT_NE(logger->LogText(2, "F", "x"), 0);
    delete logger;
    // The fallback file's third line, after the session and module headers, is the line that was
    // logged.
    EXPECT_EQ(Read(root_ + "/Velorum2026_3_7.log", true).lines[2], kTime + ":ERROR::F:x");
}

// Rows: a LogPath that cannot hold the log; the log goes to the default log
// folder instead, and stderr says so once.
struct UnusableLogPath {
    // The label names the case in test output.
    const char* label;
    // make builds the LogPath under the test's root. It may create files there to block the path.
    std::function<std::string(const std::string& root)> make;
    friend void PrintTo(const UnusableLogPath& c, std::ostream* out) { *out << c.label; }
};

class UnusableLogPathTest : public LoggerTest,
                            public ::testing::WithParamInterface<UnusableLogPath> {};

// Two instances, as the program has them, each logging one error line: what
// the two writes returned and what stderr was told meanwhile.
struct TwoInstancesRun {
    // first and second hold what each instance's LogText returned. told holds all that stderr
    // received during the run.
    int first = 0;
    int second = 0;
    std::string told;
};

// Sets LogPath, then captures stderr across construction, logging and deletion of both instances,
// so any notice given while opening or closing the file is caught.
TwoInstancesRun LogThroughTwoInstances(const std::string& logPath) {
    EXPECT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                        RegistryLayout::kLogPathValue, logPath),
              vorn::ERROR_SUCCESS);
    TwoInstancesRun run;
    testing::internal::CaptureStderr();
    auto* first = new CLogger();
    auto* second = new CLogger("OBD Thread");
    run.first = first->LogText(2, "F", "kept");
    run.second = second->LogText(2, "G", "kept too");
    // Deleted in the reverse order of creation, so the named instance's footer comes before the
    // unnamed one's.
    delete second;
    delete first;
    run.told = testing::internal::GetCapturedStderr();
    return run;
}

// Both writes must land in the default folder. The notice must appear exactly once even though two
// instances start up: the count of line feeds is the number of lines written to stderr.
TEST_P(UnusableLogPathTest, LogGoesToTheDefaultFolderAndStderrSaysSoOnce) {
    const TwoInstancesRun run = LogThroughTwoInstances(GetParam().make(root_));
    EXPECT_NE(run.first, 0);
    EXPECT_NE(run.second, 0);
    const std::string& told = run.told;
    const LogContent log = Read(LogFile(), true);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), kTime + ":ERROR::F:kept"),
              log.lines.end());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), kTime + ":ERROR:OBD Thread:G:kept too"),
              log.lines.end());
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    // The notice names the default folder under Documents, followed by a slash.
    EXPECT_NE(told.find("is not a usable folder; logging to " + LogFolder() + "/"),
              std::string::npos)
        << told;
}

INSTANTIATE_TEST_SUITE_P(
    Logger, UnusableLogPathTest,
    ::testing::Values(UnusableLogPath{"too_long",
                                      [](const std::string& root) {
                                          // A single 5000-character path component makes the path
                                          // too long to use.
                                          return root + "/" + std::string(5000, 'x') + "/";
                                      }},
                      UnusableLogPath{"below_a_file",
                                      [](const std::string& root) {
                                          // Writes a regular file, so a logs folder can never be
                                          // created below it.
                                          std::ofstream(root + "/blocker")
                                              << "a file, not a folder";
                                          return root + "/blocker/logs/";
                                      }},
                      UnusableLogPath{"empty", [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Both LogPath and the default folder are blocked. Each LogText then returns 0, stderr says no log
// is written, and the program carries on.
TEST_F(LoggerTest, NoUsableNameLogsNothingAndRunsOn) {
    const std::string blocker = root_ + "/blocker";
    WriteFile(blocker, "a file, not a folder");
    // Nor can the default folder be made.
    std::filesystem::create_directories(Documents());
    // Making Documents/Vorn a file means Vorn/Velorum/Log cannot be created below it.
    WriteFile(Documents() + "/Vorn", "a file, not a folder");
    const TwoInstancesRun run = LogThroughTwoInstances(blocker + "/logs/");
    EXPECT_EQ(run.first, 0);
    EXPECT_EQ(run.second, 0);
    EXPECT_NE(run.told.find("no log is written"), std::string::npos) << run.told;
    // With the folder usable again, the next instance opens a file.
    ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                        RegistryLayout::kLogPathValue, root_ + "/ok/"),
              vorn::ERROR_SUCCESS);
    // Drops the cached settings, so the next instance reads the new LogPath rather than the one
    // loaded before.
    CAppSettings::ForgetInstanceForTest();
    auto* third = new CLogger();
    EXPECT_NE(third->LogText(2, "F", "kept"), 0);
    delete third;
}

// Sets both the access time and the modification time to the given point, without following a
// symbolic link. If the call fails, the test fails.
void SetFileTime(const std::string& path, std::chrono::system_clock::time_point at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    timespec times[2];
    // Splits nanoseconds into seconds and a remainder: for example, 1500000000 ns becomes 1 s and
    // 500000000 ns.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Opening the log purges the log folder. Files ending in .log or .elog2 that are more than 14 days
// old are removed, and one exactly 14 days old stays. UPPER.LOG goes too, so the extension match
// ignores letter case. Other extensions and directories stay however old they are.
TEST_F(LoggerTest, OpeningTheFilePurgesOldLogs) {
    std::filesystem::create_directories(LogFolder());
    using std::chrono::hours;
    const auto day = hours(24);
    const struct {
        const char* name;
        std::chrono::system_clock::duration age;
        bool directory;
        bool kept;
    } files[] = {
        {"Log2026_02_20.log", 15 * day, false, false},
        {"Log2026_02_22.log", 13 * day, false, true},
        {"exactly.log", 14 * day, false, true},
        {"just-over.log", 14 * day + std::chrono::milliseconds(1), false, false},
        {"Eobd_2026-02-01_101010.elog2", 34 * day, false, false},
        {"Eobd_2026-03-01_101010.elog2", 6 * day, false, true},
        {"UPPER.LOG", 20 * day, false, false},
        {"notes.txt", 40 * day, false, true},
        {"log.old", 40 * day, false, true},
        {"x.log", 40 * day, true, true},
    };
    for (const auto& f : files) {
        const std::string path = LogFolder() + "/" + f.name;
        if (f.directory) {
            std::filesystem::create_directory(path);
        } else {
            WriteFile(path, "old");
        }
        // Each age is measured back from g_now, the test's fixed clock, not from the real time.
        SetFileTime(path, g_now - f.age);
    }
    delete new CLogger();
    for (const auto& f : files) {
        EXPECT_EQ(std::filesystem::exists(LogFolder() + "/" + f.name), f.kept) << f.name;
    }
    // The day's new log still exists after the purge.
    EXPECT_TRUE(std::filesystem::exists(LogFile()));
}

// The purge counts 14 calendar days in local time, not 14 times 24 hours. Across the one-hour
// clock change, 14 times 24 hours before g_now falls one hour before the calendar cutoff. A file
// 30 minutes after that point is still older than the cutoff and goes; one 90 minutes after it
// stays.
TEST_F(LoggerTest, PurgeCountsCalendarDaysAcrossTheClockChange) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Prague")) {
        GTEST_SKIP() << "no time zone data";
    }
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    // 2026-04-05 12:00 CEST; 14 calendar days back is 2026-03-22 12:00 CET,
    // only 13 days and 23 hours of elapsed time before it.
    g_now = std::chrono::system_clock::from_time_t(1775383200);
    const std::string folder = root_ + "/purge";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/a.log", "x");
    WriteFile(folder + "/b.log", "x");
    const auto day = std::chrono::hours(24);
    SetFileTime(folder + "/a.log", g_now - 14 * day + std::chrono::minutes(30));
    SetFileTime(folder + "/b.log", g_now - 14 * day + std::chrono::minutes(90));
    // The return value is the number of files removed: here only a.log.
    EXPECT_EQ(CLogger::PurgeOldLogs(folder, 14), 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "/a.log"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/b.log"));
    // A folder that does not exist gives 0 removed.
    EXPECT_EQ(CLogger::PurgeOldLogs(root_ + "/missing", 14), 0);
}

// IsExistingDirectory takes a UTF-16 path. It is true only for a folder that exists: a file, a
// missing path, an empty string and null all give false.
TEST_F(LoggerTest, IsExistingDirectoryTellsFoldersFromFiles) {
    WriteFile(root_ + "/file", "x");
    EXPECT_TRUE(IsExistingDirectory(TextConvert::Utf8ToUtf16Lossy(root_).c_str()));
    EXPECT_FALSE(IsExistingDirectory(TextConvert::Utf8ToUtf16Lossy(root_ + "/file").c_str()));
    EXPECT_FALSE(IsExistingDirectory(TextConvert::Utf8ToUtf16Lossy(root_ + "/none").c_str()));
    EXPECT_FALSE(IsExistingDirectory(u""));
    EXPECT_FALSE(IsExistingDirectory(nullptr));
}

// StandByTime is stored as text under HKCU. Constructing the logger loads the settings, which log
// one warning naming the full key and value. Five lines means that warning is the only extra line.
TEST_F(LoggerTest, SettingsOfTheWrongTypeAreReportedInTheLog) {
    ASSERT_EQ(coretest::PutValue(vorn::HKEY_CURRENT_USER, RegistryLayout::kVelorumKey,
                                 "StandByTime", vorn::REG_SZ, coretest::Sz("600")),
              vorn::ERROR_SUCCESS);
    delete new CLogger();
    const LogContent log = Read(LogFile(), true);
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[2], kTime +
                                ":WARNG::CAppSettings::Load:HKCU\\Software\\Vorn\\Velorum\\"
                                "StandByTime: REG_SZ where a number belongs; the default "
                                "stays");
}

}  // namespace
}  // namespace loggertest
