// The main program's OBD service on the real emission library against the
// VCI emulator, with faults in the middle of its read-outs: the VCI vanishes
// and comes back, the vehicle stops answering, the VCI reports that it cannot
// reach the vehicle, and storms of NACKed, lost and busy replies. A read-out
// that fails answers the failure's code and leaves its output alone; it never
// answers OK with a value the car did not just send; the state indices are
// posted as the OBD thread passes through them; and once the fault is over
// the read-outs give the car's values again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faults_service/ServiceFaultFixture.h"

namespace faulttest {
namespace {

using ZARVO::ERC_ERR;
using ZARVO::ERC_ERR_COM_PROBLEM;
using ZARVO::ERC_NO_RESPONSE;
using ZARVO::ERC_NOT_SUPPORTED;

// A rule on the OBD requests that fires from the read-outs' first requests.
json OnReadouts(json rule, int passed, int count) {
    rule["commands"] = {"16"};
    rule["after"] = kSearchRequests + passed;
    rule["count"] = count;
    return rule;
}

// The VCI vanishes instead of answering the third read-out's request (the
// VIN) and comes back by itself 1.5 s later.
TEST_F(ServiceFaultTest, UnplugInAReadoutFailsItThenTheServiceReconnectsAndReadsTheCar) {
    json unplug = OnReadouts({{"kind", "unplug"}, {"replugAfterMs", 1500}}, 2, 1);
    StartConnected(json::array({unplug}));
    const Readings before = ReadAll();
    EXPECT_EQ(before.speedResult, 0);
    EXPECT_EQ(before.rpm, kRpm);
    EXPECT_EQ(before.tempResult, 0);
    EXPECT_EQ(before.celsius, kCelsius);
    // The link is lost under the request: the library's code for a failed
    // exchange, and no text.
    EXPECT_EQ(before.vinResult, ERC_ERR);
    EXPECT_EQ(before.vin, "untouched");

    // While the VCI is away the read-outs are refused by the connection test.
    Step("waiting for the failed VCI initialisation");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateVCIInitFailed; }, 20000))
        << "state index " << Index();
    const Readings away = ReadAll();
    EXPECT_EQ(away.speedResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.rpm, -1);
    EXPECT_EQ(away.tempResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.celsius, -1000);
    EXPECT_EQ(away.vinResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.vin, "untouched");

    Step("waiting for the reconnection");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateCommunicating; }, 20000))
        << "state index " << Index();
    ExpectTheCars(ReadAll(), true);
    EXPECT_EQ(Events("unplug"), 1);
    EXPECT_TRUE(
        InOrder(target.Indices(), {kStateCommunicating, kStateReinitialising, kStateVCIInitFailed,
                                   kStateInitialising, kStateCommunicating}))
        << ::testing::PrintToString(target.Indices());
}

// The VCI vanishes instead of answering the VIN and never comes back. The
// VIN read-out in flight fails with the lost link; an engine-speed read-out
// sent at once (the service still counts as connected) is answered after
// the one reconnection attempt it leads to, and every later read-out as not
// connected; none waits for the VCI. The thread goes on trying by itself.
TEST_F(ServiceFaultTest, UnplugThatNeverEndsFailsTheReadoutsWithoutWaitingForTheVci) {
    StartConnected(json::array({OnReadouts({{"kind", "unplug"}}, 2, 1)}));
    const Readings inFlight = ReadAll();
    EXPECT_EQ(inFlight.speedResult, 0);
    EXPECT_EQ(inFlight.tempResult, 0);
    EXPECT_EQ(inFlight.vinResult, ERC_ERR);
    EXPECT_EQ(inFlight.vin, "untouched");

    // The hang guard ends the case when a read-out waits for the VCI.
    const Readings following = ReadAll();
    EXPECT_NE(following.speedResult, 0);
    EXPECT_EQ(following.rpm, -1);
    EXPECT_NE(following.tempResult, 0);
    EXPECT_EQ(following.celsius, -1000);
    EXPECT_NE(following.vinResult, 0);
    EXPECT_EQ(following.vin, "untouched");

    Step("waiting for the failed VCI initialisation");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateVCIInitFailed; }, 20000))
        << "state index " << Index();
    const Readings away = ReadAll();
    EXPECT_EQ(away.speedResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.tempResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.vinResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(Events("unplug"), 1);
    EXPECT_NE(Index(), kStateCommunicating);
}

