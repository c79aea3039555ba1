// An ISO 14230 car and a J1850 car from the scenarios kept in
// tests/scenarios, read through the emulator: support maps, values, the
// service 09 multi-message answers, pending codes, clearing and the
// pass-through, with the requests and their pacing checked in its log.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPort.h"
#include "requests/Ecu_general.h"
#include "requests/Ecu_older.h"
#include "shared/SessionGlobals.h"
#include "support/emulator_session_fixture.h"
#include "vorn/heap.h"

namespace {

using nlohmann::json;
using Codes = std::vector<std::uint32_t>;

using vcitest::LoadScenario;

// Fixture that adds helpers over the emulator session. The helpers read the emulator's log through
// m_emulator and call the pending-code operation, so each test can check both the values returned
// and the frames that produced them.
class OlderEmulatorTest : public vcitest::EmulatorSessionTest {
protected:
    // The OBD requests with this payload (lower-case hex) in the log.
    std::vector<json> Requests(const std::string& payload) {
        // Keeps the log's order. A line matches only when its "kind" is "frame" and its "payload"
        // equals the given string exactly, so the argument must be spelled the way the log writes
        // it. Missing keys read as "", so non-frame lines never match.
        std::vector<json> out;
        for (auto& line : m_emulator->LogLines()) {
            if (line.value("kind", "") == "frame" && line.value("payload", "") == payload) {
                out.push_back(line);
            }
        }
        return out;
    }
    // Each pair of neighbouring frames must be at least 195 apart in "t". For example, t = 1000
    // then 1200 passes, and 1000 then 1190 fails. With zero or one frame the loop never runs, so
    // the check passes.
    static void ExpectPaced(const std::vector<json>& frames) {
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_GE(frames[i]["t"].get<double>() - frames[i - 1]["t"].get<double>(), 195.0);
        }
    }
    // The count goes in as the capacity (256) and comes back as the number of codes written.
    // std::max(0, count) turns a negative count into an empty result instead of a reversed range.
    static Codes Pending(std::uint8_t ecu) {
        std::array<std::uint32_t, 256> codes{};
        std::int32_t count = static_cast<std::int32_t>(codes.size());
        EXPECT_EQ(OP_GetPendingDTC(ecu, &count, codes.data()), ZARVO::OK);
        return Codes(codes.begin(), codes.begin() + std::max(0, count));
    }
};

