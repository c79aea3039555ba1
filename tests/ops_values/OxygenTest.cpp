// The oxygen-sensor list from the ECUs' location and support answers, and
// the reading of one sensor scaled by its kind.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ops_values/OpsFixture.h"

namespace {

using opstest::Bytes;
using opstest::Did;
using opstest::Pid;
using opstest::PidRequest;
using opstest::Thrice;
using ZARVO::EOBD_RESULT_CODE;

// The VCI's replies to a CAN support scan of service 01 listing the PIDs.
std::vector<Bytes> SupportScan(const std::set<int>& pids) {
    // Builds one support reply for each range of 0x20 PIDs. PID base+1 sets bit 31 and PID
    // base+0x20 sets bit 0. Bit 0 is also set whenever a later range is needed.
    std::vector<Bytes> out;
    for (int base = 0;; base += 0x20) {
        std::uint32_t mask = 0;
        bool more = false;
        for (int p : pids) {
            if (p > base && p <= base + 0x20) {
                // For {0x13, 0x14, 0x15, 0x24, 0x34} the first range sets bits 13, 12, and 11. Bit
                // 0 is also set because 0x24 lies beyond, giving 0x3801. The 0x20 range then sets
                // bits 28 and 12.
                mask |= 1u << (0x20 - (p - base));
            }
            more = more || p > base + 0x20;
        }
        if (more) {
            mask |= 1u;
        }
        out.push_back(
            Pid(static_cast<std::uint8_t>(base),
                {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                 static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)}));
        // Stops after the first range with no later PID, so the scan has exactly as many replies
        // as the code asks for.
        if (!more) {
            return out;
        }
    }
}

// One ECU's script: its support scan, then the answer to the one location PID that is read.
std::vector<Bytes> Ecu(const std::set<int>& pids, std::uint8_t locationPid,
                       std::uint8_t locations) {
    std::vector<Bytes> out = SupportScan(pids);
    out.push_back(Pid(locationPid, {locations}));
    return out;
}

// Compares every field, so a test can check a whole entry at once.
bool operator==(const O2Sensor& a, const O2Sensor& b) {
    return a.Bank == b.Bank && a.Sensor == b.Sensor && a.Type == b.Type &&
           a.ECUAddress == b.ECUAddress && a.PID == b.PID;
}

class O2List : public opstest::OpsFixture {
protected:
    // Fills the result with 0x5A first, so fields the call leaves unwritten show up as 0x5A, not
    // 0.
    O2Configuration Read() {
        O2Configuration c;
        std::memset(&c, 0x5A, sizeof c);
        E().GetO2Configuration(&c);
        return c;
    }
    // Entries past Count must be all zero, so the call clears the whole list, not just the used
    // part.
    static void ExpectZeroFrom(const O2Configuration& c, int from) {
        for (int i = from; i < kMaxO2Sensors; ++i) {
            EXPECT_TRUE(c.Sensors[i] == O2Sensor{}) << "entry " << i;
        }
    }
};

TEST_F(O2List, NoEcuGivesAnEmptyList) {
    Session(ISO_15765_CAN, {});
    const O2Configuration c = Read();
    EXPECT_EQ(c.Count, 0);
    ExpectZeroFrom(c, 0);
    EXPECT_EQ(E().lines, (std::vector<std::string>{"GetO2Configuration..."}));
}

