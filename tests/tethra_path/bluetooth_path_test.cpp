// The whole Bluetooth path: the emission library (through eobd-probe) opens
// the node's COM port that tethra publishes; tethra relays it through the
// iWRAP module emulator, which bridges the node to the VCI emulator in
// Bluetooth mode with a CAN car. The radio link and the module's serial line
// are lost and recovered between two sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/bluetooth_path.h"
#include "support/process_capture.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string& kNode = bttest::kNode;

class BluetoothPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::make_unique<bttest::BluetoothPath>(vcitest::LoadScenario("can_vehicle.json"));
        ASSERT_TRUE(path->Ready()) << path->error;
        module = path->module.get();
        vci = path->vci.get();
    }
    void TearDown() override {
        if (path && path->tethra) {
            EXPECT_EQ(path->tethra->Stop(), 0);
        }
    }

    bool Connected(std::size_t count, int timeoutMs) { return path->Connected(count, timeoutMs); }

    // The probe's JSON lines by operation; its exit status in status.
    std::map<std::string, json> Probe(const std::string& operations, int& status) {
        const std::string command = vcitest::BinDir() +
                                    "/eobd-probe --port 11 --bluetooth --serial 1234567 "
                                    "--timeout 1000 --log " +
                                    path->Dir() + "/session.elog2 " + operations;
        std::map<std::string, json> out;
        for (const auto& line : vcitest::SplitLines(vcitest::Capture(command, &status))) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("op")) {
                out[j["op"].get<std::string>()] = j;
            }
        }
        return out;
    }

    std::unique_ptr<bttest::BluetoothPath> path;
    tethratest::IwrapEmulatorProcess* module = nullptr;
    vcitest::VciEmulatorProcess* vci = nullptr;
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
