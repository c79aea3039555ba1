// The OBD request frame through the CAN and the older-protocol readers: reply
// checks, negative answers, the three attempts and the two retry rules.
#include <gtest/gtest.h>

#include <thread>

#include "requests/Ecu_can.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/RequestFixture.h"

namespace {

using reqtest::Bytes;
using reqtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

using Reader = EOBD_RESULT_CODE (*)(std::uint8_t, std::int32_t*);
// Sentinel preloaded into outputs so a test can tell whether a reader left its output alone. Each
// failing case expects it back unchanged.
constexpr std::int32_t kUntouched = -12345;

// Describes one reader call against a fixed reply: the expected result, how many request frames it
// should cost, and the decoded value, which is checked only when the result is OK.
struct FrameCase {
    const char* name;
    Reader reader;
    Bytes reply;  // given to every attempt
    EOBD_RESULT_CODE result;
    // Total request frames sent: 1 when the first reply settles the call, 3 when every attempt
    // fails and the reader retries to the end.
    std::size_t requests;
    std::int32_t value;  // when OK
};

class FrameTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, JudgesTheReplyAndRetriesByItsRule) {
    const FrameCase& c = GetParam();
    // The same reply is queued for all three possible attempts, so a retrying case sees it three
    // times and a count of 1 proves the reader stopped early.
    Script({c.reply, c.reply, c.reply});
    std::int32_t value = kUntouched;
    EXPECT_EQ(c.reader(0xE8, &value), c.result);
    // A failed read must not write the output, so on any result other than OK the sentinel has to
    // survive.
    EXPECT_EQ(value, c.result == ZARVO::OK ? c.value : kUntouched);
    EXPECT_EQ(Sent().size(), c.requests);
    // Every frame after the first is a retry, and retries are paced at least 200 ms apart. With a
    // single frame the loop is empty.
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 200.0);
    }
}

// Negative answer to service 0x01 with code 0x12. It becomes ERC_NOT_SUPPORTED only after all
// three attempts, and the flow tests use it as a first attempt that fails.
const Bytes kNrc12{0x16, 0x00, 0x7F, 0x01, 0x12};

