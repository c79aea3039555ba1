// The table-driven service 01 value readers of both families: raw answer in,
// value and result out, with the request each sends, the three attempts of
// every failure and outputs that stay untouched unless the read succeeds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "readers/ReaderSupport.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"
#include "requests/ValueReaderTable.h"

namespace {

using readertest::Block;
using readertest::Call;
using readertest::Outcome;
using readertest::Scalar;
using reqtest::Bytes;
using reqtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

// The ECU byte of every call, sent as the second byte of each request.
constexpr std::uint8_t kEcu = 0x7E;

// One reader call with the answer scripted for it and the result and values it must give.
struct ValueCase {
    const char* name;
    Call call;
    std::uint8_t pid;
    // The OBD part only; the test puts the two reply header bytes in front of it.
    Bytes answer;  // the OBD answer of every attempt
    EOBD_RESULT_CODE result;
    // Values are compared as doubles built from the reader's own output type, so float results
    // must be given as the float widened to double.
    std::vector<double> values;  // when OK
};

class ValueReaderTest : public reqtest::RequestFixture,
                        public ::testing::WithParamInterface<ValueCase> {};

// The same reply is scripted three times: a success consumes one and a failure all three, and
// either way nothing may be written past the output.
TEST_P(ValueReaderTest, DecodesTheAnswerOrFailsAfterThreeAttempts) {
    const ValueCase& c = GetParam();
    // Header 0x16 0x00 is the form every reply takes when the link reports no problem;
    // ReaderFlowTest shows a second byte of 0x04 failing.
    Bytes reply{0x16, 0x00};
    reply.insert(reply.end(), c.answer.begin(), c.answer.end());
    Script({reply, reply, reply});

    const Outcome o = c.call(kEcu);
    EXPECT_EQ(o.code, c.result);
    EXPECT_TRUE(o.guardIntact);
    if (c.result == ZARVO::OK) {
        EXPECT_EQ(o.values, c.values);
    } else {
        // On any failure the output must still hold its 0x5A fill, i.e. the reader writes only
        // after a valid answer.
        EXPECT_TRUE(o.untouched);
    }
    const auto sent = Sent();
    // One request on success, three on failure; each repeats the same service 01 request for the
    // case's PID.
    ASSERT_EQ(sent.size(), c.result == ZARVO::OK ? 1u : 3u);
    for (const auto& request : sent) {
        EXPECT_EQ(request, (Bytes{0x16, kEcu, 0x01, c.pid}));
    }
    // Consecutive requests must be at least 200 apart, as the fixture's Gaps() measures them.
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 200.0);
    }
}

// Short names keep the long case lists below readable.
const auto NS = ZARVO::ERC_NOT_SUPPORTED;
const auto ERR = ZARVO::ERC_ERR;
const auto OK = ZARVO::OK;

// The floats nearest to the exact values, as the compiler rounds literals.
constexpr double kPct128 = 50.19607843137f;
// 0x33 is 51, and 51 x 100 / 255 is exactly 20.
constexpr double kPct51 = 20.0f;
// A = 0x30 and B = 0x39 form 0x3039 = 12345, divided by 1000.
constexpr double kVolts = 12.345f;

