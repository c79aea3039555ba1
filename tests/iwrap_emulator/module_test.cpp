// The module emulator's protocol on its own: frames in, lines and data out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module.h"
#include "Scenario.h"

namespace iwrapemu {
namespace {

// The lines of the command link in the module's output, without line ends.
std::vector<std::string> Lines(const std::vector<std::uint8_t>& out,
                               std::vector<std::vector<std::uint8_t>>* data = nullptr) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    // A frame is 0xBF, the link byte, a two-byte length, the payload and a check byte equal to the
    // link XOR 0xFF, so at least five bytes are needed.
    while (i + 5 <= out.size()) {
        EXPECT_EQ(out[i], 0xBF);
        // The length is big-endian: bytes 0x01 0x02 give 258.
        const std::size_t length = out[i + 2] * 256u + out[i + 3];
        const std::uint8_t link = out[i + 1];
        EXPECT_EQ(out[i + 4 + length], link ^ 0xFF);
        std::vector<std::uint8_t> payload(out.begin() + static_cast<long>(i + 4),
                                          out.begin() + static_cast<long>(i + 4 + length));
        // Link 0xFF carries the command text, one CRLF-terminated line per frame. Other links
        // carry data, which is collected only when the caller passes a vector.
        if (link == 0xFF) {
            std::string text(payload.begin(), payload.end());
            EXPECT_TRUE(text.ends_with("\r\n")) << text;
            lines.push_back(text.substr(0, text.size() - 2));
        } else if (data != nullptr) {
            data->push_back(payload);
        }
        i += length + 5;
    }
    // The output must be made of whole frames with no bytes left over.
    EXPECT_EQ(i, out.size());
    return lines;
}

// Sends text as a single frame on the command link 0xFF.
std::vector<std::uint8_t> CommandFrame(const std::string& text) {
    return CModule::Frame(
        0xFF, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class ModuleTest : public ::testing::Test {
protected:
    // Three nodes: one connects 100 ms after a call, one refuses, and one starts connected and
    // echoes data. Lookups ignore letter case, since the tests name the second node in lowercase
    // and Ring still finds it.
    ModuleTest()
        : module(ParseScenario(nlohmann::json::parse(R"({
              "nodes": [
                {"address": "00:11:22:33:44:55", "connectMs": 100},
                {"address": "00:AA:BB:CC:DD:EE", "answer": "refuse"},
                {"address": "00:aa:bb:cc:dd:ef", "echo": true, "connected": true}
              ]})")),
                 [this](nlohmann::json j) { log.push_back(std::move(j)); }, {}) {
        module.Start(0);
    }
    std::vector<nlohmann::json> log;
    CModule module;
};

TEST_F(ModuleTest, ListCallAndCloseFollowTheModulesLines) {
    module.Input(CommandFrame("LIST"), 0);
    // The node that starts connected is listed on link 0.
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{
                  "LIST 1",
                  "LIST 0 CONNECTED RFCOMM 668 0 0 3 8d 8d 00:aa:bb:cc:dd:ef 1 OUTGOING ACTIVE "
                  "MASTER PLAIN 0"}));

    // The call takes link 1 because link 0 is in use. Its CONNECT appears only once Tick reaches
    // the node's connectMs of 100, not at 50.
    module.Input(CommandFrame("CALL 00:11:22:33:44:55 1101 RFCOMM"), 0);
    EXPECT_EQ(Lines(module.TakeOutput()), (std::vector<std::string>{"CALL 1"}));
    module.Tick(50);
    EXPECT_TRUE(module.TakeOutput().empty());
    module.Tick(100);
    EXPECT_EQ(Lines(module.TakeOutput()), (std::vector<std::string>{"CONNECT 1 RFCOMM 1"}));
    // LinkOf takes the node's index in the scenario.
    EXPECT_EQ(module.LinkOf(0), 1);

    // A refusing node and an unknown address fail in the same way; link 2 is freed by the failure
    // and taken again by the next call.
    module.Input(CommandFrame("CALL 00:aa:bb:cc:dd:ee 1101 RFCOMM"), 200);
    module.Tick(400);
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"CALL 2", "NO CARRIER 2 ERROR 406 RFC_CONNECTION_FAILED"}));
    module.Input(CommandFrame("CALL 12:34:56:78:9a:bc 1101 RFCOMM"), 400);
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"CALL 2", "NO CARRIER 2 ERROR 406 RFC_CONNECTION_FAILED"}));

    module.Input(CommandFrame("CLOSE 1"), 500);
    // Closing a link reports error 0 and clears the node's link.
    EXPECT_EQ(Lines(module.TakeOutput()), (std::vector<std::string>{"NO CARRIER 1 ERROR 0"}));
    EXPECT_FALSE(module.LinkOf(0).has_value());
    // A malformed CALL and an unknown command each get a SYNTAX ERROR line.
    module.Input(CommandFrame("CALL nonsense"), 500);
    module.Input(CommandFrame("HELLO"), 500);
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"SYNTAX ERROR", "SYNTAX ERROR"}));
}

