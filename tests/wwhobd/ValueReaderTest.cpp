// The readers of one value from one DID: the request each sends, the
// conversion of the data bytes, the minimum answer lengths and the support
// bits that make an answer "not supported".
#include <gtest/gtest.h>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/Ecu_wwhobd_did.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// What every case starts its variable with, to see it left untouched.
constexpr double kPreset = 77;

// Holds what one reader call gave back: its result code and its output widened to double, so
// integer and float readers share one comparison.
struct Read {
    EOBD_RESULT_CODE result;
    double value;
};

// Calls Reader for ECU 0x10 with its output preset to kPreset and returns both. As a template
// argument, each type and reader pair becomes a plain function pointer for ValueCase::read.
template <typename T, EOBD_RESULT_CODE (*Reader)(std::uint8_t, T*)>
Read As() {
    T value = static_cast<T>(kPreset);
    const EOBD_RESULT_CODE result = Reader(0x10, &value);
    return {result, static_cast<double>(value)};
}

// Describes one parameterised case: the reader, the DID its request must carry, the answer data
// and the expected outcome. A case that lists no isFloat keeps it false, so integer results
// compare exactly.
struct ValueCase {
    const char* name;
    Read (*read)();
    std::uint16_t did;
    Bytes data;  // behind 62 and the DID echo
    EOBD_RESULT_CODE result;
    double value;  // when OK; float readers: the float nearest it
    bool isFloat = false;
};

class ValueReaderTest : public wwhtest::WwhObdFixture,
                        public ::testing::WithParamInterface<ValueCase> {};

// Scripts the same positive answer (62, the DID echo, the data) for three attempts. An OK read
// must send once. Any other result, ERC_NOT_SUPPORTED included, must send three times and leave
// the preset 77 in place.
TEST_P(ValueReaderTest, ConvertsTheDataBytes) {
    const ValueCase& c = GetParam();
    // The DID is split big-endian, so 0xF40C gives hi 0xF4 and lo 0x0C for both the answer echo
    // and the expected request.
    const auto hi = static_cast<std::uint8_t>(c.did >> 8);
    const auto lo = static_cast<std::uint8_t>(c.did);
    ScriptThrice(wwhtest::Concat(Answer({0x62, hi, lo}), c.data));
    const Read read = c.read();
    EXPECT_EQ(read.result, c.result);
    if (c.result == ZARVO::OK) {
        // A float reader's result, widened, equals the case value only after the same rounding to
        // float. 50.19607843137255 is compared as the float nearest it, so EXPECT_EQ can stay
        // exact.
        const double expected = c.isFloat ? static_cast<float>(c.value) : c.value;
        EXPECT_EQ(read.value, expected);
        EXPECT_EQ(Sent().size(), 1u);
    } else {
        EXPECT_EQ(read.value, kPreset);
        EXPECT_EQ(Sent().size(), 3u);  // every failure is asked again
    }
    // Guards the index below. Only the first frame is compared: the request command 16 to ECU
    // 0x10, service 22, then the DID.
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0x10, 0x22, hi, lo}));
}

using I32 = std::int32_t;
using U32 = std::uint32_t;
using U16 = std::uint16_t;
using U8 = std::uint8_t;
// These short names keep each case on one line. ERR marks an answer too short, and UNSUPPORTED one
// whose support bits are clear.
constexpr auto OK = ZARVO::OK;
constexpr auto ERR = ZARVO::ERC_ERR;
constexpr auto UNSUPPORTED = ZARVO::ERC_NOT_SUPPORTED;

