// The older-protocol service 01 readers of current data, counters and
// emission-system data: answer in, value out, the request sent and the three
// attempts of every failure, the output untouched unless the read succeeds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ident/IdentHelpers.h"
#include "readers/ReaderSupport.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::Hex;
using identtest::OwnedText;
using readertest::Block;
using readertest::Call;
using readertest::Outcome;
using readertest::Scalar;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// The ECU address expected after the header byte in every request.
constexpr std::uint8_t kEcu = 0x10;

// One reader case: the reader to call, the PID it must request with service 0x01, and the answer
// scripted for each attempt.
struct ValueCase {
    const char* name;
    // Calling it with the ECU yields an Outcome; Block<N> readers give N values, one per data
    // byte, and ignore extra bytes: 0x88 takes the first 13 of 14, while a byte short gives
    // ERC_ERR.
    Call call;
    std::uint8_t pid;
    std::string answer;  // the OBD answer of every attempt
    // Negative answers map as 7F 01 12 to ERC_NOT_SUPPORTED and 7F 01 21 to ERC_NO_RESPONSE; an
    // empty answer is ERC_NO_RESPONSE too.
    EOBD_RESULT_CODE result;
    std::vector<double> values;  // on OK
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class OlderValueTest : public reqtest::RequestFixture,
                       public ::testing::WithParamInterface<ValueCase> {};

// A success needs exactly one request, a failure exactly three, each {0x16, kEcu, 0x01, pid}, with
// every gap between requests at least 190 as Gaps() measures.
TEST_P(OlderValueTest, DecodesOrFailsAfterThreeAttempts) {
    const ValueCase& c = GetParam();
    const Bytes reply = identtest::Reply(c.answer);
    // Three copies so that each attempt of a failure finds the answer; a success consumes only the
    // first.
    Script({reply, reply, reply});
    const Outcome o = c.call(kEcu);
    EXPECT_EQ(o.code, c.result);
    // Checked in every case, success or not.
    EXPECT_TRUE(o.guardIntact);
    if (c.result == ZARVO::OK) {
        EXPECT_EQ(o.values, c.values);
    } else {
        // On failure the reader's output must keep its prior content.
        EXPECT_TRUE(o.untouched);
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), c.result == ZARVO::OK ? 1u : 3u);
    for (const auto& request : sent) {
        EXPECT_EQ(request, (Bytes{0x16, kEcu, 0x01, c.pid}));
    }
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 190.0);
    }
}

// Rounds to the nearest float and back, so the exact EXPECT_EQ holds for values of float
// precision; F(12.345) is not 12.345 itself.
double F(double exact) {
    return static_cast<float>(exact);
}

