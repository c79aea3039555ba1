// The value, counter, distance and time operations on the scripted link:
// each operation's identifiers, decoding and log lines from one table, then
// the choice of the ECU, the J1939 sequence, the reconnection and the
// combining of several ECUs' answers.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "j1939/J1939Replies.h"
#include "ops_values/OpsFixture.h"

namespace {

using opstest::Bytes;
using opstest::ComProblem;
using opstest::Did;
using opstest::Join;
using opstest::Pid;
using opstest::PidRequest;
using opstest::Silence;
using opstest::Thrice;
using ZARVO::EOBD_RESULT_CODE;

// Written into every output before a call so a test can tell whether the operation wrote the
// output; no row of the table decodes to 77.
constexpr double kPreset = 77;

struct Result {
    EOBD_RESULT_CODE code;
    double value;
};
using Run = std::function<Result(CEobdEmission&)>;

// Turns a getter with any output type T into a Run, so one table can hold float, uint8, uint16 and
// uint32 operations; widening the output to double is exact, so the exact EXPECT_EQ against the
// table still holds.
template <typename T>
Run Op(EOBD_RESULT_CODE (CEobdEmission::*op)(T*)) {
    return [op](CEobdEmission& e) {
        // The preset is cast to T first, so the NoListedEcu test can compare an untouched output
        // with kPreset for every output type.
        T out = static_cast<T>(kPreset);
        const EOBD_RESULT_CODE code = (e.*op)(&out);
        return Result{code, static_cast<double>(out)};
    };
}

struct OpCase {
    const char* name;
    Run run;
    std::uint8_t pid;
    // Marks the operations that walk and combine every ECU; per
    // NoListedEcuIsNotSupportedWithoutARequest, these set the output to 0 even when nothing is
    // sent.
    bool allEcus;
    // False for the rows expected to answer ERC_NOT_SUPPORTED on a J1939 session without sending
    // anything.
    bool hasJ1939;
    Bytes data;  // a CAN answer's bytes after the PID
    // Float-typed rows use float literals (1.5f, 12.345f) so the expected value has the same
    // rounding as the operation's float output.
    double value;
    // Expected third log line, after the entry line and the result line.
    const char* valueLine;
};

// Lets gtest print a parameter by its name; otherwise it would dump the raw bytes of the struct,
// which holds a std::function.
void PrintTo(const OpCase& c, std::ostream* os) {
    *os << c.name;
}

// Written as a float literal because the percentage operations output float: 128 x 100 / 255 =
// 50.196078... rounded to float, so the exact comparison with the widened output matches.
constexpr double kPct128 = 50.19607843137f;

// Worked decodings of the rows: reagent 0x012C = 300 x 0.005 = 1.5 l/h; throttle 0x33 = 51 x 100 /
// 255 = 20.0; battery 0x3039 = 12345 mV = 12.345; odometer 0x000186A3 = 100003 tenths, truncated
// to 10000 km; engine start 0x012C = 300 s; MI counter 0x0002 h = 120 min, behind a first byte of
// 0x01.
const OpCase kOps[] = {
    {"GetAverageReagentConsumption",
     Op(&CEobdEmission::GetAverageReagentConsumption),
     0x85,
     true,
     true,
     {0x01, 0x01, 0x2C},
     1.5f,
     "Average reagent consumption: 1.500 l/h"},
    {"GetAcceleratorPedalPosition",
     Op(&CEobdEmission::GetAcceleratorPedalPosition),
     0x49,
     false,
     true,
     {0x80},
     kPct128,
     "Accelerator pedal position: 50.2%"},
    {"GetRelativeAcceleratorPedalPosition",
     Op(&CEobdEmission::GetRelativeAcceleratorPedalPosition),
     0x5A,
     false,
     false,
     {0xFF},
     100.0,
     "Relative acceleration pedal position: 100.0%"},
    {"GetThrottlePosition",
     Op(&CEobdEmission::GetThrottlePosition),
     0x11,
     false,
     true,
     {0x33},
     20.0f,
     "Throttle position: 20.0%"},
    {"GetRelativeThrottlePosition",
     Op(&CEobdEmission::GetRelativeThrottlePosition),
     0x45,
     false,
     false,
     {0x00},
     0.0,
     "Relative throttle position: 0.0%"},
    {"GetBatteryVoltage",
     Op(&CEobdEmission::GetBatteryVoltage),
     0x42,
     false,
     true,
     {0x30, 0x39},
     12.345f,
     "Battery voltage: 12.35%"},
    {"GetFuelType",
     Op(&CEobdEmission::GetFuelType),
     0x51,
     false,
     false,
     {0x04},
     4,
     "GetFuelType: 4"},
    {"GetTimeSinceDTCCleared",
     Op(&CEobdEmission::GetTimeSinceDTCCleared),
     0x4E,
     false,
     true,
     {0xFF, 0xFF},
     65535,
     "Time since DTC cleared: 65535 min"},
    {"GetCalculatedLoad",
     Op(&CEobdEmission::GetCalculatedLoad),
     0x04,
     false,
     true,
     {0x80},
     kPct128,
     "Calculated LOAD: 50.2%"},
    {"GetOdometerState",
     Op(&CEobdEmission::GetOdometerState),
     0xA6,
     false,
     true,
     {0x00, 0x01, 0x86, 0xA3},
     10000,
     "Odometer state: 10000 km"},
    {"GetTimeSinceEngineStart",
     Op(&CEobdEmission::GetTimeSinceEngineStart),
     0x1F,
     false,
     true,
     {0x01, 0x2C},
     300,
     "Time since engine start: 300 s"},
    {"GetNumberOfWarmupsSinceDTCsCleared",
     Op(&CEobdEmission::GetNumberOfWarmupsSinceDTCsCleared),
     0x30,
     false,
     true,
     {0xFF},
     255,
     "Number of warm-ups since DTCs cleared: 255"},
    {"GetDistanceSinceDTCsCleared",
     Op(&CEobdEmission::GetDistanceSinceDTCsCleared),
     0x31,
     true,
     true,
     {0x00, 0x78},
     120,
     "Distance since DTCs cleared: 120 km"},
    {"GetCumulativeContinuousMICounter",
     Op(&CEobdEmission::GetCumulativeContinuousMICounter),
     0x93,
     true,
     true,
     {0x01, 0x00, 0x02},
     120,
     "Cumulative continuous MI counter: 120 min"},
};

// Parameterised over kOps, so each test below runs once per operation.
class EachOperation : public opstest::OpsFixture, public ::testing::WithParamInterface<OpCase> {
protected:
    // The first log line every operation is expected to write.
    std::string Entry() const { return std::string(GetParam().name) + ":"; }
};

// No Session call, so no protocol has been started: the call fails before any request,
// reconnection or value line.
TEST_P(EachOperation, BeforeAProtocolStartAnswersErcErrWithoutARequest) {
    const Result r = GetParam().run(E());
    EXPECT_EQ(r.code, ZARVO::ERC_ERR);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(E().reconnects, 0);
    EXPECT_EQ(E().lines, (std::vector<std::string>{Entry(), "ResCode: ERC_ERR"}));
}

// One CAN ECU that lists the PID: exactly one PID request to 0x7E, and the value line follows the
// result line.
TEST_P(EachOperation, ReadsTheListedEcuAndLogsTheValue) {
    const OpCase& c = GetParam();
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, c.pid);
    Script({Pid(c.pid, c.data)});
    const Result r = c.run(E());
    ASSERT_EQ(r.code, ZARVO::OK);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PidRequest(0x7E, c.pid)}));
    EXPECT_EQ(E().lines, (std::vector<std::string>{Entry(), "ResCode: OK", c.valueLine}));
}

