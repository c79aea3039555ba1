// The older-protocol identification readers: multi-message answers of
// 7-byte messages with sequence numbers, message counts first, one attempt.
#include <gtest/gtest.h>

#include "ident/IdentHelpers.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::Hex;
using identtest::Join;
using identtest::OwnedText;
using identtest::Reply;
using identtest::Text;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

using TextReader = EOBD_RESULT_CODE (*)(std::uint8_t, HeapString*);

// Seventeen characters, so a VIN output ends up 18 bytes long with its closing NUL.
constexpr const char* kVin = "WF0AXXGCDA1234567";

// One message {49, InfoType, sequence, four data bytes}.
Bytes Message(std::uint8_t infoType, std::uint8_t sequence, const Bytes& data) {
    Bytes m{0x49, infoType, sequence};
    m.insert(m.end(), data.begin(), data.end());
    // resize pads short data with zeros to the fixed 7 bytes and would also cut anything longer.
    m.resize(7, 0x00);
    return m;
}

// The five VIN messages in the order of `order` (sequence numbers).
Bytes VinMessages(const std::string& vin, std::vector<std::uint8_t> order = {1, 2, 3, 4, 5}) {
    Bytes out;
    for (std::uint8_t s : order) {
        // Message 1 carries three zero bytes and the first character. Message s from 2 on carries
        // characters 1 + 4(s - 2) onward, so message 2 holds characters 1 to 4 and message 5
        // characters 13 to 16, 35 bytes for all five.
        const Bytes data = s == 1 ? Bytes{0, 0, 0, static_cast<std::uint8_t>(vin[0])}
                                  : Text(vin.substr(1 + 4 * (s - 2), 4));
        out = Join(out, Message(0x02, s, data));
    }
    return out;
}

// The CALID messages of one 16-character CALID, sequence numbers from first.
Bytes CalMessages(const std::string& calId, std::uint8_t first) {
    Bytes out;
    for (std::uint8_t i = 0; i < 4; ++i) {
        // A CALID shorter than 16 characters leaves zeros in its last message: the 14-character
        // one gets AB and two zero bytes in its fourth.
        Bytes data = Text(calId.substr(4 * i, 4));
        data.resize(4, 0x00);
        out = Join(out, Message(0x04, static_cast<std::uint8_t>(first + i), data));
    }
    return out;
}

// Dropping the last of 35 bytes makes the 34-byte VIN answer that the reader rejects.
Bytes DropLast(Bytes b) {
    b.pop_back();
    return b;
}

// The messages at the given positions, in that order.
Bytes Reorder(const Bytes& messages, std::vector<std::size_t> order) {
    // Positions count whole 7-byte messages, so position p copies bytes 7p to 7p + 6.
    Bytes out;
    for (std::size_t p : order) {
        out.insert(out.end(), messages.begin() + 7 * p, messages.begin() + 7 * p + 7);
    }
    return out;
}

// One row: the reader, one scripted reply per request, the result, the entries expected on OK and
// the output size afterwards.
struct OlderCase {
    const char* name;
    TextReader reader;
    std::vector<Bytes> replies;  // one per request
    EOBD_RESULT_CODE result;
    std::vector<std::string> entries;  // on OK; the text for the VIN
    // Size follows the count answer, not the text. Four CALID messages make one entry: a
    // three-character prefix, 16 characters and a NUL. So count 08 gives 2 × 20 + 1 = 41 with the
    // list's closing NUL, three CVNs give 3 × 12 + 1 = 37, and a VIN gives 18.
    std::int32_t size;                 // of the output afterwards
};

void PrintTo(const OlderCase& c, std::ostream* os) {
    *os << c.name;
}

class OlderTextTest : public reqtest::RequestFixture,
                      public ::testing::WithParamInterface<OlderCase> {};

// The output starts empty, so its size afterwards shows whether and how far the reader grew it,
// also on failure.
TEST_P(OlderTextTest, DecodesTheMessages) {
    const OlderCase& c = GetParam();
    Script(c.replies);
    OwnedText out;
    // NRC 21 is ERC_NO_RESPONSE on the CALID count and on the CVN data, but ERC_REPEAT_REQUEST on
    // the CVN count.
    EXPECT_EQ(c.reader(0x10, out.get()), c.result);
    EXPECT_EQ(Sent().size(), c.replies.size());  // one attempt, no repeat
    // Growth comes before every header is checked. A bad first header leaves size 0, but a bad
    // third message after two good ones leaves 21.
    EXPECT_EQ(out.text.size, c.size);
    if (c.result == ZARVO::OK) {
        EXPECT_EQ(out.Entries(), c.entries);
    }
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 195.0);  // the pause between count and data
    }
}

// Eight messages numbered 1 to 8: the first CALID ends in two spaces, the second is 14 characters
// followed by zeros.
const Bytes kCalIds = Join(CalMessages("CAL-ONE-0001XY  ", 1), CalMessages("CAL-TWO-0002AB", 5));

