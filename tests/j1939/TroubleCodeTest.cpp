// Trouble codes of all ECUs (count and list, active and pending, by class),
// the DM11 clear and the pass-through.
#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "j1939/J1939Replies.h"
#include "requests/Ecu_j1939.h"

namespace {

using j1939test::AckFrom;
using j1939test::Bytes;
using j1939test::Command;
using j1939test::DataFrom;
using j1939test::ReplyOf;
using ZARVO::EOBD_RESULT_CODE;

// SPN 92, FMI 3, OC 1 as J1939 sends it, and as the caller gets it.
const Bytes kSpn92{0x5C, 0x00, 0x03, 0x01};
// SPN starts at bit 13 (8192 = 2^13), FMI takes bits 8 to 12 and OC the low byte. So the four
// bytes 0x5C 0x00 0x03 0x01 become 92 × 8192 + 3 × 256 + 1 = 754433.
constexpr std::uint32_t kSpn92Code = 92u * 8192 + 3 * 256 + 1;

// Lamp bytes, then the codes.
Bytes Codes(std::initializer_list<Bytes> codes) {
    // Two lamp bytes lead every record, so a record with n codes is 2 + 4n bytes long. The readers
    // take codes from offset 2.
    Bytes out{0x04, 0xFF};
    for (const Bytes& c : codes) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// A mask given to the readers, with the PGN each reader must request for it: active for the two
// current-code calls, pending for the two pending ones.
struct GroupCase {
    std::uint8_t mask;
    std::uint32_t active;
    std::uint32_t pending;
};

class DtcGroupTest : public reqtest::RequestFixture,
                     public ::testing::WithParamInterface<GroupCase> {};

TEST_P(DtcGroupTest, MaskChoosesTheGroup) {
    const GroupCase& c = GetParam();
    const Bytes reply = ReplyOf({DataFrom(0x00, Codes({kSpn92}))});
    // Each of the four readers sends its own request, so each needs its own scripted reply.
    Script({reply, reply, reply, reply});
    std::int32_t count = 0;
    std::uint32_t codes[4] = {};
    EXPECT_EQ(J1939_GetDTCCount(c.mask, &count), ZARVO::OK);
    // The count reader overwrites count, so the list capacity is set again before each list call.
    count = 4;
    EXPECT_EQ(J1939_GetDTC(c.mask, &count, codes), ZARVO::OK);
    EXPECT_EQ(J1939_GetPendingDTCCount(c.mask, &count), ZARVO::OK);
    count = 4;
    EXPECT_EQ(J1939_GetPendingDTC(c.mask, &count, codes), ZARVO::OK);
    // All four requests go to the global address 0xFF with the 7500 window. Only the PGN changes
    // with the mask and with the active or pending reader.
    EXPECT_EQ(Sent(),
              (std::vector<Bytes>{
                  Command(0xFF, 0x00, c.active, 7500), Command(0xFF, 0x00, c.active, 7500),
                  Command(0xFF, 0x00, c.pending, 7500), Command(0xFF, 0x00, c.pending, 7500)}));
}

// A single group bit picks that group's own pair of PGNs. Two bits (0x06), all four (0x1E) or none
// (0x00) fall back to 0xFED4 and 0xFECF.
INSTANTIATE_TEST_SUITE_P(
    Masks, DtcGroupTest,
    ::testing::Values(GroupCase{0x02, 0xFD5E, 0xFD5F}, GroupCase{0x04, 0xFD5B, 0xFD5C},
                      GroupCase{0x08, 0xFD58, 0xFD59}, GroupCase{0x10, 0xFD55, 0xFD56},
                      GroupCase{0x1E, 0xFED4, 0xFECF}, GroupCase{0x06, 0xFED4, 0xFECF},
                      GroupCase{0x00, 0xFED4, 0xFECF}));

// One reply script checked against two readers: count is what the count reader must report on
// success, and codes is what the pending list reader must return.
struct CodesCase {
    const char* name;
    Bytes reply;
    EOBD_RESULT_CODE result;
    std::int32_t count;                // of the count reader
    std::vector<std::uint32_t> codes;  // of the list reader
};

// Lets gtest print the case name instead of a byte dump when a case fails.
void PrintTo(const CodesCase& c, std::ostream* os) {
    *os << c.name;
}

class DtcCodesTest : public reqtest::RequestFixture,
                     public ::testing::WithParamInterface<CodesCase> {};

TEST_P(DtcCodesTest, CountAndListAgreeWithTheRecords) {
    const CodesCase& c = GetParam();
    Script({c.reply, c.reply});
    // -1 marks an untouched count, since a failing read must leave it as it was.
    std::int32_t count = -1;
    EXPECT_EQ(J1939_GetDTCCount(0x1E, &count), c.result);
    EXPECT_EQ(count, c.result == ZARVO::OK ? c.count : -1);

    // Every slot starts as a sentinel, so a write past the last expected code shows up.
    std::vector<std::uint32_t> codes(16, 0xDEADBEEF);
    std::int32_t listed = 16;
    // The pending list reader parses the same scripted reply as the count reader above, so the two
    // must agree on every record unless a case says otherwise.
    EXPECT_EQ(J1939_GetPendingDTC(0x1E, &listed, codes.data()), c.result);
    if (c.result == ZARVO::OK) {
        ASSERT_EQ(listed, static_cast<std::int32_t>(c.codes.size()));
        EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.begin() + listed), c.codes);
    } else {
        // A failed read leaves the capacity as given instead of reporting a needed size.
        EXPECT_EQ(listed, 16);
    }
    // The slot just after the expected codes must still hold the sentinel; in a failing case that
    // is slot 0.
    EXPECT_EQ(codes[c.codes.size()], 0xDEADBEEF);
}