// The ECU lists only 0x0C, which no row uses, so no ECU lists the operation's PID.
TEST_P(EachOperation, NoListedEcuIsNotSupportedWithoutARequest) {
    const OpCase& c = GetParam();
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, 0x0C);
    const Result r = c.run(E());
    EXPECT_EQ(r.code, ZARVO::ERC_NOT_SUPPORTED);
    // The single-ECU operations leave the output alone; the others start at 0.
    EXPECT_EQ(r.value, c.allEcus ? 0.0 : kPreset);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(E().reconnects, 0);
    EXPECT_EQ(E().lines.back(), "ResCode: ERC_NOT_SUPPORTED");
}

// Same table data over KWP2000 fast with address 0x10: the request and the decoding must match the
// CAN case.
TEST_P(EachOperation, ReadsTheOlderProtocolsWithTheirOwnReaders) {
    const OpCase& c = GetParam();
    Session(ISO_14230_KWP2000_FAST, {0x10});
    Lists(0x10, c.pid);
    Script({Pid(c.pid, c.data)});
    const Result r = c.run(E());
    ASSERT_EQ(r.code, ZARVO::OK);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PidRequest(0x10, c.pid)}));
}

TEST_P(EachOperation, ReadsWwhObdByTheDidOfThePid) {
    const OpCase& c = GetParam();
    // The DID is 0xF4 followed by the PID, e.g. PID 0x85 gives DID 0xF485.
    const auto did = static_cast<std::uint16_t>(0xF400 | c.pid);
    Session(ISO_27145_WWHOBD, {0x10});
    ListsDid(0x10, did);
    Script({Did(did, c.data)});
    const Result r = c.run(E());
    ASSERT_EQ(r.code, ZARVO::OK);
    EXPECT_EQ(r.value, c.value);
    ASSERT_EQ(Sent().size(), 1u);
    // 0x22 is the ReadDataByIdentifier service, followed by the DID's two bytes.
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0x10, 0x22, 0xF4, c.pid}));
}