// The VCI vanishes while the service's engine-ECU search reads the ECUs and
// comes back 1.5 s later: the search fails, the VCI initialisation fails
// until the VCI is back, then the service connects and reads the car.
TEST_F(ServiceFaultTest, UnplugInTheConnectionSearchIsRetriedUntilTheVciIsBack) {
    Start(json::array(
        {{{"kind", "unplug"}, {"commands", {"16"}}, {"after", 8}, {"replugAfterMs", 1500}}}));
    Step("waiting for the failed VCI initialisation");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateVCIInitFailed; }, 20000))
        << "state index " << Index();
    Readings away;
    Step("GetVIN while the VCI is away");
    away.vinResult = service->GetVIN(&away.vin);
    EXPECT_EQ(away.vinResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.vin, "untouched");
    Step("waiting for the connection");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateCommunicating; }, 20000))
        << "state index " << Index();
    ExpectTheCars(ReadAll(), true);
    EXPECT_TRUE(
        InOrder(target.Indices(), {kStateInitialising, kStateConnectFailed, kStateVCIInitFailed,
                                   kStateInitialising, kStateCommunicating}))
        << ::testing::PrintToString(target.Indices());
    // It was never connected before the VCI came back.
    const std::vector<int> seen = target.Indices();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kStateCommunicating), 1);
}

// The ECUs fall silent (the VCI answers each OBD request with an empty
// answer) for the requests of three read-outs, then answer again. The
// connection stays up: the VCI's session still runs.
TEST_F(ServiceFaultTest, SilentVehicleFailsTheReadoutsWithoutAValueAndStaysConnected) {
    // Three attempts each for the engine speed and temperature, three for
    // each of the two ECUs asked for the VIN.
    StartConnected(json::array({OnReadouts({{"kind", "silent"}}, 0, 12)}));
    const std::size_t postedBefore = target.Indices().size();
    const Readings silent = ReadAll();
    // An engine value the ECU does not answer while the session lives counts
    // as not supported.
    EXPECT_EQ(silent.speedResult, ERC_NOT_SUPPORTED);
    EXPECT_EQ(silent.rpm, -1);
    EXPECT_EQ(silent.tempResult, ERC_NOT_SUPPORTED);
    EXPECT_EQ(silent.celsius, -1000);
    EXPECT_EQ(silent.vinResult, ERC_NO_RESPONSE);
    EXPECT_EQ(silent.vin, "untouched");
    EXPECT_EQ(Events("silent"), 12);
    EXPECT_EQ(Index(), kStateCommunicating);
    EXPECT_EQ(target.Indices().size(), postedBefore) << "a state change was posted";

    ExpectTheCars(ReadAll(), true);
}

// The VCI answers the OBD requests with status 4: it could not reach the
// vehicle. The library reconnects once and fails with the communication
// problem; the service tries its reconnection, finds the session alive and
// stays connected; the read-out fails.
TEST_F(ServiceFaultTest, VciThatCannotReachTheVehicleFailsTheReadoutsWithTheCommunicationProblem) {
    // Engine speed: three attempts, the reconnection, three more; engine
    // temperature: one attempt, the reconnection, one more.
    StartConnected(json::array({OnReadouts({{"kind", "silent"}, {"status", 4}}, 0, 8)}));
    const Readings failing = ReadEngine();
    EXPECT_EQ(failing.speedResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(failing.rpm, -1);
    EXPECT_EQ(failing.tempResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(failing.celsius, -1000);
    EXPECT_EQ(Events("silent"), 8);
    EXPECT_EQ(Index(), kStateCommunicating);
    EXPECT_TRUE(
        InOrder(target.Indices(), {kStateCommunicating, kStateReinitialising, kStateCommunicating}))
        << ::testing::PrintToString(target.Indices());

    ExpectTheCars(ReadAll(), true);
}

// The temperature as a measured quantity: the OBD thread polls it by itself.
// When the VCI starts reporting that it cannot reach the vehicle, the failed
// reading must not show as a valid temperature (the reading's 0 °C, or any
// other value the car did not send).
TEST_F(ServiceFaultTest, PolledTemperatureIsNotValidOnceItsReadingFails) {
    // Three good polls, then every request is answered with status 4.
    StartConnected(
        json::array({OnReadouts({{"kind", "silent"}, {"status", 4}, {"count", -1}}, 3, -1)}));
    ASSERT_EQ(service->Temp_SetSensor(3), 0);
    int celsius = -1000;
    bool valid = false;
    Step("waiting for a valid temperature");
    ASSERT_TRUE(obdtest::WaitFor(
        [&] { return service->Temp_GetTemp(&celsius, &valid, nullptr) == 0 && valid; }, 10000));
    EXPECT_EQ(celsius, kCelsius);

    Step("waiting for the failed reading");
    ASSERT_TRUE(
        obdtest::WaitFor([&] { return service->Temp_GetError() == ERC_ERR_COM_PROBLEM; }, 15000))
        << "last reading's result " << service->Temp_GetError();
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateCommunicating; }, 10000));
    // While the readings fail, within the 5 s in which a good one would
    // still count.
    bool unavailable = true;
    EXPECT_EQ(service->Temp_GetTemp(&celsius, &valid, &unavailable), 0);
    EXPECT_FALSE(valid) << "a failed reading shown as valid: " << celsius << " °C";
    EXPECT_NE(service->Temp_GetError(), 0);
}

