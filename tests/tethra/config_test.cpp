// The configuration file: its value forms, the ports it builds, the log it
// names.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <rapidxml/rapidxml.hpp>

#include "bt_mux.h"
#include "config_file.h"
#include "control_port.h"
#include "iwrap_port.h"
#include "ser_single_port.h"
#include "status.h"
#include "support/tethra_temp_ports.h"

namespace tethra {
namespace {

// Leading whitespace and a sign are accepted and reading stops at the first non-digit, so "64
// bytes" gives 64 and "0x10" gives 0. A minus wraps modulo 2^32, so "-5" gives 4294967296 - 5 =
// 4294967291.
TEST(ConfigValues, DecimalTable) {
    const struct {
        const char* text;
        std::uint32_t value;
    } good[] = {
        {"0", 0},
        {"115200", 115200},
        {"  64", 64},
        {"\t\n7", 7},
        {"64 bytes", 64},
        {"12abc", 12},
        {"+5", 5},
        {"-1", 4294967295u},
        {"-5", 4294967291u},
        {"4294967295", 4294967295u},
        {"007", 7},
        {"0x10", 0},  // reading stops at the x
    };
    for (const auto& c : good) {
        EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    }
    // Each of these throws config_error. Some have no digit after the optional whitespace and sign
    // ("", "-", "--1", " x1"). The others exceed 32 bits: "4294967296" is exactly 2^32, one past
    // the largest value accepted in the table above.
    for (const char* bad :
         {"", "abc", " x1", "-", "+", "4294967296", "99999999999999999999", "--1"}) {
        EXPECT_THROW(parse_decimal(bad), config_error) << bad;
    }
}

// Only the three exact lower-case words map to levels 1, 2 and 3. A case change, a leading space,
// a digit or the empty string gives 0 rather than an error.
TEST(ConfigValues, LevelWords) {
    EXPECT_EQ(level_from_text("basic"), 1);
    EXPECT_EQ(level_from_text("extended"), 2);
    EXPECT_EQ(level_from_text("full"), 3);
    for (const char* other : {"Basic", "FULL", "", "none", " basic", "3"}) {
        EXPECT_EQ(level_from_text(other), 0) << other;
    }
}

// The three elements are siblings in one buffer. The first is complete, the second lacks
// inter_tout, and the third has a non-numeric baudrate.
TEST(ConfigValues, SerialSettingsNeedEveryAttribute) {
    std::string xml =
        "<port baudrate=\"9600\" total_tout=\"50\" inter_tout=\"10\"> COM5</port>"
        "<port baudrate=\"9600\" total_tout=\"50\">COM6</port>"
        "<port baudrate=\"fast\" total_tout=\"50\" inter_tout=\"10\">COM7</port>";
    rapidxml::xml_document<char> doc;
    // rapidxml parses the buffer in place and its nodes point into it, so xml must outlive doc and
    // every node taken from it.
    doc.parse<0>(xml.data());
    const auto* first = doc.first_node("port");
    const serial_settings s = read_serial_settings(first);
    EXPECT_EQ(s.port, " COM5");  // spaces stay part of the name
    EXPECT_EQ(s.baudrate, 9600u);
    EXPECT_EQ(s.total_tout, 50u);
    EXPECT_EQ(s.inter_tout, 10u);
    // A missing attribute throws instead of falling back to a default.
    EXPECT_THROW(read_serial_settings(first->next_sibling("port")), config_error);
    EXPECT_THROW(read_serial_settings(first->next_sibling("port")->next_sibling("port")),
                 config_error);
    // A null node is reported as config_error as well.
    EXPECT_THROW(read_serial_settings(nullptr), config_error);
}

// The first argument is taken as given whenever argc is at least 2, even if it is empty. Only with
// no argument is tethra.xml looked for beside the running executable, whose path is read here
// through /proc/self/exe.
TEST(ConfigPath, FirstArgumentElseBesideTheProgram) {
    const char* with[] = {"tethra", "/etc/station/tethra.xml", "more"};
    EXPECT_EQ(resolve_config_path(3, with), "/etc/station/tethra.xml");
    const char* empty[] = {"tethra", ""};
    EXPECT_EQ(resolve_config_path(2, empty), "");
    const char* alone[] = {"tethra"};
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(resolve_config_path(1, alone), (exe.parent_path() / "tethra.xml").string());
}

class ConfigFileTest : public ::testing::Test {
protected:
    // Every call writes the same file name in the temporary directory, replacing the previous
    // text. Binary mode keeps bytes such as the byte-order mark exactly as given.
    std::string Write(const std::string& text) {
        const std::string path = ports.Dir() + "/tethra.xml";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Builds one node element whose description is "node " plus its port. The default block is 64;
    // passing an empty string leaves the node with no block element at all.
    static std::string Node(const std::string& mac, const std::string& type, const std::string& com,
                            const std::string& block = "<block>64</block>") {
        return "<node><description>node " + com + "</description><bt_mac type=\"" + type + "\">" +
               mac + "</bt_mac>" + block +
               "<port baudrate=\"115200\" total_tout=\"50\" inter_tout=\"5\">" + com +
               "</port></node>";
    }
    // The multiplexer's description and port both come from the module name, so a hub for COM3 has
    // description "module COM3" and runs at 115200 bps.
    static std::string Hub(const std::string& module, const std::string& nodes) {
        return "<hub><multiplexer><description>module " + module +
               "</description><port baudrate=\"115200\" total_tout=\"100\" inter_tout=\"0\">" +
               module + "</port></multiplexer>" + nodes + "</hub>";
    }
    // The log element, when given, is placed before devices inside config.
    static std::string Config(const std::string& hubs, const std::string& log = "") {
        return "<config>" + log + "<devices>" + hubs + "</devices></config>";
    }
    // Collects the ports in the order visit_ports reaches them, which the tests below use to check
    // how the mux lays out its ports.
    std::vector<port*> Ports(bt_mux& mux) {
        std::vector<port*> out;
        mux.visit_ports([&](port& p) { out.push_back(&p); });
        return out;
    }

    tethratest::TempPorts ports;
};

// Each hub yields its control port, then its module port, then its nodes. That gives 4 ports for
// COM3, with two nodes, and 2 for COM4, with none: 6 in all.
TEST_F(ConfigFileTest, BuildsEveryHubInFileOrder) {
    const std::string second_multiplexer =
        "<multiplexer><description>ignored</description><port baudrate=\"9600\" "
        "total_tout=\"1\" inter_tout=\"1\">COM9</port></multiplexer>";
    // A byte-order mark is allowed; later elements of one name are ignored.
    bt_mux mux(
        Write("\xEF\xBB\xBF" +
              Config(Hub("COM3", second_multiplexer + Node("00:11:22:33:44:55", "active", "COM11") +
                                     Node("00:AA:bb:cc:dd:ee", "passive", "COM12",
                                          "<block>16 bytes</block><block>x</block>")) +
                     Hub("COM4", ""))));
    ASSERT_TRUE(mux.configure()) << mux.config_problem();
    const auto list = Ports(mux);
    // Hub COM4 has no nodes, yet it still yields a control port and a module port.
    ASSERT_EQ(list.size(), 6u);
    auto* control = dynamic_cast<control_port*>(list[0]);
    auto* module = dynamic_cast<iwrap_port*>(list[1]);
    auto* first = dynamic_cast<ser_single_port*>(list[2]);
    auto* second = dynamic_cast<ser_single_port*>(list[3]);
    ASSERT_TRUE(control && module && first && second);
    EXPECT_TRUE(dynamic_cast<control_port*>(list[4]) != nullptr);
    EXPECT_TRUE(dynamic_cast<iwrap_port*>(list[5]) != nullptr);
    // The second multiplexer element, with port COM9, adds no port and changes nothing. The first
    // one alone names the module.
    EXPECT_EQ(module->description, "module COM3");
    EXPECT_EQ(module->title,
              "multiplexed port with controller (Bluegiga iWRAP) at COM3 (115200 bps)");
    EXPECT_EQ(first->title,
              "single port at COM11 (115200 bps) with UID 00:11:22:33:44:55 bound to " +
                  id_text(module->id()));
    EXPECT_EQ(first->description, "node COM11");
    EXPECT_EQ(first->com().block_size(), 64u);
    EXPECT_EQ(second->com().block_size(), 16u);  // first block element, trailing text ignored
    // Addresses become 48-bit numbers regardless of hex case ("00:AA:bb:..." parses like lower
    // case). Type active maps to true and passive to false.
    EXPECT_EQ(module->devices, (std::map<std::uint64_t, bool>{{0x001122334455ull, true},
                                                              {0x00AABBCCDDEEull, false}}));
    EXPECT_EQ(module->bound_ports.size(), 3u);
    // configure alone already creates an entry named after a node's port in the temporary
    // directory.
    EXPECT_TRUE(std::filesystem::exists(ports.Dir() + "/COM11"));
}

// An empty file, a config with no hubs, a hub with no nodes and a file that does not exist all
// count as success. The missing file leaves the mux with no ports.
TEST_F(ConfigFileTest, NothingToBuildIsNoError) {
    for (const std::string& text : {std::string(), Config(""), Config(Hub("COM3", ""))}) {
        bt_mux mux(Write(text));
        EXPECT_TRUE(mux.configure()) << text;
    }
    bt_mux missing(ports.Dir() + "/absent.xml");
    EXPECT_TRUE(missing.configure());
    EXPECT_EQ(missing.port_count(), 0u);
}

// Each case must make configure return false and leave a non-empty config_problem. The last case
// shows that a single incomplete node fails the whole file even after a good one.
TEST_F(ConfigFileTest, ErrorsOfTheFile) {
    const std::string good = Node("00:11:22:33:44:55", "active", "COM11");
    // A block of 65536 is rejected, which matches the frame limit of 65535 payload bytes that
    // frame_encode enforces; a block of 0 is rejected too.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"<config><devices>", "unclosed XML"},
        {"<cfg><devices/></cfg>", "no config"},
        {"<config/>", "no devices"},
        {Config("<hub></hub>"), "no multiplexer"},
        {Config(
             "<hub><multiplexer><port baudrate=\"1\" total_tout=\"1\" inter_tout=\"1\">COM3</port>"
             "</multiplexer></hub>"),
         "no multiplexer description"},
        {Config(Hub("COM3", Node("00:11:22:33:44:55", "active", "COM11", ""))), "no block"},
        {Config(Hub("COM3", Node("00:11:22:33:44:55", "active", "COM11", "<block>x64</block>"))),
         "block not a number"},
        {Config(Hub("COM3", Node("00:11:22:33:44:55", "active", "COM11", "<block>0</block>"))),
         "block 0"},
        {Config(Hub("COM3", Node("00:11:22:33:44:55", "active", "COM11", "<block>65536</block>"))),
         "block beyond a frame"},
        {Config(Hub("COM3", Node("00:11:22", "active", "COM11"))), "bt_mac not an address"},
        {Config(Hub("COM3",
                    "<node><description/><bt_mac>00:11:22:33:44:55</bt_mac><block>1</block>"
                    "<port baudrate=\"1\" total_tout=\"1\" inter_tout=\"1\">COM11</port></node>")),
         "no type"},
        {Config(Hub("COM3", good + "<node><description/></node>")), "second node incomplete"},
    };
    for (const auto& c : cases) {
        bt_mux mux(Write(c.text));
        EXPECT_FALSE(mux.configure()) << c.why;
        EXPECT_FALSE(mux.config_problem().empty()) << c.why;
    }
}

// The second node has no bt_mac, block or port, so configuration fails. run must then build
// nothing and write the failure to the log file named in the config.
TEST_F(ConfigFileTest, AFailedConfigurationRunsNothingAndIsLogged) {
    const std::string log_path = ports.Dir() + "/tethra.log";
    bt_mux mux(Write(Config(
        Hub("COM3", Node("00:11:22:33:44:55", "active", "COM11") + "<node><description/></node>"),
        "<log level=\"basic\">" + log_path + "</log>")));
    // Here run does the configuration itself, and the logger is loaded first so that the failure
    // line reaches the file.
    mux.load_logger();
    ASSERT_NE(mux.logger(), nullptr);
    std::atomic<bool> stop{false};
    mux.run(stop);  // returns at once
    EXPECT_EQ(mux.port_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ports.Dir() + "/COM11"));
    // Dropping the logger ends the log with "Log finished", so the file is read only after this
    // call.
    mux.set_logger(nullptr);
    std::ifstream in(log_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(" - Port container: configuration failed\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("Log finished\n"));
}

// The level comes from the first log element only. An inexact word such as "Basic" still gives a
// sink, but at level 0, and that sink creates no file. A log with no level attribute, no log
// element at all, or the path holding a lone 0xC3 byte gives no sink.
TEST_F(ConfigFileTest, LoggerFromTheLogElement) {
    const std::string log_path = ports.Dir() + "/x.log";
    const struct {
        std::string log;
        bool sink;
        int level;
    } cases[] = {
        {"<log level=\"full\">" + log_path + "</log>", true, 3},
        {"<log level=\"extended\">" + log_path + "</log><log level=\"basic\">y</log>", true, 2},
        {"<log level=\"Basic\">" + log_path + "</log>", true, 0},
        {"<log>" + log_path + "</log>", false, 0},
        {"", false, 0},
        {"<log level=\"basic\">" + ports.Dir() + "/bad\xC3(.log</log>", false, 0},
    };
    for (const auto& c : cases) {
        // The file is removed before each case, so its existence afterwards shows whether that
        // case's sink created it.
        std::filesystem::remove(log_path);
        const auto sink = logger_from_config(Write(Config("", c.log)));
        EXPECT_EQ(sink != nullptr, c.sink) << c.log;
        if (sink) {
            EXPECT_EQ(sink->level(), c.level) << c.log;
            EXPECT_EQ(std::filesystem::exists(log_path), c.level != 0) << c.log;
        }
    }
    // Unclosed XML and a missing file give a null sink instead of throwing.
    EXPECT_EQ(logger_from_config(Write("<config><log level=\"full\">")), nullptr);
    EXPECT_EQ(logger_from_config(ports.Dir() + "/absent.xml"), nullptr);
}

}  // namespace
}  // namespace tethra

namespace tethra {
namespace {

// The status lines of a running hub: the module's port, then its nodes.
TEST_F(ConfigFileTest, StatusLinesOfARunningHub) {
    // A fake device stands behind COM3 so the module port can open while the hub runs.
    tethratest::FakeDevice module(ports.Dir(), "COM3");
    bt_mux mux(Write(Config(Hub("COM3", Node("00:aa:bb:cc:dd:ee", "passive", "COM12") +
                                            Node("00:11:22:33:44:55", "active", "COM11")))));
    // Before run nothing is built, so there are no status lines yet.
    EXPECT_TRUE(collect_status(mux).empty());  // nothing built yet
    std::atomic<bool> stop{false};
    std::thread worker([&] { mux.run(stop); });
    std::vector<status_line> lines;
    // Polls every 10 ms for at most 200 rounds, about 2 s, until the module and both nodes are
    // listed.
    for (int i = 0; i < 200 && lines.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = collect_status(mux);
    }
    stop = true;
    worker.join();
    // Status lines come from the ports built by run, so once run returns after stop the list is
    // empty again.
    EXPECT_TRUE(collect_status(mux).empty());  // deleted with the run
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].is_multiplexer);
    EXPECT_EQ(lines[0].description, "module COM3");
    EXPECT_EQ(lines[0].port_text, "COM3 (115200 bps)");
    EXPECT_EQ(lines[0].channel, 0xFFFFFFFFu);
    // Nodes in ascending address order, not connected.
    EXPECT_EQ(lines[1].address, 0x001122334455ull);
    // The file lists the passive node COM12 first, so file order does not decide the order of the
    // lines.
    EXPECT_EQ(lines[1].port_text, "COM11 (115200 bps)");
    EXPECT_EQ(lines[1].description, "node COM11");
    EXPECT_EQ(lines[1].channel, 0xFFFFFFFFu);
    EXPECT_EQ(lines[2].address, 0x00AABBCCDDEEull);
    EXPECT_FALSE(lines[2].is_multiplexer);
}

// Single and multiplexed titles both yield "name (rate bps)". A control port title, which names no
// port, and a title with a doubled space before the name both give an empty text.
TEST(StatusText, PortTextFromTitle) {
    EXPECT_EQ(port_text_from_title("single port at COM7 (9600 bps) with UID 00:11:22:33:44:55 "
                                   "bound to 0012a4f0"),
              "COM7 (9600 bps)");
    EXPECT_EQ(port_text_from_title(
                  "multiplexed port with controller (Bluegiga iWRAP) at COM3 (115200 bps)"),
              "COM3 (115200 bps)");
    EXPECT_EQ(port_text_from_title("control port bound to 0012a4f0"), "");
    EXPECT_EQ(port_text_from_title("single port at  COM5 (9600 bps)"), "");  // a spaced name
}

}  // namespace
}  // namespace tethra