// Names each instance after the operation, e.g. ValueOperations/EachOperation/GetFuelType.
INSTANTIATE_TEST_SUITE_P(ValueOperations, EachOperation, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.name); });

using Refusals = opstest::OpsFixture;

// Only rows with hasJ1939 false are called; they must refuse without touching the link, so nothing
// is sent overall.
TEST_F(Refusals, ValuesWithoutAJ1939GroupAreNotSupportedOnJ1939) {
    Session(SAE_J1939_TRUCK, {0x00, 0x03});
    for (const OpCase& c : kOps) {
        if (!c.hasJ1939) {
            EXPECT_EQ(c.run(E()).code, ZARVO::ERC_NOT_SUPPORTED) << c.name;
        }
    }
    EXPECT_TRUE(Sent().empty());
}

// Every PID is listed first so the refusal cannot come from missing support; the calls go through
// the IEobdZARVOEmission interface.
TEST_F(Refusals, AMissingOutputIsRefusedWithoutARequest) {
    Session(ISO_15765_CAN, {0x7E});
    for (const OpCase& c : kOps) {
        Lists(0x7E, c.pid);
    }
    IEobdZARVOEmission& i = E();
    EXPECT_EQ(i.GetFuelType(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(i.GetOdometerState(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(i.GetAverageReagentConsumption(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(i.GetDistanceSinceDTCsCleared(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(i.GetCumulativeContinuousMICounter(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

// --- choice of the ECU ---

using EcuChoice = opstest::OpsFixture;

// Both ECUs list the PID, yet only the engine ECU is asked, because it was found by acronym.
TEST_F(EcuChoice, TheEngineEcuFoundByAcronymIsAskedAtOnce) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    E().EngineECU = 0x7E;
    E().EngineECUFoundBy = kEngineEcuByAcronym;
    Lists(0x7E, 0x11);
    Lists(0x7A, 0x11);
    Script({Pid(0x11, {0xFF})});
    float v = 0;
    EXPECT_EQ(E().GetThrottlePosition(&v), ZARVO::OK);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7E}));
}

// With the engine ECU not determined, the recorded EngineECU is ignored; 0x7A is the last listed
// ECU, and 0x0010 decodes to 16 s.
TEST_F(EcuChoice, WithoutAnEngineEcuTheLastListedEcuIsAsked) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    E().EngineECU = 0x7E;
    E().EngineECUFoundBy = kEngineEcuNotDetermined;
    Lists(0x7E, 0x1F);
    Lists(0x7A, 0x1F);
    Script({Pid(0x1F, {0x00, 0x10})});
    std::uint32_t s = 0;
    EXPECT_EQ(E().GetTimeSinceEngineStart(&s), ZARVO::OK);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7A}));
    EXPECT_EQ(s, 16u);
}

// An engine ECU found by evaluation is passed over when it does not list 0x11, and the ECU that
// does is asked instead.
TEST_F(EcuChoice, AnotherEcuIsAskedWhenTheEngineEcuDoesNotListTheValue) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    E().EngineECU = 0x7E;
    E().EngineECUFoundBy = kEngineEcuByEvaluation;
    Lists(0x7E, 0x0C);
    Lists(0x7A, 0x11);
    Script({Pid(0x11, {0xFF})});
    float v = 0;
    EXPECT_EQ(E().GetThrottlePosition(&v), ZARVO::OK);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7A}));
}