TEST_F(ModuleTest, GarbageAndBadFramesAreSkippedAndDataEchoed) {
    std::vector<std::uint8_t> bytes = {0x00, 0x41};
    // The check byte 0x00 does not match link 0 XOR 0xFF, which is 0xFF, so this frame and the two
    // stray bytes before it are skipped.
    const auto bad = std::vector<std::uint8_t>{0xBF, 0x00, 0x00, 0x01, 0x99, 0x00};  // check byte
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    const std::uint8_t payload[] = {0x10, 0x20, 0x30};
    const auto good = CModule::Frame(0, payload);
    bytes.insert(bytes.end(), good.begin(), good.end());
    // Split in the middle of the good frame: it is taken when whole.
    module.Input(std::span(bytes.data(), bytes.size() - 2), 0);
    EXPECT_TRUE(module.TakeOutput().empty());
    module.Input(std::span(bytes.data() + bytes.size() - 2, 2), 0);
    std::vector<std::vector<std::uint8_t>> data;
    // Link 0 belongs to the echoing node, so the good frame's payload comes back as data and there
    // are no command lines.
    EXPECT_TRUE(Lines(module.TakeOutput(), &data).empty());
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0], (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
}

TEST_F(ModuleTest, ScriptedRingAndDrop) {
    // The node calls in on the next free link, 1.
    EXPECT_TRUE(module.Ring("00:aa:bb:cc:dd:ee", 0));
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"RING 1 00:aa:bb:cc:dd:ee 1 RFCOMM"}));
    EXPECT_FALSE(module.Ring("00:aa:bb:cc:dd:ee", 0));  // already linked
    EXPECT_FALSE(module.Ring("99:99:99:99:99:99", 0));
    // Drop reports the given error text on that node's link.
    EXPECT_TRUE(module.Drop("00:aa:bb:cc:dd:ee", "408 LINK_LOSS"));
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"NO CARRIER 1 ERROR 408 LINK_LOSS"}));
    // With its link gone, the node cannot be dropped again.
    EXPECT_FALSE(module.Drop("00:aa:bb:cc:dd:ee", "x"));
}

