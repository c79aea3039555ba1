// The interface's binary contract (slot order through the vtable), the
// factory and the object's getters before and after the VCI identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "session/EobdEmission.h"

namespace {

// Value-initialised T: zero for arithmetic and enumeration types, null for pointers; every
// recorded operation returns it.
template <typename T>
T Zero() {
    return T{};
}

// Records the name of every operation called; each takes any arguments and
// ignores them, so the test can call a slot through a bare function type.
class Recorder : public IEobdZARVOEmission {
public:
    // Names of the operations called, in call order, exactly as the macros and the hand-written
    // overrides record them.
    std::vector<std::string> calls;
    // When set, the destructor writes true through it, so a test can see that the destructor ran
    // even when the memory is not freed.
    bool* destroyed = nullptr;
    ~Recorder() override {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }
// Defines an override with unnamed parameters that records the stringised name and returns
// Zero<ret>(); the recorded text is exactly the operation name, as kSlots spells it.
#define REC(ret, name, ...)          \
    ret name(__VA_ARGS__) override { \
        calls.push_back(#name);      \
        return Zero<ret>();          \
    }
// Same as REC, for operations that return void.
#define RECV(name, ...)               \
    void name(__VA_ARGS__) override { \
        calls.push_back(#name);       \
    }
    using RC = ZARVO::EOBD_RESULT_CODE;
    // An override takes the vtable slot of the base declaration it overrides, so the order of this
    // list does not change any slot number.
    REC(RC, InitVCI, VCIConnection, const char*, std::uint32_t)
    REC(RC, TestHW, bool*, std::uint8_t*, std::uint16_t*)
    REC(const char*, GetVCI_SN_Text)
    REC(std::uint32_t, GetVCI_SN)
    REC(const char*, GetVCI_Firmware_Text)
    RECV(ReleaseVCI)
    REC(RC, AutoStartCommWithECU, EOBD_PROTOCOL*, bool)
    REC(RC, StartCommWithECU, EOBD_PROTOCOL, bool, EOBD_PROTOCOL*)
    REC(RC, AutoStartCommWithEngineECU, EOBD_PROTOCOL*)
    RECV(StopCommWithECU)
    REC(RC, RestartCommWithECU)
    REC(RC, ReconnectECU)
    REC(bool, IsCommunicationAlive, RC*)
    REC(RC, Is12VConnected, bool*)
    REC(RC, GetEngineTemp, int*)
    REC(RC, GetEngineSpeed, int*)
    RECV(WriteToLog, const char*)
    REC(EOBD_HANDLE, GetTerminateEventHandle)
    REC(RC, GetVIN, HeapString*)
    REC(RC, GetCalID, HeapString*)
    REC(RC, GetCVN, HeapString*)
    REC(RC, GetMIStatus, EOBD_MI_STATUS*)
    REC(RC, GetMILDistance, std::uint32_t*)
    REC(RC, GetMILEngineRunTime, std::uint32_t*)
    REC(RC, GetOBDStatus, std::uint8_t*, HeapString*)
    RC GetReadinessCode(std::uint32_t*) override {
        // The two overloads share one name, so each records the name with its parameter kind,
        // matching kSlots entries 25 and 26.
        calls.push_back("GetReadinessCode(u32)");
        return RC();
    }
    RC GetReadinessCode(ReadinessRecord*) override {
        calls.push_back("GetReadinessCode(record)");
        return RC();
    }
    // The three overloads differ only in the monitor flag type; each records its own tag, as
    // kSlots entries 27 to 29 do.
    void InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                SparkIgnitionMonitorFlags*) override {
        calls.push_back("InterpretReadinessCode(SI)");
    }
    void InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                CompressionIgnitionMonitorFlags*) override {
        calls.push_back("InterpretReadinessCode(CI)");
    }
    void InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                J1939MonitorFlags*) override {
        calls.push_back("InterpretReadinessCode(J1939)");
    }
    REC(RC, GetDTCCount, int*, std::uint8_t)
    REC(RC, GetDTC, int*, std::uint32_t*, EOBD_DTC_FORMAT*, std::uint8_t)
    REC(HeapString*, DTC2Text, std::uint32_t, HeapString*, EOBD_DTC_FORMAT)
    REC(bool, CheckForDTCType, EOBD_DTC_TYPE, std::uint32_t, EOBD_DTC_FORMAT)
    RECV(GetO2Configuration, O2Configuration*)
    REC(RC, OxygenSensor, const O2Sensor*, float*, float*)
    REC(RC, GetAverageReagentConsumption, float*)
    REC(RC, GetAcceleratorPedalPosition, float*)
    REC(RC, GetRelativeAcceleratorPedalPosition, float*)
    REC(RC, GetThrottlePosition, float*)
    REC(RC, GetRelativeThrottlePosition, float*)
    REC(RC, GetBatteryVoltage, float*)
    REC(RC, GetFuelType, std::uint8_t*)
    REC(RC, GetTimeSinceDTCCleared, std::uint16_t*)
    REC(RC, GetCalculatedLoad, float*)
    REC(RC, GetPendingDTCCount, int*, std::uint8_t)
    REC(RC, GetPendingDTC, int*, std::uint32_t*, EOBD_DTC_FORMAT*, std::uint8_t)
    REC(RC, ClearAllDTCs)
    REC(int, GetCountOfECUs)
    RECV(GetECUList, ECUInfo*, int*)
    REC(RC, SendCommand, std::uint8_t, const std::uint8_t*, int, std::uint8_t*, int*)
    REC(RC, GetOdometerState, std::uint32_t*)
    REC(RC, GetTimeSinceEngineStart, std::uint32_t*)
    REC(RC, GetNumberOfWarmupsSinceDTCsCleared, std::uint8_t*)
    REC(RC, GetDistanceSinceDTCsCleared, std::uint16_t*)
    REC(RC, GetCumulativeContinuousMICounter, std::uint32_t*)
    REC(RC, GetEmissionClass, std::uint8_t*, HeapString*)
    REC(RC, GetNOxControlSystemData, std::uint8_t*)
    REC(RC, GetSCRInducementSystemData, std::uint8_t*)
    REC(RC, GetNOxControlSystemStatusAndCountersData, std::uint8_t*)
    REC(RC, GetAverageTimeBetweenDPFRegeneration, int*)
    REC(RC, GetTimeSinceLastDPFRegeneration, int*)
    REC(RC, GetDPFSootLevel, DPFData*)
    REC(RC, GetVOD_DistanceAndFuel, double*, double*, double*, double*)
    REC(RC, GetPlugInHybridVehicleDistanceData, double*, double*, double*, double*, double*,
        double*)
    REC(RC, GetPlugInHybridVehicleFuelData, double*, double*, double*, double*)
    REC(RC, GetPlugInHybridVehicleGridData, double*, double*, double*, double*, double*, double*)
    REC(RC, GetOBDOilTemp, int*)
    REC(RC, GetOBDCoolerTemp, int*)
    REC(RC, GetFreeRunningRPM, int*)
    REC(RC, GetMaxLimiterRPM, int*)
    REC(RC, GetEthanolPct, float*)
    REC(RC, GetOBDECUStatus, std::uint8_t*)
    REC(RC, GetMILSummaryStatus, std::uint8_t*)
    REC(RC, GetMILStatus, EOBD_MI_STATUS*)
#undef REC
#undef RECV
};

