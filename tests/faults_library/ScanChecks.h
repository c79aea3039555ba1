// What every faulty scan is held to, whatever its fault: it ended (no hang,
// no crash), and no operation reported OK with a value the car did not send
// in the clean run.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "faults_library/ProbeScan.h"

namespace faulttest {

// Operations that read only the VCI or the session's own state.
inline bool IsVciOperation(const std::string& op) {
    return op == "Is12VConnected" || op == "IsCommunicationAlive";
}

// The faulty scan and a clean one with the same operations and time-out, run
// side by side.
struct ScanPair {
    ScanResult clean;
    ScanResult run;
};

inline ScanPair RunWithCleanScan(const ScanSpec& spec) {
    ScanSpec cleanSpec = spec;
    cleanSpec.faults = json::array();
    cleanSpec.commands = json::object();
    auto clean = std::async(std::launch::async, RunScan, cleanSpec);
    ScanPair pair;
    pair.run = RunScan(spec);
    pair.clean = clean.get();
    return pair;
}

// The scan ended by itself, and the clean scan connected.
inline void ExpectBothEnded(const ScanPair& pair) {
    ASSERT_TRUE(pair.clean.error.empty()) << pair.clean.error;
    ASSERT_TRUE(pair.run.error.empty()) << pair.run.error;
    ASSERT_FALSE(pair.clean.hung) << "the clean scan did not end";
    ASSERT_FALSE(pair.run.hung) << "the scan did not end within the guard; lines so far: "
                                << pair.run.lines.size();
    ASSERT_EQ(pair.clean.exitStatus, 0) << "the clean scan did not connect";
    ASSERT_GE(pair.run.exitStatus, 0) << "the probe did not exit normally (crashed?)";
    ASSERT_GE(pair.clean.lines.size(), kConnectionLines);
}

// An OK line carries what the clean run's line carries; the oxygen-sensor
// list (whose operation never fails) may only leave sensors out.
inline void ExpectNoInventedValues(const ScanPair& pair) {
    for (const json& line : pair.run.lines) {
        const std::string op = line.value("op", "");
        if (line.value("result", "") != "OK" || op == "InitVCI") {
            continue;
        }
        const json clean = pair.clean.Line(op);
        ASSERT_FALSE(clean.is_null()) << op << " is not in the clean run";
        if (op == "GetO2Configuration") {
            for (const json& sensor : line["value"]) {
                EXPECT_NE(std::find(clean["value"].begin(), clean["value"].end(), sensor),
                          clean["value"].end())
                    << "sensor never reported: " << sensor.dump();
            }
            continue;
        }
        EXPECT_EQ(line, clean) << op << " reported OK with other values than the car's";
    }
}

}  // namespace faulttest
