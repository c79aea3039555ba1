// The library's whole scan of the kept CAN car, once clean and once with one
// bad reply from the VCI (dropped, corrupted, NACKed twice, replaced by
// garbage or by an overlong length prefix, or a burst of line noise) during
// the engine-ECU search or the operations. One bad reply must not change any
// value of the scan; only the times may differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults_library/ScanChecks.h"

namespace faulttest {
namespace {

struct OneFault {
    std::string name;
    json rule;
    std::string event;  // the emulator's log event that shows the fault fired
};

void PrintTo(const OneFault& fault, std::ostream* os) {
    *os << fault.name;
}

json OnObdRequest(json rule, int after) {
    rule["commands"] = {"16"};
    rule["after"] = after;
    return rule;
}

std::vector<OneFault> Cases() {
    struct Kind {
        const char* name;
        json rule;
        const char* event;
    };
    const Kind kinds[] = {
        {"Drop", {{"kind", "drop"}}, "drop"},
        {"Corrupt", {{"kind", "corrupt"}}, "corrupt"},
        // The link resends a NACKed frame once: two NACKs fail the exchange.
        {"Nack", {{"kind", "nack"}, {"count", 2}}, "nack"},
        {"Noise", {{"kind", "stream"}, {"bytes", "A5 5A 00 FF"}, {"durationMs", 1000}}, "stream"},
        {"Garbage", {{"kind", "garbage"}, {"bytes", "13 37 C0 DE 00"}}, "garbage"},
        {"Overlong", {{"kind", "overlong"}, {"length", 4153}}, "overlong"},
    };
    std::vector<OneFault> out;
    for (const auto& [phase, after] :
         {std::pair{"InTheSearch", 3}, std::pair{"InTheOperations", 30}}) {
        for (const Kind& k : kinds) {
            out.push_back({std::string(k.name) + phase, OnObdRequest(k.rule, after), k.event});
        }
    }
    // The protocol select and start themselves, and the keep-alive ping that
    // the link sends as soon as it has started.
    out.push_back({"DropOfTheProtocolStart", {{"kind", "drop"}, {"commands", {"12"}}}, "drop"});
    out.push_back({"NackOfTheProtocolSelect",
                   {{"kind", "nack"}, {"commands", {"11"}}, {"count", 2}},
                   "nack"});
    out.push_back({"CorruptKeepAliveAnswer", {{"kind", "corrupt"}, {"on", "ping"}}, "corrupt"});
    return out;
}

class OneBadReplyTest : public ::testing::TestWithParam<OneFault> {};

TEST_P(OneBadReplyTest, LeavesEveryValueOfTheScanAsTheCleanRunHasIt) {
    ScanSpec spec;
    spec.faults = json::array({GetParam().rule});
    const ScanPair pair = RunWithCleanScan(spec);
    ExpectBothEnded(pair);
    EXPECT_GE(pair.run.Events(GetParam().event), 1) << "the fault never fired";
    EXPECT_EQ(pair.run.exitStatus, 0);
    const std::vector<std::string> diff = Differences(pair.clean.lines, pair.run.lines);
    EXPECT_TRUE(diff.empty()) << diff.size() << " of " << pair.clean.lines.size()
                              << " lines differ, first " << (diff.empty() ? "" : diff.front());
    ExpectNoInventedValues(pair);
}

INSTANTIATE_TEST_SUITE_P(Faults, OneBadReplyTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// The reference the matrix compares with: a clean scan answers every
// operation the car has.
TEST(CleanScan, AnswersEveryOperationOfTheCar) {
    const ScanResult clean = RunScan(ScanSpec{});
    ASSERT_TRUE(clean.error.empty()) << clean.error;
    ASSERT_FALSE(clean.hung);
    ASSERT_EQ(clean.exitStatus, 0);
    ASSERT_GT(clean.lines.size(), 40u);
    for (const json& line : clean.lines) {
        if (line.contains("result")) {
            // Only the operations the car does not have fail, and without a request.
            EXPECT_TRUE(line["result"] == "OK" || line["result"] == "ERC_NOT_SUPPORTED")
                << line.dump();
        }
    }
    EXPECT_EQ(clean.Line("GetVIN").value("value", ""), "WVWZZZ1KZAW123456");
    EXPECT_EQ(clean.Line("GetEngineSpeed").value("value", 0), 750);
    EXPECT_EQ(clean.Line("GetEngineTemp").value("value", 0), 50);
}

}  // namespace
}  // namespace faulttest