// The slot table as the main program's side knows it.
const std::vector<std::string> kSlots = {"InitVCI",
                                         "TestHW",
                                         "GetVCI_SN_Text",
                                         "GetVCI_SN",
                                         "GetVCI_Firmware_Text",
                                         "ReleaseVCI",
                                         "AutoStartCommWithECU",
                                         "StartCommWithECU",
                                         "AutoStartCommWithEngineECU",
                                         "StopCommWithECU",
                                         "RestartCommWithECU",
                                         "ReconnectECU",
                                         "IsCommunicationAlive",
                                         "Is12VConnected",
                                         "GetEngineTemp",
                                         "GetEngineSpeed",
                                         "WriteToLog",
                                         "GetTerminateEventHandle",
                                         "GetVIN",
                                         "GetCalID",
                                         "GetCVN",
                                         "GetMIStatus",
                                         "GetMILDistance",
                                         "GetMILEngineRunTime",
                                         "GetOBDStatus",
                                         "GetReadinessCode(u32)",
                                         "GetReadinessCode(record)",
                                         "InterpretReadinessCode(SI)",
                                         "InterpretReadinessCode(CI)",
                                         "InterpretReadinessCode(J1939)",
                                         "GetDTCCount",
                                         "GetDTC",
                                         "DTC2Text",
                                         "CheckForDTCType",
                                         "GetO2Configuration",
                                         "OxygenSensor",
                                         "GetAverageReagentConsumption",
                                         "GetAcceleratorPedalPosition",
                                         "GetRelativeAcceleratorPedalPosition",
                                         "GetThrottlePosition",
                                         "GetRelativeThrottlePosition",
                                         "GetBatteryVoltage",
                                         "GetFuelType",
                                         "GetTimeSinceDTCCleared",
                                         "GetCalculatedLoad",
                                         "GetPendingDTCCount",
                                         "GetPendingDTC",
                                         "ClearAllDTCs",
                                         "GetCountOfECUs",
                                         "GetECUList",
                                         "SendCommand",
                                         "<destroy>",
                                         "<destroy and free>",
                                         "GetOdometerState",
                                         "GetTimeSinceEngineStart",
                                         "GetNumberOfWarmupsSinceDTCsCleared",
                                         "GetDistanceSinceDTCsCleared",
                                         "GetCumulativeContinuousMICounter",
                                         "GetEmissionClass",
                                         "GetNOxControlSystemData",
                                         "GetSCRInducementSystemData",
                                         "GetNOxControlSystemStatusAndCountersData",
                                         "GetAverageTimeBetweenDPFRegeneration",
                                         "GetTimeSinceLastDPFRegeneration",
                                         "GetDPFSootLevel",
                                         "GetVOD_DistanceAndFuel",
                                         "GetPlugInHybridVehicleDistanceData",
                                         "GetPlugInHybridVehicleFuelData",
                                         "GetPlugInHybridVehicleGridData",
                                         "GetOBDOilTemp",
                                         "GetOBDCoolerTemp",
                                         "GetFreeRunningRPM",
                                         "GetMaxLimiterRPM",
                                         "GetEthanolPct",
                                         "GetOBDECUStatus",
                                         "GetMILSummaryStatus",
                                         "GetMILStatus"};

