// Faults that last: from the first operation on, every reply is NACKed, lost,
// busy for longer than the library polls, or drowned in line noise; or the
// vehicle stops answering while the VCI still replies (with or without
// reporting a problem of its own). Each operation must then end with the
// code the library gives for that failure and report no value; what the VCI
// still answers stays as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "faults_library/ScanChecks.h"

namespace faulttest {
namespace {

// Operations that ask every ECU of the car and, when none answered, give the
// code of the last ECU asked. The gearbox ECU has none of their parameters,
// so when the engine ECU's request failed they end as "not supported".
const std::set<std::string> kLastEcuDecides = {"GetMILDistance",
                                               "GetMILEngineRunTime",
                                               "GetOBDStatus",
                                               "GetAverageReagentConsumption",
                                               "GetCumulativeContinuousMICounter",
                                               "GetDistanceSinceDTCsCleared",
                                               "GetEmissionClass",
                                               "GetEthanolPct",
                                               "GetOBDECUStatus",
                                               "GetMILSummaryStatus"};

// A few operations of every kind: the two engine values (each with its own
// retry rule), a text, a value that every ECU is asked for, trouble codes,
// readiness, and the VCI's own.
const std::vector<std::string> kSample = {
    "GetEngineTemp", "GetEngineSpeed",   "GetVIN",         "GetOBDStatus",
    "GetDTCCount",   "GetReadinessCode", "Is12VConnected", "IsCommunicationAlive"};
// Fewer for the storms in which every failed exchange costs a time-out and
// the link's pause after it (about a second, three attempts per request).
const std::vector<std::string> kSlowSample = {"GetEngineSpeed", "GetOBDStatus", "Is12VConnected",
                                              "IsCommunicationAlive"};

struct Storm {
    std::string name;
    json rule;
    std::string event;
    std::vector<std::string> operations;  // empty: every reading operation
    std::string code;                     // what an operation that asks the car ends with
    bool lastEcuDecides = true;           // the all-ECU operations end with the last ECU's code
    bool vciAnswers = false;              // the VCI itself still answers its own commands
    std::string vciValues;                // machine values of the VCI key
};

void PrintTo(const Storm& storm, std::ostream* os) {
    *os << storm.name;
}

json FromTheOperations(json rule) {
    rule["after"] = kFramesBeforeOperations;
    rule["count"] = -1;
    return rule;
}

std::vector<Storm> Storms() {
    return {
        {"NackStorm", FromTheOperations({{"kind", "nack"}}), "nack", kSample, "ERC_ERR"},
        // The link polls a busy VCI for BusyPollLimit (here 0.5 s), then gives up.
        {"BusyStorm", FromTheOperations({{"kind", "busy"}, {"durationMs", 2000}}), "busy",
         kSlowSample, "ERC_ERR", true, false, "\"BusyPollLimit\"=dword:000001f4\n"},
        {"LostReplies", FromTheOperations({{"kind", "drop"}}), "drop", kSlowSample, "ERC_ERR"},
        {"LineNoise",
         FromTheOperations({{"kind", "stream"}, {"bytes", "A5 5A 00 FF"}, {"durationMs", 60000}}),
         "stream", kSlowSample, "ERC_ERR"},
        // The ECUs fall silent: the VCI answers each OBD request with an
        // empty answer.
        {"VehicleStopsAnswering",
         {{"kind", "silent"}, {"after", kSearchRequests}, {"count", -1}},
         "silent",
         {},
         "ERC_NO_RESPONSE",
         true,
         true},
        // The VCI reports that it could not reach the vehicle (status 4):
        // one reconnection, a second attempt, and the communication problem.
        {"VehicleUnreachableByTheVci",
         {{"kind", "silent"}, {"after", kSearchRequests}, {"count", -1}, {"status", 4}},
         "silent",
         kSample,
         "ERC_ERR_COM_PROBLEM",
         false,
         true},
    };
}

class StormTest : public ::testing::TestWithParam<Storm> {};

TEST_P(StormTest, EveryOperationFailsWithTheCodeOfTheFailureAndReportsNoValue) {
    const Storm& storm = GetParam();
    ScanSpec spec;
    spec.faults = json::array({storm.rule});
    spec.operations = storm.operations;
    spec.vciValues = storm.vciValues;
    const ScanPair pair = RunWithCleanScan(spec);
    ExpectBothEnded(pair);
    EXPECT_GE(pair.run.Events(storm.event), 1) << "the fault never fired";
    ExpectNoInventedValues(pair);

    // The connection was made before the storm began.
    ASSERT_GE(pair.run.lines.size(), pair.clean.lines.size());
    for (std::size_t i = 0; i < kConnectionLines; ++i) {
        EXPECT_EQ(pair.run.lines[i], pair.clean.lines[i]);
    }
    for (std::size_t i = kConnectionLines; i < pair.clean.lines.size(); ++i) {
        const json& clean = pair.clean.lines[i];
        const json& line = pair.run.lines[i];
        const std::string op = clean.value("op", "");
        SCOPED_TRACE(op);
        ASSERT_EQ(line.value("op", ""), op);
        if (op == "GetECUList" || op == "GetO2Configuration") {
            continue;  // the session's own list; the sensor list is checked above
        }
        if (IsVciOperation(op)) {
            if (storm.vciAnswers) {
                EXPECT_EQ(line, clean);
            } else {
                EXPECT_EQ(line.value("result", ""), "ERC_ERR") << line.dump();
                // The alive flag is false; the 12 V flag is not reported.
                EXPECT_EQ(line.value("value", false), false) << line.dump();
            }
            continue;
        }
        if (clean.value("result", "") != "OK") {
            // Operations the car does not have answer without a request.
            EXPECT_EQ(line, clean);
            continue;
        }
        const std::string expected =
            storm.lastEcuDecides && kLastEcuDecides.contains(op) ? "ERC_NOT_SUPPORTED" : storm.code;
        EXPECT_EQ(line.value("result", ""), expected) << line.dump();
        EXPECT_FALSE(line.contains("value")) << line.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StormTest, ::testing::ValuesIn(Storms()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace faulttest
