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

ScanSpec SlowCar(std::uint32_t timeoutMs, int latencyMs) {
    ScanSpec spec;
    spec.timeoutMs = timeoutMs;
    spec.commands = {{"16", {{"latencyMs", latencyMs}}}};
    return spec;
}

TEST(SlowEcuTest, JustUnderTheTimeOutEveryValueIsTheCars) {
    // Every request waits, so a sample of the operations: values of one and
    // of every ECU, texts, trouble codes and readiness.
    ScanSpec spec = SlowCar(500, 350);
    spec.operations = {"GetEngineTemp", "GetEngineSpeed",   "GetVIN",       "GetCalID",
                       "GetDTC",        "GetReadinessCode", "GetOBDStatus", "GetMILDistance"};
    const ScanPair pair = RunWithCleanScan(spec);
    ExpectBothEnded(pair);
    EXPECT_EQ(pair.run.exitStatus, 0);
    const std::vector<std::string> diff = Differences(pair.clean.lines, pair.run.lines);
    EXPECT_TRUE(diff.empty()) << diff.size() << " of " << pair.clean.lines.size()
                              << " lines differ, first " << (diff.empty() ? "" : diff.front());
}

TEST(SlowEcuTest, BeyondTheTimeOutTheSearchFindsNoSessionAndNothingIsRead) {
    // The reply comes twice the time-out late. Each unanswered request costs
    // the time-out and the link's pause after it, three times; a car of the
    // engine ECU alone keeps that to half.
    ScanSpec spec = SlowCar(200, 400);
    spec.adjustCar = [](json& car) {
        json& ecus = car["vehicle"]["ecus"];
        ecus.erase(ecus.begin() + 1, ecus.end());
    };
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
