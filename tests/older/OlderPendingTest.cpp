// Pending trouble codes (07), clearing (04) and the pass-through over the
// older protocols: the message walk, the departing negative-answer codes,
// what is retried, and the pass-through's checks before it sends.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::Reply;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

constexpr std::uint8_t kEcu = 0x10;
// The ECU address placed after the header byte 0x16 in every request this file expects, e.g.
// {0x16, kEcu, 0x07}.
constexpr std::uint32_t kUnwritten = 0xA5A5A5A5;
// The two-byte reply these cases treat as no answer: pending codes read it as none found (OK, no
// codes), while clearing and the pass-through turn it into ERC_NO_RESPONSE.
const Bytes kEmpty{0x16, 0x00};

using Codes = std::vector<std::uint32_t>;

// One scripted scenario, run through both the count call and the list call, which must agree on
// it.
struct PendingCase {
    const char* name;
    std::vector<Bytes> replies;
    EOBD_RESULT_CODE result;
    // Requests one call sends; the failing cases expect 3, so a failed answer is tried three times
    // in all, and a success ends the attempts at once.
    std::size_t requests;
    Codes codes;  // on OK
};

// Lets gtest name the case by its name instead of printing the raw byte vectors.
void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.name;
}

class PendingTest : public reqtest::RequestFixture,
                    public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingTest, CountAndListAgree) {
    const PendingCase& c = GetParam();
    // The same replies are scripted again before the list call, so both calls see identical
    // answers.
    Script(c.replies);
    // A sentinel: on any failure the count must still read -7, so a failed call never writes it.
    std::int32_t count = -7;
    EXPECT_EQ(OP_GetPendingDTCCount(kEcu, &count), c.result);
    EXPECT_EQ(Sent().size(), c.requests);
    EXPECT_EQ(count, c.result == ZARVO::OK ? static_cast<std::int32_t>(c.codes.size()) : -7);
    for (const auto& p : Sent()) {
        // Retries included, each request is exactly header, ECU and service 0x07 with no further
        // bytes.
        EXPECT_EQ(p, (Bytes{0x16, kEcu, 0x07}));
    }

    Script(c.replies);
    std::array<std::uint32_t, 8> codes;
    codes.fill(kUnwritten);
    std::int32_t capacity = static_cast<std::int32_t>(codes.size());
    EXPECT_EQ(OP_GetPendingDTC(kEcu, &capacity, codes.data()), c.result);
    // Sent() keeps the count call's requests too, so the total after both calls is twice one
    // call's count.
    EXPECT_EQ(Sent().size(), 2 * c.requests);
    if (c.result == ZARVO::OK) {
        ASSERT_EQ(capacity, static_cast<std::int32_t>(c.codes.size()));
        EXPECT_EQ(Codes(codes.begin(), codes.begin() + capacity), c.codes);
    } else {
        // On failure the capacity comes back unchanged at 8.
        EXPECT_EQ(capacity, 8);
    }
    // Nothing behind the codes found is written.
    for (std::size_t i = c.result == ZARVO::OK ? c.codes.size() : 0; i < codes.size(); ++i) {
        // On failure the loop starts at 0, so the whole array must still hold the fill.
        EXPECT_EQ(codes[i], kUnwritten) << i;
    }
}

// The same reply for each of the three attempts; the mapping these cases check is 7F 07 21 to
// ERC_REPEAT_REQUEST, 7F 07 12 to ERC_NOT_SUPPORTED, 7F 07 22 to ERC_NO_RESPONSE, and a negative
// answer for another service or another first byte to ERC_ERR.
std::vector<Bytes> Thrice(const Bytes& b) {
    return {b, b, b};
}