// Coolant is the data byte minus 40: 0x7B = 123 gives 83, 0x00 gives -40 and 0xFF gives 215. Bytes
// after the value are ignored. A wrong PID, echo or length fails every attempt, and a payload with
// nothing after echo and status reads as no response.
INSTANTIATE_TEST_SUITE_P(
    Replies, FrameTest,
    ::testing::Values(
        FrameCase{"Coolant83", CAN_GetEngineTemp, {0x16, 0x00, 0x41, 0x05, 0x7B}, ZARVO::OK, 1, 83},
        FrameCase{
            "CoolantMin", CAN_GetEngineTemp, {0x16, 0x00, 0x41, 0x05, 0x00}, ZARVO::OK, 1, -40},
        FrameCase{
            "CoolantMax", CAN_GetEngineTemp, {0x16, 0x00, 0x41, 0x05, 0xFF}, ZARVO::OK, 1, 215},
        FrameCase{
            "ExtraByte", CAN_GetEngineTemp, {0x16, 0x00, 0x41, 0x05, 0x7B, 0x00}, ZARVO::OK, 1, 83},
        FrameCase{"OpOil", OP_GetOBDOilTemp, {0x16, 0x00, 0x41, 0x5C, 0x7B}, ZARVO::OK, 1, 83},
        FrameCase{"OpCoolant", OP_GetEngineTemp, {0x16, 0x00, 0x41, 0x05, 0x5A}, ZARVO::OK, 1, 50},
        FrameCase{"TooShort", CAN_GetEngineTemp, {0x16, 0x00, 0x41, 0x05}, ZARVO::ERC_ERR, 3, 0},
        FrameCase{
            "WrongPid", CAN_GetEngineTemp, {0x16, 0x00, 0x41, 0x0D, 0x7B}, ZARVO::ERC_ERR, 3, 0},
        FrameCase{
            "OpOilSwapped", OP_GetOBDOilTemp, {0x16, 0x00, 0x41, 0xC5, 0x7B}, ZARVO::ERC_ERR, 3, 0},
        FrameCase{
            "WrongEcho", CAN_GetEngineTemp, {0x17, 0x00, 0x41, 0x05, 0x7B}, ZARVO::ERC_ERR, 3, 0},
        FrameCase{"Empty", CAN_GetEngineTemp, {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, 3, 0},
        FrameCase{"Nrc12", CAN_GetEngineTemp, kNrc12, ZARVO::ERC_NOT_SUPPORTED, 3, 0},
        FrameCase{"Nrc31",
                  CAN_GetOBDOilTemp,
                  {0x16, 0x00, 0x7F, 0x01, 0x31},
                  ZARVO::ERC_NO_RESPONSE,
                  3,
                  0},
        FrameCase{"Nrc10",
                  CAN_GetEngineSpeed,
                  {0x16, 0x00, 0x7F, 0x01, 0x10},
                  ZARVO::ERC_NO_RESPONSE,
                  3,
                  0},
        FrameCase{"OpNrc21",
                  OP_GetEngineSpeed,
                  {0x16, 0x00, 0x7F, 0x01, 0x21},
                  ZARVO::ERC_NO_RESPONSE,
                  3,
                  0},
        FrameCase{"OpNrc12", OP_GetEngineTemp, kNrc12, ZARVO::ERC_NOT_SUPPORTED, 3, 0},
        FrameCase{"NrcOtherService",
                  CAN_GetEngineTemp,
                  {0x16, 0x00, 0x7F, 0x09, 0x11},
                  ZARVO::ERC_ERR,
                  3,
                  0},
        FrameCase{
            "NrcTruncated", CAN_GetEngineTemp, {0x16, 0x00, 0x7F, 0x01}, ZARVO::ERC_ERR, 3, 0},
        // Rule A stops at a VCI status; rule B keeps asking.
        FrameCase{"StatusRuleA",
                  CAN_GetEngineTemp,
                  {0x16, 0x04, 0x41, 0x05, 0x7B},
                  ZARVO::ERC_ERR_COM_PROBLEM,
                  1,
                  0},
        FrameCase{"StatusRuleAOil",
                  CAN_GetOBDOilTemp,
                  {0x16, 0x04, 0x41, 0x5C, 0x7B},
                  ZARVO::ERC_ERR_COM_PROBLEM,
                  1,
                  0},
        FrameCase{"StatusRuleB",
                  CAN_GetEngineSpeed,
                  {0x16, 0x04, 0x41, 0x0C, 0x00, 0x01},
                  ZARVO::ERC_ERR_COM_PROBLEM,
                  3,
                  0},
        FrameCase{"OpStatusTemp",
                  OP_GetEngineTemp,
                  {0x16, 0x07, 0x41, 0x05, 0x7B},
                  ZARVO::ERC_ERR_COM_PROBLEM,
                  3,
                  0},
        FrameCase{"OpStatusOil",
                  OP_GetOBDOilTemp,
                  {0x16, 0x07, 0x41, 0x5C, 0x7B},
                  ZARVO::ERC_ERR_COM_PROBLEM,
                  3,
                  0},
        FrameCase{"OneByteReply", CAN_GetEngineTemp, {0x16}, ZARVO::ERC_ERR, 1, 0},
        FrameCase{"SpeedShort",
                  CAN_GetEngineSpeed,
                  {0x16, 0x00, 0x41, 0x0C, 0x1A},
                  ZARVO::ERC_ERR,
                  3,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two data bytes of an engine-speed reply and the rpm that both families must report for them.
struct SpeedCase {
    std::uint8_t a, b;
    std::int32_t rpm;
};

class SpeedTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<SpeedCase> {};

// rpm is (256*a + b) / 4 rounded half up. For example, 0x0BB9 = 3001 gives 750.25 → 750, 0x0BBA =
// 3002 gives 750.5 → 751, 0x0001 gives 0.25 → 0, 0x0002 gives 0.5 → 1, and 0xFFFF = 65535 gives
// 16383.75 → 16384.
TEST_P(SpeedTest, RoundsHalfUpOnBothFamilies) {
    const Bytes reply{0x16, 0x00, 0x41, 0x0C, GetParam().a, GetParam().b};
    // One reply per call: the CAN reader takes the first and the older-protocol reader the second.
    Script({reply, reply});
    std::int32_t can = kUntouched;
    std::int32_t op = kUntouched;
    ASSERT_EQ(CAN_GetEngineSpeed(0x10, &can), ZARVO::OK);
    ASSERT_EQ(OP_GetEngineSpeed(0x10, &op), ZARVO::OK);
    EXPECT_EQ(can, GetParam().rpm);
    EXPECT_EQ(op, GetParam().rpm);
    // Request layout: command 0x16, the target address, service 0x01, then the PID.
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0x10, 0x01, 0x0C}));
}

INSTANTIATE_TEST_SUITE_P(Values, SpeedTest,
                         ::testing::Values(SpeedCase{0x1A, 0xF8, 1726}, SpeedCase{0x00, 0x02, 1},
                                           SpeedCase{0x00, 0x01, 0}, SpeedCase{0xFF, 0xFF, 16384},
                                           SpeedCase{0x0B, 0xB9, 750}, SpeedCase{0x0B, 0xBA, 751},
                                           SpeedCase{0x0B, 0xBB, 751}));

using FrameFlowTest = reqtest::RequestFixture;

TEST_F(FrameFlowTest, SendsTheRequestOfEachReader) {
    // Four replies in call order. Only the frames sent matter here, so the results are not
    // checked.
    Script({{0x16, 0x00, 0x41, 0x05, 0x7B},
            {0x16, 0x00, 0x41, 0x5C, 0x7B},
            {0x16, 0x00, 0x41, 0x05, 0x7B},
            {0x16, 0x00, 0x41, 0x5C, 0x7B}});
    std::int32_t v = 0;
    CAN_GetEngineTemp(0x7E, &v);
    CAN_GetOBDOilTemp(0x7E, &v);
    OP_GetEngineTemp(0x11, &v);
    OP_GetOBDOilTemp(0x11, &v);
    // Coolant is PID 0x05 and oil is PID 0x5C in both families; only the address byte differs
    // between calls.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, 0x7E, 0x01, 0x05},
                                          {0x16, 0x7E, 0x01, 0x5C},
                                          {0x16, 0x11, 0x01, 0x05},
                                          {0x16, 0x11, 0x01, 0x5C}}));
}

