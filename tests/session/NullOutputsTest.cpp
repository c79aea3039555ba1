// Every interface slot that takes output pointers, called with them null:
// refused with ERC_BAD_PARAM before anything is sent, with and without a
// vehicle session on each protocol family. And the outputs a reading
// operation prepares are prepared also when no protocol runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "session/SessionFixture.h"
#include "vorn/heap.h"

namespace {

using ZARVO::EOBD_RESULT_CODE;
using Call = std::function<EOBD_RESULT_CODE(CEobdEmission&)>;

// One entry of the table: the name that SCOPED_TRACE shows and the call made on the session
// object.
struct Slot {
    const char* name;
    Call call;
};

// Each slot with every output null, and the slots of several outputs also
// with one of them null and the others given.
std::vector<Slot> Slots() {
    // The lambdas capture nothing, so the outputs they pass are static locals, which a lambda may
    // use without capturing them and which outlive this function.
    static int i;
    static std::uint8_t u8;
    static std::uint8_t bytes[16];
    static double d;
    static EOBD_DTC_FORMAT fmt;
    static std::uint32_t dtcs[8];
    // An empty text output, given where a slot has a second text output and only the first one is
    // null.
    static HeapString text{nullptr, 0};
    // A filled-in sensor description, so OxygenSensor/values tests only its two null value
    // pointers.
    static const O2Sensor sensor{1, 1, O2NORMAL, 0x10, 0x14};
    static const std::uint8_t request[2] = {0x01, 0x0C};
    // Statics keep their values between calls, so i is set again each time the table is built; 8
    // is also the length of dtcs.
    i = 8;
    // Names with a suffix are variants where some outputs are given, so a check of only the first
    // pointer is not enough: GetDTC/codes passes &i and &fmt with null codes, and
    // GetOBDStatus/code passes a null code with &text.
    return {
        {"Is12VConnected", [](CEobdEmission& e) { return e.Is12VConnected(nullptr); }},
        {"TestHW", [](CEobdEmission& e) { return e.TestHW(nullptr, nullptr, nullptr); }},
        {"GetEngineTemp", [](CEobdEmission& e) { return e.GetEngineTemp(nullptr); }},
        {"GetEngineSpeed", [](CEobdEmission& e) { return e.GetEngineSpeed(nullptr); }},
        {"GetVIN", [](CEobdEmission& e) { return e.GetVIN(nullptr); }},
        {"GetCalID", [](CEobdEmission& e) { return e.GetCalID(nullptr); }},
        {"GetCVN", [](CEobdEmission& e) { return e.GetCVN(nullptr); }},
        {"GetMIStatus", [](CEobdEmission& e) { return e.GetMIStatus(nullptr); }},
        {"GetMILDistance", [](CEobdEmission& e) { return e.GetMILDistance(nullptr); }},
        {"GetMILEngineRunTime", [](CEobdEmission& e) { return e.GetMILEngineRunTime(nullptr); }},
        {"GetOBDStatus", [](CEobdEmission& e) { return e.GetOBDStatus(nullptr, nullptr); }},
        {"GetOBDStatus/code", [](CEobdEmission& e) { return e.GetOBDStatus(nullptr, &text); }},
        {"GetOBDStatus/name", [](CEobdEmission& e) { return e.GetOBDStatus(&u8, nullptr); }},
        {"GetReadinessCode/u32",
         [](CEobdEmission& e) { return e.GetReadinessCode(static_cast<std::uint32_t*>(nullptr)); }},
        {"GetReadinessCode/record",
         [](CEobdEmission& e) {
             // The cast picks the overload: a bare nullptr fits both GetReadinessCode pointer
             // types and would be ambiguous.
             return e.GetReadinessCode(static_cast<ReadinessRecord*>(nullptr));
         }},
        {"GetDTCCount", [](CEobdEmission& e) { return e.GetDTCCount(nullptr, 0xFF); }},
        {"GetDTC", [](CEobdEmission& e) { return e.GetDTC(nullptr, nullptr, nullptr, 0xFF); }},
        {"GetDTC/count", [](CEobdEmission& e) { return e.GetDTC(nullptr, dtcs, &fmt, 0xFF); }},
        {"GetDTC/codes", [](CEobdEmission& e) { return e.GetDTC(&i, nullptr, &fmt, 0xFF); }},
        {"GetDTC/format", [](CEobdEmission& e) { return e.GetDTC(&i, dtcs, nullptr, 0xFF); }},
        {"OxygenSensor",
         [](CEobdEmission& e) { return e.OxygenSensor(nullptr, nullptr, nullptr); }},
        {"OxygenSensor/values",
         [](CEobdEmission& e) { return e.OxygenSensor(&sensor, nullptr, nullptr); }},
        {"GetAverageReagentConsumption",
         [](CEobdEmission& e) { return e.GetAverageReagentConsumption(nullptr); }},
        {"GetAcceleratorPedalPosition",
         [](CEobdEmission& e) { return e.GetAcceleratorPedalPosition(nullptr); }},
        {"GetRelativeAcceleratorPedalPosition",
         [](CEobdEmission& e) { return e.GetRelativeAcceleratorPedalPosition(nullptr); }},
        {"GetThrottlePosition", [](CEobdEmission& e) { return e.GetThrottlePosition(nullptr); }},
        {"GetRelativeThrottlePosition",
         [](CEobdEmission& e) { return e.GetRelativeThrottlePosition(nullptr); }},
        {"GetBatteryVoltage", [](CEobdEmission& e) { return e.GetBatteryVoltage(nullptr); }},
        {"GetFuelType", [](CEobdEmission& e) { return e.GetFuelType(nullptr); }},
        {"GetTimeSinceDTCCleared",
         [](CEobdEmission& e) { return e.GetTimeSinceDTCCleared(nullptr); }},
        {"GetCalculatedLoad", [](CEobdEmission& e) { return e.GetCalculatedLoad(nullptr); }},
        {"GetPendingDTCCount",
         [](CEobdEmission& e) { return e.GetPendingDTCCount(nullptr, 0xFF); }},
        {"GetPendingDTC",
         [](CEobdEmission& e) { return e.GetPendingDTC(nullptr, nullptr, nullptr, 0xFF); }},
        {"GetPendingDTC/codes",
         [](CEobdEmission& e) { return e.GetPendingDTC(&i, nullptr, &fmt, 0xFF); }},
        {"GetPendingDTC/format",
         [](CEobdEmission& e) { return e.GetPendingDTC(&i, dtcs, nullptr, 0xFF); }},
        {"SendCommand/response",
         [](CEobdEmission& e) { return e.SendCommand(0x10, request, 2, nullptr, nullptr); }},
        {"SendCommand/length",
         [](CEobdEmission& e) { return e.SendCommand(0x10, request, 2, bytes, nullptr); }},
        {"GetOdometerState", [](CEobdEmission& e) { return e.GetOdometerState(nullptr); }},
        {"GetTimeSinceEngineStart",
         [](CEobdEmission& e) { return e.GetTimeSinceEngineStart(nullptr); }},
        {"GetNumberOfWarmupsSinceDTCsCleared",
         [](CEobdEmission& e) { return e.GetNumberOfWarmupsSinceDTCsCleared(nullptr); }},
        {"GetDistanceSinceDTCsCleared",
         [](CEobdEmission& e) { return e.GetDistanceSinceDTCsCleared(nullptr); }},
        {"GetCumulativeContinuousMICounter",
         [](CEobdEmission& e) { return e.GetCumulativeContinuousMICounter(nullptr); }},
        {"GetEmissionClass", [](CEobdEmission& e) { return e.GetEmissionClass(nullptr, nullptr); }},
        {"GetEmissionClass/code",
         [](CEobdEmission& e) { return e.GetEmissionClass(nullptr, &text); }},
        {"GetEmissionClass/name",
         [](CEobdEmission& e) { return e.GetEmissionClass(&u8, nullptr); }},
        {"GetNOxControlSystemData",
         [](CEobdEmission& e) { return e.GetNOxControlSystemData(nullptr); }},
        {"GetSCRInducementSystemData",
         [](CEobdEmission& e) { return e.GetSCRInducementSystemData(nullptr); }},
        {"GetNOxControlSystemStatusAndCountersData",
         [](CEobdEmission& e) { return e.GetNOxControlSystemStatusAndCountersData(nullptr); }},
        {"GetAverageTimeBetweenDPFRegeneration",
         [](CEobdEmission& e) { return e.GetAverageTimeBetweenDPFRegeneration(nullptr); }},
        {"GetTimeSinceLastDPFRegeneration",
         [](CEobdEmission& e) { return e.GetTimeSinceLastDPFRegeneration(nullptr); }},
        {"GetDPFSootLevel", [](CEobdEmission& e) { return e.GetDPFSootLevel(nullptr); }},
        {"GetVOD_DistanceAndFuel",
         [](CEobdEmission& e) {
             // All four outputs null; the /last variant below gives the first three and nulls only
             // the fourth.
             return e.GetVOD_DistanceAndFuel(nullptr, nullptr, nullptr, nullptr);
         }},
        {"GetVOD_DistanceAndFuel/last",
         [](CEobdEmission& e) { return e.GetVOD_DistanceAndFuel(&d, &d, &d, nullptr); }},
        {"GetPlugInHybridVehicleDistanceData",
         [](CEobdEmission& e) {
             return e.GetPlugInHybridVehicleDistanceData(nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr);
         }},
        {"GetPlugInHybridVehicleDistanceData/last",
         [](CEobdEmission& e) {
             // Five valid outputs and a null sixth: the slot must check its last pointer as well.
             return e.GetPlugInHybridVehicleDistanceData(&d, &d, &d, &d, &d, nullptr);
         }},
        {"GetPlugInHybridVehicleFuelData",
         [](CEobdEmission& e) {
             return e.GetPlugInHybridVehicleFuelData(nullptr, nullptr, nullptr, nullptr);
         }},
        {"GetPlugInHybridVehicleGridData",
         [](CEobdEmission& e) {
             return e.GetPlugInHybridVehicleGridData(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
         }},
        {"GetOBDOilTemp", [](CEobdEmission& e) { return e.GetOBDOilTemp(nullptr); }},
        {"GetOBDCoolerTemp", [](CEobdEmission& e) { return e.GetOBDCoolerTemp(nullptr); }},
        {"GetFreeRunningRPM", [](CEobdEmission& e) { return e.GetFreeRunningRPM(nullptr); }},
        {"GetMaxLimiterRPM", [](CEobdEmission& e) { return e.GetMaxLimiterRPM(nullptr); }},
        {"GetEthanolPct", [](CEobdEmission& e) { return e.GetEthanolPct(nullptr); }},
        {"GetOBDECUStatus", [](CEobdEmission& e) { return e.GetOBDECUStatus(nullptr); }},
        {"GetMILSummaryStatus", [](CEobdEmission& e) { return e.GetMILSummaryStatus(nullptr); }},
        {"GetMILStatus", [](CEobdEmission& e) { return e.GetMILStatus(nullptr); }},
    };
}

// Runs each test once per protocol listed in the instantiation below, each time on a fresh
// SessionFixture.
class NullOutputs : public sessiontest::SessionFixture<>,
                    public ::testing::WithParamInterface<EOBD_PROTOCOL> {
protected:
    // A session on the protocol whose one ECU lists every identifier, so a
    // slot that went on would send a request.
    void StartSession(EOBD_PROTOCOL protocol) {
        CEobdEmission& e = *m_eobd;
        e.CurrentProtocol = protocol;
        // UNDEF_PROTOCOL leaves the object with no ECUs and no lists, the case without a vehicle
        // session.
        if (protocol == UNDEF_PROTOCOL) {
            return;
        }
        // The J1939 ECU sits at 0x00, the others at 0x10.
        const std::uint8_t ecu = protocol == SAE_J1939_TRUCK ? 0x00 : 0x10;
        e.ECUList.emplace_back(ecu, protocol);
        // Every id from 0 to 0xFF goes into the PID and info type lists, and 0xF400+id and
        // 0xF800+id go into the DID list, so no lookup fails for lack of a supported identifier
        // and only the null check can stop a request.
        for (int id = 0; id < 0x100; ++id) {
            e.pidConfig.push_back({ecu, static_cast<std::uint8_t>(id)});
            e.infoTypeConfig.push_back({ecu, static_cast<std::uint8_t>(id)});
            e.didConfig.push_back({ecu, static_cast<std::uint16_t>(0xF400 + id)});
            e.didConfig.push_back({ecu, static_cast<std::uint16_t>(0xF800 + id)});
        }
        // With the speed and temperature ECUs marked found, those readers also have an ECU to ask.
        e.speedEcuFound = e.tempEcuFound = true;
        e.speedEcu = e.tempEcu = ecu;
    }
};

TEST_P(NullOutputs, EverySlotRefusesThemWithoutTraffic) {
    // The table is rebuilt for each protocol, which also resets i to 8.
    StartSession(GetParam());
    for (const Slot& slot : Slots()) {
        SCOPED_TRACE(slot.name);
        // Every slot must answer ERC_BAD_PARAM, and Sent() is checked right after each call, so a
        // sent frame shows up under the slot named in the trace.
        EXPECT_EQ(slot.call(*m_eobd), ZARVO::ERC_BAD_PARAM);
        EXPECT_TRUE(Sent().empty()) << Sent().size() << " frames sent";
    }
}

TEST_P(NullOutputs, VoidSlotsIgnoreThem) {
    StartSession(GetParam());
    CEobdEmission& e = *m_eobd;
    // These return nothing or a pointer, so there is no code to check: they must only return
    // without sending, and DTC2Text with no output gives nullptr.
    e.GetO2Configuration(nullptr);
    e.GetECUList(nullptr, nullptr);
    EXPECT_EQ(e.DTC2Text(0x0100, nullptr, DTCF_2BYTE), nullptr);
    // Value-initialised record; its content is irrelevant here because every flag output is null.
    const ReadinessRecord record{};
    // Each cast picks one overload, since a bare nullptr would fit all three flag types.
    e.InterpretReadinessCode(record, nullptr, static_cast<SparkIgnitionMonitorFlags*>(nullptr));
    e.InterpretReadinessCode(record, nullptr,
                             static_cast<CompressionIgnitionMonitorFlags*>(nullptr));
    e.InterpretReadinessCode(record, nullptr, static_cast<J1939MonitorFlags*>(nullptr));
    EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Sessions, NullOutputs,
                         ::testing::Values(UNDEF_PROTOCOL, ISO_14230_KWP2000_FAST, ISO_15765_CAN,
                                           SAE_J1939_TRUCK, ISO_27145_WWHOBD),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // case is named by the enum's integer value.
                             return std::to_string(static_cast<int>(info.param));
                         });

// Without a vehicle session the operations still prepare their outputs:
// the caller never reads back its own preset as if it had been read.
using NoSession = sessiontest::SessionFixture<>;

// No protocol is set, so every call fails with ERC_ERR, yet each output must come back cleared
// instead of still holding the caller's preset.
TEST_F(NoSession, OperationsPrepareTheirOutputs) {
    CEobdEmission& e = *m_eobd;
    std::uint8_t code = 0x33;
    // An 8-byte buffer from the process heap holds exactly "preset!" and its terminator; it is
    // freed at the end on the same heap.
    HeapString name{static_cast<char*>(vorn::HeapAlloc(vorn::GetProcessHeap(), 0, 8)), 8};
    std::memcpy(name.data, "preset!", 8);
    EXPECT_EQ(e.GetOBDStatus(&code, &name), ZARVO::ERC_ERR);
    // The call fails with ERC_ERR, yet the code reads 0 and the name is empty, so the outputs are
    // still set when there is no session.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name.data[0], '\0');

    struct U32Case {
        const char* name;
        std::function<EOBD_RESULT_CODE(std::uint32_t*)> call;
    };
    for (const U32Case& c : std::vector<U32Case>{
             {"GetMILDistance", [&](std::uint32_t* v) { return e.GetMILDistance(v); }},
             {"GetMILEngineRunTime", [&](std::uint32_t* v) { return e.GetMILEngineRunTime(v); }}}) {
        SCOPED_TRACE(c.name);
        // 1234 is any nonzero preset; after ERC_ERR it must read 0.
        std::uint32_t value = 1234;
        EXPECT_EQ(c.call(&value), ZARVO::ERC_ERR);
        EXPECT_EQ(value, 0u);
    }
    struct IntCase {
        const char* name;
        std::function<EOBD_RESULT_CODE(int*)> call;
    };
    for (const IntCase& c : std::vector<IntCase>{
             {"GetFreeRunningRPM", [&](int* v) { return e.GetFreeRunningRPM(v); }},
             {"GetMaxLimiterRPM", [&](int* v) { return e.GetMaxLimiterRPM(v); }}}) {
        SCOPED_TRACE(c.name);
        // Same rule for int outputs: 1234 before the call, 0 after the failure.
        int value = 1234;
        EXPECT_EQ(c.call(&value), ZARVO::ERC_ERR);
        EXPECT_EQ(value, 0);
    }
    float ethanol = 12.5f;
    // The float output follows the same rule: 12.5 before the call, 0 after the failed call.
    EXPECT_EQ(e.GetEthanolPct(&ethanol), ZARVO::ERC_ERR);
    EXPECT_EQ(ethanol, 0.0f);

    struct TextCase {
        const char* name;
        std::function<EOBD_RESULT_CODE(HeapString*)> call;
    };
    for (const TextCase& c :
         std::vector<TextCase>{{"GetVIN", [&](HeapString* t) { return e.GetVIN(t); }},
                               {"GetCalID", [&](HeapString* t) { return e.GetCalID(t); }},
                               {"GetCVN", [&](HeapString* t) { return e.GetCVN(t); }}}) {
        SCOPED_TRACE(c.name);
        // Refilled before every case, so a '\0' left by an earlier case cannot make this one pass.
        std::memcpy(name.data, "preset!", 8);
        EXPECT_EQ(c.call(&name), ZARVO::ERC_ERR);
        EXPECT_EQ(name.data[0], '\0');
    }
    // None of the calls in this test sent a frame.
    EXPECT_TRUE(Sent().empty());
    // Released through name.data on the heap it was allocated from, after every case has used it.
    vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
}

}  // namespace