// The answer is walked as messages of 0x47 plus three code pairs, zero pairs skipped: "47 0123
// 0000 0456 | 47 C100 0000 0000" yields 0123, 0456, C100. A cut last message keeps its whole pairs
// (47 0111 adds 0111), duplicates are kept, and a 0x43 where the second message's 0x47 belongs
// fails the whole answer. A busy answer followed by codes succeeds on the second request.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingTest,
    ::testing::Values(
        PendingCase{"TwoMessages",
                    {Reply("47 01 23 00 00 04 56 47 C1 00 00 00 00 00")},
                    ZARVO::OK,
                    1,
                    {0x0123, 0x0456, 0xC100}},
        PendingCase{"MessageOfZeros", {Reply("47 00 00 00 00 00 00")}, ZARVO::OK, 1, {}},
        PendingCase{"NoAnswerMeansNone", {kEmpty}, ZARVO::OK, 1, {}},
        PendingCase{"LoneHeader", {Reply("47")}, ZARVO::OK, 1, {}},
        PendingCase{"CutSecondMessageKeepsItsWholePair",
                    {Reply("47 01 23 04 56 07 89 47 01 11")},
                    ZARVO::OK,
                    1,
                    {0x0123, 0x0456, 0x0789, 0x0111}},
        PendingCase{
            "DuplicatesStay", {Reply("47 01 23 01 23 00 00")}, ZARVO::OK, 1, {0x0123, 0x0123}},
        PendingCase{"SecondMessageStartIsWrong",
                    Thrice(Reply("47 01 23 00 00 00 00 43 04 56 00 00 00 00")),
                    ZARVO::ERC_ERR,
                    3,
                    {}},
        PendingCase{"Busy", Thrice(Reply("7F 07 21")), ZARVO::ERC_REPEAT_REQUEST, 3, {}},
        PendingCase{"NotSupported", Thrice(Reply("7F 07 12")), ZARVO::ERC_NOT_SUPPORTED, 3, {}},
        PendingCase{"Rejected", Thrice(Reply("7F 07 22")), ZARVO::ERC_NO_RESPONSE, 3, {}},
        PendingCase{"NegativeForAnotherService", Thrice(Reply("7F 03 12")), ZARVO::ERC_ERR, 3, {}},
        PendingCase{"OtherFirstByte", Thrice(Reply("43 01 23")), ZARVO::ERC_ERR, 3, {}},
        PendingCase{
            "VciStatus", Thrice(Bytes{0x16, 0x05, 0x47}), ZARVO::ERC_ERR_COM_PROBLEM, 3, {}},
        PendingCase{"BusyThenCodes",
                    {Reply("7F 07 21"), Reply("47 02 20 00 00 00 00")},
                    ZARVO::OK,
                    2,
                    {0x0220}}),
    [](const auto& info) { return std::string(info.param.name); });

class OlderPendingTest : public reqtest::RequestFixture {};

// Three codes against room for two: ERC_SMALL_BUFFER with the count set to the 3 needed, after a
// single request and with nothing copied, not even the first code.
TEST_F(OlderPendingTest, TooManyCodesGiveTheCountAfterOneRequest) {
    Script({Reply("47 01 23 00 00 04 56 47 C1 00 00 00 00 00")});
    std::array<std::uint32_t, 4> codes;
    codes.fill(kUnwritten);
    std::int32_t count = 2;
    EXPECT_EQ(OP_GetPendingDTC(kEcu, &count, codes.data()), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(codes[0], kUnwritten);
}

TEST_F(OlderPendingTest, ALostLinkEndsAtOnce) {
    // The link is lost before the reply is scripted, so the scripted timeout meets a lost link.
    LoseTheVci();
    ScriptReplies({linktest::Reply::Of(linktest::Reply::kTimeout)});
    std::int32_t count = 0;
    EXPECT_EQ(OP_GetPendingDTCCount(kEcu, &count), ZARVO::ERC_ERR);
    // Unlike a plain failure, a lost link is not retried: the call ends after one request.
    EXPECT_EQ(Sent().size(), 1u);
}

// One clearing scenario: replies in order, the expected result and the number of requests sent.
struct ClearCase {
    const char* name;
    std::vector<Bytes> replies;
    EOBD_RESULT_CODE result;
    std::size_t requests;
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<ClearCase> {};

// Clearing is retried after every failure up to three requests, stops at the first success, and
// every gap between requests is at least 190 as measured by Gaps().
TEST_P(ClearTest, RepeatsEveryFailure) {
    const ClearCase& c = GetParam();
    Script(c.replies);
    EXPECT_EQ(OP_ClearAllDTCs(kEcu), c.result);
    ASSERT_EQ(Sent().size(), c.requests);
    for (const auto& p : Sent()) {
        EXPECT_EQ(p, (Bytes{0x16, kEcu, 0x04}));
    }
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 190.0);
    }
}

