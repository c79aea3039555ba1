// The pass-through: one exchange, the answer as it came, the caller's
// capacity, and the checks made before anything is sent.
#include <gtest/gtest.h>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd.h"
#include "vorn/sync.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using wwhtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

// Marks cases where the reader must leave the caller's length exactly as given.
constexpr int kUnchanged = -7;

// One row per reply: the capacity the caller offers, then the expected result, the length
// afterwards and the bytes copied out.
struct PassCase {
    const char* name;
    Bytes reply;
    int capacity;
    EOBD_RESULT_CODE result;
    int length;  // afterwards; kUnchanged: as the caller gave it
    Bytes response;
};

class PassThroughTest : public wwhtest::WwhObdFixture,
                        public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassThroughTest, HandsBackTheAnswerAfterOneExchange) {
    const PassCase& c = GetParam();
    // A second reply is scripted but never used: the single Sent() frame shows the pass-through
    // never retries.
    Script({c.reply, c.reply});
    const Bytes request{0x22, 0xF4, 0x0D};
    // The 0xEE filler reveals any byte written past the reported length.
    Bytes response(8, 0xEE);
    int length = c.capacity;
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), 3, response.data(), &length), c.result);
    EXPECT_EQ(length, c.length == kUnchanged ? c.capacity : c.length);
    Bytes expected = c.response;
    // Every byte past the expected answer must still be the filler.
    expected.resize(8, 0xEE);
    EXPECT_EQ(response, expected);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, 0x7E, 0x22, 0xF4, 0x0D}}));
}

// A negative 7F answer is handed back as OK data, not as an error. When the capacity is too small,
// the needed length 4 is reported and nothing is copied. The raw replies below are not built with
// Answer. A second byte 0x00 gives ERC_NO_RESPONSE and 0x03 gives ERC_ERR_COM_PROBLEM. A first
// byte other than 0x16, or a single byte, gives ERC_ERR. Each of these leaves the length
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Replies, PassThroughTest,
    ::testing::Values(
        PassCase{"Positive",
                 Answer({0x62, 0xF4, 0x0D, 0x32}),
                 8,
                 ZARVO::OK,
                 4,
                 {0x62, 0xF4, 0x0D, 0x32}},
        PassCase{"ExactFit",
                 Answer({0x62, 0xF4, 0x0D, 0x32}),
                 4,
                 ZARVO::OK,
                 4,
                 {0x62, 0xF4, 0x0D, 0x32}},
        PassCase{
            "SmallBuffer", Answer({0x62, 0xF4, 0x0D, 0x32}), 3, ZARVO::ERC_SMALL_BUFFER, 4, {}},
        PassCase{"NegativeIsData", Answer({0x7F, 0x22, 0x31}), 8, ZARVO::OK, 3, {0x7F, 0x22, 0x31}},
        PassCase{"NoEcuAnswer", {0x16, 0x00}, 8, ZARVO::ERC_NO_RESPONSE, kUnchanged, {}},
        PassCase{"VciStatus", {0x16, 0x03, 0x62}, 8, ZARVO::ERC_ERR_COM_PROBLEM, kUnchanged, {}},
        PassCase{"WrongEcho", {0x15, 0x00, 0x62}, 8, ZARVO::ERC_ERR, kUnchanged, {}},
        PassCase{"OneByte", {0x16}, 8, ZARVO::ERC_ERR, kUnchanged, {}}),
    [](const auto& info) { return std::string(info.param.name); });

using PassThroughFlowTest = wwhtest::WwhObdFixture;

// A length of 4143 is one byte above the largest request the next test sends whole. Each call must
// fail on its arguments alone, with the length left at 8 and nothing sent.
TEST_F(PassThroughFlowTest, BadLengthsAndMissingBuffersAreRefusedBeforeAnything) {
    const Bytes request{0x22, 0xF4, 0x0D};
    Bytes response(8);
    int length = 8;
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), -1, response.data(), &length),
              ZARVO::ERC_BAD_PARAM);
    std::vector<std::uint8_t> huge(4143, 0x22);
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, huge.data(), 4143, response.data(), &length),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, nullptr, 3, response.data(), &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), 3, nullptr, &length), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), 3, response.data(), nullptr),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(length, 8);
    EXPECT_TRUE(Sent().empty());

    // Refused before the link is even looked at.
    g_pComPort = nullptr;
    // With no port, the malformed length still gets ERC_BAD_PARAM, while well-formed arguments get
    // ERC_ERR, so the argument checks come first.
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), -1, response.data(), &length),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), 3, response.data(), &length),
              ZARVO::ERC_ERR);
}

TEST_F(PassThroughFlowTest, TheLargestRequestGoesOutWhole) {
    // The largest accepted request is 4142 bytes; on the wire it grows by the two leading bytes to
    // 4144.
    std::vector<std::uint8_t> request(4142, 0x31);
    Script({Answer({0x71})});
    Bytes response(4);
    int length = 4;
    ASSERT_EQ(WWHOBD_SendCommand(0x7E, request.data(), 4142, response.data(), &length), ZARVO::OK);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].size(), 4144u);
}

TEST_F(PassThroughFlowTest, ARefusedCommandIsAnErrorNotTheOtherCommandsAnswer) {
    // Another command still runs: the link refuses ours after 100 ms, and the
    // reply that comes is the other command's.
    ScriptReplies({Reply::Payload(Answer({0x62, 0xF4, 0x05, 0x7B}), 800)});
    // The other command is issued straight on the port, so it is still running when
    // WWHOBD_SendCommand is called.
    const Bytes other{0x16, 0x10, 0x22, 0xF4, 0x05};
    ASSERT_EQ(m_port->Command(other.data(), 5, 0), 5u);
    const Bytes request{0x22, 0xF4, 0x0D};
    Bytes response(8, 0xEE);
    int length = 8;
    // The refused call must not take over the other command's reply: both the length and the
    // buffer keep their presets.
    EXPECT_EQ(WWHOBD_SendCommand(0x7E, request.data(), 3, response.data(), &length),
              ZARVO::ERC_ERR);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(response, Bytes(8, 0xEE));
    // Waiting up to 30 s for the other command to finish lets the single frame in Sent() prove
    // that the refused request never went out.
    EXPECT_EQ(vorn::WaitForSingleObject(m_port->GetDoneEvent(), 30000), vorn::WAIT_OBJECT_0);
    EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