struct Storm {
    const char* name;
    json rule;
    const char* event;
    int count;              // faulted requests: the three attempts of one read-out
    std::string vciValues;  // machine values of the VCI key
};

void PrintTo(const Storm& storm, std::ostream* os) {
    *os << storm.name;
}

class ServiceStormTest : public ServiceFaultTest, public ::testing::WithParamInterface<Storm> {};

// Every OBD request of the engine-speed read-out fails at the link: the
// read-out answers the library's code for a failed exchange and no value
// (neither 0 nor an older reading); the service reconnects, finds the
// session alive, and reads the car once the storm is over.
TEST_P(ServiceStormTest, ReadoutFailsWithTheLinkFailureThenTheServiceRecovers) {
    const Storm& storm = GetParam();
    StartConnected(json::array({storm.rule}), storm.vciValues);
    int rpm = -1;
    Step("GetEngineSpeed in the storm");
    EXPECT_EQ(service->GetEngineSpeed(&rpm), ERC_ERR);
    EXPECT_EQ(rpm, -1);
    EXPECT_EQ(Events(storm.event), storm.count);
    EXPECT_TRUE(
        InOrder(target.Indices(), {kStateCommunicating, kStateReinitialising, kStateCommunicating}))
        << ::testing::PrintToString(target.Indices());
    EXPECT_EQ(Index(), kStateCommunicating);

    ExpectTheCars(ReadAll(), true);
}

std::vector<Storm> Storms() {
    return {
        // Two frames per attempt: the request and the link's one resend.
        {"Nack", OnReadouts({{"kind", "nack"}}, 0, 6), "nack", 6, ""},
        {"LostReplies", OnReadouts({{"kind", "drop"}}, 0, 3), "drop", 3, ""},
        // Busy for longer than the link polls (BusyPollLimit, here 0.5 s).
        {"Busy", OnReadouts({{"kind", "busy"}, {"durationMs", 2000}}, 0, 3), "busy", 3,
         "\"BusyPollLimit\"=dword:000001f4\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceStormTest, ::testing::ValuesIn(Storms()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every frame is NACKed from the start for a while: the VCI cannot be
// initialised, the service retries, and connects once the storm is over.
TEST_F(ServiceFaultTest, NackStormAtStartUpIsRetriedUntilTheVciAnswers) {
    Start(json::array({{{"kind", "nack"}, {"count", 12}}}));
    Step("waiting for the failed VCI initialisation");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateVCIInitFailed; }, 20000))
        << "state index " << Index();
    Readings away;
    Step("GetVIN while the VCI fails");
    away.vinResult = service->GetVIN(&away.vin);
    EXPECT_EQ(away.vinResult, ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(away.vin, "untouched");
    Step("waiting for the connection");
    ASSERT_TRUE(obdtest::WaitFor([&] { return Index() == kStateCommunicating; }, 30000))
        << "state index " << Index();
    int nacked = 0;
    for (const char* command : {"01", "0f", "10", "11", "12", "13", "14", "16"}) {
        nacked += Events("nack", command);
    }
    EXPECT_EQ(nacked, 12);
    ExpectTheCars(ReadAll(), true);
    EXPECT_TRUE(
        InOrder(target.Indices(), {kStateVCIInitFailed, kStateInitialising, kStateCommunicating}))
        << ::testing::PrintToString(target.Indices());
}

}  // namespace
}  // namespace faulttest