// Location 0x03 sets bits 0 and 1: bank 1 sensors 1 and 2 on 0x14 and 0x15. Only 0x24 and 0x34 are
// supported among the wide-band PIDs, so those give sensor 1 only. All narrow-band sensors come
// first, then voltage, then current.
TEST_F(O2List, NarrowBandFirstThenWideBandVoltageThenCurrent) {
    Session(ISO_15765_CAN, {0x7E});
    Script(Ecu({0x13, 0x14, 0x15, 0x24, 0x34}, 0x13, 0x03));
    const O2Configuration c = Read();
    ASSERT_EQ(c.Count, 4);
    EXPECT_TRUE((c.Sensors[0] == O2Sensor{1, 1, O2NORMAL, 0x7E, 0x14}));
    EXPECT_TRUE((c.Sensors[1] == O2Sensor{1, 2, O2NORMAL, 0x7E, 0x15}));
    EXPECT_TRUE((c.Sensors[2] == O2Sensor{1, 1, ZARVO_O2WIDEVOLTAGE, 0x7E, 0x24}));
    EXPECT_TRUE((c.Sensors[3] == O2Sensor{1, 1, ZARVO_O2WIDECURRENT, 0x7E, 0x34}));
    ExpectZeroFrom(c, 4);
    EXPECT_EQ(Sent().back(), PidRequest(0x7E, 0x13));
    EXPECT_EQ(E().lines,
              (std::vector<std::string>{
                  "GetO2Configuration...", "GetO2CfgOBD...", "Detected O2 sensors: 4",
                  "Oxygen #01 - O2NORMAL (Bank: 1, Sensor: 1, ECU: 0x7e, PID: 0x14)",
                  "Oxygen #02 - O2NORMAL (Bank: 1, Sensor: 2, ECU: 0x7e, PID: 0x15)",
                  "Oxygen #03 - ZARVO_O2WIDEVOLTAGE (Bank: 1, Sensor: 1, ECU: 0x7e, PID: 0x24)",
                  "Oxygen #04: ZARVO_O2WIDECURRENT (Bank: 1, Sensor: 1, ECU: 0x7e, PID: 0x34)"}));
}

struct LayoutCase {
    const char* name;
    std::set<int> pids;
    std::uint8_t locationPid;  // the one read
    std::uint8_t locations;
    std::vector<O2Sensor> sensors;
};

class O2Layout : public O2List, public ::testing::WithParamInterface<LayoutCase> {};

// Sent().back() checks which location PID was actually read when both are supported.
TEST_P(O2Layout, LocationBitsGiveBankAndSensor) {
    const LayoutCase& p = GetParam();
    Session(ISO_15765_CAN, {0x7E});
    Script(Ecu(p.pids, p.locationPid, p.locations));
    const O2Configuration c = Read();
    ASSERT_EQ(c.Count, static_cast<int>(p.sensors.size()));
    for (std::size_t i = 0; i < p.sensors.size(); ++i) {
        EXPECT_TRUE(c.Sensors[i] == p.sensors[i]) << "entry " << i;
    }
    EXPECT_EQ(Sent().back(), PidRequest(0x7E, p.locationPid));
}

