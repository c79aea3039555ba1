// The J1939 exchange: reply and record checks of the single-answer form, and
// the record walk of the multi-answer form with its pending acknowledgement
// result.
#include <gtest/gtest.h>

#include <ostream>

#include "j1939/J1939Replies.h"
#include "requests/Ecu_j1939.h"
#include "requests/J1939Request.h"

namespace {

using j1939test::AckFrom;
using j1939test::Bytes;
using j1939test::DataFrom;
using j1939test::ReplyOf;
using ZARVO::EOBD_RESULT_CODE;

// Preset into out-parameters; a reader that fails must leave it, so finding it afterwards shows
// nothing was written.
constexpr std::int32_t kUntouched = -12345;
// Preset into the responder out-parameter before each call; a case that expects this value expects
// the reader never wrote a responder.
constexpr std::uint8_t kNoResponder = 0xAA;

// An 8-byte group; as DM21 its bytes 1-2 give the MIL distance 0x7DFF.
const Bytes kEec1{0xFF, 0x7D, 0x7D, 0x1F, 0x1A, 0xFF, 0xFF, 0xFF};

// One reply fed to the MIL-distance reader, with the result code and responder the reader must
// produce from it.
struct SingleCase {
    const char* name;
    std::uint8_t address;
    Bytes reply;
    EOBD_RESULT_CODE result;
    std::uint8_t responder;  // kNoResponder: not written
};

void PrintTo(const SingleCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleAnswerTest : public reqtest::RequestFixture,
                         public ::testing::WithParamInterface<SingleCase> {};

// Judged through the MIL-distance reader, a reader of this form that has a
// responder.
TEST_P(SingleAnswerTest, JudgesTheFirstRecord) {
    const SingleCase& c = GetParam();
    // Queues the one reply the fixture hands back for the single command the reader sends.
    Script({c.reply});
    // Preset to 77: only an OK result stores the distance, which for kEec1 is bytes 1-2
    // little-endian, 0xFF then 0x7D, giving 0x7DFF.
    std::uint32_t km = 77;
    std::uint8_t responder = kNoResponder;
    EXPECT_EQ(J1939_GetMILDistance(c.address, &responder, &km), c.result);
    EXPECT_EQ(responder, c.responder);
    EXPECT_EQ(km, c.result == ZARVO::OK ? 0x7DFFu : 77u);
    ASSERT_EQ(Sent().size(), 1u);
    // DM21 is asked of the case's address with mode 0x80 and a 2000 ms timeout; for address 0x00
    // that is 16 00 80 00 C1 00 07 D0.
    EXPECT_EQ(Sent()[0], j1939test::Command(c.address, 0x80, 0xC100, 2000));
}

// The cases pin the reply rules: the header must be 16 00, and a second byte other than 00 is a
// VCI status; only the first record is judged; its source must equal the address unless the
// address is 0xFF; acknowledgement control 1 means no response, 3 a repeat request, and 0 or 2 an
// error; a data record must carry exactly 8 bytes; the responder is written once a record's source
// byte is present, even if the record is then refused.
INSTANTIATE_TEST_SUITE_P(
    Replies, SingleAnswerTest,
    ::testing::Values(
        SingleCase{"Accepted", 0x00, ReplyOf({DataFrom(0x00, kEec1)}), ZARVO::OK, 0x00},
        SingleCase{"NoRecord", 0x00, {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, kNoResponder},
        SingleCase{"VciStatus", 0x00, {0x16, 0x05}, ZARVO::ERC_ERR_COM_PROBLEM, kNoResponder},
        SingleCase{"WrongEcho",
                   0x00,
                   {0x17, 0x00, 0x0A, 0x00, 0x00, 0xFF, 0x7D, 0x7D, 0x1F, 0x1A, 0xFF, 0xFF, 0xFF},
                   ZARVO::ERC_ERR,
                   kNoResponder},
        SingleCase{"HeaderOnly", 0x00, {0x16}, ZARVO::ERC_ERR, kNoResponder},
        SingleCase{"ForeignSourceFirst", 0x00,
                   ReplyOf({DataFrom(0x03, kEec1), DataFrom(0x00, kEec1)}), ZARVO::ERC_NO_RESPONSE,
                   0x03},
        SingleCase{"AnyEcuTakesForeignSource", 0xFF,
                   ReplyOf({DataFrom(0x03, kEec1), DataFrom(0x00, kEec1)}), ZARVO::OK, 0x03},
        SingleCase{"LaterRecordsIgnored", 0x00, ReplyOf({DataFrom(0x00, kEec1), AckFrom(0x00, 3)}),
                   ZARVO::OK, 0x00},
        SingleCase{"PositiveAck", 0x00, ReplyOf({AckFrom(0x00, 0)}), ZARVO::ERC_ERR, 0x00},
        SingleCase{"NegativeAck", 0x00, ReplyOf({AckFrom(0x00, 1)}), ZARVO::ERC_NO_RESPONSE, 0x00},
        SingleCase{"AccessDenied", 0x00, ReplyOf({AckFrom(0x00, 2)}), ZARVO::ERC_ERR, 0x00},
        SingleCase{"CannotRespond", 0x00, ReplyOf({AckFrom(0x00, 3)}), ZARVO::ERC_REPEAT_REQUEST,
                   0x00},
        SingleCase{"AckWithoutControl", 0x00, ReplyOf({{0x00, j1939test::kAck, {}}}),
                   ZARVO::ERC_ERR, 0x00},
        SingleCase{"SevenBytes", 0x00, ReplyOf({DataFrom(0x00, Bytes(7, 0x7D))}), ZARVO::ERC_ERR,
                   0x00},
        SingleCase{"NineBytes", 0x00, ReplyOf({DataFrom(0x00, Bytes(9, 0x7D))}), ZARVO::ERC_ERR,
                   0x00},
        // Length byte 1 announces 255 data bytes; the reply holds 3.
        SingleCase{"CutShort",
                   0x00,
                   {0x16, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03},
                   ZARVO::ERC_ERR,
                   0x00},
        SingleCase{"LengthByteOnly", 0x00, {0x16, 0x00, 0x0A}, ZARVO::ERC_ERR, kNoResponder}),
    [](const auto& info) { return std::string(info.param.name); });

using RequestTest = reqtest::RequestFixture;

TEST_F(RequestTest, NothingIsSentWithoutALink) {
    // With no port the readers fail before sending and leave their out-parameters, whether the
    // address is the broadcast 0xFF or a single controller.
    g_pComPort = nullptr;
    std::int32_t rpm = kUntouched;
    EXPECT_EQ(J1939_GetEngineSpeed(0xFF, &rpm), ZARVO::ERC_ERR);
    EXPECT_EQ(rpm, kUntouched);
    std::int32_t count = 5;
    EXPECT_EQ(J1939_GetDTCCount(0x1E, &count), ZARVO::ERC_ERR);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RequestTest, ALinkFailureIsAnErrorWithoutRepetition) {
    // The only queued reply is a link timeout; the reader reports a plain error and the speed
    // stays preset.
    ScriptReplies({reqtest::Reply::Of(reqtest::Reply::kTimeout)});
    std::int32_t rpm = kUntouched;
    EXPECT_EQ(J1939_GetEngineSpeed(0xFF, &rpm), ZARVO::ERC_ERR);
    EXPECT_EQ(rpm, kUntouched);
}

// The multi-answer form as the MIL-status reader sees it: DM12 lamp bytes.
struct WalkCase {
    const char* name;
    Bytes reply;
    EOBD_RESULT_CODE result;
    std::int32_t status;  // after the call
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkTest : public reqtest::RequestFixture, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, TakesEveryDataRecord) {
    const WalkCase& c = GetParam();
    Script({c.reply});
    // Preset to kUntouched, yet every case expects a lamp value, so the reader writes a status
    // even when it fails, kMiOff when nothing was read.
    std::int32_t status = kUntouched;
    EXPECT_EQ(J1939_GetMILStatus(&status), c.result);
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(Sent().size(), 1u);
    // Unlike the single-answer form, the request goes to the broadcast address 0xFF with mode 0x00
    // and a 5000 ms timeout.
    EXPECT_EQ(Sent()[0], j1939test::Command(0xFF, 0x00, 0xFED4, 5000));
}

// Lamp bytes the cases pair with kMiOn and kMiFastFlash; the rest of each group is zero, then
// 0xFF.
const Bytes kMilOn{0x40, 0xC0, 0, 0, 0, 0, 0xFF, 0xFF};
const Bytes kMilFast{0x40, 0x40, 0, 0, 0, 0, 0xFF, 0xFF};

// An acknowledgement before a data record does not stop the walk, and one after data leaves the OK
// result; with acknowledgements only, the last one sets the result, so control 3 then control 1
// ends as no response.
INSTANTIATE_TEST_SUITE_P(
    Replies, WalkTest,
    ::testing::Values(
        WalkCase{"NoRecord", {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, j1939::kMiOff},
        WalkCase{"NegativeAckThenData", ReplyOf({AckFrom(0x03, 1), DataFrom(0x00, kMilOn)}),
                 ZARVO::OK, j1939::kMiOn},
        WalkCase{"DataThenAckIgnored", ReplyOf({DataFrom(0x00, kMilOn), AckFrom(0x03, 3)}),
                 ZARVO::OK, j1939::kMiOn},
        WalkCase{"CannotRespondOnly", ReplyOf({AckFrom(0x00, 3)}), ZARVO::ERC_REPEAT_REQUEST,
                 j1939::kMiOff},
        WalkCase{"LastAckSetsResult", ReplyOf({AckFrom(0x00, 3), AckFrom(0x03, 1)}),
                 ZARVO::ERC_NO_RESPONSE, j1939::kMiOff},
        WalkCase{"PositiveAckOnly", ReplyOf({AckFrom(0x00, 0)}), ZARVO::ERC_ERR, j1939::kMiOff},
        WalkCase{"VciStatus", {0x16, 0x01}, ZARVO::ERC_ERR_COM_PROBLEM, j1939::kMiOff},
        // A record cut short ends the walk; what earlier records gave stays.
        WalkCase{"CutShortAfterData",
                 [] {
                     Bytes r = ReplyOf({DataFrom(0x00, kMilFast)});
                     // Appends a record whose length byte 0x0A announces 8 data bytes, while only
                     // the source 0x03, the type 0x00 and one data byte follow.
                     r.insert(r.end(), {0x0A, 0x03, 0x00, 0x40});
                     return r;
                 }(),
                 ZARVO::ERC_ERR, j1939::kMiFastFlash},
        // One lamp byte: skipped rather than read past.
        WalkCase{"ShortRecordSkipped", ReplyOf({DataFrom(0x00, {0x40}), DataFrom(0x3D, kMilFast)}),
                 ZARVO::OK, j1939::kMiFastFlash},
        WalkCase{"OnlyShortRecord", ReplyOf({DataFrom(0x00, {0x40})}), ZARVO::ERC_ERR,
                 j1939::kMiOff}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