TEST_F(ModuleTest, AMutedModuleTakesCommandsWithoutAnswerButItsLinksStillDrop) {
    module.SetMuted(true);
    module.Input(CommandFrame("LIST"), 0);
    module.Input(CommandFrame("CALL 00:11:22:33:44:55 1101 RFCOMM"), 0);
    module.Tick(1000);
    EXPECT_TRUE(module.TakeOutput().empty());
    EXPECT_FALSE(module.LinkOf(0).has_value());  // the call was not made
    // Commands are still logged while muted, and the one that would have acted is marked ignored.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2]["text"], "LIST");
    EXPECT_EQ(log.back()["text"], "CALL 00:11:22:33:44:55 1101 RFCOMM");
    EXPECT_EQ(log.back()["ignored"], true);
    // The radio's own events still come.
    EXPECT_TRUE(module.Drop("00:aa:bb:cc:dd:ef", "408 LINK_LOSS"));
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"NO CARRIER 0 ERROR 408 LINK_LOSS"}));

    module.SetMuted(false);
    // After unmuting, the call takes link 0, which the drop freed, and connects once Tick passes
    // its 100 ms.
    module.Input(CommandFrame("CALL 00:11:22:33:44:55 1101 RFCOMM"), 1000);
    module.Tick(1100);
    EXPECT_EQ(Lines(module.TakeOutput()),
              (std::vector<std::string>{"CALL 0", "CONNECT 0 RFCOMM 1"}));
    EXPECT_FALSE(log.back().contains("ignored"));
}

// A link number given up by one node is handed at once to a call the muted
// module took: the reuse a host has to follow in the stream's order.
TEST_F(ModuleTest, AScriptedAnswerTakesTheLinkANodeJustLeft) {
    module.SetMuted(true);
    module.Input(CommandFrame("CALL 00:11:22:33:44:55 1101 RFCOMM"), 0);
    EXPECT_TRUE(module.TakeOutput().empty());
    // The drop frees link 0 before Answer completes the call the muted module held. The output
    // therefore shows the NO CARRIER first, then CALL and CONNECT reusing number 0.
    EXPECT_TRUE(module.Drop("00:aa:bb:cc:dd:ef", "0"));
    EXPECT_TRUE(module.Answer("00:11:22:33:44:55"));
    const std::uint8_t bytes[] = {0xB0, 0xB1};
    // Data the node sends after connecting arrives as a data frame on its link.
    EXPECT_TRUE(module.NodeSends("00:11:22:33:44:55", bytes));
    std::vector<std::vector<std::uint8_t>> data;
    EXPECT_EQ(Lines(module.TakeOutput(), &data),
              (std::vector<std::string>{"NO CARRIER 0 ERROR 0", "CALL 0", "CONNECT 0 RFCOMM 1"}));
    EXPECT_EQ(data, (std::vector<std::vector<std::uint8_t>>{{0xB0, 0xB1}}));
    EXPECT_EQ(module.LinkOf(0), 0);
    // A node with a link, or one the scenario lacks, is not answered.
    EXPECT_FALSE(module.Answer("00:11:22:33:44:55"));
    EXPECT_FALSE(module.Answer("99:99:99:99:99:99"));
    EXPECT_TRUE(module.TakeOutput().empty());
    // A refused answer is only logged and writes nothing to the output.
    EXPECT_EQ(log.back()["event"], "answer-refused");
}

TEST(IwrapScenario, BadScenariosNameTheKey) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {R"({"prot": "COM3"})", "prot"},
        {R"({"port": "COM0"})", "port"},
        {R"({"nodes": [{"answer": "accept"}]})", "nodes[0].address"},
        {R"({"nodes": [{"address": "00:11:22:33:44"}]})", "nodes[0].address"},
        {R"({"nodes": [{"address": "00:11:22:33:44:55", "answer": "maybe"}]})", "nodes[0].answer"},
        {R"({"nodes": [{"address": "00:11:22:33:44:55"}, {"address": "00:11:22:33:44:55"}]})",
         "nodes[1].address"},
        {R"({"nodes": [{"address": "00:11:22:33:44:55", "connectMs": -1}]})", "nodes[0].connectMs"},
    };
    // Each bad scenario must throw ScenarioError, and its message must contain the offending key
    // path, such as nodes[1].address for a repeated address or prot for an unknown key.
    for (const auto& c : cases) {
        try {
            ParseScenario(nlohmann::json::parse(c.text));
            ADD_FAILURE() << c.text;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace iwrapemu
