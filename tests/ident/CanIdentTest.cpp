// The CAN identification readers: VIN, CALID, CVN and ECU name answers in,
// texts, buffer sizes, result codes and request counts out.
#include <gtest/gtest.h>

#include "ident/IdentHelpers.h"
#include "requests/Ecu_can.h"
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

// Seventeen characters, so a VIN output needs 18 bytes including the NUL.
constexpr const char* kVin = "WVWZZZ1KZAW123456";

// One decoding case. The reply is scripted for each of up to three attempts, requests is the
// number of requests expected, and sizeBefore is the starting buffer size holding "old".
struct TextCase {
    const char* name;
    TextReader reader;
    Bytes reply;  // given to every attempt
    EOBD_RESULT_CODE result;
    std::size_t requests;
    std::vector<std::string> entries;  // of the output on OK; the text for VIN and name
    std::int32_t size;                 // of the output afterwards; -1 not checked
    std::int32_t sizeBefore = 0;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class CanTextTest : public reqtest::RequestFixture,
                    public ::testing::WithParamInterface<TextCase> {};

TEST_P(CanTextTest, DecodesTheAnswer) {
    const TextCase& c = GetParam();
    // Three copies, so every retry sees the same answer and the request count shows how often the
    // reader retried.
    Script({c.reply, c.reply, c.reply});
    OwnedText out(c.sizeBefore, "old");
    EXPECT_EQ(c.reader(0xE8, out.get()), c.result);
    EXPECT_EQ(Sent().size(), c.requests);
    // Every request is four bytes, with service 0x09 in byte 2 (see the 16 10 09 0A request
    // below).
    const Bytes request = Sent().front();
    EXPECT_EQ(request.size(), 4u);
    EXPECT_EQ(request[2], 0x09);
    if (c.size >= 0) {
        EXPECT_EQ(out.text.size, c.size);
    }
    if (c.result == ZARVO::OK) {
        EXPECT_EQ(out.Entries(), c.entries);
    } else if (c.sizeBefore > 0) {
        EXPECT_EQ(out.Front(), "old");  // nothing written on failure
    }
    // Every gap between consecutive requests must be at least 195 ms.
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 195.0);
    }
}

// The answers are 49, the info type, the item count, then the data, wrapped by Reply.
Bytes VinAnswer(const Bytes& vin, std::uint8_t nodi = 1) {
    return Reply(Join({0x49, 0x02, nodi}, vin));
}
Bytes CalAnswer(std::uint8_t nodi, const Bytes& data) {
    return Reply(Join({0x49, 0x04, nodi}, data));
}
Bytes CvnAnswer(std::uint8_t nodi, const std::string& data) {
    return Reply(Join({0x49, 0x06, nodi}, Hex(data)));
}
Bytes NameAnswer(const Bytes& data) {
    return Reply(Join({0x49, 0x0A, 0x01}, data));
}
Bytes Cal(const std::string& text) {  // one 16-byte CALID, NUL-padded
    Bytes b = Text(text);
    b.resize(16, 0x00);
    return b;
}

// A negative answer to service 09 with code 21. The VIN reader maps it to no response, the CVN
// reader to repeat request.
const Bytes kNrc21 = Reply("7F 09 21");

