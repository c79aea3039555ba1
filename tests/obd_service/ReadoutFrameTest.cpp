// Every read-out of the service in one table: the code it answers for a
// missing output, that without a connection nothing reaches the library,
// and that with one it reaches its own library call.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "FakeServiceTest.h"
#include "core/RTOBDWrapper.h"

using obdtest::FakeEmission;
using obdtest::WaitFor;

namespace {

// Stored as an int so it compares directly with the service's int results.
constexpr int kBadParam = ZARVO::ERC_BAD_PARAM;
// The other code that some rows expect for a missing output, compared by value only.
constexpr int kMissingOutput = -8;

// One row per read-out; missing must equal the service's answer exactly.
struct ReadoutCase {
    const char* op;  // the fake library's name of the call it ends in
    int missing;     // its answer for a missing output
    // Calls the read-out with its outputs (true) or with one of them null.
    std::function<int(RTOBDWrapper&, bool)> call;
};

template <typename T>
auto OutputOf(T& value) {
    // An array output is passed as a pointer to its first element, so a std::uint8_t[13] becomes a
    // std::uint8_t*; any other type is passed by address.
    if constexpr (std::is_array_v<T>) {
        return &value[0];
    } else {
        return &value;
    }
}

// A read-out of one output of type T.
template <typename T, typename Readout>
ReadoutCase One(const char* op, int missing, Readout readout) {
    // Each call makes a new value-initialized T, so no state carries over from one call to the
    // next.
    return {op, missing, [readout](RTOBDWrapper& s, bool given) {
                T value{};
                return (s.*readout)(given ? OutputOf(value) : nullptr);
            }};
}

// Each op must be the exact name the fake's override passes to Take, because the tests read the
// call counts under that name. The two GetReadinessCode overloads need a static_cast to pick a
// member pointer, and they count under "GetReadinessCode32" and "GetReadinessRecord". The byte
// rows use 13 bytes, which holds the longest copy the fake makes.
std::vector<ReadoutCase> AllReadouts() {
    using S = RTOBDWrapper;
    return {
        One<std::uint8_t>("GetMIStatus", kBadParam, &S::GetMIStatus),
        One<std::uint32_t>("GetMILDistance", kMissingOutput, &S::GetMILDistance),
        One<std::uint32_t>("GetMILEngineRunTime", kMissingOutput, &S::GetMILEngineRunTime),
        One<std::uint32_t>("GetReadinessCode32", kMissingOutput,
                           static_cast<int (S::*)(std::uint32_t*)>(&S::GetReadinessCode)),
        One<ReadinessRecord>("GetReadinessRecord", kMissingOutput,
                             static_cast<int (S::*)(ReadinessRecord*)>(&S::GetReadinessCode)),
        One<float>("GetAverageReagentConsumption", kBadParam, &S::GetAverageReagentConsumption),
        One<float>("GetAcceleratorPedalPosition", kBadParam, &S::GetAcceleratorPedalPosition),
        One<float>("GetRelativeAcceleratorPedalPosition", kBadParam,
                   &S::GetRelativeAcceleratorPedalPosition),
        One<float>("GetThrottlePosition", kBadParam, &S::GetThrottlePosition),
        One<float>("GetRelativeThrottlePosition", kBadParam, &S::GetRelativeThrottlePosition),
        One<float>("GetBatteryVoltage", kBadParam, &S::GetBatteryVoltage),
        One<std::uint8_t>("GetFuelType", kBadParam, &S::GetFuelType),
        One<std::uint16_t>("GetTimeSinceDTCCleared", kBadParam, &S::GetTimeSinceDTCCleared),
        One<float>("GetCalculatedLoad", kBadParam, &S::GetCalculatedLoad),
        One<int>("GetCountOfECUs", kBadParam, &S::GetCountOfECUs),
        One<std::uint32_t>("GetOdometerState", kBadParam, &S::GetOdometerState),
        One<std::uint32_t>("GetTimeSinceEngineStart", kBadParam, &S::GetTimeSinceEngineStart),
        One<std::uint8_t>("GetNumberOfWarmupsSinceDTCsCleared", kBadParam,
                          &S::GetNumberOfWarmupsSinceDTCsCleared),
        One<std::uint16_t>("GetDistanceSinceDTCsCleared", kBadParam,
                           &S::GetDistanceSinceDTCsCleared),
        One<std::uint32_t>("GetCumulativeContinuousMICounter", kBadParam,
                           &S::GetCumulativeContinuousMICounter),
        One<int>("GetAverageTimeBetweenDPFRegeneration", kBadParam,
                 &S::GetAverageTimeBetweenDPFRegeneration),
        One<int>("GetTimeSinceLastDPFRegeneration", kBadParam, &S::GetTimeSinceLastDPFRegeneration),
        One<std::uint8_t[13]>("GetNOxControlSystemData", kBadParam, &S::GetNOxControlSystemData),
        One<std::uint8_t[13]>("GetSCRInducementSystemData", kBadParam,
                              &S::GetSCRInducementSystemData),
        One<std::uint8_t[13]>("GetNOxControlSystemStatusAndCountersData", kBadParam,
                              &S::GetNOxControlSystemStatusAndCountersData),
        One<std::uint8_t[13]>("GetOBDECUStatus", kBadParam, &S::GetOBDECUStatus),
        One<std::uint8_t[13]>("GetMILSummaryStatus", kBadParam, &S::GetMILSummaryStatus),
        One<int>("GetEngineTemp", kMissingOutput, &S::GetEngineTemp),
        One<int>("GetEngineSpeed", kMissingOutput, &S::GetEngineSpeed),
        One<int>("GetOBDOilTemp", kBadParam, &S::GetOBDOilTemp),
        One<int>("GetOBDCoolerTemp", kBadParam, &S::GetOBDCoolerTemp),
        One<int>("GetFreeRunningRPM", kBadParam, &S::GetFreeRunningRPM),
        One<int>("GetMaxLimiterRPM", kBadParam, &S::GetMaxLimiterRPM),
        One<float>("GetEthanolPct", kBadParam, &S::GetEthanolPct),
        One<DPFData>("GetDPFSootLevel", kBadParam, &S::GetDPFSootLevel),
        One<O2Configuration>("GetO2Configuration", 5, &S::GetO2Configuration),
        One<bool>("Is12VConnected", kBadParam, &S::Is12VConnected),
        One<std::string>("GetVIN", kBadParam, &S::GetVIN),
        One<std::string>("GetCalID", kBadParam, &S::GetCalID),
        One<std::string>("GetCVN", kBadParam, &S::GetCVN),
        {"DTC2Text", kMissingOutput,
         [](RTOBDWrapper& s, bool given) {
             std::string text;
             // Only the text output is nulled here.
             return s.DTC2Text(0x0420, given ? &text : nullptr, 1);
         }},
        {"CheckForDTCType", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             bool isType = false;
             // The result pointer is the one that is nulled; the DTC and format are passed as they
             // are.
             return s.CheckForDTCType(given ? &isType : nullptr, 0, 0x0420, 1);
         }},
        {"GetOBDStatus", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             std::uint8_t code = 0;
             std::string text;
             // Calls with several outputs null one chosen output and pass the rest, so each row
             // tests a single missing pointer.
             return s.GetOBDStatus(&code, given ? &text : nullptr);
         }},
        {"GetEmissionClass", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             std::uint8_t code = 0;
             std::string text;
             return s.GetEmissionClass(given ? &code : nullptr, &text);
         }},
        {"GetDTCCount", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             int count = 0;
             return s.GetDTCCount(given ? &count : nullptr, 2);
         }},
        {"GetPendingDTCCount", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             int count = 0;
             return s.GetPendingDTCCount(given ? &count : nullptr, 2);
         }},
        {"GetDTC", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             // A count of 4 matches the capacity of codes, and the fake copies no more codes than
             // count allows.
             int count = 4;
             std::uint32_t codes[4] = {};
             std::uint8_t format = 0;
             return s.GetDTC(&count, codes, given ? &format : nullptr, 2);
         }},
        {"GetPendingDTC", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             int count = 4;
             std::uint32_t codes[4] = {};
             std::uint8_t format = 0;
             return s.GetPendingDTC(&count, given ? codes : nullptr, &format, 2);
         }},
        {"InterpretSpark", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             // The fake's Flags reads bytes 2 to 4 of this record.
             const ReadinessRecord record{{0, 0, 0x05, 0x81, 0x02}, RCT_OBD_SPARK_IGN};
             ContinuousMonitorFlags continuous{};
             SparkIgnitionMonitorFlags spark{};
             return s.InterpretReadinessCode(record, &continuous, given ? &spark : nullptr);
         }},
        {"OxygenSensor", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             const O2Sensor sensor{1, 2, O2NORMAL, 0x10, 0x14};
             float v1 = 0;
             float v2 = 0;
             return s.OxygenSensor(&sensor, &v1, given ? &v2 : nullptr);
         }},
        {"GetECUList", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             ECURecord list[2];
             // A count of 2 matches the two-element list, which the fake reads as the capacity.
             int count = 2;
             return s.GetECUList(given ? list : nullptr, &count);
         }},
        {"SendCommand", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             const std::uint8_t command[] = {0x01, 0x0C};
             std::uint8_t response[8] = {};
             // The buffer holds 8 bytes, and the 4-byte response set in the second test fits
             // within it.
             std::uint32_t length = sizeof response;
             return s.SendCommand(0x7E, command, 2, given ? response : nullptr, &length);
         }},
        {"TestHW", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             bool failed = false;
             std::uint8_t step = 0;
             std::uint16_t mask = 0;
             return s.TestHW(&failed, given ? &step : nullptr, &mask);
         }},
        {"GetVOD_DistanceAndFuel", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             double v[4] = {};
             return s.GetVOD_DistanceAndFuel(&v[0], &v[1], &v[2], given ? &v[3] : nullptr);
         }},
        {"GetPlugInHybridVehicleDistanceData", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             double v[6] = {};
             return s.GetPlugInHybridVehicleDistanceData(given ? &v[0] : nullptr, &v[1], &v[2],
                                                         &v[3], &v[4], &v[5]);
         }},
        {"GetPlugInHybridVehicleFuelData", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             double v[4] = {};
             return s.GetPlugInHybridVehicleFuelData(&v[0], given ? &v[1] : nullptr, &v[2], &v[3]);
         }},
        {"GetPlugInHybridVehicleGridData", kBadParam,
         [](RTOBDWrapper& s, bool given) {
             double v[6] = {};
             return s.GetPlugInHybridVehicleGridData(&v[0], &v[1], &v[2], &v[3], &v[4],
                                                     given ? &v[5] : nullptr);
         }},
    };
}