TEST_F(OlderEmulatorTest, ReadsAnIso14230Car) {
    StartLink(LoadScenario("kwp_vehicle.json"));
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // Fills in both the detected protocol and the ECU list. The later calls rely on the list's two
    // entries.
    ASSERT_EQ(StartKLineSlowInit(&protocol, &list), ZARVO::OK);
    EXPECT_EQ(protocol, ISO_14230_KWP2000_SLOW);
    ASSERT_EQ(list.size(), 2u);
    // The two addresses show up as the second byte of the logged payloads: "161a07" is 0x16, then
    // ECU 0x1A, then 0x07.
    constexpr std::uint8_t kEcm = 0x10;
    constexpr std::uint8_t kTcm = 0x1A;

    std::array<std::uint8_t, 256> pids{};
    // The array is indexed by PID number, where 1 means supported and 0 means not. The same layout
    // holds for infoTypes below.
    ASSERT_EQ(OP_GetSupportedPIDs(kEcm, 1, pids.data()), ZARVO::OK);
    for (int pid : {0x01, 0x13, 0x1F, 0x42, 0x49, 0x5F, 0xA6}) {
        EXPECT_EQ(pids[pid], 1) << pid;
    }
    EXPECT_EQ(pids[0x05], 0);
    std::array<std::uint8_t, 256> infoTypes{};
    ASSERT_EQ(OP_GetSupportedInfoTypes(kEcm, infoTypes.data()), ZARVO::OK);
    EXPECT_EQ(infoTypes[0x0A], 1);
    EXPECT_EQ(infoTypes[0x17], 1);
    EXPECT_EQ(infoTypes[0x02], 0);

    for (ECUInfo& ecu : list) {
        // Writes each name straight into the list entry, so list[0] and list[1] keep the list's
        // own order.
        ASSERT_EQ(OP_GetECUName(ecu.address, &ecu.name), ZARVO::OK);
    }
    EXPECT_STREQ(list[0].name.data, "ECM-Engine");
    // The size of 11 is one more than the ten visible characters of "ECM-Engine".
    EXPECT_EQ(list[0].name.size, 11);
    EXPECT_STREQ(list[1].name.data, "TCM");

    float pedal = 0;
    ASSERT_EQ(OP_GetAcceleratorPedalPosition(kEcm, &pedal), ZARVO::OK);
    // 50.196079 equals 128 × 100 / 255, the value a percentage byte of 128 gives.
    EXPECT_FLOAT_EQ(pedal, 50.196079f);
    float volts = 0;
    ASSERT_EQ(OP_GetBatteryVoltage(kEcm, &volts), ZARVO::OK);
    EXPECT_FLOAT_EQ(volts, 12.345f);
    std::uint32_t seconds = 0;
    ASSERT_EQ(OP_GetTimeSinceEngineStart(kEcm, &seconds), ZARVO::OK);
    EXPECT_EQ(seconds, 3600u);
    std::uint32_t km = 0;
    ASSERT_EQ(OP_GetOdometerState(kEcm, &km), ZARVO::OK);
    EXPECT_EQ(km, 12346u);
    std::uint8_t emissionClass = 0;
    HeapString className{nullptr, 0};
    ASSERT_EQ(OP_GetEmissionClass(kEcm, &emissionClass, &className), ZARVO::OK);
    EXPECT_EQ(emissionClass, 0x11);
    EXPECT_STREQ(className.data, "EURO VI");
    // The operation allocates the class name on the process heap, and the test releases it there.
    vorn::HeapFree(vorn::GetProcessHeap(), 0, className.data);
    std::array<std::uint8_t, 8> o2{};
    // The length is in/out: it goes in as the buffer's 8 bytes and comes back as the 1 data byte
    // written.
    std::int32_t o2Length = static_cast<std::int32_t>(o2.size());
    ASSERT_EQ(OP_GetPIDData(kEcm, 0x13, o2.data(), &o2Length), ZARVO::OK);
    EXPECT_EQ(o2Length, 1);
    EXPECT_EQ(o2[0], 0x33);

    double distance[2] = {};
    double fuel[2] = {};
    ASSERT_EQ(OP_GetVOD_DistanceAndFuel(kEcm, &distance[0], &distance[1], &fuel[0], &fuel[1]),
              ZARVO::OK);
    EXPECT_DOUBLE_EQ(distance[0], 12345.6);
    EXPECT_DOUBLE_EQ(distance[1], 100000.0);
    EXPECT_DOUBLE_EQ(fuel[0], 123.45);
    EXPECT_DOUBLE_EQ(fuel[1], 1000.0);

    // Starting at -1 makes a call that leaves the count untouched fail the expectation below.
    std::int32_t count = -1;
    ASSERT_EQ(OP_GetPendingDTCCount(kEcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Pending(kEcm), (Codes{0x0300, 0x0420, 0x0171, 0x4035}));
    // The gearbox is busy once, then has nothing pending.
    ASSERT_EQ(OP_GetPendingDTCCount(kTcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 0);
    // Two identical "161a07" requests are the busy answer plus the retry that found nothing
    // pending. Both must keep the pacing gap.
    EXPECT_EQ(Requests("161a07").size(), 2u);
    ExpectPaced(Requests("161a07"));

    // The gearbox refuses the clear three times; the engine ECU forgets.
    EXPECT_EQ(OP_ClearAllDTCs(kTcm), ZARVO::ERC_CMD_REJECTED);
    // All three attempts are refused, and only after the third does the call return
    // ERC_CMD_REJECTED. Each attempt is paced like the retries above.
    EXPECT_EQ(Requests("161a04").size(), 3u);
    ExpectPaced(Requests("161a04"));
    ASSERT_EQ(OP_ClearAllDTCs(kEcm), ZARVO::OK);
    // The engine ECU accepts the first attempt, so exactly one "161004" frame is sent.
    EXPECT_EQ(Requests("161004").size(), 1u);
    ASSERT_EQ(OP_GetPendingDTCCount(kEcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Pending(kEcm), Codes{});
    // Closes the link the scenario opened.
    StopCommunication();
}

TEST_F(OlderEmulatorTest, ReadsAJ1850Car) {
    StartLink(LoadScenario("j1850_vehicle.json"));
    ECUList list;
    // J1850 PWM start-up fills the list without reporting a protocol.
    ASSERT_EQ(StartJ1850PWM(&list), ZARVO::OK);
    ASSERT_EQ(list.size(), 2u);
    constexpr std::uint8_t kPcm = 0x10;
    constexpr std::uint8_t kOther = 0x18;

    std::array<std::uint8_t, 256> pids{};
    ASSERT_EQ(OP_GetSupportedPIDs(kPcm, 1, pids.data()), ZARVO::OK);
    EXPECT_EQ(pids[0x04], 1);
    EXPECT_EQ(pids[0x93], 1);
    // Ranges 00, 20, 40, 60, 80 announce each other up to 0x93.
    EXPECT_EQ(Requests("16100100").size(), 1u);
    // "16100180" is the 0x80 range request to ECU 0x10. The 0xA0 range is never asked, which shows
    // the walk stops once no further range is announced.
    EXPECT_EQ(Requests("16100180").size(), 1u);
    EXPECT_EQ(Requests("161001a0").size(), 0u);

    ASSERT_EQ(OP_GetECUName(kPcm, &list[0].name), ZARVO::OK);
    EXPECT_STREQ(list[0].name.data, "PCM");
    // The nameless ECU does not list InfoType 0A: the name is not asked for.
    EXPECT_EQ(OP_GetECUName(kOther, &list[1].name), ZARVO::ERC_NOT_SUPPORTED);
    // Only the InfoType support query ("16180900") reaches 0x18. The name request "1618090a" never
    // goes out.
    EXPECT_EQ(Requests("16180900").size(), 1u);
    EXPECT_EQ(Requests("1618090a").size(), 0u);

    float load = 0;
    ASSERT_EQ(OP_GetCalculatedLoad(kPcm, &load), ZARVO::OK);
    EXPECT_FLOAT_EQ(load, 50.196079f);
    std::uint32_t minutes = 0;
    ASSERT_EQ(OP_GetCumulativeContinuousMICounter(kPcm, &minutes), ZARVO::OK);
    EXPECT_EQ(minutes, 120u);
    // The non-zero preset shows that the refused call leaves its output untouched.
    minutes = 77;
    EXPECT_EQ(OP_GetCumulativeContinuousMICounter(kOther, &minutes), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(minutes, 77u);
    // 0x18 is asked PID 0x93 three times before the operation gives up, and these attempts must be
    // paced too.
    EXPECT_EQ(Requests("16180193").size(), 3u);
    ExpectPaced(Requests("16180193"));

    double fuel[4] = {};
    ASSERT_EQ(OP_GetPlugInHybridVehicleFuelData(kPcm, &fuel[0], &fuel[1], &fuel[2], &fuel[3]),
              ZARVO::OK);
    EXPECT_DOUBLE_EQ(fuel[0], 0.1);
    EXPECT_DOUBLE_EQ(fuel[1], 10.0);
    EXPECT_DOUBLE_EQ(fuel[2], 100.0);
    EXPECT_DOUBLE_EQ(fuel[3], 1.0);

    EXPECT_EQ(Pending(kPcm), (Codes{0x0442, 0x0455}));
    const std::uint8_t request[] = {0x01, 0x00};
    std::array<std::uint8_t, 16> answer{};
    std::int32_t length = static_cast<std::int32_t>(answer.size());
    // Pass-through: the raw request 01 00 goes to ECU 0x18 unchanged. The 6-byte answer is 41, 00
    // and the four support bytes, of which answer[2] is the first.
    ASSERT_EQ(OP_SendCommand(kOther, request, 2, answer.data(), &length), ZARVO::OK);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(answer[0], 0x41);
    EXPECT_EQ(answer[2], 0x80);

    ASSERT_EQ(OP_ClearAllDTCs(kPcm), ZARVO::OK);
    EXPECT_EQ(Pending(kPcm), Codes{});
    std::int32_t stored = -1;
    // Clearing empties the stored codes as well as the pending ones.
    ASSERT_EQ(OP_GetDTCCount(kPcm, &stored), ZARVO::OK);
    EXPECT_EQ(stored, 0);
    StopCommunication();
}

}  // namespace