const Bytes kSpn520220{0x1C, 0xF0, 0xE7, 0x85};  // SPN 0x7F01C, FMI 7, CM 1, OC 5
// Byte 3 is 0xE7. Its top three bits, 7, become SPN bits 16 to 18, giving 0x7F01C = 520220, and
// its low five bits give FMI 7. Byte 4 enters the code whole, conversion-method bit included, as
// 0x85.
constexpr std::uint32_t kSpn520220Code = (0x7F01Cu << 13) | (7u << 8) | 0x85;

// NoCodeReported has an all-zero first code followed by two bytes, too few for a code. The
// all-0xFF code is not counted. The third code 01 02 03 04 traces to SPN 0x0201, FMI 3, OC 4. A
// negative ack among data records is skipped. When an ack stands alone, control 1 means no
// response, 3 means repeat request and 0 is a plain error. A reply with no record is no response,
// and a nonzero status after 0x16 is a communication problem.
INSTANTIATE_TEST_SUITE_P(
    Records, DtcCodesTest,
    ::testing::Values(
        CodesCase{"NoCodeReported",
                  ReplyOf({DataFrom(0x00, {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF})}),
                  ZARVO::OK,
                  0,
                  {}},
        CodesCase{"NotAvailableCode",
                  ReplyOf({DataFrom(0x00, Codes({{0xFF, 0xFF, 0xFF, 0xFF}}))}),
                  ZARVO::OK,
                  0,
                  {}},
        CodesCase{"ThreeCodesIn14Bytes",
                  ReplyOf({DataFrom(0x00, Codes({kSpn92, kSpn520220, {0x01, 0x02, 0x03, 0x04}}))}),
                  ZARVO::OK,
                  3,
                  {kSpn92Code, kSpn520220Code, (0x0201u << 13) | (3u << 8) | 4}},
        // The list readers look at three bytes of the first code only.
        CodesCase{"ZeroCodeWithCount",
                  ReplyOf({DataFrom(0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x05})}),
                  ZARVO::OK,
                  1,
                  {}},
        CodesCase{"TrailingBytesIgnored",
                  ReplyOf({DataFrom(0x00, {0x00, 0x00, 0x5C, 0x00, 0x03, 0x01, 0xAA, 0xBB, 0xCC})}),
                  ZARVO::OK,
                  1,
                  {kSpn92Code}},
        CodesCase{"SeveralEcusInRecordOrder",
                  ReplyOf({DataFrom(0x00, Codes({kSpn92, kSpn520220})), AckFrom(0x17, 1),
                           DataFrom(0x3D, Codes({kSpn92}))}),
                  ZARVO::OK,
                  3,
                  {kSpn92Code, kSpn520220Code, kSpn92Code}},
        // Under six bytes: no code, and nothing read past the record.
        CodesCase{"ShortRecordHoldsNone",
                  ReplyOf({DataFrom(0x00, {0x04, 0xFF, 0x5C}), DataFrom(0x3D, Codes({kSpn92}))}),
                  ZARVO::OK,
                  1,
                  {kSpn92Code}},
        CodesCase{"NoAnswer", {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, 0, {}},
        CodesCase{"NegativeAck", ReplyOf({AckFrom(0x00, 1)}), ZARVO::ERC_NO_RESPONSE, 0, {}},
        CodesCase{"CannotRespond", ReplyOf({AckFrom(0x00, 3)}), ZARVO::ERC_REPEAT_REQUEST, 0, {}},
        CodesCase{"PositiveAck", ReplyOf({AckFrom(0x00, 0)}), ZARVO::ERC_ERR, 0, {}},
        CodesCase{"VciStatus", {0x16, 0x02}, ZARVO::ERC_ERR_COM_PROBLEM, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

using TroubleCodeTest = reqtest::RequestFixture;

TEST_F(TroubleCodeTest, ListTooSmallReportsTheNeededNumber) {
    const Bytes reply =
        ReplyOf({DataFrom(0x00, Codes({kSpn92, kSpn520220})), DataFrom(0x3D, Codes({kSpn92}))});
    Script({reply, reply});
    std::uint32_t codes[3] = {1, 2, 3};
    std::int32_t count = 2;
    // With room for two of the three codes (two from ECU 0x00, one from 0x3D), the reader reports
    // the needed number and writes no slot, and the second call, with room for three, puts the
    // code from 0x3D last.
    EXPECT_EQ(J1939_GetDTC(0x1E, &count, codes), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(count, 3);
    // These slots keep their old values because nothing is written when the list does not fit.
    EXPECT_EQ(codes[0], 1u);
    EXPECT_EQ(codes[1], 2u);
    count = 3;
    EXPECT_EQ(J1939_GetDTC(0x1E, &count, codes), ZARVO::OK);
    EXPECT_EQ(codes[2], kSpn92Code);
    // A null count pointer is refused with a bad-parameter result.
    EXPECT_EQ(J1939_GetDTC(0x1E, nullptr, codes), ZARVO::ERC_BAD_PARAM);
}

// address is where the clear is sent; result is what ClearAllDTCs must return for reply.
struct ClearCase {
    const char* name;
    std::uint8_t address;
    Bytes reply;
    EOBD_RESULT_CODE result;
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<ClearCase> {};

// Whatever the reply holds, the clear sends exactly one request, PGN 0xFED3 to the given address
// with a 5000 window, and its result follows the first record only.
TEST_P(ClearTest, ReadsOnlyTheFirstRecord) {
    const ClearCase& c = GetParam();
    Script({c.reply});
    std::uint8_t responder = 0xAA;
    EXPECT_EQ(J1939_ClearAllDTCs(c.address, &responder), c.result);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0], Command(c.address, 0x00, 0xFED3, 5000));
}

// A global clear that nobody answers counts as done, but an addressed one does not. Negative and
// Positive put the opposite ack second to show it is ignored. Control 3 gives a plain error here,
// not the repeat request the trouble-code readers give. A data record counts as acceptance. An ack
// from a source other than the addressed one counts as no answer.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClearTest,
    ::testing::Values(
        ClearCase{"GlobalUnanswered", 0xFF, {0x16, 0x00}, ZARVO::OK},
        ClearCase{"SpecificUnanswered", 0x00, {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE},
        ClearCase{"Negative", 0xFF, ReplyOf({AckFrom(0x00, 1), AckFrom(0x3D, 0)}),
                  ZARVO::ERC_CMD_REJECTED},
        ClearCase{"Positive", 0xFF, ReplyOf({AckFrom(0x00, 0), AckFrom(0x3D, 1)}), ZARVO::OK},
        ClearCase{"CannotRespond", 0xFF, ReplyOf({AckFrom(0x00, 3)}), ZARVO::ERC_ERR},
        ClearCase{"AckWithoutControl", 0xFF, ReplyOf({{0x00, j1939test::kAck, {}}}),
                  ZARVO::ERC_ERR},
        ClearCase{"DataRecord", 0x00, ReplyOf({DataFrom(0x00, {0x01})}), ZARVO::OK},
        ClearCase{"ForeignSource", 0x00, ReplyOf({AckFrom(0x3D, 0)}), ZARVO::ERC_NO_RESPONSE},
        ClearCase{"CutShort", 0xFF, {0x16, 0x00, 0x0A, 0x00, 0x02, 0x00}, ZARVO::ERC_ERR},
        ClearCase{"VciStatus", 0xFF, {0x16, 0x04}, ZARVO::ERC_ERR_COM_PROBLEM}),
    [](const auto& info) { return std::string(info.param.name); });

// The source of a foreign answer comes back through responder even though the result is no
// response.
TEST_F(TroubleCodeTest, ClearNamesTheForeignResponder) {
    Script({ReplyOf({AckFrom(0x3D, 0)})});
    std::uint8_t responder = 0;
    EXPECT_EQ(J1939_ClearAllDTCs(0x00, &responder), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(responder, 0x3D);
}

// The pass-through returns the bytes after the two-byte reply header as they came, so a 30-byte
// scripted reply yields 28.
TEST_F(TroubleCodeTest, PassThroughHandsBackTheRecords) {
    Bytes reply{0x16, 0x00};
    reply.resize(30, 0x5A);
    Script({reply, reply});
    // After its first byte the request has the Command layout: PGN 0x00FEEC, then window 0x1D4C =
    // 7500. With address 0x00 in front, the frame sent equals Command(0x00, 0x00, 0xFEEC, 7500).
    const Bytes request{0x00, 0x00, 0xFE, 0xEC, 0x1D, 0x4C};
    std::vector<std::uint8_t> response(64, 0xEE);
    int length = 4;
    // There is room for 4 of the 28 bytes, so the needed length comes back and the response buffer
    // keeps its 0xEE fill.
    EXPECT_EQ(J1939_SendCommand(0x00, request.data(), 6, response.data(), &length),
              ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 28);
    EXPECT_EQ(response[0], 0xEE);
    length = 64;
    EXPECT_EQ(J1939_SendCommand(0x00, request.data(), 6, response.data(), &length), ZARVO::OK);
    EXPECT_EQ(length, 28);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 28), Bytes(28, 0x5A));
    // Byte 28 keeps its fill, so nothing beyond the reply's length is written.
    EXPECT_EQ(response[28], 0xEE);
    EXPECT_EQ(Sent()[0], Command(0x00, 0x00, 0xFEEC, 7500));
}

// Three calls use three scripted headers. 0x16 0x00 with nothing after it is no response, a
// nonzero status is a communication problem, and a first byte other than 0x16 is an error. None of
// them changes length.
TEST_F(TroubleCodeTest, PassThroughReportsTheReplyHeader) {
    Script({{0x16, 0x00}, {0x16, 0x09}, {0x15, 0x00, 0x01}});
    const Bytes request{0x00, 0x00, 0xFE, 0xEC, 0x1D, 0x4C};
    std::uint8_t response[8];
    int length = 8;
    EXPECT_EQ(J1939_SendCommand(0x00, request.data(), 6, response, &length),
              ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(J1939_SendCommand(0x00, request.data(), 6, response, &length),
              ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(J1939_SendCommand(0x00, request.data(), 6, response, &length), ZARVO::ERC_ERR);
    EXPECT_EQ(length, 8);
}

// Each case spoils one argument of the pass-through: a missing pointer, a request length outside 0
// to 4142, or a negative capacity.
struct BadParamCase {
    const char* name;
    bool request;
    int requestLength;
    bool response;
    bool lengthGiven;
    int capacity;
};

void PrintTo(const BadParamCase& c, std::ostream* os) {
    *os << c.name;
}

class PassThroughParamTest : public reqtest::RequestFixture,
                             public ::testing::WithParamInterface<BadParamCase> {};

TEST_P(PassThroughParamTest, IsRefusedBeforeSending) {
    const BadParamCase& c = GetParam();
    // At 5000 bytes the request buffer covers the 4143-byte case in full, so only the length check
    // can refuse that case.
    std::vector<std::uint8_t> request(5000, 0x01);
    std::uint8_t response[16];
    int length = c.capacity;
    EXPECT_EQ(J1939_SendCommand(0x00, c.request ? request.data() : nullptr, c.requestLength,
                                c.response ? response : nullptr, c.lengthGiven ? &length : nullptr),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(length, c.capacity);
    // Refused calls send nothing and leave the capacity as given.
    EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, PassThroughParamTest,
                         ::testing::Values(BadParamCase{"TooLong", true, 4143, true, true, 16},
                                           BadParamCase{"Negative", true, -1, true, true, 16},
                                           BadParamCase{"NoRequest", false, 6, true, true, 16},
                                           BadParamCase{"NoResponse", true, 6, false, true, 16},
                                           BadParamCase{"NoLength", true, 6, true, false, 16},
                                           BadParamCase{"NegativeCapacity", true, 6, true, true,
                                                        -4}),
                         [](const auto& info) { return std::string(info.param.name); });

// 4142 request bytes plus the 0x16 and address bytes make a 4144-byte frame payload, the largest
// EncodeFrame accepts in FrameTest.
TEST_F(TroubleCodeTest, PassThroughTakesTheLongestRequest) {
    Script({ReplyOf({AckFrom(0x00, 1)})});
    std::vector<std::uint8_t> request(4142, 0x33);
    std::uint8_t response[16];
    int length = 16;
    EXPECT_EQ(J1939_SendCommand(0x07, request.data(), 4142, response, &length), ZARVO::OK);
    // The negative ack is handed back as 11 bytes of data with OK, since the pass-through does not
    // judge what it returns.
    EXPECT_EQ(length, 11);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].size(), 4144u);
}

}  // namespace