// --- J1939 ---

using J1939Sequence = opstest::OpsFixture;
using j1939test::AckFrom;
using j1939test::Command;
using j1939test::DataFrom;
using j1939test::ReplyOf;

// ECU 0x00 stays silent and the operation moves on to 0x03: one request per ECU, two in all; byte
// 7 = 250 x 0.4 = 100 %.
TEST_F(J1939Sequence, TheSecondEcuAnswersAfterTheFirstFails) {
    Session(SAE_J1939_TRUCK, {0x00, 0x03});
    Bytes lfe(8, 0xFF);
    lfe[6] = 250;  // byte 7, 0.4 % per bit
    Script({Silence(), ReplyOf({DataFrom(0x03, lfe)})});
    float v = 0;
    EXPECT_EQ(E().GetThrottlePosition(&v), ZARVO::OK);
    EXPECT_FLOAT_EQ(v, 100.0f);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0], Command(0x00, 0x80, 0xFEF2, 1000));
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x00, 0x03}));
}

// Both ECUs stay silent, then the acknowledgement from 0x00 answers the request to 0xFF; the
// result is ERC_NOT_SUPPORTED and the float output keeps its 5.
TEST_F(J1939Sequence, CannotRespondOfTheGlobalRequestIsNotSupported) {
    Session(SAE_J1939_TRUCK, {0x00, 0x03});
    Script({Silence(), Silence(), ReplyOf({AckFrom(0x00, 3)})});
    float v = 5;
    EXPECT_EQ(E().GetThrottlePosition(&v), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(v, 5.0f);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x00, 0x03, 0xFF}));
}

// Bytes 1-4 little-endian: 0x001E8480 = 2,000,000 steps x 5 m = 10,000,000 m = 10000 km.
TEST_F(J1939Sequence, OdometerCountsStepsOfFiveMetres) {
    Session(SAE_J1939_TRUCK, {0x00});
    Script({ReplyOf({DataFrom(0x00, {0x80, 0x84, 0x1E, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})})});
    std::uint32_t km = 0;
    EXPECT_EQ(E().GetOdometerState(&km), ZARVO::OK);
    EXPECT_EQ(km, 10000u);
    EXPECT_EQ(E().lines.back(), "Odometer state: 10000 km");
}

// Both listed ECUs stay silent; the value then comes from address 0x3D, which is not in the
// session's list: 0x003C = 60 x 0.05 = 3.0 l/h.
TEST_F(J1939Sequence, TheGlobalAnswerIsTheReagentConsumption) {
    Session(SAE_J1939_TRUCK, {0x00, 0x03});
    // bytes 1-2 little-endian, 0.05 l/h per bit
    Script({Silence(), Silence(),
            ReplyOf({DataFrom(0x3D, {0x3C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})})});
    float v = 9;
    EXPECT_EQ(E().GetAverageReagentConsumption(&v), ZARVO::OK);
    EXPECT_FLOAT_EQ(v, 3.0f);
}