// The VIN reader needs exactly 35 bytes and places text by position, so order 1 3 2 4 5 swaps the
// middle groups. A second message claiming sequence 1 leaves four spaces there, and sequence 0
// gives ERC_NOT_SUPPORTED. CALID and CVN readers use only whole groups, so count 9 acts as 8 and 2
// as none. They place messages by sequence number, drop numbers beyond the count and prefix
// entries with the argument in hex. NULs are left out; in NulsLeftOut the 01 byte shows as a
// space.
INSTANTIATE_TEST_SUITE_P(
    Answers, OlderTextTest,
    ::testing::Values(
        OlderCase{"Vin", OP_GetVIN, {Reply(VinMessages(kVin))}, ZARVO::OK, {kVin}, 18},
        OlderCase{"VinOutOfOrderTakesPositions",
                  OP_GetVIN,
                  {Reply(VinMessages(kVin, {1, 3, 2, 4, 5}))},
                  ZARVO::OK,
                  {"WXGCDF0AXA1234567"},
                  18},
        OlderCase{"VinSecondMessageClaimsSequenceOne",
                  OP_GetVIN,
                  {Reply(Join(VinMessages(kVin, {1}),
                              VinMessages("Z" + std::string(kVin + 1), {1, 3, 4, 5})))},
                  ZARVO::OK,
                  {"W    XGCDA1234567"},
                  18},
        OlderCase{
            "Vin34Bytes", OP_GetVIN, {Reply(DropLast(VinMessages(kVin)))}, ZARVO::ERC_ERR, {}, 18},
        OlderCase{"Vin36Bytes",
                  OP_GetVIN,
                  {Reply(Join(VinMessages(kVin), {0x00}))},
                  ZARVO::ERC_ERR,
                  {},
                  18},
        OlderCase{"VinSequenceZero",
                  OP_GetVIN,
                  {Reply(Hex("49 02 00 00 00 00 00"))},
                  ZARVO::ERC_NOT_SUPPORTED,
                  {},
                  18},
        OlderCase{"VinTwoBytes", OP_GetVIN, {Reply("49 02")}, ZARVO::ERC_ERR, {}, 18},
        OlderCase{
            "VinWrongInfoType", OP_GetVIN, {Reply("49 04 01 00 00 00 41")}, ZARVO::ERC_ERR, {}, 18},
        OlderCase{"VinNrc12", OP_GetVIN, {Reply("7F 09 12")}, ZARVO::ERC_NOT_SUPPORTED, {}, 18},
        OlderCase{"VinEmpty", OP_GetVIN, {Reply("")}, ZARVO::ERC_NO_RESPONSE, {}, 18},
        OlderCase{"CalIdEightMessagesOutOfOrder",
                  OP_GetCalID,
                  {Reply("49 03 08"), Reply(Reorder(kCalIds, {7, 0, 5, 2, 3, 1, 6, 4}))},
                  ZARVO::OK,
                  {"10,CAL-ONE-0001XY", "10,CAL-TWO-0002AB"},
                  41},
        OlderCase{"CalIdCountNineUsesEight",
                  OP_GetCalID,
                  {Reply("49 03 09"), Reply(kCalIds)},
                  ZARVO::OK,
                  {"10,CAL-ONE-0001XY", "10,CAL-TWO-0002AB"},
                  41},
        OlderCase{"CalIdCountTwoIsAnEmptyList",
                  OP_GetCalID,
                  {Reply("49 03 02"), Reply(Message(0x04, 1, Text("ABCD")))},
                  ZARVO::OK,
                  {},
                  1},
        OlderCase{"CalIdMissingFourthMessage",
                  OP_GetCalID,
                  {Reply("49 03 08"), Reply(Join(Reorder(kCalIds, {0, 1, 2, 4, 5, 6, 7}),
                                                 Message(0x04, 9, Text("XXXX"))))},
                  ZARVO::OK,
                  {"10,CAL-ONE-0001", "10,CAL-TWO-0002AB"},
                  41},
        OlderCase{
            "CalIdNulsLeftOut",
            OP_GetCalID,
            {Reply("49 03 04"),
             Reply(Join(Join(Message(0x04, 1, Hex("41 00 42 01")), Message(0x04, 2, Text("CD  "))),
                        Join(Message(0x04, 3, {}), Message(0x04, 4, {}))))},
            ZARVO::OK,
            {"10,AB CD"},
            21},
        OlderCase{
            "CalIdCountZero", OP_GetCalID, {Reply("49 03 00")}, ZARVO::ERC_NO_RESPONSE, {}, 0},
        OlderCase{"CalIdTooFewBytes",
                  OP_GetCalID,
                  {Reply("49 03 08"), Reply(Bytes(kCalIds.begin(), kCalIds.end() - 1))},
                  ZARVO::ERC_ERR,
                  {},
                  0},
        OlderCase{"CalIdWrongFirstHeader",
                  OP_GetCalID,
                  {Reply("49 03 04"),
                   Reply(Join(Hex("49 06"), Bytes(kCalIds.begin() + 2, kCalIds.begin() + 28)))},
                  ZARVO::ERC_ERR,
                  {},
                  0},
        OlderCase{"CalIdWrongLaterHeaderAfterGrowth",
                  OP_GetCalID,
                  {Reply("49 03 04"),
                   Reply(Join(Bytes(kCalIds.begin(), kCalIds.begin() + 14),
                              Join(Hex("48 04 03 41 41 41 41"), Message(0x04, 4, {}))))},
                  ZARVO::ERC_ERR,
                  {},
                  21},
        OlderCase{
            "CalIdNrc21OnCount", OP_GetCalID, {Reply("7F 09 21")}, ZARVO::ERC_NO_RESPONSE, {}, 0},
        OlderCase{"CvnThree",
                  OP_GetCVN,
                  {Reply("49 05 03"), Reply(Join(Join(Message(0x06, 2, Hex("00 0A BC DE")),
                                                      Message(0x06, 1, Hex("12 34 56 78"))),
                                                 Message(0x06, 3, Hex("FF FF FF FF"))))},
                  ZARVO::OK,
                  {"10,12345678", "10,000ABCDE", "10,FFFFFFFF"},
                  37},
        OlderCase{"CvnSequenceTwoMissing",
                  OP_GetCVN,
                  {Reply("49 05 03"), Reply(Join(Join(Message(0x06, 1, Hex("12 34 56 78")),
                                                      Message(0x06, 3, Hex("00 0A BC DE"))),
                                                 Message(0x06, 7, Hex("FF FF FF FF"))))},
                  ZARVO::OK,
                  {"10,12345678", "10,000ABCDE"},
                  37},
        OlderCase{
            "CvnNrc21OnCount", OP_GetCVN, {Reply("7F 09 21")}, ZARVO::ERC_REPEAT_REQUEST, {}, 0},
        OlderCase{"CvnNrc21OnData",
                  OP_GetCVN,
                  {Reply("49 05 01"), Reply("7F 09 21")},
                  ZARVO::ERC_NO_RESPONSE,
                  {},
                  0},
        OlderCase{"CvnShort",
                  OP_GetCVN,
                  {Reply("49 05 02"), Reply(Message(0x06, 1, Hex("12 34 56 78")))},
                  ZARVO::ERC_ERR,
                  {},
                  0},
        OlderCase{"CvnComProblem",
                  OP_GetCVN,
                  {Hex("16 04 49 05 01")},
                  ZARVO::ERC_ERR_COM_PROBLEM,
                  {},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

class OlderIdentFlowTest : public reqtest::RequestFixture {};

// Sequence 3 lands right after sequence 1 with 2 missing, 9 is dropped, and the list's closing NUL
// sits at byte 24, just after the second entry.
TEST_F(OlderIdentFlowTest, CvnClosingNulFollowsTheLastEntry) {
    Script({Reply("49 05 03"), Reply(Join(Join(Message(0x06, 1, Hex("12 34 56 78")),
                                               Message(0x06, 3, Hex("00 0A BC DE"))),
                                          Message(0x06, 9, Hex("FF FF FF FF"))))});
    OwnedText list;
    ASSERT_EQ(OP_GetCVN(0x10, list.get()), ZARVO::OK);
    EXPECT_EQ(list.Raw(0, 25), std::string("10,12345678\0"
                                           "10,000ABCDE\0\0",
                                           25));
    // The count request uses InfoType 05 and the data request 06, each after 16, the argument 10
    // and service 09.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 10 09 05"), Hex("16 10 09 06")}));
}

TEST_F(OlderIdentFlowTest, CalIdRequestsCountThenData) {
    Script({Reply("49 03 04"), Reply(CalMessages("ABCDEFGHIJKLMNOP", 1))});
    // A 64-byte buffer already holds the 21 bytes needed, so it is not resized, and the entry with
    // prefix 33 overwrites the earlier text.
    OwnedText list(64, "previous");
    ASSERT_EQ(OP_GetCalID(0x33, list.get()), ZARVO::OK);
    EXPECT_EQ(list.text.size, 64);  // large enough already
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"33,ABCDEFGHIJKLMNOP"}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 33 09 03"), Hex("16 33 09 04")}));
}

// Without a port the VIN reader still grows a 17-byte buffer to 18 before failing, and the text
// already in it survives.
TEST_F(OlderIdentFlowTest, VinGrowsWithoutALink) {
    g_pComPort = nullptr;
    OwnedText vin(17, "ABC");
    EXPECT_EQ(OP_GetVIN(0x10, vin.get()), ZARVO::ERC_ERR);
    EXPECT_EQ(vin.text.size, 18);
    EXPECT_EQ(vin.Front(), "ABC");
}

}  // namespace