// Expected sizes follow one pattern: each entry takes 3 for "E8," plus the item width plus 1, and
// 1 is added at the end. Two 16-byte CALIDs give 2*(3+16+1)+1 = 41, three CVNs give 3*12+1 = 37,
// and an empty single CALID gives 5. VIN and name sizes are text length plus 1, unless the buffer
// was already larger. Failures take three attempts, except name answers with NRC 11 or 21 or an
// empty answer, which take one.
INSTANTIATE_TEST_SUITE_P(
    Answers, CanTextTest,
    ::testing::Values(
        TextCase{"Vin", CAN_GetVIN, VinAnswer(Text(kVin)), ZARVO::OK, 1, {kVin}, 18},
        TextCase{"VinExtraBytesIgnored",
                 CAN_GetVIN,
                 Join(VinAnswer(Text(kVin), 3), {0x41, 0x42}),
                 ZARVO::OK,
                 1,
                 {kVin},
                 18},
        TextCase{"VinControlBytesBecomeSpaces",
                 CAN_GetVIN,
                 VinAnswer(Join(Hex("00 01 20 21 7F C1"), Text("ABCDEFGHIJK"))),
                 ZARVO::OK,
                 1,
                 {"   !\x7F\xC1"
                  "ABCDEFGHIJK"},
                 18},
        TextCase{"VinOneByteShort",
                 CAN_GetVIN,
                 VinAnswer(Text("WVWZZZ1KZAW12345")),
                 ZARVO::ERC_ERR,
                 3,
                 {},
                 18},
        TextCase{"VinNodiZero",
                 CAN_GetVIN,
                 VinAnswer(Text(kVin), 0),
                 ZARVO::ERC_NOT_SUPPORTED,
                 3,
                 {},
                 18},
        TextCase{"VinNrc21", CAN_GetVIN, kNrc21, ZARVO::ERC_NO_RESPONSE, 3, {}, 18},
        TextCase{"VinWrongInfoType",
                 CAN_GetVIN,
                 Reply(Join(Hex("49 04 01"), Text(kVin))),
                 ZARVO::ERC_ERR,
                 3,
                 {},
                 18},
        TextCase{"VinLargeBufferKeepsItsSize",
                 CAN_GetVIN,
                 VinAnswer(Text(kVin)),
                 ZARVO::OK,
                 1,
                 {kVin},
                 40,
                 40},
        TextCase{"VinFailureKeepsTheOldText",
                 CAN_GetVIN,
                 Reply("7F 09 12"),
                 ZARVO::ERC_NOT_SUPPORTED,
                 3,
                 {},
                 40,
                 40},
        TextCase{"CalIdTwoItems",
                 CAN_GetCalID,
                 CalAnswer(2, Join(Cal("JMB*36761500"), Cal("0123456789ABCDEF"))),
                 ZARVO::OK,
                 1,
                 {"E8,JMB*36761500", "E8,0123456789ABCDEF"},
                 41},
        TextCase{"CalIdOfSpaces",
                 CAN_GetCalID,
                 CalAnswer(1, Text("                ")),
                 ZARVO::OK,
                 1,
                 {"E8,"},
                 21},
        TextCase{"CalIdEndsAtNul",
                 CAN_GetCalID,
                 CalAnswer(1, Join(Text("AB"), Join({0x00}, Text("CDEFGHIJKLMNO")))),
                 ZARVO::OK,
                 1,
                 {"E8,AB"},
                 21},
        TextCase{"CalIdInnerSpacesKept",
                 CAN_GetCalID,
                 CalAnswer(1, Cal("AB\x01"
                                  "CD  ")),
                 ZARVO::OK,
                 1,
                 {"E8,AB CD"},
                 21},
        TextCase{"CalIdSingleItemOf17",
                 CAN_GetCalID,
                 CalAnswer(1, Text("ABCDEFGHIJKLMNOPQ")),
                 ZARVO::OK,
                 1,
                 {"E8,ABCDEFGHIJKLMNOPQ"},
                 22},
        TextCase{"CalIdSingleEmptyItem", CAN_GetCalID, CalAnswer(1, {}), ZARVO::OK, 1, {"E8,"}, 5},
        TextCase{"CalIdTwoItemsShort",
                 CAN_GetCalID,
                 CalAnswer(2, Bytes(31, 'A')),
                 ZARVO::ERC_ERR,
                 3,
                 {},
                 0},
        TextCase{"CalIdNodiZero",
                 CAN_GetCalID,
                 CalAnswer(0, Cal("X")),
                 ZARVO::ERC_NO_RESPONSE,
                 3,
                 {},
                 0},
        TextCase{"CalIdNrc21", CAN_GetCalID, kNrc21, ZARVO::ERC_NO_RESPONSE, 3, {}, 0},
        TextCase{"CalIdFailureLeavesTheBuffer",
                 CAN_GetCalID,
                 CalAnswer(3, Bytes(16, 'A')),
                 ZARVO::ERC_ERR,
                 3,
                 {},
                 40,
                 40},
        TextCase{"CvnThree",
                 CAN_GetCVN,
                 CvnAnswer(3, "000ABCDE 12345678 FFFFFFFF"),
                 ZARVO::OK,
                 1,
                 {"E8,000ABCDE", "E8,12345678", "E8,FFFFFFFF"},
                 37},
        TextCase{"CvnExtraBytesIgnored",
                 CAN_GetCVN,
                 CvnAnswer(1, "DEADBEEF 01"),
                 ZARVO::OK,
                 1,
                 {"E8,DEADBEEF"},
                 13},
        TextCase{"CvnShort",
                 CAN_GetCVN,
                 CvnAnswer(3, "000ABCDE 12345678 FFFFFF"),
                 ZARVO::ERC_ERR,
                 3,
                 {},
                 0},
        TextCase{"CvnNodiZero", CAN_GetCVN, CvnAnswer(0, ""), ZARVO::ERC_NO_RESPONSE, 3, {}, 0},
        TextCase{"CvnNrc21", CAN_GetCVN, Reply("7F 09 21"), ZARVO::ERC_REPEAT_REQUEST, 3, {}, 0},
        TextCase{"CvnNrcOtherService", CAN_GetCVN, Reply("7F 01 21"), ZARVO::ERC_ERR, 3, {}, 0},
        TextCase{"NameDropsNuls",
                 CAN_GetECUName,
                 NameAnswer(Join(Text("ECM-EngineControl"), {0, 0, 0})),
                 ZARVO::OK,
                 1,
                 {"ECM-EngineControl"},
                 18,
                 40},
        TextCase{"NameWithInnerNul",
                 CAN_GetECUName,
                 NameAnswer(Join(Text("EC"), Join({0}, Text("M  ")))),
                 ZARVO::OK,
                 1,
                 {"ECM  "},
                 6},
        TextCase{"NameEmpty", CAN_GetECUName, NameAnswer({}), ZARVO::OK, 1, {}, 1},
        TextCase{"NameNrc11OneAttempt",
                 CAN_GetECUName,
                 Reply("7F 09 11"),
                 ZARVO::ERC_NOT_SUPPORTED,
                 1,
                 {},
                 40,
                 40},
        TextCase{"NameNrc21OneAttempt",
                 CAN_GetECUName,
                 Reply("7F 09 21"),
                 ZARVO::ERC_NO_RESPONSE,
                 1,
                 {},
                 -1},
        TextCase{"NameEmptyAnswerOneAttempt",
                 CAN_GetECUName,
                 Bytes{0x16, 0x00},
                 ZARVO::ERC_NO_RESPONSE,
                 1,
                 {},
                 -1},
        TextCase{"NameComProblemRepeated",
                 CAN_GetECUName,
                 Hex("16 04 49 0A 01 41"),
                 ZARVO::ERC_ERR_COM_PROBLEM,
                 3,
                 {},
                 -1},
        TextCase{"NameWrongEchoRepeated",
                 CAN_GetECUName,
                 Hex("17 00 49 0A 01 41"),
                 ZARVO::ERC_ERR,
                 3,
                 {},
                 -1}),
    [](const auto& info) { return std::string(info.param.name); });