// Same refusal as the throttle case, but the distance output is set to 0, not left at 9.
TEST_F(J1939Sequence, DistanceWhenNoEcuCanRespondStaysZero) {
    Session(SAE_J1939_TRUCK, {0x00});
    Script({Silence(), ReplyOf({AckFrom(0x00, 3)})});
    std::uint16_t km = 9;
    EXPECT_EQ(E().GetDistanceSinceDTCsCleared(&km), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(km, 0);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x00, 0xFF}));
}

// --- link failures ---

using Reconnection = opstest::OpsFixture;

// Three failed attempts, one reconnection, then one repeated request that answers: four requests,
// and only one entry line and one result line are logged.
TEST_F(Reconnection, OneLinkFailureThenTheRepeatedRequestAnswers) {
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, 0x42);
    // The reader itself makes three attempts before it reports the failure.
    Script(Join({Thrice(ComProblem()), {Pid(0x42, {0x30, 0x39})}}));
    float v = 0;
    EXPECT_EQ(E().GetBatteryVoltage(&v), ZARVO::OK);
    EXPECT_EQ(E().reconnects, 1);
    EXPECT_EQ(Sent().size(), 4u);
    EXPECT_EQ(E().lines.front(), "GetBatteryVoltage:");
    EXPECT_EQ(E().lines[1], "ResCode: OK");
}

// The reconnection's own result becomes the operation's result, and no repeated request is sent
// after it.
TEST_F(Reconnection, AFailedReconnectionIsTheResult) {
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, 0x04);
    E().reconnectAnswers = {ZARVO::ERC_INITCMD_NOT_SET};
    Script(Thrice(ComProblem()));
    float v = 0;
    EXPECT_EQ(E().GetCalculatedLoad(&v), ZARVO::ERC_INITCMD_NOT_SET);
    EXPECT_EQ(Sent().size(), 3u);
}

// Only one reconnection is made; the second round of three failures ends the operation and the
// output keeps its 3.
TEST_F(Reconnection, TwoLinkFailuresInARowEndWithTheLinkFailure) {
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, 0x30);
    Script(Join({Thrice(ComProblem()), Thrice(ComProblem())}));
    std::uint8_t n = 3;
    EXPECT_EQ(E().GetNumberOfWarmupsSinceDTCsCleared(&n), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(E().reconnects, 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(E().lines.back(), "ResCode: ERC_ERR_COM_PROBLEM");
}

// Unlike the other single-ECU reads, a link failure here ends the operation without a
// reconnection.
TEST_F(Reconnection, ThePedalPositionHasNoRepeat) {
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, 0x49);
    Script(Thrice(ComProblem()));
    float v = 0;
    EXPECT_EQ(E().GetAcceleratorPedalPosition(&v), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(E().reconnects, 0);
}

// --- several ECUs combined ---

using AllEcus = opstest::OpsFixture;

TEST_F(AllEcus, TheLargestReagentConsumptionWins) {
    Session(ISO_15765_CAN, {0x7E, 0x7A, 0x7B});
    for (std::uint8_t a : {0x7E, 0x7A, 0x7B}) {
        Lists(a, 0x85);
    }
    // 0.005 l/h per bit: 300, 600, 400.
    Script({Pid(0x85, {0x01, 0x01, 0x2C}), Pid(0x85, {0x01, 0x02, 0x58}),
            Pid(0x85, {0x01, 0x01, 0x90})});
    float v = 0;
    EXPECT_EQ(E().GetAverageReagentConsumption(&v), ZARVO::OK);
    EXPECT_FLOAT_EQ(v, 3.0f);
    EXPECT_EQ(E().lines.back(), "Average reagent consumption: 3.000 l/h");
}

// 0x7A does not list 0x85 and is not asked; the answer of 0x7E, decoding to 0, still makes the
// result OK and overwrites the preset 5.
TEST_F(AllEcus, AnUnlistedLastEcuDoesNotUndoAnEarlierAnswer) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    Lists(0x7E, 0x85);
    Script({Pid(0x85, {0x01, 0x00, 0x00})});
    float v = 5;
    EXPECT_EQ(E().GetAverageReagentConsumption(&v), ZARVO::OK);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(E().lines[1], "ResCode: OK");
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7E}));
}