// Percentages are A x 100 / 255 (0xFF gives 100, 0x80 about 50.2); the pedal ignores B; an answer
// naming another PID, a negative answer cut before its code, or a voltage without B is an error.
INSTANTIATE_TEST_SUITE_P(
    EngineAndDriverInput, ValueReaderTest,
    ::testing::Values(
        ValueCase{"EthanolFull", Scalar(CAN_GetEthanolPct), 0x52, {0x41, 0x52, 0xFF}, OK, {100.0}},
        ValueCase{"EthanolZero", Scalar(CAN_GetEthanolPct), 0x52, {0x41, 0x52, 0x00}, OK, {0.0}},
        ValueCase{
            "EthanolHalf", Scalar(CAN_GetEthanolPct), 0x52, {0x41, 0x52, 0x80}, OK, {kPct128}},
        ValueCase{
            "OpEthanolHalf", Scalar(OP_GetEthanolPct), 0x52, {0x41, 0x52, 0x80}, OK, {kPct128}},
        ValueCase{"OpEthanolNrc12", Scalar(OP_GetEthanolPct), 0x52, {0x7F, 0x01, 0x12}, NS, {}},
        ValueCase{"OpEthanolShort", Scalar(OP_GetEthanolPct), 0x52, {0x41, 0x52}, ERR, {}},
        ValueCase{"PedalUsesOnlyA",
                  Scalar(CAN_GetAcceleratorPedalPosition),
                  0x49,
                  {0x41, 0x49, 0x33, 0x00},
                  OK,
                  {kPct51}},
        ValueCase{"PedalOtherPid",
                  Scalar(CAN_GetAcceleratorPedalPosition),
                  0x49,
                  {0x41, 0x11, 0x20},
                  ERR,
                  {}},
        ValueCase{"RelativePedal",
                  Scalar(CAN_GetRelativeAcceleratorPedalPosition),
                  0x5A,
                  {0x41, 0x5A, 0x80},
                  OK,
                  {kPct128}},
        ValueCase{
            "Throttle", Scalar(CAN_GetThrottlePosition), 0x11, {0x41, 0x11, 0xFF}, OK, {100.0}},
        ValueCase{
            "ThrottleNrc12", Scalar(CAN_GetThrottlePosition), 0x11, {0x7F, 0x01, 0x12}, NS, {}},
        ValueCase{"ThrottleNrc31",
                  Scalar(CAN_GetThrottlePosition),
                  0x11,
                  {0x7F, 0x01, 0x31},
                  ZARVO::ERC_NO_RESPONSE,
                  {}},
        ValueCase{"ThrottleNrcCut", Scalar(CAN_GetThrottlePosition), 0x11, {0x7F, 0x01}, ERR, {}},
        ValueCase{"RelativeThrottle",
                  Scalar(CAN_GetRelativeThrottlePosition),
                  0x45,
                  {0x41, 0x45, 0x33},
                  OK,
                  {kPct51}},
        ValueCase{"Load", Scalar(CAN_GetCalculatedLoad), 0x04, {0x41, 0x04, 0x80}, OK, {kPct128}},
        ValueCase{
            "Voltage", Scalar(CAN_GetBatteryVoltage), 0x42, {0x41, 0x42, 0x30, 0x39}, OK, {kVolts}},
        ValueCase{"VoltageShort", Scalar(CAN_GetBatteryVoltage), 0x42, {0x41, 0x42, 0x30}, ERR, {}},
        ValueCase{"FuelType", Scalar(CAN_GetFuelType), 0x51, {0x41, 0x51, 0x01}, OK, {1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Words are A x 256 + B: 0x0010 is 16, 0x012C is 300 and 0x0E10 is 3600; bytes after the needed
// ones are ignored, while a missing byte or a different PID fails.
INSTANTIATE_TEST_SUITE_P(
    CountersDistancesTimes, ValueReaderTest,
    ::testing::Values(
        ValueCase{
            "MilDistance", Scalar(CAN_GetMILDistance), 0x21, {0x41, 0x21, 0x00, 0x10}, OK, {16}},
        ValueCase{"MilDistanceExtra",
                  Scalar(CAN_GetMILDistance),
                  0x21,
                  {0x41, 0x21, 0x00, 0x10, 0xAA},
                  OK,
                  {16}},
        ValueCase{
            "MilDistanceShort", Scalar(CAN_GetMILDistance), 0x21, {0x41, 0x21, 0x00}, ERR, {}},
        ValueCase{"MilDistanceOtherPid",
                  Scalar(CAN_GetMILDistance),
                  0x21,
                  {0x41, 0x22, 0x00, 0x10},
                  ERR,
                  {}},
        ValueCase{"OpMilDistance",
                  Scalar(OP_GetMILDistance),
                  0x21,
                  {0x41, 0x21, 0xFF, 0xFF},
                  OK,
                  {65535}},
        ValueCase{
            "OpMilDistanceShort", Scalar(OP_GetMILDistance), 0x21, {0x41, 0x21, 0x00}, ERR, {}},
        ValueCase{"MilRunTime",
                  Scalar(CAN_GetMILEngineRunTime),
                  0x4D,
                  {0x41, 0x4D, 0x01, 0x2C},
                  OK,
                  {300}},
        ValueCase{"OpMilRunTime",
                  Scalar(OP_GetMILEngineRunTime),
                  0x4D,
                  {0x41, 0x4D, 0x01, 0x2C},
                  OK,
                  {300}},
        ValueCase{
            "OpMilRunTimeNrc12", Scalar(OP_GetMILEngineRunTime), 0x4D, {0x7F, 0x01, 0x12}, NS, {}},
        ValueCase{"SinceCleared16Bit",
                  Scalar(CAN_GetTimeSinceDTCCleared),
                  0x4E,
                  {0x41, 0x4E, 0xFF, 0xFF},
                  OK,
                  {65535}},
        ValueCase{"SinceClearedShort",
                  Scalar(CAN_GetTimeSinceDTCCleared),
                  0x4E,
                  {0x41, 0x4E, 0x05},
                  ERR,
                  {}},
        ValueCase{"SinceStart",
                  Scalar(CAN_GetTimeSinceEngineStart),
                  0x1F,
                  {0x41, 0x1F, 0x0E, 0x10},
                  OK,
                  {3600}},
        ValueCase{"Warmups",
                  Scalar(CAN_GetNumberOfWarmupsSinceDTCsCleared),
                  0x30,
                  {0x41, 0x30, 0xFF},
                  OK,
                  {255}},
        ValueCase{"DistanceSinceCleared",
                  Scalar(CAN_GetDistanceSinceDTCsCleared),
                  0x31,
                  {0x41, 0x31, 0x12, 0x34},
                  OK,
                  {0x1234}},
        ValueCase{"Reagent",
                  Scalar(CAN_GetAverageReagentConsumption),
                  0x85,
                  {0x41, 0x85, 0x01, 0x00, 0xC8},
                  OK,
                  {1.0}},
        ValueCase{"ReagentMax",
                  Scalar(CAN_GetAverageReagentConsumption),
                  0x85,
                  {0x41, 0x85, 0x01, 0xFF, 0xFF},
                  OK,
                  {327.67498779296875}},
        ValueCase{"ReagentNotSupported",
                  Scalar(CAN_GetAverageReagentConsumption),
                  0x85,
                  {0x41, 0x85, 0xFE, 0x12, 0x34},
                  NS,
                  {}},
        ValueCase{"MiCounter",
                  Scalar(CAN_GetCumulativeContinuousMICounter),
                  0x93,
                  {0x41, 0x93, 0x01, 0x00, 0x02},
                  OK,
                  {120}},
        ValueCase{"MiCounterMax",
                  Scalar(CAN_GetCumulativeContinuousMICounter),
                  0x93,
                  {0x41, 0x93, 0x01, 0xFF, 0xFF},
                  OK,
                  {65535.0 * 60}},
        ValueCase{"MiCounterShort",
                  Scalar(CAN_GetCumulativeContinuousMICounter),
                  0x93,
                  {0x41, 0x93, 0x01, 0x00},
                  ERR,
                  {}},
        ValueCase{"MiCounterNotSupported",
                  Scalar(CAN_GetCumulativeContinuousMICounter),
                  0x93,
                  {0x41, 0x93, 0xFE, 0x00, 0x02},
                  NS,
                  {}},
        ValueCase{"DpfRegeneration",
                  Scalar(CAN_GetAverageTimeBetweenDPFRegeneration),
                  0x8B,
                  {0x41, 0x8B, 0x20, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00},
                  OK,
                  {300}},
        ValueCase{"DpfRegenerationWithoutFG",
                  Scalar(CAN_GetAverageTimeBetweenDPFRegeneration),
                  0x8B,
                  {0x41, 0x8B, 0x20, 0x00, 0x00, 0x01, 0x2C, 0x00},
                  ERR,
                  {}},
        ValueCase{"DpfRegenerationNotSupported",
                  Scalar(CAN_GetAverageTimeBetweenDPFRegeneration),
                  0x8B,
                  {0x41, 0x8B, 0xDF, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00},
                  NS,
                  {}},
        ValueCase{"OdometerTruncates",
                  Scalar(CAN_GetOdometerState),
                  0xA6,
                  {0x41, 0xA6, 0x00, 0x00, 0x30, 0x39},
                  OK,
                  {1234}},
        ValueCase{"OdometerUnsigned",
                  Scalar(CAN_GetOdometerState),
                  0xA6,
                  {0x41, 0xA6, 0xFF, 0xFF, 0xFF, 0xFF},
                  OK,
                  {429496729}},
        ValueCase{"OdometerShort",
                  Scalar(CAN_GetOdometerState),
                  0xA6,
                  {0x41, 0xA6, 0x00, 0x00, 0x30},
                  ERR,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The MIL is bit 0x80 of A (0x80 and 0x81 give 1, 0x7F gives 0); the readiness code is B x 65536 +
// C x 256 + D with A ignored, e.g. 07 65 00 gives 0x076500, and needs D to be present.
INSTANTIATE_TEST_SUITE_P(
    MilAndStatus, ValueReaderTest,
    ::testing::Values(
        ValueCase{"MilOn", Scalar(CAN_GetMILStatus), 0x01, {0x41, 0x01, 0x80}, OK, {1}},
        ValueCase{"MilOff", Scalar(CAN_GetMILStatus), 0x01, {0x41, 0x01, 0x7F}, OK, {0}},
        ValueCase{"MilShort", Scalar(CAN_GetMILStatus), 0x01, {0x41, 0x01}, ERR, {}},
        ValueCase{"OpMilOnOfFiveBytes",
                  Scalar(OP_GetMILStatus),
                  0x01,
                  {0x41, 0x01, 0x81, 0x07, 0x65},
                  OK,
                  {1}},
        ValueCase{"OpMilOtherPid", Scalar(OP_GetMILStatus), 0x01, {0x41, 0x02, 0x80}, ERR, {}},
        ValueCase{"Readiness",
                  Scalar(CAN_GetReadinessCode),
                  0x01,
                  {0x41, 0x01, 0x00, 0x07, 0x65, 0x00},
                  OK,
                  {0x76500}},
        ValueCase{"OpReadinessIgnoresA",
                  Scalar(OP_GetReadinessCode),
                  0x01,
                  {0x41, 0x01, 0xFF, 0x0C, 0x65, 0x21},
                  OK,
                  {0x0C6521}},
        ValueCase{"ReadinessOfFiveBytes",
                  Scalar(CAN_GetReadinessCode),
                  0x01,
                  {0x41, 0x01, 0x80, 0x07, 0x65},
                  ERR,
                  {}},
        ValueCase{
            "OpReadinessNrc12", Scalar(OP_GetReadinessCode), 0x01, {0x7F, 0x01, 0x12}, NS, {}},
        ValueCase{"MilSummary",
                  Block<3>(CAN_GetMILSummaryStatus),
                  0x90,
                  {0x41, 0x90, 0x81, 0x02, 0x03, 0x04},
                  OK,
                  {0x81, 0x02, 0x03}},
        ValueCase{"OpMilSummaryShort",
                  Block<3>(OP_GetMILSummaryStatus),
                  0x90,
                  {0x41, 0x90, 0x81, 0x02},
                  ERR,
                  {}},
        ValueCase{"EcuStatusOfEightBytes",
                  Block<5>(CAN_GetOBDECUStatus),
                  0x91,
                  {0x41, 0x91, 1, 2, 3, 4, 5, 6, 7, 8},
                  OK,
                  {1, 2, 3, 4, 5}},
        ValueCase{"OpEcuStatus",
                  Block<5>(OP_GetOBDECUStatus),
                  0x91,
                  {0x41, 0x91, 9, 8, 7, 6, 5},
                  OK,
                  {9, 8, 7, 6, 5}},
        ValueCase{"OpEcuStatusShort",
                  Block<5>(OP_GetOBDECUStatus),
                  0x91,
                  {0x41, 0x91, 9, 8, 7, 6},
                  ERR,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The blocks need 10, 13 and 12 data bytes; one short, an answer naming another PID, or a negative
// answer for service 0x09 fails; extra bytes are dropped.
INSTANTIATE_TEST_SUITE_P(
    EmissionControlBlocks, ValueReaderTest,
    ::testing::Values(ValueCase{"NOx",
                                Block<10>(CAN_GetNOxControlSystemData),
                                0x85,
                                {0x41, 0x85, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      ValueCase{"NOxLonger",
                                Block<10>(CAN_GetNOxControlSystemData),
                                0x85,
                                {0x41, 0x85, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      ValueCase{"NOxShort",
                                Block<10>(CAN_GetNOxControlSystemData),
                                0x85,
                                {0x41, 0x85, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                ERR,
                                {}},
                      ValueCase{"Scr",
                                Block<13>(CAN_GetSCRInducementSystemData),
                                0x88,
                                {0x41, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                                OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                      ValueCase{"ScrShort",
                                Block<13>(CAN_GetSCRInducementSystemData),
                                0x88,
                                {0x41, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                ERR,
                                {}},
                      ValueCase{"NOxCounters",
                                Block<12>(CAN_GetNOxControlSystemStatusAndCountersData),
                                0x94,
                                {0x41, 0x94, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                OK,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                      ValueCase{"NOxCountersShort",
                                Block<12>(CAN_GetNOxControlSystemStatusAndCountersData),
                                0x94,
                                {0x41, 0x94, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                ERR,
                                {}},
                      ValueCase{"NOxCountersOtherPid",
                                Block<12>(CAN_GetNOxControlSystemStatusAndCountersData),
                                0x94,
                                {0x41, 0x85, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                ERR,
                                {}},
                      ValueCase{"NOxNrcOtherService",
                                Block<10>(CAN_GetNOxControlSystemData),
                                0x85,
                                {0x7F, 0x09, 0x12},
                                ERR,
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures of the link and the reply, the same for every member.
struct FlowCase {
    // Only the call differs between members; the flow tests script identical replies for every
    // one.
    const char* name;
    Call call;
};

class ReaderFlowTest : public reqtest::RequestFixture,
                       public ::testing::WithParamInterface<FlowCase> {};

// A nonzero second header byte, 0x04 here, fails the attempt; after three of them the reader
// reports ERC_ERR_COM_PROBLEM.
TEST_P(ReaderFlowTest, AVciStatusIsRetriedUpToTheThirdAttempt) {
    const Bytes reply{0x16, 0x04, 0x41, 0x00};
    Script({reply, reply, reply});
    const Outcome o = GetParam().call(kEcu);
    EXPECT_EQ(o.code, ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(Sent().size(), 3u);
}

// The first attempt gets a header-only reply and the second times out; with the link lost no third
// request follows.
TEST_P(ReaderFlowTest, ALostLinkEndsTheReadAtOnce) {
    LoseTheVci();
    ScriptReplies({Reply::Payload({0x16, 0x00}), Reply::Of(Reply::kTimeout)});
    const Outcome o = GetParam().call(kEcu);
    EXPECT_EQ(o.code, ZARVO::ERC_ERR);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(Sent().size(), 2u);
    // A lost link stays in its error state and refuses the next command.
    EXPECT_EQ(GetParam().call(kEcu).code, ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 2u);
}

// Three different failures, a code 0x12 answer, a reply whose first byte is 0x17 and a header-only
// reply: the result is the header-only one's ERC_NO_RESPONSE, not the first attempt's not
// supported.
TEST_P(ReaderFlowTest, ReturnsTheCodeOfTheThirdAttempt) {
    Script({{0x16, 0x00, 0x7F, 0x01, 0x12}, {0x17, 0x00, 0x41, 0x00, 0x00}, {0x16, 0x00}});
    const Outcome o = GetParam().call(kEcu);
    EXPECT_EQ(o.code, ZARVO::ERC_NO_RESPONSE);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(Sent().size(), 3u);
}

// Both families and both output kinds, scalar and block, so the retry flow is checked on each kind
// of reader.
INSTANTIATE_TEST_SUITE_P(
    Members, ReaderFlowTest,
    ::testing::Values(FlowCase{"Ethanol", Scalar(CAN_GetEthanolPct)},
                      FlowCase{"OpEthanol", Scalar(OP_GetEthanolPct)},
                      FlowCase{"Voltage", Scalar(CAN_GetBatteryVoltage)},
                      FlowCase{"OpMilDistance", Scalar(OP_GetMILDistance)},
                      FlowCase{"Reagent", Scalar(CAN_GetAverageReagentConsumption)},
                      FlowCase{"MilStatus", Scalar(CAN_GetMILStatus)},
                      FlowCase{"OpReadiness", Scalar(OP_GetReadinessCode)},
                      FlowCase{"OpMilSummary", Block<3>(OP_GetMILSummaryStatus)},
                      FlowCase{"Scr", Block<13>(CAN_GetSCRInducementSystemData)}),
    [](const auto& info) { return std::string(info.param.name); });

using ReaderFlowOnce = reqtest::RequestFixture;

// A = 0x00 fails the first attempt, so a second is sent; its word 0x0190 = 400 gives 400 x 0.005 =
// 2.0, and no third request follows.
TEST_F(ReaderFlowOnce, TheSecondAttemptsValueIsTaken) {
    Script(
        {{0x16, 0x00, 0x41, 0x85, 0x00, 0x00, 0xC8}, {0x16, 0x00, 0x41, 0x85, 0x01, 0x01, 0x90}});
    float value = -1.0f;
    EXPECT_EQ(CAN_GetAverageReagentConsumption(kEcu, &value), ZARVO::OK);
    EXPECT_EQ(value, 2.0f);
    EXPECT_EQ(Sent().size(), 2u);
}

// A null output is refused before anything is sent, for scalar, block, record, named and
// particulate readers alike.
TEST_F(ReaderFlowOnce, AMissingOutputIsABadParameterAndSendsNothing) {
    EXPECT_EQ(CAN_GetEthanolPct(kEcu, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_GetMILDistance(kEcu, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_GetNOxControlSystemData(kEcu, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_GetReadinessCodeRecord(kEcu, nullptr), ZARVO::ERC_BAD_PARAM);
    std::uint8_t code = 0;
    EXPECT_EQ(CAN_GetOBDStatus(kEcu, &code, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(CAN_GetDPFSootLevel(kEcu, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

// A plain TEST sets up no fixture, so no port exists; each reader then answers ERC_ERR and leaves
// its output filled.
TEST(ReaderNoLinkTest, EveryReaderAnswersErrWithoutALink) {
    ASSERT_EQ(g_pComPort, nullptr);
    for (const Call& call :
         {Scalar(CAN_GetEthanolPct), Scalar(OP_GetEthanolPct), Scalar(CAN_GetFuelType),
          Scalar(CAN_GetTimeSinceDTCCleared), Scalar(CAN_GetOdometerState),
          Scalar(OP_GetMILEngineRunTime), Scalar(CAN_GetMILStatus), Scalar(OP_GetReadinessCode),
          Block<5>(CAN_GetOBDECUStatus), Block<12>(CAN_GetNOxControlSystemStatusAndCountersData)}) {
        const Outcome o = call(kEcu);
        EXPECT_EQ(o.code, ZARVO::ERC_ERR);
        EXPECT_TRUE(o.untouched);
    }
}

// The conversions round once: the float kept is the one nearest to the
// exact quotient, for every byte the vehicle can send.
TEST(ValueConversionTest, PercentIsTheNearestFloatForEveryByte) {
    // Every A from 0 to 255 is converted, so each of the 256 percentages must be the float nearest
    // to 100 a / 255.
    for (int a = 0; a <= 255; ++a) {
        const std::uint8_t answer[] = {0x41, 0x52, static_cast<std::uint8_t>(a)};
        const float f = obd::kEthanolPct.convert(obd::Answer(answer));
        // |f x 255 - 100 a| is exact in double; no neighbour may be closer.
        const double err = std::fabs(double{f} * 255 - 100.0 * a);
        // f is the nearest float exactly when neither neighbour comes closer; LE lets an equal tie
        // pass.
        const float up = std::nextafter(f, std::numeric_limits<float>::infinity());
        const float down = std::nextafter(f, -std::numeric_limits<float>::infinity());
        EXPECT_LE(err, std::fabs(double{up} * 255 - 100.0 * a)) << a;
        EXPECT_LE(err, std::fabs(double{down} * 255 - 100.0 * a)) << a;
    }
}

// All 65536 words are tried against raw / 1000; ASSERT stops at the first word that fails instead
// of reporting thousands.
TEST(ValueConversionTest, VoltageIsTheNearestFloatForEveryWord) {
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
        const std::uint8_t answer[] = {0x41, 0x42, static_cast<std::uint8_t>(raw >> 8),
                                       static_cast<std::uint8_t>(raw)};
        const float f = obd::kBatteryVoltage.convert(obd::Answer(answer));
        // A float has a 24-bit significand and 1000 needs 10 bits, so f x 1000 fits a double
        // exactly and the error is exact.
        const double err = std::fabs(double{f} * 1000 - raw);
        const float up = std::nextafter(f, std::numeric_limits<float>::infinity());
        const float down = std::nextafter(f, -std::numeric_limits<float>::infinity());
        ASSERT_LE(err, std::fabs(double{up} * 1000 - raw)) << raw;
        ASSERT_LE(err, std::fabs(double{down} * 1000 - raw)) << raw;
    }
}

}  // namespace