TEST_F(FrameFlowTest, TheSecondAttemptsAnswerIsTaken) {
    // The first attempt gets a negative answer and the second a value: 0x64 = 100, minus 40 gives
    // 60. No third frame goes out.
    Script({kNrc12, {0x16, 0x00, 0x41, 0x05, 0x64}});
    std::int32_t value = kUntouched;
    EXPECT_EQ(CAN_GetEngineTemp(0x10, &value), ZARVO::OK);
    EXPECT_EQ(value, 60);
    EXPECT_EQ(Sent().size(), 2u);
}

// A reply the link lost, could not read or had NACKed leaves the link in
// its error state; the shared exchange clears it and the failure counts as
// one failed attempt, so the next attempt is read. The families' readers
// (older protocols and CAN, WWH-OBD, the support scans) share that exchange.
TEST_F(FrameFlowTest, ATransientLinkFailureIsOneFailedAttempt) {
    using Kind = Reply::Kind;
    // Each failure kind runs in turn on the same link, so before holds the frame count reached so
    // far.
    for (Kind kind : {Kind::kTimeout, Kind::kGarbledFrame, Kind::kShortFrame, Kind::kProtocol}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::size_t before = Sent().size();
        // The failed reply is attempt one. The payload 0x0BB8 = 3000 gives 3000 / 4 = 750 rpm on
        // attempt two.
        ScriptReplies({Reply::Of(kind, 40), Reply::Payload({0x16, 0x00, 0x41, 0x0C, 0x0B, 0xB8})});
        std::int32_t value = kUntouched;
        EXPECT_EQ(CAN_GetEngineSpeed(0x10, &value), ZARVO::OK);
        EXPECT_EQ(value, 750);
        EXPECT_EQ(Sent().size(), before + 2);
        // The shared exchange must leave the link ready again, or the next kind's reader would be
        // refused.
        EXPECT_EQ(m_port->GetState(), LS_READY);
    }
    ScriptReplies(
        {Reply::Of(Reply::kTimeout), Reply::Payload({0x16, 0x00, 0x62, 0xF4, 0x05, 0x5A})});
    std::int32_t celsius = kUntouched;
    EXPECT_EQ(WWHOBD_GetEngineTemp(0x10, &celsius), ZARVO::OK);
    EXPECT_EQ(celsius, 50);
}