// Adds a J1939 ECU to the CAN session; it lists 0x31 but is never asked, and 0x0050 = 80 km comes
// from 0x7E alone.
TEST_F(AllEcus, EcusOfAnotherProtocolAreSkipped) {
    Session(ISO_15765_CAN, {0x7E});
    E().ECUList.emplace_back(0x00, SAE_J1939_TRUCK);
    Lists(0x7E, 0x31);
    Lists(0x00, 0x31);
    Script({Pid(0x31, {0x00, 0x50})});
    std::uint16_t km = 0;
    EXPECT_EQ(E().GetDistanceSinceDTCsCleared(&km), ZARVO::OK);
    EXPECT_EQ(km, 80);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7E}));
}

// First round: max(0x78 = 120, 0x50 = 80) = 120 km.
TEST_F(AllEcus, DistanceTakesTheLargestAndAFailureOfOneEcuIsHidden) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    Lists(0x7E, 0x31);
    Lists(0x7A, 0x31);
    Script({Pid(0x31, {0x00, 0x78}), Pid(0x31, {0x00, 0x50})});
    std::uint16_t km = 0;
    EXPECT_EQ(E().GetDistanceSinceDTCsCleared(&km), ZARVO::OK);
    EXPECT_EQ(km, 120);

    E().lines.clear();
    // Second round: 0x7E answers 0 and 0x7A stays silent three times; that silence does not change
    // the OK result.
    Script(Join({{Pid(0x31, {0x00, 0x00})}, Thrice(Silence())}));
    km = 9;
    EXPECT_EQ(E().GetDistanceSinceDTCsCleared(&km), ZARVO::OK);
    EXPECT_EQ(km, 0);
}

// 0x7E fails three times, a reconnection follows and the walk restarts at 0x7E: max(16, 32) = 32
// km, so 0x7E is asked four times and 0x7A once.
TEST_F(AllEcus, ALinkFailureStopsTheWalkAndTheRepeatStartsFromZero) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    Lists(0x7E, 0x31);
    Lists(0x7A, 0x31);
    Script(Join({Thrice(ComProblem()), {Pid(0x31, {0x00, 0x10}), Pid(0x31, {0x00, 0x20})}}));
    std::uint16_t km = 0;
    EXPECT_EQ(E().GetDistanceSinceDTCsCleared(&km), ZARVO::OK);
    EXPECT_EQ(km, 32);
    EXPECT_EQ(E().reconnects, 1);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7E, 0x7E, 0x7E, 0x7E, 0x7A}));
}