using Slot = void (*)(void*);

// Returns entry index of the object's vtable as a one-argument function: index 0 is InitVCI, 50 is
// SendCommand and 53 is GetOdometerState.
Slot SlotOf(void* object, std::size_t index) {
    // The object's first word is its vtable pointer, so one dereference of the object yields the
    // table.
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<Slot>(vtable[index]);
}

TEST(InterfaceSlots, EverySlotReachesTheOperationOfTheTable) {
    // There are 77 entries: 75 operations plus the two destructor entries at 51 and 52, which move
    // every operation after SendCommand two places further on.
    ASSERT_EQ(kSlots.size(), 77u);
    Recorder recorder;
    IEobdZARVOEmission* iface = &recorder;
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
        // The destructor entries are skipped, because calling them would destroy the recorder that
        // the loop still uses.
        if (kSlots[i][0] == '<') {
            continue;
        }
        // Cleared for each slot, so the check sees only what this one call recorded.
        recorder.calls.clear();
        // The operations ignore their arguments; only the slot is checked.
        SlotOf(iface, i)(iface);
        // Exactly one recorded name shows that the slot reaches a single operation, and the name
        // shows which one.
        ASSERT_EQ(recorder.calls.size(), 1u) << "slot " << i;
        EXPECT_EQ(recorder.calls[0], kSlots[i]) << "slot " << i;
    }
}

TEST(InterfaceSlots, SlotFiftyOneIsTheDestructor) {
    // The recorder is built by placement new in raw aligned storage, so slot 51, which destroys
    // without freeing, leaves nothing to release; this storage is never passed to delete.
    alignas(Recorder) unsigned char storage[sizeof(Recorder)];
    auto* recorder = new (storage) Recorder;
    bool destroyed = false;
    // The flag is a local outside the object, so it can still be read after the destructor ran.
    recorder->destroyed = &destroyed;
    IEobdZARVOEmission* iface = recorder;
    SlotOf(iface, 51)(iface);  // destroys without freeing
    EXPECT_TRUE(destroyed);
}

