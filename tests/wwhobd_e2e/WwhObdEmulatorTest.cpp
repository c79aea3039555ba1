// A WWH-OBD vehicle read end to end through the VCI emulator: the start, the
// supported-DID scans, names, current data (one value behind a "response
// pending"), identification, trouble codes before and after a clear, an
// OBFCM record and the pass-through; checked in the emulator's request log.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPort.h"
#include "requests/Ecu_general.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/Ecu_wwhobd_did.h"
#include "shared/SessionGlobals.h"
#include "support/emulator_session_fixture.h"
#include "vorn/heap.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kSerial = 1234567;

// A caller's text buffer, freed at the end.
struct Text {
    HeapString s{nullptr, 0};
    ~Text() { vorn::HeapFree(vorn::GetProcessHeap(), 0, s.data); }
};

class WwhObdEmulatorTest : public vcitest::EmulatorSessionTest {
protected:
    void StartLink(json scenario) {
        EmulatorSessionTest::StartLink(std::move(scenario), 44, kSerial);
    }

    // The OBD request frames whose payload (lower-case hex) begins with prefix.
    std::vector<json> Requests(const std::string& prefix) {
        std::vector<json> out;
        for (auto& line : m_emulator->LogLines()) {
            if (line.value("kind", "") == "frame" && line.value("cmd", "") == "16" &&
                line["payload"].get<std::string>().rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
};

json WwhTruck() {
    return {{"vehicle",
             {{"protocol", "wwh-obd"},
              {"ecus",
               {{{"address", 0x10},
                 {"name", "ECM-EngineControl"},
                 {"answers",
                  {{"22F405", "62F4057B"},
                   {"22F40C", "62F40C0C1A"},
                   {"22F401", "62F401 00076500"},
                   {"22F490", "62F4900C0002"},
                   {"22F431", "62F431012C"},
                   {"22F802", "62F802 01 414243444546474848 4A4B4C4D4E505253"},
                   {"22F804",
                    "62F804 02 454E4743414C2D41 0000000000000000 "
                    "20202020202020202020202020202020"},
                   {"22F806", "62F806000000001A2B3C4D"},
                   {"22F817", "62F817 01 000003E8 000186A0 00000064 00002710"}}},
                 {"wwhobd",
                  {{"dtcFormat", 4},
                   {"dtcs",
                    {{{"dtc", "042000"}, {"status", 0x08}, {"severity", 0x02}},
                     {{"dtc", "012300"}, {"status", 0x04}, {"severity", 0x04}},
                     {{"dtc", "C15600"}, {"status", 0x0C}, {"severity", 0x08}}}},
                   {"responsePending", {{"22F40C", 1}}}}}},
                {{"address", 0x18}, {"name", "TCM-Gearbox"}, {"wwhobd", {{"clearNrc", 0x22}}}}}}}}};
}

TEST_F(WwhObdEmulatorTest, ReadsAWwhObdVehicle) {
    StartLink(WwhTruck());
    ECUList list;
    ASSERT_EQ(StartWWHOBD(&list), ZARVO::OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, 0x10);
    EXPECT_EQ(list[1].address, 0x18);

    // Names, as the session names its ECU list.
    Text name;
    ASSERT_EQ(WWHOBD_GetECUName(0x10, &name.s), ZARVO::OK);
    EXPECT_STREQ(name.s.data, "ECM-EngineControl");
    EXPECT_EQ(name.s.size, 18);
    ASSERT_EQ(WWHOBD_GetECUName(0x18, &name.s), ZARVO::OK);
    EXPECT_STREQ(name.s.data, "TCM-Gearbox");

    // The configuration's scans: the engine ECU's pages, the gearbox refuses.
    std::array<std::uint8_t, 256> f4{};
    std::array<std::uint8_t, 256> f8{};
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, f4.data()), ZARVO::OK);
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF8, f8.data()), ZARVO::OK);
    std::vector<int> listed;
    for (int i = 1; i < 256; ++i) {
        if (f4[i] != 0) {
            listed.push_back(0xF400 + i);
        }
    }
    for (int i = 1; i < 256; ++i) {
        if (f8[i] != 0) {
            listed.push_back(0xF800 + i);
        }
    }
    // The support DIDs F420 ... F480 are listed by their ranges' next-range bits.
    EXPECT_EQ(listed, (std::vector<int>{0xF401, 0xF405, 0xF40C, 0xF420, 0xF431, 0xF440, 0xF460,
                                        0xF480, 0xF490, 0xF802, 0xF804, 0xF806, 0xF80A, 0xF817}));
    std::array<std::uint8_t, 256> gearbox;
    gearbox.fill(9);
    ASSERT_EQ(WWHOBD_GetSupportedDIDs(0x18, 0xF4, gearbox.data()), ZARVO::OK);
    EXPECT_EQ(gearbox[1], 0);
    EXPECT_EQ(gearbox[33], 9);
    // F4 00 and F4 20 (its next-range bit) through F4 80 for F490.
    EXPECT_EQ(Requests("161022f4").size(), 5u);

    // Current data; the speed comes after one "response pending".
    std::int32_t celsius = 0;
    std::int32_t rpm = 0;
    ASSERT_EQ(WWHOBD_GetEngineTemp(0x10, &celsius), ZARVO::OK);
    EXPECT_EQ(celsius, 83);
    ASSERT_EQ(WWHOBD_GetEngineSpeed(0x10, &rpm), ZARVO::OK);
    EXPECT_EQ(rpm, 775);
    const auto speed = Requests("161022f40c");
    ASSERT_EQ(speed.size(), 2u);
    EXPECT_EQ(speed[0]["reply"], "16007f2278");
    EXPECT_GE(speed[1]["t"].get<double>() - speed[0]["t"].get<double>(), 195.0);
    int mi = -1;
    std::uint32_t runMinutes = 0;
    std::uint32_t readiness = 0;
    ASSERT_EQ(WWHOBD_GetMIStatus(0x10, &mi), ZARVO::OK);
    EXPECT_EQ(mi, wwhobd::kMiOn);
    ASSERT_EQ(WWHOBD_GetMILEngineRunTime(0x10, &runMinutes), ZARVO::OK);
    EXPECT_EQ(runMinutes, 120u);
    ASSERT_EQ(WWHOBD_GetReadinessCode(0x10, &readiness), ZARVO::OK);
    EXPECT_EQ(readiness, 0x00076500u);
    // A DID the ECU lacks is refused (7F 22 31) three times.
    float pedal = -1;
    EXPECT_EQ(WWHOBD_GetAcceleratorPedalPosition(0x10, &pedal), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(Requests("161022f449").size(), 3u);

    // Identification.
    Text vin;
    Text calids;
    Text cvns;
    ASSERT_EQ(WWHOBD_GetVIN(0x10, &vin.s), ZARVO::OK);
    EXPECT_STREQ(vin.s.data, "ABCDEFGHHJKLMNPRS");
    ASSERT_EQ(WWHOBD_GetCalID(0x10, &calids.s), ZARVO::OK);
    EXPECT_EQ(std::string(calids.s.data, 13), std::string("10,ENGCAL-A\0\0", 13));
    ASSERT_EQ(WWHOBD_GetCVN(0x10, &cvns.s), ZARVO::OK);
    EXPECT_EQ(std::string(cvns.s.data, 13), std::string("10,1A2B3C4D\0\0", 13));

    // Trouble codes by status and class, then cleared.
    int count = -1;
    ASSERT_EQ(WWHOBD_GetDTCCount(0x10, 0x1E, &count), ZARVO::OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(WWHOBD_GetPendingDTCCount(0x10, 0x04, &count), ZARVO::OK);
    EXPECT_EQ(count, 1);
    std::uint32_t codes[8] = {};
    int format = -1;
    count = 8;
    ASSERT_EQ(WWHOBD_GetDTC(0x10, 0x1E, &count, codes, &format), ZARVO::OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(codes[0], 0x04200008u);
    EXPECT_EQ(codes[1], 0xC156000Cu);
    EXPECT_EQ(format, wwhobd::kDtcFormat3Byte);

    EXPECT_EQ(WWHOBD_ClearAllDTCs(0x18), ZARVO::ERC_NO_RESPONSE);  // refused, asked thrice
    EXPECT_EQ(Requests("161814ffff33").size(), 3u);
    ASSERT_EQ(WWHOBD_ClearAllDTCs(0x10), ZARVO::OK);
    ASSERT_EQ(WWHOBD_GetDTCCount(0x10, 0x1E, &count), ZARVO::OK);
    EXPECT_EQ(count, 0);

    // An OBFCM record.
    double distance[2] = {};
    double fuel[2] = {};
    ASSERT_EQ(WWHOBD_GetVOD_DistanceAndFuel(0x10, &distance[0], &distance[1], &fuel[0], &fuel[1]),
              ZARVO::OK);
    EXPECT_DOUBLE_EQ(distance[0], 100.0);
    EXPECT_DOUBLE_EQ(distance[1], 10000.0);
    EXPECT_DOUBLE_EQ(fuel[0], 1.0);
    EXPECT_DOUBLE_EQ(fuel[1], 100.0);

    // The pass-through hands back the raw answer, a negative one too.
    const std::uint8_t request[] = {0x22, 0xF4, 0x31};
    std::uint8_t response[16] = {};
    int length = sizeof response;
    ASSERT_EQ(WWHOBD_SendCommand(0x10, request, 3, response, &length), ZARVO::OK);
    EXPECT_EQ(std::vector<std::uint8_t>(response, response + length),
              (std::vector<std::uint8_t>{0x62, 0xF4, 0x31, 0x01, 0x2C}));
    const std::uint8_t unknown[] = {0x31, 0x01, 0x02};
    length = sizeof response;
    ASSERT_EQ(WWHOBD_SendCommand(0x10, unknown, 3, response, &length), ZARVO::OK);
    EXPECT_EQ(std::vector<std::uint8_t>(response, response + length),
              (std::vector<std::uint8_t>{0x7F, 0x31, 0x11}));
}

TEST_F(WwhObdEmulatorTest, ReadersFailCleanlyWithoutASession) {
    StartLink(WwhTruck());
    // No protocol started: the VCI reports a status byte on every attempt.
    std::int32_t celsius = 12345;
    EXPECT_EQ(WWHOBD_GetEngineTemp(0x10, &celsius), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(celsius, 12345);
    const auto frames = Requests("161022f405");
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GE(frames[i]["t"].get<double>() - frames[i - 1]["t"].get<double>(), 195.0);
    }
}

}  // namespace