// 0x7E answers 16, then 0x7A fails three times; after the reconnection the restarted walk fails
// three more times, so the result is the link failure and the output is 0, not 16.
TEST_F(AllEcus, ASecondLinkFailureIsTheResultWithTheOutputAtZero) {
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    Lists(0x7E, 0x31);
    Lists(0x7A, 0x31);
    Script(Join({{Pid(0x31, {0x00, 0x10})}, Thrice(ComProblem()), Thrice(ComProblem())}));
    std::uint16_t km = 0;
    EXPECT_EQ(E().GetDistanceSinceDTCsCleared(&km), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(km, 0);
    EXPECT_EQ(E().reconnects, 1);
}

// On WWH-OBD only the first ECU is asked (1 h = 60 min); on CAN both are asked and the larger
// answer wins (3 h = 180 min).
TEST_F(AllEcus, MiCounterOnWwhObdIsTheFirstAnswerAndOnCanTheLargest) {
    Session(ISO_27145_WWHOBD, {0x10, 0x11});
    ListsDid(0x10, 0xF493);
    ListsDid(0x11, 0xF493);
    // The counter counts whole hours: 1 h and 3 h.
    Script({Did(0xF493, {0x01, 0x00, 0x01}), Did(0xF493, {0x01, 0x00, 0x03})});
    std::uint32_t min = 0;
    EXPECT_EQ(E().GetCumulativeContinuousMICounter(&min), ZARVO::OK);
    EXPECT_EQ(min, 60u);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10}));

    Session(ISO_15765_CAN, {0x10, 0x11});
    Lists(0x10, 0x93);
    Lists(0x11, 0x93);
    Script({Pid(0x93, {0x01, 0x00, 0x01}), Pid(0x93, {0x01, 0x00, 0x03})});
    EXPECT_EQ(E().GetCumulativeContinuousMICounter(&min), ZARVO::OK);
    EXPECT_EQ(min, 180u);
}

// The first byte is 0x00, unlike the 0x01 of the answers that succeed; the result is
// ERC_NOT_SUPPORTED and the output is reset from 7 to 0.
TEST_F(AllEcus, MiCounterWithoutItsSupportBitIsNotSupported) {
    Session(ISO_15765_CAN, {0x7E});
    Lists(0x7E, 0x93);
    Script(Thrice(Pid(0x93, {0x00, 0x00, 0x02})));
    std::uint32_t min = 7;
    EXPECT_EQ(E().GetCumulativeContinuousMICounter(&min), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(min, 0u);
}

// The link is lost on the reply of the first ECU; the second does not list
// the value and is not asked. The walk would end on that ECU's "not
// supported": a lost link is a failure of the operation instead, also for
// the next operation, which cannot send anything.
TEST_F(AllEcus, ALostLinkIsAFailureNotTheUnlistedLastEcu) {
    // Local type that hides the Op template above inside this test; it pairs each PID with a call
    // on a local output.
    struct Op {
        std::uint8_t pid;
        std::function<EOBD_RESULT_CODE(opstest::Recorder&)> call;
    };
    const std::vector<Op> ops = {
        {0x85,
         [](opstest::Recorder& e) {
             float v = 0;
             return e.GetAverageReagentConsumption(&v);
         }},
        {0x31,
         [](opstest::Recorder& e) {
             std::uint16_t km = 0;
             return e.GetDistanceSinceDTCsCleared(&km);
         }},
        {0x93,
         [](opstest::Recorder& e) {
             std::uint32_t min = 0;
             return e.GetCumulativeContinuousMICounter(&min);
         }},
    };
    Session(ISO_15765_CAN, {0x7E, 0x7A});
    for (const Op& op : ops) {
        Lists(0x7E, op.pid);
    }
    // After the VCI is lost, the one scripted reply is a timeout, so only the first operation
    // reaches 0x7E.
    LoseTheVci();
    ScriptReplies({reqtest::Reply::Of(reqtest::Reply::kTimeout)});
    // Every operation, including the later ones that send nothing, must end with ERC_ERR and log
    // that result.
    for (const Op& op : ops) {
        SCOPED_TRACE(static_cast<int>(op.pid));
        EXPECT_EQ(op.call(E()), ZARVO::ERC_ERR);
        EXPECT_EQ(E().lines.back(), "ResCode: ERC_ERR");
    }
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7E}));
    EXPECT_EQ(E().reconnects, 0);
}

// An empty ECU list is a plain error, not ERC_NOT_SUPPORTED, and nothing is sent.
TEST_F(AllEcus, AnEmptyEcuListIsErcErr) {
    Session(ISO_15765_CAN, {});
    float v = 4;
    EXPECT_EQ(E().GetAverageReagentConsumption(&v), ZARVO::ERC_ERR);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
