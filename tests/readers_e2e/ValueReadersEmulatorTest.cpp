// Reads every service 01 value and OBFCM counter of a CAN vehicle and every
// older-protocol value of a K-line vehicle from the emulator, driven by the
// scenario files kept with the tests: one request per value, each answered
// at the first attempt.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPort.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_general.h"
#include "requests/Ecu_older.h"
#include "shared/SessionGlobals.h"
#include "support/emulator_session_fixture.h"
#include "vorn/heap.h"

namespace {

using nlohmann::json;
using ZARVO::OK;

// Passed to the fixture's StartLink together with each scenario; the tests use it nowhere else.
constexpr std::uint32_t kSerial = 1234567;
// These are the addresses every reader below is called with. The request strings checked at the
// end of each test carry them as e8, 10 and 1a.
constexpr std::uint8_t kCanEcm = 0xE8;
constexpr std::uint8_t kKLineEcm = 0x10;
constexpr std::uint8_t kKLineTcm = 0x1A;

using vcitest::LoadScenario;

// A name buffer on the process heap, freed at the end.
struct HeapName {
    // The struct starts without a buffer. The name reader fills data and size, and from then on
    // this struct holds the buffer and hands it back to the process heap when it is destroyed.
    HeapString s{nullptr, 0};
    ~HeapName() { vorn::HeapFree(vorn::GetProcessHeap(), 0, s.data); }
    std::string Text() const { return s.data ? std::string(s.data) : "<none>"; }
};

class ValueReadersEmulatorTest : public vcitest::EmulatorSessionTest {
protected:
    // Both tests go through this wrapper, so every session starts with the same fixed numbers and
    // serial and only the scenario differs.
    void StartLink(json scenario) {
        EmulatorSessionTest::StartLink(std::move(scenario), 44, kSerial);
    }
};

TEST_F(ValueReadersEmulatorTest, ReadsEveryValueOfTheCanVehicle) {
    StartLink(LoadScenario("can_vehicle.json"));
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // Detection runs before any reader and must settle on ISO 15765 CAN. ASSERT stops the test
    // there, since every value check below depends on it.
    ASSERT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, false), OK);
    ASSERT_EQ(protocol, ISO_15765_CAN);

    // The support maps name what the session code would ask the ECM for.
    std::array<std::uint8_t, 256> pids{};
    std::array<std::uint8_t, 256> infoTypes{};
    // Each table has one byte per PID or info type, indexed by the number itself, and 1 marks an
    // item the ECM reports as supported. Service 0x01 gives PIDs and service 0x09 gives info
    // types.
    ASSERT_EQ(CAN_GetSupportedPIDs(kCanEcm, 0x01, pids.data()), OK);
    ASSERT_EQ(CAN_GetSupportedPIDs(kCanEcm, 0x09, infoTypes.data()), OK);
    // Every PID the readers below depend on must be marked. The number streamed after << names the
    // one that failed.
    for (int pid : {0x04, 0x11, 0x1C, 0x1F, 0x21, 0x30, 0x31, 0x42, 0x45, 0x49, 0x4D, 0x4E, 0x51,
                    0x52, 0x5A, 0x5F, 0x85, 0x88, 0x8B, 0x8F, 0x90, 0x91, 0x93, 0x94, 0xA6}) {
        EXPECT_EQ(pids[pid], 1) << pid;
    }
    for (int infoType : {0x17, 0x1A, 0x1B, 0x1C}) {
        EXPECT_EQ(infoTypes[infoType], 1) << infoType;
    }
    // Taken after both support maps are read, so the count checked at the end covers only the
    // value readers.
    const std::size_t mapRequests = ObdRequests().size();

    // Starts at -1 so that a reader returning OK without writing would still fail. The variable is
    // reused, and each check follows directly after its own read.
    float percent = -1;
    // EXPECT_EQ on floats compares exactly, so each literal must round to the very float the
    // reader computes, not merely a close one.
    EXPECT_EQ(CAN_GetCalculatedLoad(kCanEcm, &percent), OK);
    EXPECT_EQ(percent, 50.19607843f);
    EXPECT_EQ(CAN_GetThrottlePosition(kCanEcm, &percent), OK);
    EXPECT_EQ(percent, 20.0f);
    EXPECT_EQ(CAN_GetRelativeThrottlePosition(kCanEcm, &percent), OK);
    EXPECT_EQ(percent, 10.19607843f);
    EXPECT_EQ(CAN_GetAcceleratorPedalPosition(kCanEcm, &percent), OK);
    EXPECT_EQ(percent, 14.90196078f);
    EXPECT_EQ(CAN_GetRelativeAcceleratorPedalPosition(kCanEcm, &percent), OK);
    EXPECT_EQ(percent, 12.15686275f);
    EXPECT_EQ(CAN_GetEthanolPct(kCanEcm, &percent), OK);
    EXPECT_EQ(percent, 0.0f);
    float volts = -1;
    EXPECT_EQ(CAN_GetBatteryVoltage(kCanEcm, &volts), OK);
    EXPECT_EQ(volts, 14.0f);
    std::uint8_t fuelType = 0;
    EXPECT_EQ(CAN_GetFuelType(kCanEcm, &fuelType), OK);
    EXPECT_EQ(fuelType, 4);

    // Scratch outputs shared by several readers. Each check sits right after the call that writes
    // it, so a value left by an earlier call cannot pass a later check.
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    std::uint8_t u8 = 0;
    std::int32_t i32 = 0;
    float f = 0;
    EXPECT_EQ(CAN_GetMILDistance(kCanEcm, &u32), OK);
    EXPECT_EQ(u32, 42u);
    EXPECT_EQ(CAN_GetMILEngineRunTime(kCanEcm, &u32), OK);
    EXPECT_EQ(u32, 60u);
    EXPECT_EQ(CAN_GetAverageReagentConsumption(kCanEcm, &f), OK);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(CAN_GetTimeSinceDTCCleared(kCanEcm, &u16), OK);
    EXPECT_EQ(u16, 500);
    EXPECT_EQ(CAN_GetTimeSinceEngineStart(kCanEcm, &u32), OK);
    EXPECT_EQ(u32, 600u);
    EXPECT_EQ(CAN_GetNumberOfWarmupsSinceDTCsCleared(kCanEcm, &u8), OK);
    EXPECT_EQ(u8, 12);
    EXPECT_EQ(CAN_GetDistanceSinceDTCsCleared(kCanEcm, &u16), OK);
    EXPECT_EQ(u16, 240);
    EXPECT_EQ(CAN_GetCumulativeContinuousMICounter(kCanEcm, &u32), OK);
    EXPECT_EQ(u32, 300u);
    EXPECT_EQ(CAN_GetAverageTimeBetweenDPFRegeneration(kCanEcm, &i32), OK);
    EXPECT_EQ(i32, 180);
    EXPECT_EQ(CAN_GetOdometerState(kCanEcm, &u32), OK);
    EXPECT_EQ(u32, 12345u);

    // MIL and readiness come from the ECM's stored codes.
    EXPECT_EQ(CAN_GetMILStatus(kCanEcm, &i32), OK);
    EXPECT_EQ(i32, 1);
    // The packed code equals bytes 2 to 4 of the record below read in order: 0x07, 0x65 and 0x00
    // give 0x076500.
    EXPECT_EQ(CAN_GetReadinessCode(kCanEcm, &u32), OK);
    EXPECT_EQ(u32, 0x076500u);
    ReadinessRecord record{};
    EXPECT_EQ(CAN_GetReadinessCodeRecord(kCanEcm, &record), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(record.bytes, record.bytes + 5),
              (std::vector<std::uint8_t>{0, 0, 0x07, 0x65, 0x00}));
    EXPECT_EQ(record.type, RCT_OBD_SPARK_IGN);
    std::uint8_t summary[3] = {};
    EXPECT_EQ(CAN_GetMILSummaryStatus(kCanEcm, summary), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(summary, summary + 3),
              (std::vector<std::uint8_t>{0x81, 0x02, 0x00}));
    std::uint8_t ecuStatus[5] = {};
    EXPECT_EQ(CAN_GetOBDECUStatus(kCanEcm, ecuStatus), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(ecuStatus, ecuStatus + 5),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    HeapName requirement;
    // Returns a numeric code and a name on the process heap. The name buffer passes into
    // requirement, which frees it at the end of the test.
    EXPECT_EQ(CAN_GetOBDStatus(kCanEcm, &u8, &requirement.s), OK);
    EXPECT_EQ(u8, 6);
    EXPECT_EQ(requirement.Text(), "EOBD");

    HeapName emissionClass;
    EXPECT_EQ(CAN_GetEmissionClass(kCanEcm, &u8, &emissionClass.s), OK);
    EXPECT_EQ(u8, 0x11);
    EXPECT_EQ(emissionClass.Text(), "EURO VI");
    std::uint8_t nox[10] = {};
    EXPECT_EQ(CAN_GetNOxControlSystemData(kCanEcm, nox), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(nox, nox + 10),
              (std::vector<std::uint8_t>{0x01, 0x00, 0xC8, 0x00, 0xD2, 0x64, 0x1E, 0, 0, 0x03}));
    std::uint8_t scr[13] = {};
    EXPECT_EQ(CAN_GetSCRInducementSystemData(kCanEcm, scr), OK);
    EXPECT_EQ(scr[0], 0x1F);
    std::uint8_t noxCounters[12] = {};
    EXPECT_EQ(CAN_GetNOxControlSystemStatusAndCountersData(kCanEcm, noxCounters), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(noxCounters, noxCounters + 12),
              (std::vector<std::uint8_t>{0x0F, 0, 0x0A, 0, 0x14, 0, 0x1E, 0, 0x28, 0, 0x32, 0}));
    DPFData dpf{1, 0, 0, 0, 0};
    EXPECT_EQ(CAN_GetDPFSootLevel(kCanEcm, &dpf), OK);
    EXPECT_EQ(dpf.bJ1939Interpretation, 0);
    EXPECT_EQ(dpf.bSensorSignalSupported_Bank1, 1);
    EXPECT_EQ(dpf.fSensorSignal_Bank1, 1.0f);
    EXPECT_EQ(dpf.bSensorSignalSupported_Bank2, 1);
    EXPECT_EQ(dpf.fSensorSignal_Bank2, 2.0f);

    // Six slots reused by the distance, fuel and grid readers. The six-output calls write every
    // slot, so the whole array is compared; the four-output calls are checked slot by slot.
    std::array<double, 6> v{};
    EXPECT_EQ(CAN_GetVOD_DistanceAndFuel(kCanEcm, &v[0], &v[1], &v[2], &v[3]), OK);
    EXPECT_EQ(v[0], 1234.5);
    EXPECT_EQ(v[1], 12345.6);
    EXPECT_EQ(v[2], 12.34);
    EXPECT_EQ(v[3], 100.0);
    EXPECT_EQ(
        CAN_GetPlugInHybridVehicleDistanceData(kCanEcm, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
        OK);
    EXPECT_EQ(v, (std::array<double, 6>{10.0, 100.0, 1.0, 20.0, 0.5, 5.0}));
    EXPECT_EQ(CAN_GetPlugInHybridVehicleFuelData(kCanEcm, &v[0], &v[1], &v[2], &v[3]), OK);
    EXPECT_EQ(v[0], 1.23);
    EXPECT_EQ(v[1], 123.45);
    EXPECT_EQ(v[2], 0.12);
    EXPECT_EQ(v[3], 5.0);
    EXPECT_EQ(CAN_GetPlugInHybridVehicleGridData(kCanEcm, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
              OK);
    // 0.30000000000000004 and 0.6000000000000001 are the exact doubles expected. The literals 0.3
    // and 0.6 differ from them in the last bit and would fail the exact comparison.
    EXPECT_EQ(v,
              (std::array<double, 6>{0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001}));

    // One request per value: every answer passed at the first attempt.
    const auto requests = ObdRequests();
    // 33 readers are called above, so 33 requests mean that none of them was sent twice.
    ASSERT_EQ(requests.size(), mapRequests + 33);
    // The first request holds the ECM address e8 with service 01 and PID 04 of the calculated-load
    // read. The last holds service 09 and info type 1c of the grid read.
    EXPECT_EQ(requests[mapRequests], "16e80104");
    EXPECT_EQ(requests.back(), "16e8091c");
}

TEST_F(ValueReadersEmulatorTest, ReadsEveryValueOfTheKLineVehicle) {
    StartLink(LoadScenario("kline_vehicle.json"));
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // The K-line scenario holds two ECUs, and detection must list both before the reads by
    // address.
    ASSERT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, false), OK);
    ASSERT_EQ(protocol, ISO_9141_2_CARB);
    ASSERT_EQ(list.size(), 2u);
    // Counted after detection, so only the reads below are measured.
    const std::size_t before = ObdRequests().size();

    float percent = -1;
    EXPECT_EQ(OP_GetEthanolPct(kKLineEcm, &percent), OK);
    EXPECT_EQ(percent, 10.19607843f);
    std::uint32_t u32 = 0;
    EXPECT_EQ(OP_GetMILDistance(kKLineEcm, &u32), OK);
    EXPECT_EQ(u32, 16u);
    EXPECT_EQ(OP_GetMILEngineRunTime(kKLineEcm, &u32), OK);
    EXPECT_EQ(u32, 300u);

    std::int32_t mil = -1;
    EXPECT_EQ(OP_GetMILStatus(kKLineEcm, &mil), OK);
    EXPECT_EQ(mil, 1);  // four codes stored
    // The second ECU is read as well. Its zero MIL status and all-zero readiness record show that
    // each address is answered from its own data.
    EXPECT_EQ(OP_GetMILStatus(kKLineTcm, &mil), OK);
    EXPECT_EQ(mil, 0);
    EXPECT_EQ(OP_GetReadinessCode(kKLineEcm, &u32), OK);
    EXPECT_EQ(u32, 0x076500u);
    ReadinessRecord record{};
    EXPECT_EQ(OP_GetReadinessCodeRecord(kKLineTcm, &record), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(record.bytes, record.bytes + 5),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
    std::uint8_t summary[3] = {};
    EXPECT_EQ(OP_GetMILSummaryStatus(kKLineEcm, summary), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(summary, summary + 3),
              (std::vector<std::uint8_t>{0x84, 0x00, 0x01}));
    std::uint8_t ecuStatus[5] = {};
    EXPECT_EQ(OP_GetOBDECUStatus(kKLineEcm, ecuStatus), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(ecuStatus, ecuStatus + 5),
              (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
    std::uint8_t code = 0;
    HeapName requirement;
    EXPECT_EQ(OP_GetOBDStatus(kKLineEcm, &code, &requirement.s), OK);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(requirement.Text(), "EOBD");

    // A value the ECU does not keep: the emulator's empty answer, three times.
    u32 = 77;
    // The reader tries three times before it gives up with ERC_NO_RESPONSE. Those tries are the
    // three extra requests counted below.
    EXPECT_EQ(OP_GetMILDistance(kKLineTcm, &u32), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(u32, 77u);

    const auto requests = ObdRequests();
    // Ten reads that each succeeded at once, plus the three tries of the failing read.
    ASSERT_EQ(requests.size(), before + 10 + 3);
    // The first request is the ECM's ethanol read, PID 52. The last is the third try of PID 21 at
    // address 1a.
    EXPECT_EQ(requests[before], "16100152");
    EXPECT_EQ(requests.back(), "161a0121");
}

}  // namespace
