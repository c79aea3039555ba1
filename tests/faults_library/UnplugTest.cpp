// The VCI vanishes (unplugged) in the middle of the scan, and in some cases
// comes back by itself a moment later. The library does not reconnect on its
// own: every operation after the loss fails, none reports a value, and the
// session is reported lost; what was read before the loss is the car's.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "faults_library/ScanChecks.h"

namespace faulttest {
namespace {

const std::vector<std::string> kOperations = {
    "GetEngineTemp",  "GetEngineSpeed",       "GetVIN",
    "GetEngineSpeed", "IsCommunicationAlive", "Is12VConnected"};

struct Unplug {
    std::string name;
    json rule;
    // The probe's lines in order: operation and result; "=" for the clean
    // run's line.
    std::vector<std::pair<std::string, std::string>> lines;
    int exitStatus;
};

void PrintTo(const Unplug& unplug, std::ostream* os) {
    *os << unplug.name;
}

json UnplugAt(const char* command, int after, double replugAfterMs = -1) {
    json rule = {{"kind", "unplug"}, {"commands", {command}}, {"after", after}};
    if (replugAfterMs >= 0) {
        rule["replugAfterMs"] = replugAfterMs;
    }
    return rule;
}

std::vector<Unplug> Cases() {
    // Gone at the third operation's request (the VIN): the two engine values
    // before it are the car's, everything after fails.
    const std::vector<std::pair<std::string, std::string>> duringOperations = {
        {"InitVCI", "="},
        {"AutoStartCommWithEngineECU", "="},
        {"GetEngineTemp", "="},
        {"GetEngineSpeed", "="},
        {"GetVIN", "ERC_ERR"},
        {"GetEngineSpeed", "ERC_ERR"},
        {"IsCommunicationAlive", "ERC_ERR"},
        {"Is12VConnected", "ERC_ERR"}};
    // Gone while the search reads the ECUs: no session, and the link is
    // lost. The operations answer from what the configuration reading had
    // got before the loss: not supported where it had found nothing, a
    // failed exchange where it had ("fails": either).
    const std::vector<std::pair<std::string, std::string>> duringSearch = {
        {"InitVCI", "="},
        {"AutoStartCommWithEngineECU", "ERC_ERR"},
        {"GetEngineTemp", "fails"},
        {"GetEngineSpeed", "fails"},
        {"GetVIN", "fails"},
        {"GetEngineSpeed", "fails"},
        {"IsCommunicationAlive", "ERC_ERR"},
        {"Is12VConnected", "ERC_ERR"}};
    return {
        {"DuringTheOperations", UnplugAt("16", kSearchRequests + 2), duringOperations, 0},
        {"DuringTheOperationsAndBackSoon", UnplugAt("16", kSearchRequests + 2, 300),
         duringOperations, 0},
        {"WhileTheSearchReadsTheNames", UnplugAt("16", 1), duringSearch, 1},
        {"WhileTheSearchEvaluates", UnplugAt("16", 16), duringSearch, 1},
        {"DuringTheSearchAndBackSoon", UnplugAt("16", 8, 300), duringSearch, 1},
        // Before the VCI has told who it is: nothing else runs.
        {"WhileTheVciIdentifies", UnplugAt("01", 0), {{"InitVCI", "ERC_ERR"}}, 1},
    };
}

class UnplugTest : public ::testing::TestWithParam<Unplug> {};

TEST_P(UnplugTest, LaterOperationsFailAndTheSessionIsLost) {
    const Unplug& unplug = GetParam();
    ScanSpec spec;
    spec.faults = json::array({unplug.rule});
    spec.operations = kOperations;
    const ScanPair pair = RunWithCleanScan(spec);
    ExpectBothEnded(pair);
    EXPECT_EQ(pair.run.Events("unplug"), 1);
    EXPECT_EQ(pair.run.exitStatus, unplug.exitStatus);
    ExpectNoInventedValues(pair);

    ASSERT_EQ(pair.run.lines.size(), unplug.lines.size());
    for (std::size_t i = 0; i < unplug.lines.size(); ++i) {
        const auto& [op, result] = unplug.lines[i];
        const json& line = pair.run.lines[i];
        SCOPED_TRACE(op);
        ASSERT_EQ(line.value("op", ""), op);
        if (result == "=") {
            EXPECT_EQ(line, pair.clean.lines[i]);
            continue;
        }
        if (result == "fails") {
            EXPECT_TRUE(line.value("result", "") == "ERC_ERR" ||
                        line.value("result", "") == "ERC_NOT_SUPPORTED")
                << line.dump();
        } else {
            EXPECT_EQ(line.value("result", ""), result) << line.dump();
        }
        if (op == "IsCommunicationAlive") {
            EXPECT_EQ(line.value("value", true), false) << line.dump();
        } else if (op == "AutoStartCommWithEngineECU") {
            EXPECT_EQ(line.value("protocol", ""), "UNDEF_PROTOCOL") << line.dump();
        } else if (op != "InitVCI") {
            EXPECT_FALSE(line.contains("value")) << line.dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnplugTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace faulttest