TEST_F(FrameFlowTest, ALostLinkEndsTheReaderWhateverCameBefore) {
    // With the transport dead, the first reply that fails to come loses the link, and the reader
    // stops after one frame instead of retrying.
    LoseTheVci();
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    std::int32_t value = kUntouched;
    EXPECT_EQ(CAN_GetEngineSpeed(0x10, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 1u);

    BringTheVciBack();
    // Attempt one gets a negative answer on a live link. The VCI is then lost, so attempt two's
    // timeout ends the reader with ERC_ERR. That makes 3 frames in all (1 earlier plus 2),
    // although an earlier attempt was answered.
    ScriptReplies({Reply::Payload(kNrc12), Reply::Of(Reply::kTimeout)});
    LoseTheVci();
    EXPECT_EQ(OP_GetEngineSpeed(0x10, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(value, kUntouched);

    // In the error state the link refuses the command: nothing is sent.
    EXPECT_EQ(CAN_GetEngineTemp(0x10, &value), ZARVO::ERC_ERR);
    // The count is still 3, so the refused command produced no frame.
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(FrameFlowTest, ARefusedCommandIsNotJudgedByAnotherCommandsReply) {
    // Another command is still running when the reader queues its own: the
    // link refuses it after 100 ms, and the reply that comes later belongs
    // to the other command.
    ScriptReplies({Reply::Payload({0x16, 0x00, 0x41, 0x05, 0x7B}, 800)});
    const Bytes other{0x16, 0x10, 0x01, 0x05};
    // Queued straight on the port, so it is still running when the reader starts. The call returns
    // the 4 bytes accepted.
    ASSERT_EQ(m_port->Command(other.data(), 4, 0), 4u);
    std::int32_t value = kUntouched;
    // The reader's own command is refused, so it fails at once without reading the late reply that
    // belongs to the other command.
    EXPECT_EQ(CAN_GetEngineTemp(0x10, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(value, kUntouched);
    // Waits up to 30000 ms for the other command's done event so that its late reply has arrived
    // before the frames are counted. Only that command's frame was sent.
    EXPECT_EQ(vorn::WaitForSingleObject(m_port->GetDoneEvent(), 30000), vorn::WAIT_OBJECT_0);
    EXPECT_EQ(Sent().size(), 1u);
}

// No fixture here, so no link is published, and g_pComPort must already be null when this test
// starts.
TEST(FrameNoLinkTest, ReadersAnswerErrWithoutALink) {
    ASSERT_EQ(g_pComPort, nullptr);
    std::int32_t value = kUntouched;
    for (Reader r : {CAN_GetEngineTemp, CAN_GetOBDOilTemp, CAN_GetEngineSpeed, OP_GetEngineTemp,
                     OP_GetOBDOilTemp, OP_GetEngineSpeed}) {
        // Each reader fails with ERC_ERR before touching the output when no link is published.
        EXPECT_EQ(r(0x10, &value), ZARVO::ERC_ERR);
    }
    EXPECT_EQ(value, kUntouched);
}

}  // namespace
