// The single-group readers: the command each sends, the parameter it takes
// from the group's data and its scaling, in one table; then the readers with
// a rule of their own (temperature choice, soot level).
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "j1939/J1939Replies.h"
#include "requests/Ecu_j1939.h"

namespace {

using j1939test::Bytes;
using j1939test::Command;
using j1939test::DataFrom;
using j1939test::ReplyOf;
using ZARVO::EOBD_RESULT_CODE;

// Preset of every reader's output, cast to its type; 123 is exact in any integer or floating type,
// so after the round trip to double a failed read still compares equal to it.
constexpr double kSentinel = 123;

// Runs a reader with its out-parameter preset to the sentinel and hands
// back whatever the parameter holds afterwards.
using Read =
    std::function<EOBD_RESULT_CODE(std::uint8_t address, std::uint8_t* responder, double* value)>;

// Adapts a reader taking an address, a responder pointer and a T pointer; T is deduced from the
// function pointer, so one template serves integer and floating outputs, and the value is widened
// to double for comparison.
template <typename T>
Read WithResponder(EOBD_RESULT_CODE (*reader)(std::uint8_t, std::uint8_t*, T*)) {
    return [reader](std::uint8_t address, std::uint8_t* responder, double* value) {
        T out = static_cast<T>(kSentinel);
        const EOBD_RESULT_CODE result = reader(address, responder, &out);
        *value = static_cast<double>(out);
        return result;
    };
}

// Same for readers that take no responder: the responder argument is dropped, so such readers can
// never write one.
template <typename T>
Read WithoutResponder(EOBD_RESULT_CODE (*reader)(std::uint8_t, T*)) {
    return [reader](std::uint8_t address, std::uint8_t*, double* value) {
        T out = static_cast<T>(kSentinel);
        const EOBD_RESULT_CODE result = reader(address, &out);
        *value = static_cast<double>(out);
        return result;
    };
}

// The temperature reader takes a third argument choosing oil alone, which fits neither adapter, so
// it is bound here with an int32 output. With oilOnly false the cases show a fallback to coolant
// when oil raw is 0xFFFF, or when the oil temperature falls outside -40 to 210, as 211 and -273
// do; with oilOnly true, raw 0 yields -273.
Read EngineTemp(bool oilOnly) {
    return [oilOnly](std::uint8_t address, std::uint8_t*, double* value) {
        std::int32_t out = static_cast<std::int32_t>(kSentinel);
        const EOBD_RESULT_CODE result = J1939_GetEngineTemp(address, &out, oilOnly);
        *value = out;
        return result;
    };
}

// A group of `length` bytes of 0xFF (not available) with raw written
// little-endian from J1939 byte `firstByte` on.
Bytes Group(std::size_t length, std::size_t firstByte, std::size_t width, std::uint32_t raw) {
    Bytes data(length, 0xFF);
    for (std::size_t i = 0; i < width; ++i) {
        // firstByte counts from 1 as the J1939 byte numbers do, so Group8(4, 2, 6687) puts 0x1F at
        // index 3 and 0x1A at index 4; firstByte - 1 + width must not exceed length.
        data[firstByte - 1 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
    return data;
}

Bytes Group8(std::size_t firstByte, std::size_t width, std::uint32_t raw) {
    return Group(8, firstByte, width, raw);
}

// One reader, the exact command it must send to address 0x00, the group data its answer carries,
// and the value it must report from it.
struct ParamCase {
    const char* name;
    Read read;
    Bytes command;  // with address 0x00
    Bytes data;
    double value;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParamTest, SendsItsGroupAndScalesItsParameter) {
    const ParamCase& c = GetParam();
    // The answer comes from source 0x00, the address asked, so the source check passes and only
    // the data decide.
    Script({ReplyOf({DataFrom(0x00, c.data)})});
    std::uint8_t responder = 0xAA;
    double value = 0;
    EXPECT_EQ(c.read(0x00, &responder, &value), ZARVO::OK);
    // Exact comparison: the table's float literals such as 6.15f are widened to double, so they
    // match only a result equal to that float value.
    EXPECT_EQ(value, c.value);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0], c.command);
}

TEST_P(ParamTest, RefusesAGroupOfAnotherLength) {
    const ParamCase& c = GetParam();
    // One extra byte makes the group the wrong length, 9 bytes for an 8-byte group or 40 for EC1;
    // the reader must refuse it and leave the preset in place.
    Bytes longer = c.data;
    longer.push_back(0x00);
    Script({ReplyOf({DataFrom(0x00, longer)})});
    std::uint8_t responder = 0xAA;
    double value = 0;
    EXPECT_EQ(c.read(0x00, &responder, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(value, kSentinel);
}

// Each group has its own timeout in the last two command bytes; EC1's 5008 ms becomes 0x13 0x90.
const Bytes kET1 = Command(0x00, 0x80, 0xFEEE, 1100);
const Bytes kEC1 = Command(0x00, 0x80, 0xFEE3, 5008);
const Bytes kEEC1 = Command(0x00, 0x80, 0xF004, 300);
const Bytes kEEC2 = Command(0x00, 0x80, 0xF003, 1000);
// The four DM21 readers share this command; kDm21Data carries 0x0110, 0x0220, 0x0330 and 0x0440
// little-endian in that order, so each reader's value shows which pair it took.
const Bytes kDM21 = Command(0x00, 0x80, 0xC100, 2000);
const Bytes kDM26 = Command(0x00, 0x80, 0xFDB8, 2000);
const Bytes kDpfTimes = Command(0x00, 0x80, 0xFC8C, 2000);

// One DM21 answer with a different value in each parameter.
const Bytes kDm21Data{0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04};
// ET1 with coolant 0x5A (50 degrees) and the oil temperature raw value given.
Bytes Et1(std::uint16_t oilRaw) {
    // Oil raw goes to bytes 3-4. Coolant raw 0x5A is 90, and with the coolant cases (raw 0 gives
    // -40, 0xFD gives 213) that is one degree per bit with an offset of -40.
    Bytes data = Group8(3, 2, oilRaw);
    data[0] = 0x5A;
    return data;
}

// Worked scalings: 17600 x 0.125 = 2200 and 4805 x 0.125 = 600.625, cut to 600; oil is raw/32 -
// 273, so 8800 gives 2, 8735 gives -0.03 cut to 0, and 15456 gives 210; 123 x 0.05 = 6.15; 561 x
// 0.05 = 28.05; the odometer is raw x 5 / 1000, so 10,000,000 gives 50,000 and 0xFDFFFFFF gives
// 21,307,064; the continuous MI counter triples; regeneration times take a tenth, so 0xFDFF =
// 65023 gives 6502.
INSTANTIATE_TEST_SUITE_P(
    Readers, ParamTest,
    ::testing::Values(
        // 0.125 rpm per bit, truncated.
        ParamCase{"EngineSpeed", WithoutResponder(J1939_GetEngineSpeed), kEEC1, Group8(4, 2, 6687),
                  835},
        ParamCase{"HighIdleSpeed", WithoutResponder(J1939_GetMaxLimiterRPM), kEC1,
                  Group(39, 16, 2, 17600), 2200},
        ParamCase{"IdleSpeed", WithoutResponder(J1939_GetFreeRunningRPM), kEC1,
                  Group(39, 1, 2, 4805), 600},
        ParamCase{"CoolantTemp", WithoutResponder(J1939_GetOBDCoolerTemp), kET1, Et1(0), 50},
        ParamCase{"CoolantTempLowest", WithoutResponder(J1939_GetOBDCoolerTemp), kET1,
                  Group8(1, 1, 0x00), -40},
        ParamCase{"CoolantTempHighest", WithoutResponder(J1939_GetOBDCoolerTemp), kET1,
                  Group8(1, 1, 0xFD), 213},
        ParamCase{"Oil2", EngineTemp(false), kET1, Et1(8800), 2},
        ParamCase{"OilJustBelowZero", EngineTemp(false), kET1, Et1(8735), 0},
        ParamCase{"OilNotAvailableFallsBack", EngineTemp(false), kET1, Et1(0xFFFF), 50},
        ParamCase{"OilZeroFallsBack", EngineTemp(false), kET1, Et1(0), 50},
        ParamCase{"OilZeroOilOnly", EngineTemp(true), kET1, Et1(0), -273},
        ParamCase{"Oil210Stays", EngineTemp(false), kET1, Et1(15456), 210},
        ParamCase{"Oil211FallsBack", EngineTemp(false), kET1, Et1(15488), 50},
        ParamCase{"OilMinus40Stays", EngineTemp(false), kET1, Et1(7456), -40},
        ParamCase{"MilDistance", WithResponder(J1939_GetMILDistance), kDM21, kDm21Data, 0x0110},
        ParamCase{"DistanceSinceCleared", WithResponder(J1939_GetDistanceSinceDTCsCleared), kDM21,
                  kDm21Data, 0x0220},
        ParamCase{"MilRunTime", WithResponder(J1939_GetMILEngineRunTime), kDM21, kDm21Data, 0x0330},
        ParamCase{"TimeSinceCleared", WithResponder(J1939_GetTimeSinceDTCCleared), kDM21, kDm21Data,
                  0x0440},
        ParamCase{"Reagent", WithResponder(J1939_GetAverageReagentConsumption),
                  Command(0x00, 0x80, 0xFD6E, 2000), Group8(1, 2, 123), 6.15f},
        ParamCase{"Pedal", WithResponder(J1939_GetAcceleratorPedalPosition), kEEC2, Group8(2, 1, 1),
                  0.4f},
        ParamCase{"PedalFull", WithResponder(J1939_GetAcceleratorPedalPosition), kEEC2,
                  Group8(2, 1, 250), 100.0f},
        ParamCase{"Load", WithResponder(J1939_GetCalculatedLoad), kEEC2, Group8(3, 1, 55), 55.0f},
        ParamCase{"Throttle", WithResponder(J1939_GetThrottlePosition),
                  Command(0x00, 0x80, 0xFEF2, 1000), Group8(7, 1, 3), 1.2f},
        ParamCase{"Battery", WithResponder(J1939_GetBatteryVoltage),
                  Command(0x00, 0x80, 0xFEF7, 1500), Group8(7, 2, 561), 28.05f},
        ParamCase{"Odometer", WithResponder(J1939_GetOdometerState),
                  Command(0x00, 0x80, 0xFEC1, 2000), Group8(1, 4, 10000000), 50000},
        // Beyond 858,993,459 a 32-bit product of raw and 5 would wrap.
        ParamCase{"OdometerLarge", WithResponder(J1939_GetOdometerState),
                  Command(0x00, 0x80, 0xFEC1, 2000), Group8(1, 4, 900000000), 4500000},
        ParamCase{"OdometerTop", WithResponder(J1939_GetOdometerState),
                  Command(0x00, 0x80, 0xFEC1, 2000), Group8(1, 4, 0xFDFFFFFF), 21307064},
        ParamCase{"TimeSinceStart", WithResponder(J1939_GetTimeSinceEngineStart), kDM26,
                  Group8(1, 2, 0xBEEF), 0xBEEF},
        ParamCase{"Warmups", WithResponder(J1939_GetNumberOfWarmupsSinceDTCsCleared), kDM26,
                  Group8(3, 1, 17), 17},
        ParamCase{"ContinuousMi", WithResponder(J1939_GetCumulativeContinuousMICounter),
                  Command(0x00, 0x80, 0xFD61, 2000), Group8(1, 4, 100000), 300000},
        ParamCase{"TimeSinceRegeneration", WithResponder(J1939_GetTimeSinceLastDPFRegeneration),
                  kDpfTimes, Group8(4, 2, 30), 3},
        ParamCase{"TimeSinceRegenerationTop", WithResponder(J1939_GetTimeSinceLastDPFRegeneration),
                  kDpfTimes, Group8(4, 2, 0xFDFF), 6502},
        ParamCase{"TimeBetweenRegenerations",
                  WithResponder(J1939_GetAverageTimeBetweenDPFRegeneration), kDpfTimes,
                  Group8(6, 2, 1234), 123}),
    [](const auto& info) { return std::string(info.param.name); });

// A controller without the parameter sends its highest raw values: 0xFE
// (error) and 0xFF (not available) in the parameter's top byte. Every value
// reader reports such a record as not supported and leaves its output; the
// highest valid raw value below the ranges is still read.
struct NotAvailableCase {
    const char* name;
    Read read;
    // Where the reader's parameter sits: the group length, the 1-based first byte and the width in
    // bytes, as passed to Group.
    std::size_t length;
    std::size_t firstByte;
    std::size_t width;
};

void PrintTo(const NotAvailableCase& c, std::ostream* os) {
    *os << c.name;
}

class NotAvailableTest : public reqtest::RequestFixture,
                         public ::testing::WithParamInterface<NotAvailableCase> {};

TEST_P(NotAvailableTest, TheTopRangesAreNotSupported) {
    const NotAvailableCase& c = GetParam();
    // The edges of both ranges: error low and high, not available low and high.
    const unsigned shift = 8 * static_cast<unsigned>(c.width - 1);
    const std::uint32_t error = 0xFEu << shift;
    const std::uint32_t top = 0xFFu << shift;
    const std::uint32_t span = (1u << shift) - 1;
    for (std::uint32_t raw : {error, error + span, top, top + span}) {
        // Labels a failure with the raw value being tried.
        SCOPED_TRACE(raw);
        // Each pass queues its own reply for that pass's call.
        Script({ReplyOf({DataFrom(0x00, Group(c.length, c.firstByte, c.width, raw))})});
        std::uint8_t responder = 0xAA;
        double value = 0;
        EXPECT_EQ(c.read(0x00, &responder, &value), ZARVO::ERC_NOT_SUPPORTED);
        EXPECT_EQ(value, kSentinel);
    }
    // Just below the error range, for example 0xFDFF at width 2, the reader must still succeed;
    // only the result is checked, not the value.
    Script({ReplyOf({DataFrom(0x00, Group(c.length, c.firstByte, c.width, error - 1))})});
    std::uint8_t responder = 0xAA;
    double value = 0;
    EXPECT_EQ(c.read(0x00, &responder, &value), ZARVO::OK);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, NotAvailableTest,
    ::testing::Values(
        NotAvailableCase{"EngineSpeed", WithoutResponder(J1939_GetEngineSpeed), 8, 4, 2},
        NotAvailableCase{"HighIdleSpeed", WithoutResponder(J1939_GetMaxLimiterRPM), 39, 16, 2},
        NotAvailableCase{"IdleSpeed", WithoutResponder(J1939_GetFreeRunningRPM), 39, 1, 2},
        NotAvailableCase{"CoolantTemp", WithoutResponder(J1939_GetOBDCoolerTemp), 8, 1, 1},
        NotAvailableCase{"OilOnly", EngineTemp(true), 8, 3, 2},
        // Oil and coolant both: the ET1 group of 0xFF but the coolant byte.
        NotAvailableCase{"EngineTempCoolant", EngineTemp(false), 8, 1, 1},
        NotAvailableCase{"MilDistance", WithResponder(J1939_GetMILDistance), 8, 1, 2},
        NotAvailableCase{"DistanceSinceCleared", WithResponder(J1939_GetDistanceSinceDTCsCleared),
                         8, 3, 2},
        NotAvailableCase{"MilRunTime", WithResponder(J1939_GetMILEngineRunTime), 8, 5, 2},
        NotAvailableCase{"TimeSinceCleared", WithResponder(J1939_GetTimeSinceDTCCleared), 8, 7, 2},
        NotAvailableCase{"Reagent", WithResponder(J1939_GetAverageReagentConsumption), 8, 1, 2},
        NotAvailableCase{"Pedal", WithResponder(J1939_GetAcceleratorPedalPosition), 8, 2, 1},
        NotAvailableCase{"Load", WithResponder(J1939_GetCalculatedLoad), 8, 3, 1},
        NotAvailableCase{"Throttle", WithResponder(J1939_GetThrottlePosition), 8, 7, 1},
        NotAvailableCase{"Battery", WithResponder(J1939_GetBatteryVoltage), 8, 7, 2},
        NotAvailableCase{"Odometer", WithResponder(J1939_GetOdometerState), 8, 1, 4},
        NotAvailableCase{"TimeSinceStart", WithResponder(J1939_GetTimeSinceEngineStart), 8, 1, 2},
        NotAvailableCase{"Warmups", WithResponder(J1939_GetNumberOfWarmupsSinceDTCsCleared), 8, 3,
                         1},
        NotAvailableCase{"ContinuousMi", WithResponder(J1939_GetCumulativeContinuousMICounter), 8,
                         1, 4},
        NotAvailableCase{"TimeSinceRegeneration",
                         WithResponder(J1939_GetTimeSinceLastDPFRegeneration), 8, 4, 2},
        NotAvailableCase{"TimeBetweenRegenerations",
                         WithResponder(J1939_GetAverageTimeBetweenDPFRegeneration), 8, 6, 2}),
    [](const auto& info) { return std::string(info.param.name); });

using SingleGroupTest = reqtest::RequestFixture;

TEST_F(SingleGroupTest, AnEc1AnswerOfEightBytesIsRefused) {
    // Idle speed sits at bytes 1-2 of a 39-byte EC1 group; the same value in an 8-byte group is
    // refused, and rpm stays 7.
    Script({ReplyOf({DataFrom(0x00, Group8(1, 2, 4805))})});
    std::int32_t rpm = 7;
    EXPECT_EQ(J1939_GetFreeRunningRPM(0x00, &rpm), ZARVO::ERC_ERR);
    EXPECT_EQ(rpm, 7);
}

TEST_F(SingleGroupTest, SootLevelTakesEachAvailableLoad) {
    // Three replies for three calls, in order. The first comes from source 0x01 with bank 1 raw
    // 0xFD and bank 2 raw 0xFE, in the error range.
    Script({ReplyOf({DataFrom(0x01, {0xFD, 0xFE, 0, 0, 0, 0, 0, 0})}),
            ReplyOf({DataFrom(0x01, Bytes(8, 0xFF))}),
            ReplyOf({DataFrom(0x00, {0x2A, 0x05, 0, 0, 0, 0, 0, 0})})});
    // Zeroed first, so bank 2 reading 0 after the first call does not show whether it was written.
    DPFData dpf{};
    std::uint8_t responder = 0;
    // Address 0xFF takes any source, so 0x01 is accepted and written as the responder; bank 1 is
    // read at one unit per bit, 0xFD giving 253, while bank 2 is marked unsupported.
    EXPECT_EQ(J1939_GetDPFSootLevel(0xFF, &responder, &dpf), ZARVO::OK);
    EXPECT_EQ(responder, 0x01);
    EXPECT_EQ(dpf.bJ1939Interpretation, 1);
    EXPECT_EQ(dpf.bSensorSignalSupported_Bank1, 1);
    EXPECT_EQ(dpf.bSensorSignalSupported_Bank2, 0);
    EXPECT_EQ(dpf.fSensorSignal_Bank1, 253.0f);
    EXPECT_EQ(dpf.fSensorSignal_Bank2, 0.0f);
    // Neither bank available: the record answers nothing, the data stay.
    EXPECT_EQ(J1939_GetDPFSootLevel(0xFF, &responder, &dpf), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(dpf.fSensorSignal_Bank1, 253.0f);
    // A null responder is accepted here; raw 0x2A and 0x05 give 42 and 5.
    EXPECT_EQ(J1939_GetDPFSootLevel(0x00, nullptr, &dpf), ZARVO::OK);
    EXPECT_EQ(dpf.fSensorSignal_Bank1, 42.0f);
    EXPECT_EQ(dpf.fSensorSignal_Bank2, 5.0f);
    // Only the first command is checked: the broadcast address, PGN 0xFD7B and 2000 ms.
    EXPECT_EQ(Sent()[0], Command(0xFF, 0x80, 0xFD7B, 2000));
}

TEST_F(SingleGroupTest, AMissingOutParameterIsRefusedBeforeSending) {
    EXPECT_EQ(J1939_GetEngineSpeed(0x00, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(J1939_GetOdometerState(0x00, nullptr, nullptr), ZARVO::ERC_BAD_PARAM);
    // A null responder alone is accepted, as the soot-level test shows, but null data are refused
    // without anything being sent.
    EXPECT_EQ(J1939_GetDPFSootLevel(0x00, nullptr, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