// Coolant and oil subtract 40: 0x7B (123) reads 83 and 0x00 reads -40. For the coolant sensors,
// bits 0 and 1 of the first byte say which of the next two temperatures is present. With both
// present the hotter wins, so 0x5A gives 50 and 0x64 gives 60. Neither bit gives UNSUPPORTED.
// Speed is the 16-bit value over 4, rounded half up: 0x0C1A (3098) is 774.5 and reads 775, 0x0002
// reads 1, 0x0001 reads 0. MIL is bit 7 of A. Readiness packs B, C and D big-endian and ignores A.
INSTANTIATE_TEST_SUITE_P(
    EngineAndStatus, ValueReaderTest,
    ::testing::Values(
        ValueCase{"Coolant", As<I32, WWHOBD_GetEngineTemp>, 0xF405, {0x7B}, OK, 83},
        ValueCase{"Oil", As<I32, WWHOBD_GetOBDOilTemp>, 0xF45C, {0x00}, OK, -40},
        ValueCase{"SensorsBoth",
                  As<I32, WWHOBD_GetCoolantSensorsTemp>,
                  0xF467,
                  {0x03, 0x5A, 0x64},
                  OK,
                  60},
        ValueCase{"SensorsBothFirstHotter",
                  As<I32, WWHOBD_GetCoolantSensorsTemp>,
                  0xF467,
                  {0x07, 0x64, 0x5A},
                  OK,
                  60},
        ValueCase{"SensorsFirst",
                  As<I32, WWHOBD_GetCoolantSensorsTemp>,
                  0xF467,
                  {0x01, 0x5A, 0x64},
                  OK,
                  50},
        ValueCase{"SensorsSecond",
                  As<I32, WWHOBD_GetCoolantSensorsTemp>,
                  0xF467,
                  {0x02, 0x5A, 0x64},
                  OK,
                  60},
        ValueCase{"SensorsNone",
                  As<I32, WWHOBD_GetCoolantSensorsTemp>,
                  0xF467,
                  {0x04, 0x5A, 0x64},
                  UNSUPPORTED,
                  0},
        ValueCase{
            "SensorsShort", As<I32, WWHOBD_GetCoolantSensorsTemp>, 0xF467, {0x03, 0x5A}, ERR, 0},
        ValueCase{"SpeedHalfUp", As<I32, WWHOBD_GetEngineSpeed>, 0xF40C, {0x0C, 0x1A}, OK, 775},
        ValueCase{"Speed200", As<I32, WWHOBD_GetEngineSpeed>, 0xF40C, {0x03, 0x20}, OK, 200},
        ValueCase{"SpeedTop", As<I32, WWHOBD_GetEngineSpeed>, 0xF40C, {0xFF, 0xFF}, OK, 16384},
        ValueCase{"SpeedRaw1", As<I32, WWHOBD_GetEngineSpeed>, 0xF40C, {0x00, 0x01}, OK, 0},
        ValueCase{"SpeedRaw2", As<I32, WWHOBD_GetEngineSpeed>, 0xF40C, {0x00, 0x02}, OK, 1},
        ValueCase{"SpeedShort", As<I32, WWHOBD_GetEngineSpeed>, 0xF40C, {0x0C}, ERR, 0},
        ValueCase{"MilOn", As<int, WWHOBD_GetMILStatus>, 0xF401, {0x80}, OK, 1},
        ValueCase{"MilOff", As<int, WWHOBD_GetMILStatus>, 0xF401, {0x7F}, OK, 0},
        ValueCase{"MiOn", As<int, WWHOBD_GetMIStatus>, 0xF490, {0x0C}, OK, 1},
        ValueCase{"MiOnDemand", As<int, WWHOBD_GetMIStatus>, 0xF490, {0x04}, OK, 5},
        ValueCase{"MiShort", As<int, WWHOBD_GetMIStatus>, 0xF490, {0x08}, OK, 4},
        ValueCase{"MiError", As<int, WWHOBD_GetMIStatus>, 0xF490, {0x38}, OK, 6},
        ValueCase{"MiNotAvailable", As<int, WWHOBD_GetMIStatus>, 0xF490, {0x3C}, OK, 7},
        ValueCase{"MiReservedIsOff", As<int, WWHOBD_GetMIStatus>, 0xF490, {0x13}, OK, 0},
        ValueCase{"EthanolFull", As<float, WWHOBD_GetEthanolPct>, 0xF452, {0xFF}, OK, 100.0, true},
        ValueCase{"EthanolNone", As<float, WWHOBD_GetEthanolPct>, 0xF452, {0x00}, OK, 0.0, true},
        ValueCase{"Readiness",
                  As<U32, WWHOBD_GetReadinessCode>,
                  0xF401,
                  {0x00, 0x07, 0x65, 0x00},
                  OK,
                  0x00076500},
        ValueCase{"ReadinessIgnoresA",
                  As<U32, WWHOBD_GetReadinessCode>,
                  0xF401,
                  {0xFF, 0x0F, 0x01, 0x02},
                  OK,
                  0x000F0102},
        ValueCase{"ReadinessShort",
                  As<U32, WWHOBD_GetReadinessCode>,
                  0xF401,
                  {0x00, 0x07, 0x65},
                  ERR,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Percentages scale 0 to 255 onto 0 to 100, so 0x80 (128) reads 128*100/255, about 50.196. The
// voltage is the 16-bit value in thousandths: 0x3039 (12345) reads 12.345. The MIL run time takes
// the last two of three bytes times 60, so 2 reads 120. Reagent needs bit 0 of its first byte, and
// then 0x00C8 reads 1.0. Bytes past those a reader needs are ignored, as LoadExtraBytes shows.
INSTANTIATE_TEST_SUITE_P(
    CurrentData, ValueReaderTest,
    ::testing::Values(
        ValueCase{"MilDistance", As<U32, WWHOBD_GetMILDistance>, 0xF421, {0x01, 0x2C}, OK, 300},
        ValueCase{"MilDistanceShort", As<U32, WWHOBD_GetMILDistance>, 0xF421, {0x01}, ERR, 0},
        ValueCase{
            "MilRunTime", As<U32, WWHOBD_GetMILEngineRunTime>, 0xF490, {0xAA, 0x00, 0x02}, OK, 120},
        ValueCase{"MilRunTimeTop",
                  As<U32, WWHOBD_GetMILEngineRunTime>,
                  0xF490,
                  {0x00, 0xFF, 0xFF},
                  OK,
                  65535.0 * 60},
        ValueCase{
            "MilRunTimeShort", As<U32, WWHOBD_GetMILEngineRunTime>, 0xF490, {0xAA, 0x00}, ERR, 0},
        ValueCase{"Reagent",
                  As<float, WWHOBD_GetAverageReagentConsumption>,
                  0xF485,
                  {0x01, 0x00, 0xC8},
                  OK,
                  1.0,
                  true},
        ValueCase{"ReagentNoBit",
                  As<float, WWHOBD_GetAverageReagentConsumption>,
                  0xF485,
                  {0x02, 0x00, 0xC8},
                  UNSUPPORTED,
                  0},
        ValueCase{"Pedal",
                  As<float, WWHOBD_GetAcceleratorPedalPosition>,
                  0xF449,
                  {0x80},
                  OK,
                  50.19607843137255,
                  true},
        ValueCase{"PedalFull",
                  As<float, WWHOBD_GetAcceleratorPedalPosition>,
                  0xF449,
                  {0xFF},
                  OK,
                  100.0,
                  true},
        ValueCase{"RelativePedal",
                  As<float, WWHOBD_GetRelativeAcceleratorPedalPosition>,
                  0xF45A,
                  {0x80},
                  OK,
                  50.19607843137255,
                  true},
        ValueCase{"Throttle",
                  As<float, WWHOBD_GetThrottlePosition>,
                  0xF411,
                  {0x80},
                  OK,
                  50.19607843137255,
                  true},
        ValueCase{"RelativeThrottle",
                  As<float, WWHOBD_GetRelativeThrottlePosition>,
                  0xF445,
                  {0x80},
                  OK,
                  50.19607843137255,
                  true},
        ValueCase{"LoadExtraBytes",
                  As<float, WWHOBD_GetCalculatedLoad>,
                  0xF404,
                  {0x80, 0x01, 0x02},
                  OK,
                  50.19607843137255,
                  true},
        ValueCase{
            "Voltage", As<float, WWHOBD_GetBatteryVoltage>, 0xF442, {0x30, 0x39}, OK, 12.345, true},
        ValueCase{"FuelTypeZero", As<U8, WWHOBD_GetFuelType>, 0xF451, {0x00}, OK, 0},
        ValueCase{"FuelType", As<U8, WWHOBD_GetFuelType>, 0xF451, {0x17}, OK, 0x17},
        ValueCase{"SinceCleared",
                  As<U16, WWHOBD_GetTimeSinceDTCCleared>,
                  0xF44E,
                  {0xFF, 0xFF},
                  OK,
                  65535}),
    [](const auto& info) { return std::string(info.param.name); });

// The MI counter, like the MIL run time, gives the 16-bit value times 60, but only when bit 0 of
// its first byte is set. The DPF average needs bit 0x20 of its first byte and all seven bytes;
// 0x012C in them reads 300. The odometer divides the 32-bit value by 10 and truncates: 0x00000009
// reads 0 and 0xFFFFFFFF reads 429496729.
INSTANTIATE_TEST_SUITE_P(
    Counters, ValueReaderTest,
    ::testing::Values(
        ValueCase{
            "SinceStart", As<U32, WWHOBD_GetTimeSinceEngineStart>, 0xF41F, {0x01, 0x2C}, OK, 300},
        ValueCase{
            "Warmups", As<U8, WWHOBD_GetNumberOfWarmupsSinceDTCsCleared>, 0xF430, {0x2A}, OK, 42},
        ValueCase{"DistanceSinceClear",
                  As<U16, WWHOBD_GetDistanceSinceDTCsCleared>,
                  0xF431,
                  {0x01, 0x2C},
                  OK,
                  300},
        ValueCase{"DistanceSinceClearShort",
                  As<U16, WWHOBD_GetDistanceSinceDTCsCleared>,
                  0xF431,
                  {0x01},
                  ERR,
                  0},
        ValueCase{"MiCounter",
                  As<U32, WWHOBD_GetCumulativeContinuousMICounter>,
                  0xF493,
                  {0x01, 0x00, 0x02},
                  OK,
                  120},
        ValueCase{"MiCounterNoBit",
                  As<U32, WWHOBD_GetCumulativeContinuousMICounter>,
                  0xF493,
                  {0x00, 0x12, 0x34},
                  UNSUPPORTED,
                  0},
        ValueCase{"MiCounterShort",
                  As<U32, WWHOBD_GetCumulativeContinuousMICounter>,
                  0xF493,
                  {0x01, 0x00},
                  ERR,
                  0},
        ValueCase{"DpfRegeneration",
                  As<I32, WWHOBD_GetAverageTimeBetweenDPFRegeneration>,
                  0xF48B,
                  {0x20, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00},
                  OK,
                  300},
        ValueCase{"DpfRegenerationNoBit",
                  As<I32, WWHOBD_GetAverageTimeBetweenDPFRegeneration>,
                  0xF48B,
                  {0x00, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00},
                  UNSUPPORTED,
                  0},
        ValueCase{"DpfRegenerationShort",
                  As<I32, WWHOBD_GetAverageTimeBetweenDPFRegeneration>,
                  0xF48B,
                  {0x20, 0x00, 0x00, 0x01, 0x2C, 0x00},
                  ERR,
                  0},
        ValueCase{"OdometerTruncates",
                  As<U32, WWHOBD_GetOdometerState>,
                  0xF4A6,
                  {0x00, 0x00, 0x00, 0x09},
                  OK,
                  0},
        ValueCase{"OdometerTop",
                  As<U32, WWHOBD_GetOdometerState>,
                  0xF4A6,
                  {0xFF, 0xFF, 0xFF, 0xFF},
                  OK,
                  429496729}),
    [](const auto& info) { return std::string(info.param.name); });

using BlockReaderTest = wwhtest::WwhObdFixture;

// The MIL summary copies three answer bytes into its four-byte buffer, and the ECU status copies
// five of six. Both leave the 0xEE at their last byte untouched. A four-byte ECU status answer is
// ERR and does not overwrite byte 0, which keeps the 1 from the earlier read.
TEST_F(BlockReaderTest, CopiesStatusBytesAndNeedsThemAll) {
    Script({Answer({0x62, 0xF4, 0x90, 0x11, 0x22, 0x33}),
            Answer({0x62, 0xF4, 0x91, 1, 2, 3, 4, 5, 6})});
    std::uint8_t summary[4] = {0, 0, 0, 0xEE};
    std::uint8_t ecuStatus[6] = {0, 0, 0, 0, 0, 0xEE};
    ASSERT_EQ(WWHOBD_GetMILSummaryStatus(0x10, summary), ZARVO::OK);
    ASSERT_EQ(WWHOBD_GetOBDECUStatus(0x10, ecuStatus), ZARVO::OK);
    EXPECT_EQ(Bytes(summary, summary + 4), (Bytes{0x11, 0x22, 0x33, 0xEE}));
    EXPECT_EQ(Bytes(ecuStatus, ecuStatus + 6), (Bytes{1, 2, 3, 4, 5, 0xEE}));

    ScriptThrice(Answer({0x62, 0xF4, 0x91, 1, 2, 3, 4}));
    EXPECT_EQ(WWHOBD_GetOBDECUStatus(0x10, ecuStatus), ZARVO::ERC_ERR);
    EXPECT_EQ(ecuStatus[0], 1);
}

TEST_F(BlockReaderTest, PassesTheNoxAndScrBlocksOnAsReceived) {
    // Builds count ascending bytes starting at first; (0xA0, 3) gives A0 A1 A2, so a shifted or
    // misplaced copy shows.
    const auto run = [](std::uint8_t first, std::size_t count) {
        Bytes bytes(count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<std::uint8_t>(first + i);
        }
        return bytes;
    };
    const Bytes nox = run(0xA0, 10);
    const Bytes scr = run(0xB0, 13);
    const Bytes counters = run(0xC0, 12);
    Script({wwhtest::Concat(Answer({0x62, 0xF4, 0x85}), nox),
            wwhtest::Concat(Answer({0x62, 0xF4, 0x88}), scr),
            wwhtest::Concat(Answer({0x62, 0xF4, 0x94}), counters)});
    // One 13-byte buffer serves all three reads. The NOx data fills 10 bytes, the SCR data all 13
    // and the status and counters 12; only the bytes each block fills are compared.
    Bytes out(13, 0);
    ASSERT_EQ(WWHOBD_GetNOxControlSystemData(0x10, out.data()), ZARVO::OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), nox);
    ASSERT_EQ(WWHOBD_GetSCRInducementSystemData(0x10, out.data()), ZARVO::OK);
    EXPECT_EQ(out, scr);
    ASSERT_EQ(WWHOBD_GetNOxControlSystemStatusAndCountersData(0x10, out.data()), ZARVO::OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), counters);

    // One byte short of the block.
    ScriptThrice(wwhtest::Concat(Answer({0x62, 0xF4, 0x88}), Bytes(12, 0x55)));
    // Refilled with 0x11 to show that the failed SCR read, with twelve of its thirteen bytes,
    // writes none of them.
    out.assign(13, 0x11);
    EXPECT_EQ(WWHOBD_GetSCRInducementSystemData(0x10, out.data()), ZARVO::ERC_ERR);
    EXPECT_EQ(out, Bytes(13, 0x11));
}

// The record keeps B, C and D of the answer in bytes 2 to 4, with bytes 0 and 1 zero, and drops A
// even when it is 0x83. B 0x07 (bit 3 clear) makes the type spark ignition, and B 0x0F (bit 3 set)
// compression ignition. Both presets are overwritten.
TEST_F(BlockReaderTest, ReadinessRecordTakesItsTypeFromBBit3) {
    Script({Answer({0x62, 0xF4, 0x01, 0x00, 0x07, 0x65, 0x00}),
            Answer({0x62, 0xF4, 0x01, 0x83, 0x0F, 0x65, 0x01})});
    ReadinessRecord record{{9, 9, 9, 9, 9}, RCT_J1939};
    ASSERT_EQ(WWHOBD_GetReadinessCodeRecord(0x10, &record), ZARVO::OK);
    EXPECT_EQ(Bytes(record.bytes, record.bytes + 5), (Bytes{0, 0, 0x07, 0x65, 0x00}));
    EXPECT_EQ(record.type, RCT_OBD_SPARK_IGN);
    ASSERT_EQ(WWHOBD_GetReadinessCodeRecord(0x10, &record), ZARVO::OK);
    EXPECT_EQ(Bytes(record.bytes, record.bytes + 5), (Bytes{0, 0, 0x0F, 0x65, 0x01}));
    EXPECT_EQ(record.type, RCT_OBD_COMPRESSION_IGN);
}

// A null output fails with ERC_BAD_PARAM before any request is made: nothing is scripted, and
// Sent() stays empty for all four readers.
TEST_F(BlockReaderTest, MissingOutputsAreBadParametersAndSendNothing) {
    EXPECT_EQ(WWHOBD_GetEngineTemp(0x10, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_GetOBDECUStatus(0x10, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_GetReadinessCodeRecord(0x10, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_GetDPFSootLevel(0x10, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
