// The fault matrix: eobd-probe runs the library's whole scan of the kept CAN
// car against the emulator, once clean and once with each single fault (a
// dropped, a corrupted, a NACKed reply, a burst of line noise) injected
// during the connection search and during the operations. One bad reply must
// not change any value of the scan; only the times may differ. A VCI that
// vanishes still ends as a lost connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "support/process_capture.h"
#include "support/vci_emulator_process.h"

namespace {

using nlohmann::json;
using vcitest::BinDir;
using vcitest::Capture;
using vcitest::SplitLines;

// The OBD requests the connection search sends before the operations begin
// on this car (protocol start, ECU names, supported-PID maps); a rule with
// `after` below it fires during the search, above it during the operations.
constexpr int kSearchRequests = 19;

json Scenario() {
    std::ifstream in(std::string(VORN_SCENARIO_DIR) + "/can_vehicle.json");
    json scenario = json::parse(in);
    scenario["port"] = "COM48";
    scenario["transport"] = "usb";
    scenario["vci"]["serial"] = 1234567;
    return scenario;
}

class FaultMatrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir + "/reg");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // The scan's JSON lines with the given fault rules; the times left out.
    std::vector<json> Scan(const json& faults, const std::string& operations = "") {
        json scenario = Scenario();
        scenario["faults"] = faults;
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        vcitest::VciEmulatorProcess emulator(scenario, options);
        EXPECT_TRUE(emulator.Ready()) << emulator.Error();
        const std::string command =
            "VORN_REGISTRY_ROOT=" + m_dir + "/reg VORN_PORTS_DIR=" + emulator.PortsDir() +
            " VORN_HID=socket:" + emulator.HidSocketPath() + " " + BinDir() +
            "/eobd-probe --port 48 --serial 1234567 --timeout 300 --log " + m_dir +
            "/session.elog2 " + operations;
        int status = 0;
        std::vector<json> out;
        for (const auto& line : SplitLines(Capture(command, &status))) {
            json parsed = json::parse(line, nullptr, false);
            if (parsed.is_object()) {
                parsed.erase("ms");
                out.push_back(std::move(parsed));
            }
        }
        return out;
    }

    std::string m_dir;
};

// The operations whose line differs from the clean run's (missing ones too).
std::vector<std::string> Differences(const std::vector<json>& clean, const std::vector<json>& run) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (i >= run.size() || run[i] != clean[i]) {
            out.push_back(clean[i].value("op", "?") +
                          (i < run.size() ? " -> " + run[i].dump() : " missing"));
        }
    }
    return out;
}

struct FaultCase {
    std::string name;
    json rule;
};

json Rule(json rule, int after) {
    rule["commands"] = {"16"};
    rule["after"] = after;
    return rule;
}

std::vector<FaultCase> Cases() {
    const json drop = {{"kind", "drop"}};
    const json corrupt = {{"kind", "corrupt"}};
    // The link resends a NACKed frame once: two NACKs fail the exchange.
    const json nack = {{"kind", "nack"}, {"count", 2}};
    const json noise = {{"kind", "stream"}, {"bytes", "A5 5A 00 FF"}, {"durationMs", 1000}};
    std::vector<FaultCase> out;
    for (const auto& [phase, after] : {std::pair{"search", 3}, std::pair{"operations", 30}}) {
        for (const auto& [kind, rule] : {std::pair{"drop", drop}, std::pair{"corrupt", corrupt},
                                         std::pair{"nack", nack}, std::pair{"noise", noise}}) {
            out.push_back({std::string(kind) + " during the " + phase, Rule(rule, after)});
        }
    }
    // The protocol start itself.
    json start = drop;
    start["commands"] = {"12"};
    out.push_back({"drop of the protocol start", start});
    return out;
}

TEST_F(FaultMatrixTest, OneBadReplyLeavesTheScansValuesAsTheCleanRunsAre) {
    const std::vector<json> clean = Scan(json::array());
    ASSERT_GT(clean.size(), 40u);
    for (const json& line : clean) {
        if (line.contains("result")) {
            // Every operation of the kept car answers in a clean run, except
            // those the car does not have.
            EXPECT_NE(line["result"], "ERC_ERR") << line.dump();
        }
    }
    int failing = 0;
    for (const FaultCase& c : Cases()) {
        const std::string& name = c.name;
        const std::vector<std::string> diff = Differences(clean, Scan(json::array({c.rule})));
        // The figures of the matrix: operations that differ from the clean run.
        std::printf("fault matrix: %-32s %zu of %zu lines differ\n", name.c_str(), diff.size(),
                    clean.size());
        EXPECT_TRUE(diff.empty()) << name << ": " << diff.size() << " lines differ, first "
                                  << (diff.empty() ? "" : diff.front());
        failing += diff.empty() ? 0 : 1;
    }
    std::printf("fault matrix: %d cases with differences\n", failing);
}

TEST_F(FaultMatrixTest, AVciThatVanishesEndsAsALostConnection) {
    // During the operations: the later operations fail and the session is
    // reported lost.
    const std::vector<json> lines =
        Scan(json::array({Rule({{"kind", "unplug"}}, kSearchRequests + 2)}),
             "GetEngineTemp GetEngineSpeed GetVIN GetEngineSpeed IsCommunicationAlive");
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back().value("op", ""), "IsCommunicationAlive");
    EXPECT_EQ(lines.back().value("value", true), false) << lines.back().dump();
    EXPECT_NE(lines[lines.size() - 2].value("result", ""), "OK") << lines[lines.size() - 2].dump();

    // During the connection search (while it reads the ECUs' configuration,
    // after the protocol started): the search does not report OK.
    for (int after : {8, 16}) {
        SCOPED_TRACE(after);
        const std::vector<json> search =
            Scan(json::array({Rule({{"kind", "unplug"}}, after)}), "IsCommunicationAlive");
        bool seen = false;
        for (const json& line : search) {
            if (line.value("op", "") == "AutoStartCommWithEngineECU") {
                seen = true;
                EXPECT_NE(line.value("result", ""), "OK") << line.dump();
                EXPECT_EQ(line.value("protocol", ""), "UNDEF_PROTOCOL") << line.dump();
            }
        }
        EXPECT_TRUE(seen);
    }
}

}  // namespace