class CanIdentFlowTest : public reqtest::RequestFixture {};

// With no link, CAN_GetVIN still grows the buffer to 18 before failing, and no request is sent.
TEST_F(CanIdentFlowTest, VinBufferGrowsEvenWithoutALink) {
    g_pComPort = nullptr;
    OwnedText empty;
    EXPECT_EQ(CAN_GetVIN(0xE8, empty.get()), ZARVO::ERC_ERR);
    EXPECT_EQ(empty.text.size, 18);
    ASSERT_NE(empty.text.data, nullptr);
    OwnedText short17(17, "ABC");
    EXPECT_EQ(CAN_GetVIN(0xE8, short17.get()), ZARVO::ERC_ERR);
    EXPECT_EQ(short17.text.size, 18);
    EXPECT_EQ(short17.Front(), "ABC");  // grown zero-filled, old text kept
    // A size without a buffer is an empty buffer, not a pointer to write to.
    HeapString bogus{nullptr, 64};
    EXPECT_EQ(CAN_GetVIN(0xE8, &bogus), ZARVO::ERC_ERR);
    EXPECT_EQ(bogus.size, 18);
    ASSERT_NE(bogus.data, nullptr);
    vorn::HeapFree(vorn::GetProcessHeap(), 0, bogus.data);
    EXPECT_EQ(Sent().size(), 0u);
}

