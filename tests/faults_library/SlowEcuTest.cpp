// A slow ECU: every OBD request is answered after a latency just under the
// link's reply time-out, or beyond it. Just under, the scan reads every value
// as a prompt car gives them; beyond, no request is ever answered in time and
// the engine-ECU search ends without a session, within a bounded time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults_library/ScanChecks.h"

namespace faulttest {
namespace {

constexpr std::uint32_t kTimeoutMs = 400;

ScanSpec SlowCar(int latencyMs) {
    ScanSpec spec;
    spec.timeoutMs = kTimeoutMs;
    spec.commands = {{"16", {{"latencyMs", latencyMs}}}};
    return spec;
}

TEST(SlowEcuTest, JustUnderTheTimeOutEveryValueIsTheCars) {
    const ScanPair pair = RunWithCleanScan(SlowCar(300));
    ExpectBothEnded(pair);
    EXPECT_EQ(pair.run.exitStatus, 0);
    const std::vector<std::string> diff = Differences(pair.clean.lines, pair.run.lines);
    EXPECT_TRUE(diff.empty()) << diff.size() << " of " << pair.clean.lines.size()
                              << " lines differ, first " << (diff.empty() ? "" : diff.front());
}

TEST(SlowEcuTest, BeyondTheTimeOutTheSearchFindsNoSessionAndNothingIsRead) {
    ScanSpec spec = SlowCar(500);
    spec.operations = {"GetEngineSpeed", "GetVIN", "GetEngineTemp", "GetDTCCount"};
    const ScanPair pair = RunWithCleanScan(spec);
    ExpectBothEnded(pair);
    ExpectNoInventedValues(pair);
    EXPECT_EQ(pair.run.exitStatus, 1);
    ASSERT_EQ(pair.run.lines.size(), pair.clean.lines.size());
    EXPECT_EQ(pair.run.lines[0], pair.clean.lines[0]);  // the VCI itself answers in time
    // Every protocol was tried; the last try's code is the search's.
    const json& search = pair.run.lines[1];
    EXPECT_EQ(search.value("result", ""), "ERC_ERR") << search.dump();
    EXPECT_EQ(search.value("protocol", ""), "UNDEF_PROTOCOL") << search.dump();
    for (std::size_t i = kConnectionLines; i < pair.run.lines.size(); ++i) {
        EXPECT_NE(pair.run.lines[i].value("result", ""), "OK") << pair.run.lines[i].dump();
        EXPECT_FALSE(pair.run.lines[i].contains("value")) << pair.run.lines[i].dump();
    }
}

}  // namespace
}  // namespace faulttest
