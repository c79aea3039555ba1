// The emulators' shared start: the command line and the ports folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "EmulatorProcess.h"

namespace {

// Counts calls of the usage callback; each case zeroes it first, so an accepted line must leave it
// at 0 and a refused one at exactly 1.
int g_usagePrinted = 0;

void CountUsage() {
    ++g_usagePrinted;
}

// One row: the words after the program name, whether ReadCommandLine accepts them, the three
// values it leaves when it does, and the exact stderr text when it does not.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    bool accepted;
    std::string scenario;  // the values read, when accepted
    std::string log;
    bool watchParent;
    const char* complaint;  // the stderr line otherwise
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ReadsValuesAndTheParentFlag) {
    const CommandLineCase& c = GetParam();
    // argv[0] is the program name, as a real main receives it, so the options start at index 1.
    std::vector<std::string> words = {"vci-emulator"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The pointers point into words, which must stay alive and unresized until ReadCommandLine
        // returns.
        argv.push_back(word.data());
    }
    // Starting from "unset" shows that an option absent from the line leaves its target untouched,
    // as the Nothing and LaterValueWins rows expect.
    std::string scenario = "unset";
    std::string log = "unset";
    bool watchParent = false;
    g_usagePrinted = 0;
    testing::internal::CaptureStderr();
    // Each listed option writes the word after it into its string; --watch-parent is not in that
    // list and sets the flag through its own pointer.
    const bool accepted = emuprocess::ReadCommandLine(
        static_cast<int>(argv.size()), argv.data(), "vci-emulator",
        {{"--scenario", &scenario}, {"--log", &log}}, &watchParent, CountUsage);
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(scenario, c.scenario);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(watchParent, c.watchParent);
        EXPECT_EQ(g_usagePrinted, 0);
        EXPECT_EQ(complaint, "");
    } else {
        EXPECT_EQ(g_usagePrinted, 1);
        EXPECT_EQ(complaint, c.complaint);
    }
}

// FlagBetweenValues shows a value is taken as it stands even when it looks like an option: the
// second --watch-parent becomes the scenario, while the first, standing alone, sets the flag.
// UnknownLastWord expects a trailing non-option word to be reported as needing a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, true, "unset", "unset", false, ""},
        CommandLineCase{
            "Values", {"--scenario", "a.json", "--log", "l"}, true, "a.json", "l", false, ""},
        CommandLineCase{"FlagBetweenValues",
                        {"--log", "x", "--watch-parent", "--scenario", "--watch-parent"},
                        true,
                        "--watch-parent",
                        "x",
                        true,
                        ""},
        CommandLineCase{
            "LaterValueWins", {"--log", "a", "--log", "b"}, true, "unset", "b", false, ""},
        CommandLineCase{"MissingValue",
                        {"--scenario"},
                        false,
                        "",
                        "",
                        false,
                        "vci-emulator: --scenario needs a value\n"},
        CommandLineCase{"UnknownOption",
                        {"--flash", "f"},
                        false,
                        "",
                        "",
                        false,
                        "vci-emulator: unknown option --flash\n"},
        CommandLineCase{"UnknownLastWord",
                        {"--log", "l", "stray"},
                        false,
                        "",
                        "",
                        false,
                        "vci-emulator: stray needs a value\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The value is copied into a string because setenv may invalidate the pointer getenv returned; an
// empty value counts as unset and falls back to /dev/vorn.
TEST(PortsDir, FromTheEnvironmentElseTheDeviceFolder) {
    const char* saved = std::getenv("VORN_PORTS_DIR");
    const std::string kept = saved != nullptr ? saved : "";
    setenv("VORN_PORTS_DIR", "/tmp/ports", 1);
    EXPECT_EQ(emuprocess::PortsDirFromEnvironment(), "/tmp/ports");
    setenv("VORN_PORTS_DIR", "", 1);
    EXPECT_EQ(emuprocess::PortsDirFromEnvironment(), "/dev/vorn");
    unsetenv("VORN_PORTS_DIR");
    EXPECT_EQ(emuprocess::PortsDirFromEnvironment(), "/dev/vorn");
    // Restores the variable only if it existed; otherwise the unsetenv above already left it as
    // found.
    if (saved != nullptr) {
        setenv("VORN_PORTS_DIR", kept.c_str(), 1);
    }
}

}  // namespace