class FactoryTest : public ::testing::Test {
protected:
    // Each test gets its own directory from mkdtemp as VORN_REGISTRY_ROOT, so no two tests share a
    // registry directory.
    void SetUp() override {
        char pattern[] = "/tmp/vorn-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("VORN_REGISTRY_ROOT", m_dir.c_str(), 1);
    }
    void TearDown() override {
        // Deletes whatever object the factory left in g_pEobdEmission; deleting a null pointer
        // does nothing, so tests that created nothing or already destroyed the object also end
        // here.
        delete g_pEobdEmission;
        std::error_code ec;
        // The error_code overload reports a failed removal there instead of throwing from
        // TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string m_dir;
};

TEST_F(FactoryTest, FirstCallCreatesLaterCallsHandOutTheSameObject) {
    IEobdZARVOEmission* first = nullptr;
    IEobdZARVOEmission* second = nullptr;
    // Returns 0 when this call creates the object and 1 when it already exists; both calls hand
    // out the same pointer.
    EXPECT_EQ(GetIEobdEmission(&first), 0);
    EXPECT_EQ(GetIEobdEmission(&second), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The handed-out pointer is the interface part of the one object.
    EXPECT_EQ(first, static_cast<IEobdZARVOEmission*>(g_pEobdEmission));
}

TEST_F(FactoryTest, NoPlaceForThePointerCreatesNothing) {
    // A null out-pointer returns 2 before any object is made, so g_pEobdEmission stays null.
    EXPECT_EQ(GetIEobdEmission(nullptr), 2);
    EXPECT_EQ(g_pEobdEmission, nullptr);
}

TEST_F(FactoryTest, DestroyingThroughTheInterfaceNeverLeavesAFreedObjectBehind) {
    IEobdZARVOEmission* first = nullptr;
    ASSERT_EQ(GetIEobdEmission(&first), 0);
    delete first;  // slot 52
    // Destroying the object sets g_pEobdEmission back to null, so the next call creates a new
    // object (0 again) instead of handing out the freed one, and its serial reads 0 before
    // InitVCI.
    EXPECT_EQ(g_pEobdEmission, nullptr);
    IEobdZARVOEmission* again = nullptr;
    EXPECT_EQ(GetIEobdEmission(&again), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetVCI_SN(), 0u);
}

TEST_F(FactoryTest, GettersBeforeInitVciThroughTheInterfaceSlots) {
    IEobdZARVOEmission* iface = nullptr;
    ASSERT_EQ(GetIEobdEmission(&iface), 0);
    using SnText = const char* (*)(void*);
    using Sn = std::uint32_t (*)(void*);
    // Through the thunks of the secondary base, as a client built from the table calls.
    void** vtable = *reinterpret_cast<void***>(iface);
    // Entries 2, 3 and 4 are GetVCI_SN_Text, GetVCI_SN and GetVCI_Firmware_Text in kSlots; before
    // InitVCI both texts are empty and the serial is 0.
    EXPECT_STREQ(reinterpret_cast<SnText>(vtable[2])(iface), "");
    EXPECT_EQ(reinterpret_cast<Sn>(vtable[3])(iface), 0u);
    EXPECT_STREQ(reinterpret_cast<SnText>(vtable[4])(iface), "");
    // WriteToLog and TestHW without a link do nothing and fail cleanly.
    iface->WriteToLog("%s%s%n before the link");
    bool failed = true;
    std::uint8_t step = 7;
    std::uint16_t mask = 0;
    EXPECT_EQ(iface->TestHW(&failed, &step, &mask), ZARVO::ERC_ERR);
    // TestHW's failure leaves the step output at its preset 7, while AutoStartCommWithEngineECU
    // below sets its protocol output to UNDEF_PROTOCOL even though it fails.
    EXPECT_EQ(step, 7);
    EOBD_PROTOCOL p = ISO_15765_CAN;
    EXPECT_EQ(iface->AutoStartCommWithEngineECU(&p), ZARVO::ERC_ERR);
    EXPECT_EQ(p, UNDEF_PROTOCOL);
}

TEST(SerialText, ShowsHundredsAndTheRemainder) {
    struct Case {
        std::uint32_t serial;
        const char* text;
    };
    // The text is serial / 100, zero-padded to at least four digits, then a dash and serial % 100
    // in two digits: 123456 gives 1234-56, 5 gives 0000-05, 1234567 widens to 12345-67, and
    // 4294967295 gives 42949672-95.
    for (const Case c : {Case{5, "0000-05"}, Case{123456, "1234-56"}, Case{1234567, "12345-67"},
                         Case{0xFFFFFFFFu, "42949672-95"}}) {
        // The longest case needs 8 + 1 + 2 characters plus a terminator, 12 of the 20.
        char text[20];
        FormatVCISerialText(c.serial, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.serial;
    }
}

}  // namespace