// 0x11 sets bits 0 and 4, giving bank 1 on 0x14 and bank 2 on 0x18. With 0x1D, 0x04 sets bit 2,
// giving bank 2 sensor 1 on 0x16. In the last case bit 1 points to 0x15, which is not supported,
// so nothing is listed.
INSTANTIATE_TEST_SUITE_P(
    Layouts, O2Layout,
    ::testing::Values(
        LayoutCase{"TwoBanksOfFour",
                   {0x13, 0x14, 0x18},
                   0x13,
                   0x11,
                   {{1, 1, O2NORMAL, 0x7E, 0x14}, {2, 1, O2NORMAL, 0x7E, 0x18}}},
        LayoutCase{"FourBanksOfTwo", {0x1D, 0x16}, 0x1D, 0x04, {{2, 1, O2NORMAL, 0x7E, 0x16}}},
        LayoutCase{"BothSupportedReadsTwoBanks",
                   {0x13, 0x1D, 0x14},
                   0x13,
                   0x01,
                   {{1, 1, O2NORMAL, 0x7E, 0x14}}},
        LayoutCase{"SetBitWithoutReadingGivesNothing", {0x13, 0x14}, 0x13, 0x02, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x13 and, for each of the eight location bits, one PID of each kind: 8 × 3 = 24.
std::set<int> AllReadings() {
    std::set<int> s{0x13};
    for (int b = 0; b < 8; ++b) {
        s.insert({0x14 + b, 0x24 + b, 0x34 + b});
    }
    return s;
}

// Location 0xFF sets all eight bits. The eighth narrow-band entry is bank 2 sensor 4 on 0x1B, and
// the last wide-band current one is on 0x3B.
TEST_F(O2List, AllTwentyFourSensorsOfOneEcu) {
    Session(ISO_15765_CAN, {0x7E});
    Script(Ecu(AllReadings(), 0x13, 0xFF));
    const O2Configuration c = Read();
    ASSERT_EQ(c.Count, 24);
    EXPECT_TRUE((c.Sensors[0] == O2Sensor{1, 1, O2NORMAL, 0x7E, 0x14}));
    EXPECT_TRUE((c.Sensors[7] == O2Sensor{2, 4, O2NORMAL, 0x7E, 0x1B}));
    EXPECT_TRUE((c.Sensors[23] == O2Sensor{2, 4, ZARVO_O2WIDECURRENT, 0x7E, 0x3B}));
}

// The list has room for 24: the sensors of a second ECU beyond that are
// left out, never written past the list's end.
TEST_F(O2List, SensorsBeyondTheTwentyFourthAreLeftOut) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    std::vector<Bytes> script = Ecu(AllReadings(), 0x13, 0xFF);
    const std::vector<Bytes> second = Ecu({0x13, 0x14, 0x15}, 0x13, 0x03);
    script.insert(script.end(), second.begin(), second.end());
    Script(script);
    // Guard bytes right after the list, filled with 0x5A. Any write past the end would change
    // them.
    struct {
        O2Configuration c;
        std::array<std::uint8_t, 64> guard;
    } out;
    std::memset(&out, 0x5A, sizeof out);
    E().GetO2Configuration(&out.c);
    EXPECT_EQ(out.c.Count, 24);
    for (std::uint8_t g : out.guard) {
        ASSERT_EQ(g, 0x5A);
    }
    EXPECT_EQ(out.c.Sensors[23].ECUAddress, 0x7E);
    // The second ECU's two sensors, on 0x14 and 0x15, are the two left out.
    EXPECT_EQ(E().lines.back(), "O2 sensor list full, not listed: 2");
}

// 0x7A supports neither location PID. Its failure is logged as lines[2], and 0x7E is still read.
TEST_F(O2List, AnEcuWithoutLocationsIsLoggedAndTheNextExamined) {
    Session(ISO_15765_CAN, {0x7A, 0x7E});
    std::vector<Bytes> script = SupportScan({0x0C, 0x14});
    const std::vector<Bytes> second = Ecu({0x13, 0x14}, 0x13, 0x01);
    script.insert(script.end(), second.begin(), second.end());
    Script(script);
    const O2Configuration c = Read();
    EXPECT_EQ(c.Count, 1);
    EXPECT_EQ(c.Sensors[0].ECUAddress, 0x7E);
    EXPECT_EQ(E().lines[2], "GetO2CfgOBD catch branch, err:2");
}

// Nothing is sent. The refusal line appears once for each of the two ECUs.
TEST_F(O2List, J1939EcusAreNotExamined) {
    Session(SAE_J1939_TRUCK, {0x00, 0x03});
    const O2Configuration c = Read();
    EXPECT_EQ(c.Count, 0);
    ExpectZeroFrom(c, 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(E().lines, (std::vector<std::string>{"GetO2Configuration...",
                                                   "Sorry, for SAE J1939 it is not supported.",
                                                   "Sorry, for SAE J1939 it is not supported."}));
}

// --- one sensor ---

struct ReadingCase {
    const char* name;
    std::int32_t type;
    Bytes data;
    EOBD_RESULT_CODE result;
    float value1;
    float value2;
    const char* valueLine;
};

class O2Reading : public opstest::OpsFixture, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(O2Reading, ScalesByTheKindOfSensor) {
    const ReadingCase& p = GetParam();
    Session(ISO_15765_CAN, {0x7E});
    const O2Sensor sensor{1, 1, p.type, 0x7E, 0x24};
    // The same reply three times, enough for up to three attempts at the read.
    Script(Thrice(Pid(0x24, p.data)));
    // -1 on entry shows whether a failing read wrote the outputs.
    float v1 = -1;
    float v2 = -1;
    EXPECT_EQ(E().OxygenSensor(&sensor, &v1, &v2), p.result);
    EXPECT_EQ(Sent()[0], PidRequest(0x7E, 0x24));
    if (p.result == ZARVO::OK) {
        EXPECT_EQ(v1, p.value1);
        EXPECT_EQ(v2, p.value2);
        EXPECT_EQ(E().lines,
                  (std::vector<std::string>{"OxygenSensor:", "ResCode: OK", p.valueLine}));
    } else {
        EXPECT_EQ(v1, -1.0f);
        EXPECT_EQ(v2, -1.0f);
        EXPECT_EQ(E().lines.back(), std::string("ResCode: ") + ResultCodeName(p.result));
    }
}

// 0x90 is 144, and 144 × 0.005 = 0.72. 0x8000 is 32768, and 32768 × 0.0000305 = 0.999424 and 32768
// × 0.000122 = 3.997696 match the wide-band values. One byte short of each layout gives ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Kinds, O2Reading,
    ::testing::Values(
        ReadingCase{
            "Narrow", O2NORMAL, {0x90, 0x80}, ZARVO::OK, 0.72f, 0.0f, "Normal: 0.720V, 0.0%"},
        ReadingCase{"WideVoltage",
                    ZARVO_O2WIDEVOLTAGE,
                    {0x80, 0x00, 0x80, 0x00},
                    ZARVO::OK,
                    0.999424f,
                    3.997696f,
                    "WideVoltage: 0.999, 3.998V"},
        ReadingCase{"WideCurrent",
                    ZARVO_O2WIDECURRENT,
                    {0x80, 0x00, 0x80, 0x00},
                    ZARVO::OK,
                    0.999424f,
                    0.0f,
                    "WideCurrent: 0.999, 0.000mA"},
        ReadingCase{
            "WideTooShort", ZARVO_O2WIDECURRENT, {0x80, 0x00, 0x80}, ZARVO::ERC_ERR, 0, 0, ""},
        ReadingCase{"NarrowTooShort", O2NORMAL, {0x90}, ZARVO::ERC_ERR, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

using O2ReadingRefused = opstest::OpsFixture;

// No protocol gives ERC_ERR. PID 0 or a null sensor gives ERC_NOT_SUPPORTED, a null output gives
// ERC_BAD_PARAM, and a J1939 session gives ERC_NOT_SUPPORTED, all without sending a frame.
TEST_F(O2ReadingRefused, WithoutARequest) {
    float v1 = 0;
    float v2 = 0;
    const O2Sensor sensor{1, 1, O2NORMAL, 0x7E, 0x14};
    const O2Sensor empty{1, 1, O2NORMAL, 0x7E, 0};
    EXPECT_EQ(E().OxygenSensor(&sensor, &v1, &v2), ZARVO::ERC_ERR);  // no protocol
    Session(ISO_15765_CAN, {0x7E});
    EXPECT_EQ(E().OxygenSensor(&empty, &v1, &v2), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(E().OxygenSensor(nullptr, &v1, &v2), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(E().OxygenSensor(&sensor, nullptr, &v2), ZARVO::ERC_BAD_PARAM);
    Session(SAE_J1939_TRUCK, {0x00});
    EXPECT_EQ(E().OxygenSensor(&sensor, &v1, &v2), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_TRUE(Sent().empty());
}

// PID 0x14 is read as DID 0xF414 with service 22. The reply is scaled as on CAN, giving 0.72.
TEST_F(O2ReadingRefused, WwhObdReadsTheDidOfThePid) {
    Session(ISO_27145_WWHOBD, {0x10});
    const O2Sensor sensor{1, 1, O2NORMAL, 0x10, 0x14};
    Script({Did(0xF414, {0x90, 0x80})});
    float v1 = 0;
    float v2 = 0;
    EXPECT_EQ(E().OxygenSensor(&sensor, &v1, &v2), ZARVO::OK);
    EXPECT_EQ(v1, 0.72f);
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0x10, 0x22, 0xF4, 0x14}));
}

}  // namespace
