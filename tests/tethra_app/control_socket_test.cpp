// The program as other programs drive it: one instance per machine, the
// control socket's commands and their effects, the log ending properly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../tethra_e2e/iwrap_emulator_process.h"
#include "child_process.h"
#include "control_socket.h"
#include "support/tethra_temp_ports.h"

namespace tethra {
namespace {

using namespace std::chrono_literals;

// A missing or unreadable file gives an empty string, which the polling checks below treat as "not
// yet".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls every 20 ms until the predicate holds or the limit (5 s by default) has passed; the
// predicate runs at least once even with a zero limit.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        // The child programs inherit this environment, so their Qt side runs without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        log_path = ports.Dir() + "/tethra.log";
        config_path = ports.Dir() + "/tethra.xml";
        // One multiplexer on COM3 and one active node, "bay one", with block 64 on COM11; the log
        // is written at the extended level to log_path, and each test starts from this file.
        std::ofstream(config_path)
            << "<config><log level=\"extended\">" << log_path << "</log><devices><hub>"
            << "<multiplexer><description>module</description>"
               "<port baudrate=\"115200\" total_tout=\"100\" inter_tout=\"0\">COM3</port>"
               "</multiplexer>"
               "<node><description>bay one</description><bt_mac type=\"active\">00:11:22:33:44:55"
               "</bt_mac><block>64</block>"
               "<port baudrate=\"115200\" total_tout=\"50\" inter_tout=\"5\">COM11</port></node>"
               "</hub></devices></config>";
    }
    // The answer to a command number; -1 when nothing answers, as after exit.
    int Send(int number) { return control_socket::send_command(socket_path(), number); }
    // The same path the program reports in its READY line.
    std::string socket_path() const { return ports.Dir() + "/tethra.ctl"; }

    tethratest::TempPorts ports;
    std::string log_path;
    std::string config_path;
};

TEST_F(ProgramTest, CommandsAnswerAndActAndTheLogEndsProperly) {
    // The emulator plays the module on COM3 with the one node the configuration names.
    tethratest::IwrapEmulatorProcess module(
        ports.Dir(),
        nlohmann::json{{"port", "COM3"}, {"nodes", {{{"address", "00:11:22:33:44:55"}}}}});
    ASSERT_TRUE(module.Ready()) << module.Error();
    tethratest::ChildProcess tethra({tethratest::ChildProcess::Program("tethra"), config_path});
    // The socket exists once READY is printed; commands sent before it would go unanswered.
    ASSERT_EQ(tethra.FirstLine(), "READY " + socket_path());

    EXPECT_EQ(Send(4), 1);  // query: running
    EXPECT_EQ(Send(1), 0);  // run while running: nothing
    EXPECT_EQ(Send(9), 0);  // no such command
    // COM11 appearing shows the node was published.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(ports.Dir() + "/COM11"); }));
    // The module seeing LIST shows the program is talking to the module.
    EXPECT_TRUE(module.WaitFor(
        [](const nlohmann::json& j) { return j["kind"] == "command" && j["text"] == "LIST"; },
        5000));

    // The first stop answers 1; afterwards the query says not running and a second stop answers 0.
    EXPECT_EQ(Send(2), 1);  // stop
    EXPECT_EQ(Send(4), 0);
    EXPECT_EQ(Send(2), 0);
    // Every port of the configuration closed, the log finished.
    ASSERT_TRUE(Eventually([&] { return ReadFile(log_path).ends_with("Log finished\n"); }));
    EXPECT_FALSE(std::filesystem::exists(ports.Dir() + "/COM11"));
    const std::string first = ReadFile(log_path);
    EXPECT_NE(first.find(" - Info: port multiplexer\n"), std::string::npos);
    EXPECT_NE(first.find(" - Port container: operation finished\n"), std::string::npos);

    // A run answers 1 only when stopped, unlike the run sent while running above.
    EXPECT_EQ(Send(1), 1);  // run again: the file is read anew, the log begins anew
    EXPECT_EQ(Send(4), 1);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(ports.Dir() + "/COM11"); }));
    ASSERT_TRUE(Eventually([&] {
        const std::string text = ReadFile(log_path);
        return text.starts_with("Log started: ") && text.find("Log finished") == std::string::npos;
    }));

    // The exit code must be 0, and the ports, the socket file and the log must all be finished
    // with.
    EXPECT_EQ(Send(3), 1);  // exit
    EXPECT_EQ(tethra.Wait(5000), 0);
    EXPECT_TRUE(ReadFile(log_path).ends_with("Log finished\n"));
    EXPECT_FALSE(std::filesystem::exists(ports.Dir() + "/COM11"));
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    EXPECT_EQ(Send(4), -1);
}

TEST_F(ProgramTest, ASecondInstanceIsRefused) {
    tethratest::ChildProcess first({tethratest::ChildProcess::Program("tethra"), config_path});
    ASSERT_EQ(first.FirstLine(), "READY " + socket_path());
    tethratest::ChildProcess second({tethratest::ChildProcess::Program("tethra"), config_path});
    // The second instance exits with code 2 instead of printing READY.
    EXPECT_EQ(second.Wait(5000), 2);
    EXPECT_EQ(Send(4), 1);  // the first one goes on
    // Its run (and log) begins on its worker after READY: a termination
    // before that would end an instance that never ran.
    ASSERT_TRUE(Eventually([&] { return ReadFile(log_path).starts_with("Log started: "); }));
    // Stop sends SIGTERM, which must end the instance with code 0 and a finished log.
    EXPECT_EQ(first.Stop(), 0);  // a termination ends it the ordinary way
    EXPECT_TRUE(ReadFile(log_path).ends_with("Log finished\n"));
}

TEST_F(ProgramTest, ABadConfigurationStillAnswers) {
    // A hub with nothing in it: the program must still print READY and answer commands.
    std::ofstream(config_path) << "<config><devices><hub></hub></devices></config>";
    tethratest::ChildProcess tethra({tethratest::ChildProcess::Program("tethra"), config_path});
    ASSERT_EQ(tethra.FirstLine(), "READY " + socket_path());
    EXPECT_EQ(Send(4), 1);  // counts as running
    // Stop and exit each answer 1 although nothing was configured to run.
    EXPECT_EQ(Send(2), 1);
    EXPECT_EQ(Send(3), 1);
    EXPECT_EQ(tethra.Wait(5000), 0);
}

}  // namespace
}  // namespace tethra