// Clearing maps negative answers differently from pending codes: 7F 04 22 gives ERC_CMD_REJECTED,
// 7F 04 21 ERC_NO_RESPONSE and 7F 04 11 ERC_NOT_SUPPORTED. A 0x44 answer with extra bytes still
// counts as cleared, while a negative answer for service 07 or the 0x47 positive answer gives
// ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearTest,
    ::testing::Values(
        ClearCase{"Cleared", {Reply("44")}, ZARVO::OK, 1},
        ClearCase{"ClearedWithExtraBytes", {Reply("44 00 12")}, ZARVO::OK, 1},
        ClearCase{"Rejected", Thrice(Reply("7F 04 22")), ZARVO::ERC_CMD_REJECTED, 3},
        ClearCase{"Busy", Thrice(Reply("7F 04 21")), ZARVO::ERC_NO_RESPONSE, 3},
        ClearCase{"NotSupported", Thrice(Reply("7F 04 11")), ZARVO::ERC_NOT_SUPPORTED, 3},
        ClearCase{"NoAnswer", Thrice(kEmpty), ZARVO::ERC_NO_RESPONSE, 3},
        ClearCase{"WrongService", Thrice(Reply("7F 07 22")), ZARVO::ERC_ERR, 3},
        ClearCase{"OtherPositive", Thrice(Reply("47 00")), ZARVO::ERC_ERR, 3},
        ClearCase{"RejectedThenCleared", {Reply("7F 04 22"), Reply("44")}, ZARVO::OK, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class PassThroughTest : public reqtest::RequestFixture {
protected:
    // Filled with 0xEE before each test, so any byte past the copied answer shows whether it was
    // written.
    std::array<std::uint8_t, 16> m_answer{};
    // The request payload; the call prefixes it with 0x16 and the ECU, giving {0x16, kEcu, 0x01,
    // 0x00}.
    const std::uint8_t m_request[2] = {0x01, 0x00};

    void SetUp() override {
        reqtest::RequestFixture::SetUp();
        // The base SetUp runs first, then the fill, so every test starts with a fresh 0xEE buffer.
        m_answer.fill(0xEE);
    }
};

// A capacity of exactly the answer length (6) is enough: all six bytes are copied, and the seventh
// keeps 0xEE.
TEST_F(PassThroughTest, CopiesTheAnswerWholeOnce) {
    Script({Reply("41 00 BE 1F A8 13")});
    std::int32_t length = 6;
    ASSERT_EQ(OP_SendCommand(kEcu, m_request, 2, m_answer.data(), &length), ZARVO::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, kEcu, 0x01, 0x00}}));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(Bytes(m_answer.begin(), m_answer.begin() + 7),
              (Bytes{0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0xEE}));
}

// A capacity of 5 for a 6-byte answer gives ERC_SMALL_BUFFER and the needed length 6, and copies
// no byte at all.
TEST_F(PassThroughTest, TooSmallABufferGetsTheLengthOnly) {
    Script({Reply("41 00 BE 1F A8 13")});
    std::int32_t length = 5;
    EXPECT_EQ(OP_SendCommand(kEcu, m_request, 2, m_answer.data(), &length),
              ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(m_answer[0], 0xEE);
}

// A negative answer is not turned into an error code: it is returned as OK data, length 3.
TEST_F(PassThroughTest, HandsBackANegativeAnswer) {
    Script({Reply("7F 01 12")});
    std::int32_t length = 16;
    ASSERT_EQ(OP_SendCommand(kEcu, m_request, 2, m_answer.data(), &length), ZARVO::OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(m_answer.begin(), m_answer.begin() + 3), (Bytes{0x7F, 0x01, 0x12}));
}

// Each failure (empty reply, a reply with nonzero second byte 0x02, header 0x17) costs exactly one
// request and leaves length at 16; Sent() accumulates, hence ++sent.
TEST_F(PassThroughTest, FailuresAreNotRepeated) {
    struct {
        Bytes reply;
        EOBD_RESULT_CODE result;
    } cases[] = {{kEmpty, ZARVO::ERC_NO_RESPONSE},
                 {Bytes{0x16, 0x02, 0x41}, ZARVO::ERC_ERR_COM_PROBLEM},
                 {Bytes{0x17, 0x00, 0x41}, ZARVO::ERC_ERR}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        Script({c.reply});
        std::int32_t length = 16;
        EXPECT_EQ(OP_SendCommand(kEcu, m_request, 2, m_answer.data(), &length), c.result);
        EXPECT_EQ(length, 16);
        EXPECT_EQ(Sent().size(), ++sent);
    }
}

// Each refused call returns ERC_BAD_PARAM without sending: null request, request length 0 or -1,
// length 4143, null length pointer, or null answer buffer.
TEST_F(PassThroughTest, BadRequestsAndBuffersAreRefusedBeforeSending) {
    std::vector<std::uint8_t> huge(4143, 0x01);
    std::int32_t length = 16;
    // A positive capacity given with a null answer buffer must also be refused.
    std::int32_t noRoom = 4;
    EXPECT_EQ(OP_SendCommand(kEcu, nullptr, 2, m_answer.data(), &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_SendCommand(kEcu, m_request, 0, m_answer.data(), &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_SendCommand(kEcu, m_request, -1, m_answer.data(), &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_SendCommand(kEcu, huge.data(), 4143, m_answer.data(), &length),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_SendCommand(kEcu, m_request, 2, m_answer.data(), nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_SendCommand(kEcu, m_request, 2, nullptr, &noRoom), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
    // The longest request the link carries goes out.
    Script({Reply("41 00")});
    // 4142 bytes is the longest accepted; with the two prefix bytes the request sent is 4144
    // bytes.
    huge.resize(4142);
    EXPECT_EQ(OP_SendCommand(kEcu, huge.data(), 4142, m_answer.data(), &length), ZARVO::OK);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].size(), 4144u);
}

}  // namespace
