// The WWH-OBD exchange: the request on the wire, the reply checks, the
// negative answers, the three attempts 200 ms apart and the retry rules of
// the readers that end early.
#include <gtest/gtest.h>

#include <functional>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/Ecu_wwhobd_did.h"
#include "vorn/heap.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using wwhtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

// The sentinel shows that a failing reader leaves its output alone.
constexpr std::int32_t kUntouched = -12345;

struct ReplyCase {
    const char* name;
    Bytes reply;  // given to every attempt
    EOBD_RESULT_CODE result;
    std::size_t requests;
    std::int32_t celsius;  // when OK
};

class ExchangeReplyTest : public wwhtest::WwhObdFixture,
                          public ::testing::WithParamInterface<ReplyCase> {};

// Engine temperature is the data byte minus 40: 0x7B (123) gives 83, 0x00 gives -40 and 0xFF gives
// 215.
TEST_P(ExchangeReplyTest, JudgesTheReplyAndRetriesEveryFailure) {
    const ReplyCase& c = GetParam();
    ScriptThrice(c.reply);
    std::int32_t value = kUntouched;
    EXPECT_EQ(WWHOBD_GetEngineTemp(0x7E, &value), c.result);
    EXPECT_EQ(value, c.result == ZARVO::OK ? c.celsius : kUntouched);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), c.requests);
    for (const Bytes& request : sent) {
        // Every attempt sends the identical request: address 7E, service 22, DID F405.
        EXPECT_EQ(request, (Bytes{0x16, 0x7E, 0x22, 0xF4, 0x05}));
    }
    ExpectPausedRetries();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeReplyTest,
    ::testing::Values(
        ReplyCase{"Positive", Answer({0x62, 0xF4, 0x05, 0x7B}), ZARVO::OK, 1, 83},
        ReplyCase{"Lowest", Answer({0x62, 0xF4, 0x05, 0x00}), ZARVO::OK, 1, -40},
        ReplyCase{"Highest", Answer({0x62, 0xF4, 0x05, 0xFF}), ZARVO::OK, 1, 215},
        ReplyCase{"ExtraBytesIgnored", Answer({0x62, 0xF4, 0x05, 0x7B, 0x01}), ZARVO::OK, 1, 83},
        ReplyCase{"NoEcuAnswer", {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, 3, 0},
        ReplyCase{
            "VciStatus", {0x16, 0x05, 0x62, 0xF4, 0x05, 0x7B}, ZARVO::ERC_ERR_COM_PROBLEM, 3, 0},
        ReplyCase{"WrongEcho", {0x17, 0x00, 0x62, 0xF4, 0x05, 0x7B}, ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"Nrc11", Answer({0x7F, 0x22, 0x11}), ZARVO::ERC_NOT_SUPPORTED, 3, 0},
        ReplyCase{"Nrc12", Answer({0x7F, 0x22, 0x12}), ZARVO::ERC_NOT_SUPPORTED, 3, 0},
        ReplyCase{"Nrc31", Answer({0x7F, 0x22, 0x31}), ZARVO::ERC_NO_RESPONSE, 3, 0},
        ReplyCase{"Nrc21", Answer({0x7F, 0x22, 0x21}), ZARVO::ERC_NO_RESPONSE, 3, 0},
        ReplyCase{"ResponsePending", Answer({0x7F, 0x22, 0x78}), ZARVO::ERC_NO_RESPONSE, 3, 0},
        ReplyCase{"Nrc10", Answer({0x7F, 0x22, 0x10}), ZARVO::ERC_NO_RESPONSE, 3, 0},
        ReplyCase{"NrcOtherService", Answer({0x7F, 0x19, 0x11}), ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"NrcTruncated", Answer({0x7F, 0x22}), ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"OtherDid", Answer({0x62, 0xF4, 0x0D, 0x7B}), ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"OtherPage", Answer({0x62, 0xF8, 0x05, 0x7B}), ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"NotPositive", Answer({0x63, 0xF4, 0x05, 0x7B}), ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"TooShort", Answer({0x62, 0xF4, 0x05}), ZARVO::ERC_ERR, 3, 0},
        ReplyCase{"OneByteReply", {0x16}, ZARVO::ERC_ERR, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

using ExchangeFlowTest = wwhtest::WwhObdFixture;

// A response-pending reply and a silent ECU are both retried. The third answer is 0x0C1A (3098), a
// quarter of which is 774.5, reported as 775.
TEST_F(ExchangeFlowTest, AResponsePendingIsAskedAgainAndTheLaterAnswerTaken) {
    Script({Answer({0x7F, 0x22, 0x78}), {0x16, 0x00}, Answer({0x62, 0xF4, 0x0C, 0x0C, 0x1A})});
    std::int32_t rpm = kUntouched;
    EXPECT_EQ(WWHOBD_GetEngineSpeed(0x10, &rpm), ZARVO::OK);
    EXPECT_EQ(rpm, 775);
    EXPECT_EQ(Sent().size(), 3u);
    ExpectPausedRetries();
}

// The second attempt's timeout loses the link, so the reader ends at once with ERC_ERR after two
// requests.
TEST_F(ExchangeFlowTest, ALostLinkEndsTheReaderAtOnce) {
    LoseTheVci();
    Script({Answer({0x7F, 0x22, 0x31})});
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    std::int32_t value = kUntouched;
    EXPECT_EQ(WWHOBD_GetEngineTemp(0x10, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(value, kUntouched);
    // A lost link refuses the next command: nothing is sent.
    EXPECT_EQ(WWHOBD_GetOBDOilTemp(0x10, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 2u);
}

// Without a COM port every reader returns ERC_ERR and leaves its outputs untouched.
TEST(ExchangeNoLinkTest, EveryReaderAnswersErrWithoutALink) {
    ASSERT_EQ(g_pComPort, nullptr);
    std::int32_t value = kUntouched;
    std::uint8_t bytes[16] = {};
    int length = 16;
    std::uint32_t codes[4] = {};
    int format = -1;
    double d[6] = {};
    EXPECT_EQ(WWHOBD_GetEngineTemp(0x10, &value), ZARVO::ERC_ERR);
    EXPECT_EQ(WWHOBD_GetSupportedDIDs(0x10, 0xF4, bytes), ZARVO::ERC_ERR);
    EXPECT_EQ(WWHOBD_GetDIDData(0x10, 0xF413, bytes, &length), ZARVO::ERC_ERR);
    EXPECT_EQ(WWHOBD_GetDTC(0x10, 0x1E, &length, codes, &format), ZARVO::ERC_ERR);
    EXPECT_EQ(WWHOBD_ClearAllDTCs(0x10), ZARVO::ERC_ERR);
    EXPECT_EQ(WWHOBD_GetVOD_DistanceAndFuel(0x10, &d[0], &d[1], &d[2], &d[3]), ZARVO::ERC_ERR);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(format, -1);
}

// Readers whose retry rule ends them before the third attempt.
struct RuleCase {
    // read calls one reader, reply serves every attempt, and requests is how many attempts the
    // rule allows.
    const char* name;
    std::function<EOBD_RESULT_CODE()> read;
    Bytes reply;
    EOBD_RESULT_CODE result;
    std::size_t requests;
};

class RetryRuleTest : public wwhtest::WwhObdFixture,
                      public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RetryRuleTest, StopsWhereItsRuleSays) {
    ScriptThrice(GetParam().reply);
    EXPECT_EQ(GetParam().read(), GetParam().result);
    EXPECT_EQ(Sent().size(), GetParam().requests);
    ExpectPausedRetries();
}

// The name string starts empty and is freed from the process heap whatever the result.
EOBD_RESULT_CODE ReadName() {
    HeapString name{nullptr, 0};
    const EOBD_RESULT_CODE result = WWHOBD_GetECUName(0x10, &name);
    vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
    return result;
}

EOBD_RESULT_CODE ReadTwoCodes() {
    int count = 2;
    std::uint32_t codes[2] = {};
    int format = -1;
    return WWHOBD_GetDTC(0x10, 0x1E, &count, codes, &format);
}

EOBD_RESULT_CODE ReadDidIntoTwoBytes() {
    std::uint8_t data[2];
    int length = 2;
    return WWHOBD_GetDIDData(0x10, 0xF413, data, &length);
}

EOBD_RESULT_CODE ReadCoolantSensors() {
    std::int32_t value = 0;
    return WWHOBD_GetCoolantSensorsTemp(0x10, &value);
}

const Bytes kThreeRecords =
    Answer({0x59, 0x42, 0x33, 0xFF, 0x1E, 0x04, 0x02, 0x04, 0x20, 0x00, 0x08,
            0x02, 0x04, 0x21, 0x00, 0x08, 0x02, 0x04, 0x22, 0x00, 0x08});

INSTANTIATE_TEST_SUITE_P(
    Rules, RetryRuleTest,
    ::testing::Values(
        RuleCase{"NameNrc31", ReadName, Answer({0x7F, 0x22, 0x31}), ZARVO::ERC_NO_RESPONSE, 1},
        RuleCase{"NameNrc11", ReadName, Answer({0x7F, 0x22, 0x11}), ZARVO::ERC_NOT_SUPPORTED, 1},
        RuleCase{"NameSilent", ReadName, {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, 1},
        RuleCase{"NameVciStatus", ReadName, {0x16, 0x02}, ZARVO::ERC_ERR_COM_PROBLEM, 3},
        RuleCase{"NameOtherService", ReadName, Answer({0x7F, 0x19, 0x11}), ZARVO::ERC_ERR, 3},
        RuleCase{"DtcSmallBuffer", ReadTwoCodes, kThreeRecords, ZARVO::ERC_SMALL_BUFFER, 1},
        RuleCase{"DidSmallBuffer", ReadDidIntoTwoBytes, Answer({0x62, 0xF4, 0x13, 1, 2, 3, 4}),
                 ZARVO::ERC_SMALL_BUFFER, 1},
        RuleCase{"DidNegativeIsWrong", ReadDidIntoTwoBytes, Answer({0x7F, 0x22, 0x12}),
                 ZARVO::ERC_ERR, 3},
        RuleCase{"CoolantNoSensor", ReadCoolantSensors,
                 Answer({0x62, 0xF4, 0x67, 0x00, 0x5A, 0x64}), ZARVO::ERC_NOT_SUPPORTED, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
