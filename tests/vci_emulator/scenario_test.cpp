/*
 * Checks the scenario parser against the README, an empty object, bad keys, bad files and a bad
 * emulator run. The README's complete example must parse into the listed fields, and an empty
 * object must give the defaults. Each malformed scenario must throw a ScenarioError whose message
 * contains the offending key or rule. A truncated JSON file and a missing file must both be
 * errors. The emulator process must exit with code 2 and name the problem on its error stream.
 * ReadmeExample supplies the README text by taking the first json fenced block after the "###
 * Complete example" heading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Scenario.h"
#include "support/vci_emulator_process.h"

namespace vciemu {
namespace {

using nlohmann::json;

// The complete example of the README must stay a valid scenario.
std::string ReadmeExample() {
    // The README is found relative to the compile-time VORN_SCENARIO_DIR. If the file cannot be
    // opened, the stream reads nothing, the searches below find nothing and an empty string is
    // returned, which the caller's ASSERT_FALSE reports.
    const auto readme = std::filesystem::path(VORN_SCENARIO_DIR) / "../../emulators/vci/README.md";
    std::ifstream in(readme);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t section = all.find("### Complete example");
    // The opening fence is searched only after the heading, so a json block earlier in the README
    // is never taken; 8 is the length of "```json\n".
    const size_t start = all.find("```json\n", section);
    // The closing fence is searched after the opening fence's 8 characters, so the opening "```"
    // cannot match itself.
    const size_t end = all.find("```", start + 8);
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) {
        return {};
    }
    // For example, with start at 100 and end at 300, the block body is the 192 characters from 108
    // up to the closing fence.
    return all.substr(start + 8, end - start - 8);
}

TEST(Scenario, ReadmeExampleParsesCompletely) {
    const std::string text = ReadmeExample();
    ASSERT_FALSE(text.empty());
    const Scenario s = ParseScenario(json::parse(text));
    EXPECT_EQ(s.transport, Transport::Usb);
    EXPECT_EQ(s.port, "COM7");
    // The 16-byte link key is held as four 32-bit words; only the first and the last word are
    // checked here.
    EXPECT_EQ(s.linkKey[0], 0x00010203u);
    EXPECT_EQ(s.linkKey[3], 0x0C0D0E0Fu);
    // Identification is always stored as 24 bytes, whatever the length of the text it was given
    // (see the "ABC" case below).
    EXPECT_EQ(s.identification.size(), 24u);
    EXPECT_EQ(s.serial, 2201337u);
    EXPECT_FALSE(s.vehicle);
    EXPECT_EQ(s.errorStates, (std::vector<uint8_t>{0, 11, 7}));
    EXPECT_EQ(s.timing.at(0x13).busyPolls, 2);
    EXPECT_EQ(s.timing.at(0x10).busyMs, 250);
    EXPECT_EQ(s.unsupported, (std::vector<uint8_t>{0x01}));
    // Faults keep the order of the README's list, so each index below refers to a fixed entry of
    // the example.
    ASSERT_EQ(s.faults.size(), 9u);
    EXPECT_EQ(s.faults[0].kind, FaultKind::Nack);
    EXPECT_EQ(s.faults[0].nackCode, 0xF3);
    EXPECT_EQ(s.faults[2].on, FaultTrigger::Ping);
    EXPECT_EQ(s.faults[3].bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(s.faults[6].replugAfterMs, 2000);
    EXPECT_EQ(s.faults[7].kind, FaultKind::Busy);
    EXPECT_EQ(s.faults[7].durationMs, 5000);
    EXPECT_EQ(s.faults[7].count, -1);
    EXPECT_EQ(s.faults[8].kind, FaultKind::Silent);
    EXPECT_EQ(s.faults[8].status, 0);
}

TEST(Scenario, DefaultsForEmptyObject) {
    const Scenario usb = ParseScenario(json::object());
    // With no keys at all, every field must take its default: the default link key, the USB
    // manufacturer string and an identification that begins with the product text.
    EXPECT_EQ(usb.linkKey, kDefaultLinkKey);
    EXPECT_EQ(usb.manufacturer, "Microchip Technology, Inc.");
    EXPECT_EQ(std::string(usb.identification.begin(), usb.identification.begin() + 18),
              "ZARVO5 Vorn 0010  ");
    const Scenario bt = ParseScenario(json{{"transport", "bluetooth"}});
    EXPECT_EQ(bt.transport, Transport::Bluetooth);
    // The Bluetooth transport must change the manufacturer away from the USB default; the test
    // only requires it to differ from this string.
    EXPECT_NE(bt.manufacturer, "IVT Corporation");
    const Scenario shortId = ParseScenario(json{{"identification", "ABC"}});
    // A short identification is padded to 24 bytes; "ABC" fills indexes 0 to 2, so index 3 is the
    // first zero pad byte.
    EXPECT_EQ(shortId.identification.size(), 24u);
    EXPECT_EQ(shortId.identification[3], 0);
}

// One rejected scenario: the name becomes the test name, the scenario is JSON text, and mention
// must appear in the error message.
struct BadCase {
    const char* name;
    const char* scenario;
    const char* mention;  // the error message names this
};

class ScenarioRejects : public ::testing::TestWithParam<BadCase> {};

// A scenario that parses fails the test. Any exception other than ScenarioError escapes and also
// fails the test, so json::parse errors on the case texts would show up here.
TEST_P(ScenarioRejects, WithMessageNamingTheKey) {
    const BadCase& c = GetParam();
    try {
        ParseScenario(json::parse(c.scenario));
        FAIL() << "accepted " << c.scenario;
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
    }
}

// The lambda turns each case's name into the generated test name, so a failing case is reported
// as, for example, Cases/ScenarioRejects.PortName.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioRejects,
    ::testing::Values(
        BadCase{"TopLevelUnknown", R"({"transprt": "usb"})", "transprt"},
        BadCase{"VciUnknown", R"({"vci": {"serial": 1, "voltage": 12}})", "voltage"},
        BadCase{"HidUnknown", R"({"hid": {"sock": "x"}})", "sock"},
        BadCase{"CommandUnknown", R"({"commands": {"13": {"latency": 5}}})", "latency"},
        BadCase{"FaultUnknown", R"({"faults": [{"kind": "drop", "times": 2}]})", "times"},
        BadCase{"NotAnObject", R"([1, 2])", "scenario"},
        BadCase{"Transport", R"({"transport": "serial"})", "transport"},
        BadCase{"Port", R"({"port": "COM0"})", "port"},
        BadCase{"PortName", R"({"port": "/dev/ttyS0"})", "port"},
        BadCase{"KeyLength", R"({"linkKey": "0011"})", "linkKey"},
        BadCase{"IdTooLong", R"({"identification": "0123456789012345678901234"})",
                "identification"},
        BadCase{"IdHexLength", R"({"identificationHex": "00"})", "identificationHex"},
        BadCase{"SerialType", R"({"vci": {"serial": "12"}})", "vci.serial"},
        BadCase{"SerialRange", R"({"vci": {"serial": -1}})", "vci.serial"},
        BadCase{"ErrorStateRange", R"({"vci": {"errorStates": [0, 256]}})", "errorStates[1]"},
        BadCase{"EmptyList", R"({"vci": {"configReplies": []}})", "configReplies"},
        BadCase{
            "FirmwareTooLong",
            R"({"vci": {"firmware": "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"}})",
            "firmware"},
        BadCase{"CommandKey", R"({"commands": {"1G": {}}})", "1G"},
        BadCase{"FaultKind", R"({"faults": [{"kind": "explode"}]})", "explode"},
        BadCase{"FaultWithoutKind", R"({"faults": [{"count": 1}]})", "kind"},
        BadCase{"NackOnPing", R"({"faults": [{"kind": "nack", "on": "ping"}]})", "frames only"},
        BadCase{"CountZero", R"({"faults": [{"kind": "drop", "count": 0}]})", "count"},
        BadCase{"GarbageHex", R"({"faults": [{"kind": "garbage", "bytes": "ABC"}]})", "bytes"},
        BadCase{"BusyOnSync", R"({"faults": [{"kind": "busy", "on": "sync"}]})", "frames only"},
        BadCase{"SilentOtherCommand",
                R"({"faults": [{"kind": "silent", "commands": ["16", "00"]}]})", "command 16 only"},
        BadCase{"SilentStatusRange", R"({"faults": [{"kind": "silent", "status": 256}]})",
                "status"},
        BadCase{"NegativeLatency", R"({"commands": {"00": {"latencyMs": -5}}})", "latencyMs"}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory is made unique by the process id, so parallel test runs do not share files.
// bad.json holds a truncated object, and missing.json is never created.
TEST(ScenarioFile, MalformedJsonAndMissingFileAreErrors) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vciemu-scenario-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bad.json").string();
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before LoadScenarioFile reads it.
    std::ofstream(path) << "{\"transport\": \"usb\",";
    EXPECT_THROW(LoadScenarioFile(path), ScenarioError);
    EXPECT_THROW(LoadScenarioFile((dir / "missing.json").string()), ScenarioError);
    std::filesystem::remove_all(dir);
}

// The misspelt "tmes" must be rejected by the real emulator process as well as by the parser. Both
// bad scenarios must end the process with code 2.
TEST(ScenarioProcess, BadScenarioExitsWithCodeTwoAndMessage) {
    std::string err;
    EXPECT_EQ(vcitest::VciEmulatorProcess::RunToExit(R"({"faults": [{"kind": "drop", "tmes": 1}]})",
                                                     &err),
              2);
    EXPECT_NE(err.find("tmes"), std::string::npos) << err;
    EXPECT_EQ(vcitest::VciEmulatorProcess::RunToExit("{ not json", &err), 2);
    EXPECT_NE(err.find("JSON"), std::string::npos) << err;
}

}  // namespace
}  // namespace vciemu