// Percentages are A*100/255: 0x80 gives 128*100/255, 0xFF 100, 0x33 20 (its second byte ignored),
// 0x66 40. Voltage is a two-byte value over 1000: 0x3039 = 12345 gives 12.345, one byte gives
// ERC_ERR. The reagent reader needs bit 0 of its first byte: 01 FF FF gives 65535*0.005 = 327.675,
// 00 gives ERC_NOT_SUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    CurrentData, OlderValueTest,
    ::testing::Values(
        ValueCase{"PedalZero",
                  Scalar(OP_GetAcceleratorPedalPosition),
                  0x49,
                  "41 49 00",
                  ZARVO::OK,
                  {0.0}},
        ValueCase{"PedalHalf",
                  Scalar(OP_GetAcceleratorPedalPosition),
                  0x49,
                  "41 49 80",
                  ZARVO::OK,
                  {F(128 * 100.0 / 255)}},
        ValueCase{"PedalFull",
                  Scalar(OP_GetAcceleratorPedalPosition),
                  0x49,
                  "41 49 FF",
                  ZARVO::OK,
                  {100.0}},
        ValueCase{"RelativePedal",
                  Scalar(OP_GetRelativeAcceleratorPedalPosition),
                  0x5A,
                  "41 5A 33 99",
                  ZARVO::OK,
                  {20.0}},
        ValueCase{"Throttle", Scalar(OP_GetThrottlePosition), 0x11, "41 11 FF", ZARVO::OK, {100.0}},
        ValueCase{"RelativeThrottle",
                  Scalar(OP_GetRelativeThrottlePosition),
                  0x45,
                  "41 45 66",
                  ZARVO::OK,
                  {40.0}},
        ValueCase{"Load",
                  Scalar(OP_GetCalculatedLoad),
                  0x04,
                  "41 04 80",
                  ZARVO::OK,
                  {F(128 * 100.0 / 255)}},
        ValueCase{
            "Voltage", Scalar(OP_GetBatteryVoltage), 0x42, "41 42 30 39", ZARVO::OK, {F(12.345)}},
        ValueCase{
            "VoltageShort", Scalar(OP_GetBatteryVoltage), 0x42, "41 42 30", ZARVO::ERC_ERR, {}},
        ValueCase{"FuelType", Scalar(OP_GetFuelType), 0x51, "41 51 FE", ZARVO::OK, {254.0}},
        ValueCase{"SinceCleared",
                  Scalar(OP_GetTimeSinceDTCCleared),
                  0x4E,
                  "41 4E FF FF",
                  ZARVO::OK,
                  {65535.0}},
        ValueCase{"SinceClearedShort",
                  Scalar(OP_GetTimeSinceDTCCleared),
                  0x4E,
                  "41 4E FF",
                  ZARVO::ERC_ERR,
                  {}},
        ValueCase{"Reagent",
                  Scalar(OP_GetAverageReagentConsumption),
                  0x85,
                  "41 85 01 FF FF",
                  ZARVO::OK,
                  {F(327.675)}},
        ValueCase{"ReagentBitClear",
                  Scalar(OP_GetAverageReagentConsumption),
                  0x85,
                  "41 85 00 FF FF",
                  ZARVO::ERC_NOT_SUPPORTED,
                  {}},
        ValueCase{"ReagentShort",
                  Scalar(OP_GetAverageReagentConsumption),
                  0x85,
                  "41 85 01 FF",
                  ZARVO::ERC_ERR,
                  {}},
        ValueCase{"Refused",
                  Scalar(OP_GetThrottlePosition),
                  0x11,
                  "7F 01 12",
                  ZARVO::ERC_NOT_SUPPORTED,
                  {}},
        ValueCase{"BusyIsNoResponse",
                  Scalar(OP_GetThrottlePosition),
                  0x11,
                  "7F 01 21",
                  ZARVO::ERC_NO_RESPONSE,
                  {}},
        ValueCase{"NoAnswer", Scalar(OP_GetCalculatedLoad), 0x04, "", ZARVO::ERC_NO_RESPONSE, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x0E10 gives 3600 seconds. The MI counter needs bit 0 of its first byte and multiplies its two
// bytes by 60: 0x0002 gives 120, 0xFFFF gives 3932100. The DPF reader needs bit 5 (0x20; 0xDF
// refused) and reads 0x012C as 300. The odometer divides four bytes by 10, dropping the remainder:
// 0x0001E247 = 123463 gives 12346. An echo of PID 0xA7 is ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Counters, OlderValueTest,
    ::testing::Values(ValueCase{"EngineStart",
                                Scalar(OP_GetTimeSinceEngineStart),
                                0x1F,
                                "41 1F 0E 10",
                                ZARVO::OK,
                                {3600.0}},
                      ValueCase{"EngineStartShort",
                                Scalar(OP_GetTimeSinceEngineStart),
                                0x1F,
                                "41 1F 0E",
                                ZARVO::ERC_ERR,
                                {}},
                      ValueCase{"Warmups",
                                Scalar(OP_GetNumberOfWarmupsSinceDTCsCleared),
                                0x30,
                                "41 30 FF",
                                ZARVO::OK,
                                {255.0}},
                      ValueCase{"Distance",
                                Scalar(OP_GetDistanceSinceDTCsCleared),
                                0x31,
                                "41 31 FF FF",
                                ZARVO::OK,
                                {65535.0}},
                      ValueCase{"MiCounter",
                                Scalar(OP_GetCumulativeContinuousMICounter),
                                0x93,
                                "41 93 01 00 02",
                                ZARVO::OK,
                                {120.0}},
                      ValueCase{"MiCounterMax",
                                Scalar(OP_GetCumulativeContinuousMICounter),
                                0x93,
                                "41 93 01 FF FF",
                                ZARVO::OK,
                                {3932100.0}},
                      ValueCase{"MiCounterBitClear",
                                Scalar(OP_GetCumulativeContinuousMICounter),
                                0x93,
                                "41 93 FE FF FF",
                                ZARVO::ERC_NOT_SUPPORTED,
                                {}},
                      ValueCase{"MiCounterShort",
                                Scalar(OP_GetCumulativeContinuousMICounter),
                                0x93,
                                "41 93 01 00",
                                ZARVO::ERC_ERR,
                                {}},
                      ValueCase{"DpfRegeneration",
                                Scalar(OP_GetAverageTimeBetweenDPFRegeneration),
                                0x8B,
                                "41 8B 20 00 00 01 2C 00 00",
                                ZARVO::OK,
                                {300.0}},
                      ValueCase{"DpfRegenerationBitClear",
                                Scalar(OP_GetAverageTimeBetweenDPFRegeneration),
                                0x8B,
                                "41 8B DF 00 00 01 2C 00 00",
                                ZARVO::ERC_NOT_SUPPORTED,
                                {}},
                      ValueCase{"DpfRegenerationShort",
                                Scalar(OP_GetAverageTimeBetweenDPFRegeneration),
                                0x8B,
                                "41 8B 20 00 00 01 2C 00",
                                ZARVO::ERC_ERR,
                                {}},
                      ValueCase{"Odometer",
                                Scalar(OP_GetOdometerState),
                                0xA6,
                                "41 A6 00 01 E2 47",
                                ZARVO::OK,
                                {12346.0}},
                      ValueCase{"OdometerMax",
                                Scalar(OP_GetOdometerState),
                                0xA6,
                                "41 A6 FF FF FF FF 00",
                                ZARVO::OK,
                                {429496729.0}},
                      ValueCase{"OtherPidEcho",
                                Scalar(OP_GetOdometerState),
                                0xA6,
                                "41 A7 00 01 E2 47",
                                ZARVO::ERC_ERR,
                                {}},
                      ValueCase{"NOxData",
                                Block<10>(OP_GetNOxControlSystemData),
                                0x85,
                                "41 85 01 02 03 04 05 06 07 08 09 0A",
                                ZARVO::OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      ValueCase{"NOxDataShort",
                                Block<10>(OP_GetNOxControlSystemData),
                                0x85,
                                "41 85 01 02 03 04 05 06 07 08 09",
                                ZARVO::ERC_ERR,
                                {}},
                      ValueCase{"ScrData",
                                Block<13>(OP_GetSCRInducementSystemData),
                                0x88,
                                "41 88 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E",
                                ZARVO::OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                      ValueCase{"ScrDataShort",
                                Block<13>(OP_GetSCRInducementSystemData),
                                0x88,
                                "41 88 01 02 03 04 05 06 07 08 09 0A 0B 0C",
                                ZARVO::ERC_ERR,
                                {}},
                      ValueCase{"NOxStatus",
                                Block<12>(OP_GetNOxControlSystemStatusAndCountersData),
                                0x94,
                                "41 94 01 02 03 04 05 06 07 08 09 0A 0B 0C",
                                ZARVO::OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                      ValueCase{"NOxStatusShort",
                                Block<12>(OP_GetNOxControlSystemStatusAndCountersData),
                                0x94,
                                "41 94 01 02 03 04 05 06 07 08 09 0A 0B",
                                ZARVO::ERC_ERR,
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

class OlderRecordTest : public reqtest::RequestFixture {};

// The text grows to the name plus its NUL when too small, otherwise keeps its size; every byte
// past the name is zero. "EURO VI" into size 0 gives 8, code 0x05 has no name and gives 1, or
// keeps 20, and "EURO IV B1" into 4 gives 11.
TEST_F(OlderRecordTest, EmissionClassNamesTheCode) {
    struct {
        const char* answer;
        std::int32_t sizeBefore;
        std::uint8_t code;
        std::string name;
        std::int32_t sizeAfter;
    } cases[] = {{"41 5F 11", 0, 0x11, "EURO VI", 8},
                 {"41 5F 05", 0, 0x05, "", 1},
                 {"41 5F 05", 20, 0x05, "", 20},
                 {"41 5F 0E", 4, 0x0E, "EURO IV B1", 11}};
    for (const auto& c : cases) {
        Script({identtest::Reply(c.answer)});
        // Prefilled with "old text" so leftover bytes would show in the raw comparison.
        OwnedText name(c.sizeBefore, "old text");
        std::uint8_t code = 0xEE;
        ASSERT_EQ(OP_GetEmissionClass(kEcu, &code, name.get()), ZARVO::OK) << c.answer;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(name.text.size, c.sizeAfter);
        ASSERT_NE(name.text.data, nullptr);
        EXPECT_EQ(
            name.Raw(0, c.sizeAfter),
            c.name + std::string(static_cast<std::size_t>(c.sizeAfter) - c.name.size(), '\0'));
    }
}

// On failure neither the code nor the text is written, after three requests.
TEST_F(OlderRecordTest, EmissionClassFailureTouchesNothing) {
    const Bytes refused = identtest::Reply("7F 01 12");
    Script({refused, refused, refused});
    OwnedText name(4, "abc");
    std::uint8_t code = 0xEE;
    EXPECT_EQ(OP_GetEmissionClass(kEcu, &code, name.get()), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(code, 0xEE);
    EXPECT_EQ(name.Front(), "abc");
    EXPECT_EQ(Sent().size(), 3u);
}

// Support byte 0x0A marks both banks and 0x00 neither; each bank value is (raw minus 0x8000) times
// 0.01, so 0x812C gives 3.0 and 0x8000 gives 0.0.
TEST_F(OlderRecordTest, SootLevelBanksAndTheNegativeValueLine) {
    const std::string log = m_dir + "/requests.elog2";
    Script({identtest::Reply("41 8F 0A 00 81 2C 00 80 00")});
    // Sentinel values, so every field the reader writes shows, and an unwritten one keeps 7 or -9.
    DPFData d{7, 7, -9.0f, 7, -9.0f};
    ASSERT_EQ(OP_GetDPFSootLevel(kEcu, &d), ZARVO::OK);
    EXPECT_EQ(d.bJ1939Interpretation, 0);
    EXPECT_EQ(d.bSensorSignalSupported_Bank1, 1);
    EXPECT_EQ(d.fSensorSignal_Bank1, 3.0f);
    EXPECT_EQ(d.bSensorSignalSupported_Bank2, 1);
    EXPECT_EQ(d.fSensorSignal_Bank2, 0.0f);

    // 0x7FFF gives -0.01: the value is still stored, but bank 1 is marked unsupported and one 'E'
    // line with that text is logged.
    Script({identtest::Reply("41 8F 0A 00 7F FF 00 80 00")});
    ASSERT_EQ(OP_GetDPFSootLevel(kEcu, &d), ZARVO::OK);
    EXPECT_EQ(d.bSensorSignalSupported_Bank1, 0);
    EXPECT_EQ(d.fSensorSignal_Bank1, -0.01f);
    EXPECT_EQ(readertest::CountLines(log, 'E', "psDPFData->fSensorSignal_Bank1 < 0 !!"), 1u);

    Script({identtest::Reply("41 8F 00 00 81 2C 00 81 2C")});
    // Reset so the unwritten bank values can be seen to keep -9 when the support byte is 0x00.
    d = DPFData{7, 7, -9.0f, 7, -9.0f};
    ASSERT_EQ(OP_GetDPFSootLevel(kEcu, &d), ZARVO::OK);
    EXPECT_EQ(d.bSensorSignalSupported_Bank1, 0);
    EXPECT_EQ(d.bSensorSignalSupported_Bank2, 0);
    EXPECT_EQ(d.fSensorSignal_Bank1, -9.0f);
    EXPECT_EQ(d.fSensorSignal_Bank2, -9.0f);
}

}  // namespace
