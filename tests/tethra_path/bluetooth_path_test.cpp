// The whole Bluetooth path: the emission library (through eobd-probe) opens
// the node's COM port that tethra publishes; tethra relays it through the
// iWRAP module emulator, which bridges the node to the VCI emulator in
// Bluetooth mode with a CAN car. The radio link and the module's serial line
// are lost and recovered between two sessions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../tethra_app/child_process.h"
#include "../tethra_e2e/iwrap_emulator_process.h"
#include "support/process_capture.h"
#include "support/vci_emulator_process.h"
#include "support/tethra_temp_ports.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kNode = "00:11:22:33:44:55";

class BluetoothPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::create_directories(ports.Dir() + "/reg");
        json car = vcitest::LoadScenario("can_vehicle.json");
        car["transport"] = "bluetooth";
        car["port"] = "COM9";
        vcitest::VciEmulatorProcess::Options options;
        options.extraArgs = {"--ports-dir", ports.Dir()};
        vci = std::make_unique<vcitest::VciEmulatorProcess>(car, options);
        ASSERT_TRUE(vci->Ready()) << vci->Error();
        module = std::make_unique<tethratest::IwrapEmulatorProcess>(
            ports.Dir(),
            json{{"port", "COM3"}, {"nodes", {{{"address", kNode}, {"bridge", "COM9"}}}}});
        ASSERT_TRUE(module->Ready()) << module->Error();
        const std::string config = ports.Dir() + "/tethra.xml";
        std::ofstream(config)
            << "<config><log level=\"basic\">" << ports.Dir() << "/tethra.log</log><devices><hub>"
            << "<multiplexer><description>lane module</description>"
               "<port baudrate=\"115200\" total_tout=\"100\" inter_tout=\"0\">COM3</port>"
               "</multiplexer><node><description>VCI bay 1</description>"
               "<bt_mac type=\"active\">"
            << kNode
            << "</bt_mac><block>256</block>"
               "<port baudrate=\"115200\" total_tout=\"20\" inter_tout=\"5\">COM11</port></node>"
               "</hub></devices></config>";
        tethra = std::make_unique<tethratest::ChildProcess>(
            std::vector<std::string>{tethratest::ChildProcess::Program("tethra"), config});
        ASSERT_EQ(tethra->FirstLine().rfind("READY ", 0), 0u);
    }
    void TearDown() override {
        if (tethra) {
            EXPECT_EQ(tethra->Stop(), 0);
        }
    }

    bool Connected(std::size_t count, int timeoutMs) {
        return module
            ->WaitFor(
                [](const json& j) { return j["kind"] == "event" && j["event"] == "connected"; },
                timeoutMs, count)
            .has_value();
    }

    // The probe's JSON lines by operation; its exit status in status.
    std::map<std::string, json> Probe(const std::string& operations, int& status) {
        const std::string command = "VORN_REGISTRY_ROOT=" + ports.Dir() +
                                    "/reg VORN_PORTS_DIR=" + ports.Dir() + " " + vcitest::BinDir() +
                                    "/eobd-probe --port 11 --bluetooth --serial 1234567 "
                                    "--timeout 1000 --log " +
                                    ports.Dir() + "/session.elog2 " + operations;
        std::map<std::string, json> out;
        for (const auto& line : vcitest::SplitLines(vcitest::Capture(command, &status))) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("op")) {
                out[j["op"].get<std::string>()] = j;
            }
        }
        return out;
    }

    tethratest::TempPorts ports;
    std::unique_ptr<vcitest::VciEmulatorProcess> vci;
    std::unique_ptr<tethratest::IwrapEmulatorProcess> module;
    std::unique_ptr<tethratest::ChildProcess> tethra;
};

TEST_F(BluetoothPathTest, InitAndScanThroughTheMultiplexerAcrossALostLink) {
    ASSERT_TRUE(Connected(1, 10000));
    int status = -1;
    auto first = Probe("", status);  // every reading operation
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(first.count("InitVCI"));
    EXPECT_EQ(first["InitVCI"]["result"], "OK");
    EXPECT_EQ(first["InitVCI"]["serial"], 1234567);
    EXPECT_EQ(first["AutoStartCommWithEngineECU"]["result"], "OK");
    EXPECT_EQ(first["AutoStartCommWithEngineECU"]["protocol"], "ISO_15765_CAN");
    EXPECT_EQ(first["GetVIN"]["value"], "WVWZZZ1KZAW123456");
    EXPECT_EQ(first["GetEngineSpeed"]["result"], "OK");
    EXPECT_GT(first.size(), 20u);

    // The radio link drops: tethra calls the node again by itself.
    ASSERT_TRUE(module->Script("DROP " + kNode + " 408 LINK_LOSS"));
    ASSERT_TRUE(Connected(2, 12000));
    // The module's serial line goes away and comes back: listed again.
    ASSERT_TRUE(module->Script("HANGUP 300"));
    ASSERT_TRUE(
        module
            ->WaitFor([](const json& j) { return j["kind"] == "command" && j["text"] == "LIST"; },
                      8000, 2)
            .has_value());
    std::this_thread::sleep_for(500ms);

    auto second = Probe("GetVIN GetEngineSpeed", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(second["InitVCI"]["result"], "OK");
    EXPECT_EQ(second["GetVIN"]["value"], "WVWZZZ1KZAW123456");
    EXPECT_EQ(second["GetEngineSpeed"]["result"], "OK");
    // The VCI saw its frames over the bridge both times.
    EXPECT_GT(vci->LogLines().size(), 20u);
}

}  // namespace