using ReadoutFrameTest = obdtest::FakeServiceTest;

// Init fails, so the service never connects. A null output must still answer its own code, which
// shows the outputs are checked before the missing connection. Every given call must answer
// ERC_ERR_COM_PROBLEM, and the fake must not count a single call of that op.
TEST_F(ReadoutFrameTest, WithoutAConnectionOnlyTheOutputsAreChecked) {
    fake.SetResult("InitVCI", ZARVO::ERC_ERR);
    RTOBDWrapper* service = Start();
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateVCIInitFailed; }));
    for (const ReadoutCase& c : AllReadouts()) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(c.call(*service, false), c.missing);
        EXPECT_EQ(c.call(*service, true), ZARVO::ERC_ERR_COM_PROBLEM);
        EXPECT_EQ(fake.Calls(c.op), 0);
    }
}

// For each row, a null output must not change the op's count, and the call with outputs must
// answer 0 (the fake's default OK) and count at least once.
TEST_F(ReadoutFrameTest, WithAConnectionEachReachesItsOwnLibraryCall) {
    RTOBDWrapper* service = Start();
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateCommunicating; }));
    // Gives SendCommand a 4-byte answer to copy on success.
    fake.response = {0x41, 0x0C, 0x1A, 0xF8};
    // The thread itself asks for the 12 V line while it runs.
    const std::set<std::string> threadAlsoCalls = {"Is12VConnected"};
    for (const ReadoutCase& c : AllReadouts()) {
        SCOPED_TRACE(c.op);
        // The count is read first, because earlier rows or the thread may already have called the
        // same op.
        const int before = fake.Calls(c.op);
        EXPECT_EQ(c.call(*service, false), c.missing);
        // The thread can raise Is12VConnected's count between the two reads, so only the other
        // rows are checked for an unchanged count.
        if (!threadAlsoCalls.contains(c.op)) {
            EXPECT_EQ(fake.Calls(c.op), before) << "a missing output reached the library";
        }
        EXPECT_EQ(c.call(*service, true), 0);
        // The check uses at least rather than equal for the same reason: the thread's own calls
        // may add to the count.
        EXPECT_GE(fake.Calls(c.op), before + 1);
    }
}

TEST_F(ReadoutFrameTest, DoublesArriveInTheirOrder) {
    RTOBDWrapper* service = Start();
    ASSERT_TRUE(WaitFor([&] { return service->GetOBDState(false) == kStateCommunicating; }));
    // Each value is exact in binary, so std::equal can compare the values with ==.
    const double sent[6] = {1.5, -2.25, 3e6, 0.125, 42.0, -7.75};
    std::copy(std::begin(sent), std::end(sent), fake.doubles);
    double v[6] = {};
    ASSERT_EQ(service->GetPlugInHybridVehicleGridData(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_TRUE(std::equal(std::begin(v), std::end(v), std::begin(sent)));
    double w[4] = {};
    ASSERT_EQ(service->GetVOD_DistanceAndFuel(&w[0], &w[1], &w[2], &w[3]), 0);
    // The four-output call is checked against the first four values sent, since the fake fills it
    // from doubles[0] to [3].
    EXPECT_TRUE(std::equal(std::begin(w), std::end(w), std::begin(sent)));
}

}  // namespace