// For each reader, after the VCI is lost and one timeout occurs, the reader returns ERC_ERR after
// exactly one request. The VCI is brought back before the next reader runs.
TEST_F(CanIdentFlowTest, ALostLinkEndsEveryReaderAtOnce) {
    for (TextReader reader : {CAN_GetVIN, CAN_GetCalID, CAN_GetCVN, CAN_GetECUName}) {
        const std::size_t before = Sent().size();
        LoseTheVci();
        ScriptReplies({linktest::Reply::Of(linktest::Reply::kTimeout)});
        OwnedText out;
        EXPECT_EQ(reader(0xE8, out.get()), ZARVO::ERC_ERR);
        EXPECT_EQ(Sent().size(), before + 1);
        BringTheVciBack();
    }
}

// Both the stored size and the heap block shrink from 64 to 4, which is "BCM" plus the NUL. The
// request goes to address 0x10.
TEST_F(CanIdentFlowTest, NameBufferShrinksToTheName) {
    OwnedText name(64, "a much longer name from before");
    Script({NameAnswer(Text("BCM"))});
    ASSERT_EQ(CAN_GetECUName(0x10, name.get()), ZARVO::OK);
    EXPECT_EQ(name.text.size, 4);
    EXPECT_EQ(vorn::HeapSize(vorn::GetProcessHeap(), 0, name.text.data), 4u);
    EXPECT_EQ(name.Front(), "BCM");
    EXPECT_EQ(Sent().front(), Hex("16 10 09 0A"));
}

// The first answer, NRC 21, makes the CVN reader ask again, so two requests are sent and the
// second answer is decoded.
TEST_F(CanIdentFlowTest, CvnRepeatThenAnswer) {
    Script({kNrc21, CvnAnswer(1, "00000001")});
    OwnedText list;
    ASSERT_EQ(CAN_GetCVN(0x7E, list.get()), ZARVO::OK);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"7E,00000001"}));
    EXPECT_EQ(Sent().size(), 2u);
}

// scratch is reused for both ECUs. AppendHeapString adds each ECU's entries to all, so the two
// lists join in order.
TEST_F(CanIdentFlowTest, CalIdListsJoinAcrossEcus) {
    Script({CalAnswer(1, Cal("FIRST")), CalAnswer(1, Cal("SECOND"))});
    OwnedText scratch;
    OwnedText all;
    ASSERT_EQ(CAN_GetCalID(0xE8, scratch.get()), ZARVO::OK);
    AppendHeapString(all.get(), scratch.get());
    ASSERT_EQ(CAN_GetCalID(0xE9, scratch.get()), ZARVO::OK);
    AppendHeapString(all.get(), scratch.get());
    EXPECT_EQ(all.Entries(), (std::vector<std::string>{"E8,FIRST", "E9,SECOND"}));
}

}  // namespace
