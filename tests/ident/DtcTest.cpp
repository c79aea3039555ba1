// The trouble-code readers: counts, stored and pending lists over CAN, the
// older protocols' 7-byte messages, clearing, and their retry decisions.
#include <gtest/gtest.h>

#include <array>

#include "ident/IdentHelpers.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::Hex;
using identtest::Reply;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// Seed for the count output. Any reader that does not return OK must hand it back unchanged, and
// the test checks exactly that.
constexpr std::int32_t kUntouched = -7;

// --- counts -------------------------------------------------------------

using CountReader = EOBD_RESULT_CODE (*)(std::uint8_t, std::int32_t*);

// One row of the count table: the reader under test, the answer scripted for every attempt, the
// expected result, the number of requests sent and the count expected on OK.
struct CountCase {
    const char* name;
    CountReader reader;
    Bytes reply;  // to every attempt
    EOBD_RESULT_CODE result;
    // One when the first answer is taken. Three when every attempt is spent, as with a short
    // answer, a wrong echo, a negative response or a nonzero VCI status byte.
    std::size_t requests;
    // Stored counts keep only the low seven bits of the byte after 41 01, so 0x83 gives 3 and 0xFF
    // gives 127. The pending reader takes the whole byte after 47, so 0xFF gives 255.
    std::int32_t count;  // on OK
};

// Lets gtest name a failing row by its name instead of printing the struct's bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class DtcCountTest : public reqtest::RequestFixture,
                     public ::testing::WithParamInterface<CountCase> {};

// Three copies of the reply cover every attempt the reader may make, so a retrying row never runs
// out of script. The request count then shows how many attempts were used.
TEST_P(DtcCountTest, ReadsTheCount) {
    const CountCase& c = GetParam();
    Script({c.reply, c.reply, c.reply});
    std::int32_t count = kUntouched;
    EXPECT_EQ(c.reader(0xE8, &count), c.result);
    // The output moves only on OK; every failing row expects the seed back.
    EXPECT_EQ(count, c.result == ZARVO::OK ? c.count : kUntouched);
    EXPECT_EQ(Sent().size(), c.requests);
}

// Reply wraps each answer as command 16 with VCI status 00. The last row sends status 07 instead,
// which ends as ERC_ERR_COM_PROBLEM after all three attempts. A negative response 7F 01 12 maps to
// ERC_NOT_SUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Answers, DtcCountTest,
    ::testing::Values(
        CountCase{"StoredMilOn", CAN_GetDTCCount, Reply("41 01 83 07 65 00"), ZARVO::OK, 1, 3},
        CountCase{"StoredNone", CAN_GetDTCCount, Reply("41 01 00"), ZARVO::OK, 1, 0},
        CountCase{"StoredMax", OP_GetDTCCount, Reply("41 01 FF"), ZARVO::OK, 1, 127},
        CountCase{"StoredShort", CAN_GetDTCCount, Reply("41 01"), ZARVO::ERC_ERR, 3, 0},
        CountCase{"StoredOpShort", OP_GetDTCCount, Reply("41 01"), ZARVO::ERC_ERR, 3, 0},
        CountCase{"StoredNrc12", CAN_GetDTCCount, Reply("7F 01 12"), ZARVO::ERC_NOT_SUPPORTED, 3,
                  0},
        CountCase{"PendingTwo", CAN_GetPendingDTCCount, Reply("47 02 01 23 04 56"), ZARVO::OK, 1,
                  2},
        CountCase{"PendingAllBits", CAN_GetPendingDTCCount, Reply("47 FF"), ZARVO::OK, 1, 255},
        CountCase{"PendingNoCountByte", CAN_GetPendingDTCCount, Reply("47"), ZARVO::ERC_ERR, 3, 0},
        CountCase{"PendingWrongEcho", CAN_GetPendingDTCCount, Reply("43 02"), ZARVO::ERC_ERR, 3, 0},
        CountCase{"PendingStatus", CAN_GetPendingDTCCount, Hex("16 07 47 02"),
                  ZARVO::ERC_ERR_COM_PROBLEM, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CAN lists ----------------------------------------------------------

using ListReader = EOBD_RESULT_CODE (*)(std::uint8_t, std::int32_t*, std::uint32_t*);

// One row of the list table; capacity is what count holds on entry and stands for the room in the
// code array.
struct ListCase {
    const char* name;
    ListReader reader;
    std::vector<Bytes> replies;
    // Zero still succeeds when no codes are reported. A negative value, or one below the number
    // the answer carries, gives ERC_SMALL_BUFFER without writing any code.
    std::int32_t capacity;
    EOBD_RESULT_CODE result;
    std::size_t requests;
    // On OK, ERC_SMALL_BUFFER and ERC_DTC_DIFFERENCE this is the number of codes the answer
    // carries. OpDifference gets 3 although its count read said 0x84, that is 4. On every other
    // failure the capacity comes back unchanged.
    std::int32_t count;                // afterwards
    std::vector<std::uint32_t> codes;  // the array's front afterwards
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class DtcListTest : public reqtest::RequestFixture,
                    public ::testing::WithParamInterface<ListCase> {};

// The reader gets count set to the capacity and a 16-slot array filled with a marker, so any slot
// it writes shows up.
TEST_P(DtcListTest, ReadsTheCodes) {
    const ListCase& c = GetParam();
    Script(c.replies);
    std::array<std::uint32_t, 16> codes;
    codes.fill(0xEEEE);
    std::int32_t count = c.capacity;
    EXPECT_EQ(c.reader(0xE8, &count, codes.data()), c.result);
    EXPECT_EQ(count, c.count);
    // Only the front listed by the row is compared here; the loop below covers the rest of the
    // array.
    EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.begin() + c.codes.size()), c.codes);
    // Nothing beyond the codes reported, nor beyond the capacity, is written.
    for (std::size_t i = c.codes.size(); i < codes.size(); ++i) {
        EXPECT_EQ(codes[i], 0xEEEEu) << i;
    }
    // The total shows the retry decision: one request on first success and three when every CAN
    // attempt fails. OP_GetDTC sends six, because each attempt is a count request plus a data
    // request.
    EXPECT_EQ(Sent().size(), c.requests);
    // Consecutive requests, whether a repeat or the data read after a count, must lie at least 195
    // apart as the fixture measures them.
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 195.0);
    }
}

// Expected front meaning nothing was written; together with the loop, the whole array must still
// hold the marker.
const std::vector<std::uint32_t> kUntouchedTwo{0xEEEE, 0xEEEE};

// The same reply for each of three attempts, for rows that fail every time.
std::vector<Bytes> Thrice(const Bytes& b) {
    return {b, b, b};
}

// CAN lists read the count byte after 43 or 47, then two bytes per code, high byte first. So 43 02
// 01 23 C1 56 gives 0x0123 and 0xC156, and bytes past the counted pairs are ignored. Too few code
// bytes, a missing count byte or a wrong echo is ERC_ERR. 7F 03 21 is ERC_NO_RESPONSE, a negative
// response naming another service is ERC_ERR, and 7F 03 12 followed by a good answer succeeds on
// the second request.
INSTANTIATE_TEST_SUITE_P(
    Answers, DtcListTest,
    ::testing::Values(
        ListCase{"StoredTwo",
                 CAN_GetDTC,
                 {Reply("43 02 01 23 C1 56")},
                 10,
                 ZARVO::OK,
                 1,
                 2,
                 {0x0123, 0xC156}},
        ListCase{"StoredExtraIgnored",
                 CAN_GetDTC,
                 {Reply("43 01 01 23 C1 56")},
                 10,
                 ZARVO::OK,
                 1,
                 1,
                 {0x0123, 0xEEEE}},
        ListCase{"StoredNone", CAN_GetDTC, {Reply("43 00")}, 10, ZARVO::OK, 1, 0, kUntouchedTwo},
        ListCase{"StoredNoneIntoNoRoom", CAN_GetDTC, {Reply("43 00")}, 0, ZARVO::OK, 1, 0, {}},
        ListCase{"StoredShort", CAN_GetDTC, Thrice(Reply("43 02 01 23")), 10, ZARVO::ERC_ERR, 3, 10,
                 kUntouchedTwo},
        ListCase{"StoredOddByteShort", CAN_GetDTC, Thrice(Reply("43 02 01 23 C1")), 10,
                 ZARVO::ERC_ERR, 3, 10, kUntouchedTwo},
        ListCase{"StoredSmallBuffer",
                 CAN_GetDTC,
                 {Reply("43 02 01 23 C1 56")},
                 1,
                 ZARVO::ERC_SMALL_BUFFER,
                 1,
                 2,
                 kUntouchedTwo},
        ListCase{"StoredNegativeCapacity",
                 CAN_GetDTC,
                 {Reply("43 01 01 23")},
                 -1,
                 ZARVO::ERC_SMALL_BUFFER,
                 1,
                 1,
                 kUntouchedTwo},
        ListCase{"StoredNoCountByte", CAN_GetDTC, Thrice(Reply("43")), 10, ZARVO::ERC_ERR, 3, 10,
                 kUntouchedTwo},
        ListCase{"StoredWrongEcho", CAN_GetDTC, Thrice(Reply("47 01 01 23")), 10, ZARVO::ERC_ERR, 3,
                 10, kUntouchedTwo},
        ListCase{"StoredNrc21", CAN_GetDTC, Thrice(Reply("7F 03 21")), 10, ZARVO::ERC_NO_RESPONSE,
                 3, 10, kUntouchedTwo},
        ListCase{"StoredNrcOtherService", CAN_GetDTC, Thrice(Reply("7F 07 12")), 10, ZARVO::ERC_ERR,
                 3, 10, kUntouchedTwo},
        ListCase{"StoredRetryThenOk",
                 CAN_GetDTC,
                 {Reply("7F 03 12"), Reply("43 01 01 23")},
                 10,
                 ZARVO::OK,
                 2,
                 1,
                 {0x0123}},
        ListCase{"PendingTwo",
                 CAN_GetPendingDTC,
                 {Reply("47 02 04 20 00 01")},
                 2,
                 ZARVO::OK,
                 1,
                 2,
                 {0x0420, 0x0001}},
        ListCase{"PendingSmallBuffer",
                 CAN_GetPendingDTC,
                 {Reply("47 03 04 20 00 01 02 02")},
                 2,
                 ZARVO::ERC_SMALL_BUFFER,
                 1,
                 3,
                 kUntouchedTwo},
        // Older protocols: the count read (01 01), then 03.
        ListCase{"OpDifference",
                 OP_GetDTC,
                 {Reply("41 01 84"), Reply("43 01 33 02 20 00 00 43 04 20 00 00 00 00")},
                 8,
                 ZARVO::ERC_DTC_DIFFERENCE,
                 2,
                 3,
                 {0x0133, 0x0220, 0x0420}},
        ListCase{"OpMatching",
                 OP_GetDTC,
                 {Reply("41 01 83"), Reply("43 01 33 02 20 00 00 43 04 20 00 00 00 00")},
                 8,
                 ZARVO::OK,
                 2,
                 3,
                 {0x0133, 0x0220, 0x0420}},
        ListCase{"OpLoneLastByteIgnored",
                 OP_GetDTC,
                 {Reply("41 01 01"), Reply("43 01 33 00")},
                 8,
                 ZARVO::OK,
                 2,
                 1,
                 {0x0133}},
        ListCase{"OpNoneAndEmpty",
                 OP_GetDTC,
                 {Reply("41 01 00"), Reply("")},
                 8,
                 ZARVO::OK,
                 2,
                 0,
                 kUntouchedTwo},
        ListCase{"OpEmptyButCounted",
                 OP_GetDTC,
                 {Reply("41 01 02"), Reply(""), Reply("41 01 02"), Reply(""), Reply("41 01 02"),
                  Reply("")},
                 8,
                 ZARVO::ERC_NO_RESPONSE,
                 6,
                 8,
                 kUntouchedTwo},
        ListCase{"OpSmallBuffer",
                 OP_GetDTC,
                 {Reply("41 01 03"), Reply("43 01 33 02 20 04 20")},
                 2,
                 ZARVO::ERC_SMALL_BUFFER,
                 2,
                 3,
                 kUntouchedTwo},
        ListCase{"OpBadMessageStart",
                 OP_GetDTC,
                 {Reply("41 01 03"), Reply("43 01 33 02 20 00 00 44 04 20"), Reply("41 01 03"),
                  Reply("43 01 33 02 20 00 00 44 04 20"), Reply("41 01 03"),
                  Reply("43 01 33 02 20 00 00 44 04 20")},
                 8,
                 ZARVO::ERC_ERR,
                 6,
                 8,
                 kUntouchedTwo},
        ListCase{"OpOneByteOtherThan43",
                 OP_GetDTC,
                 {Reply("41 01 00"), Reply("44"), Reply("41 01 00"), Reply("44"), Reply("41 01 00"),
                  Reply("44")},
                 8,
                 ZARVO::ERC_ERR,
                 6,
                 8,
                 kUntouchedTwo},
        ListCase{"OpRepeatRequest",
                 OP_GetDTC,
                 {Reply("41 01 01"), Reply("7F 03 21"), Reply("41 01 01"), Reply("7F 03 21"),
                  Reply("41 01 01"), Reply("7F 03 21")},
                 8,
                 ZARVO::ERC_REPEAT_REQUEST,
                 6,
                 8,
                 kUntouchedTwo},
        ListCase{"OpCountFailsEndsAtOnce", OP_GetDTC, Thrice(Reply("7F 01 11")), 8,
                 ZARVO::ERC_NOT_SUPPORTED, 3, 8, kUntouchedTwo}),
    [](const auto& info) { return std::string(info.param.name); });

// --- clearing -----------------------------------------------------------

struct ClearCase {
    const char* name;
    Bytes reply;
    EOBD_RESULT_CODE result;
    // One request when the answer is accepted; three when every attempt ends without success.
    std::size_t requests;
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<ClearCase> {};

// Every answer is scripted three times. The first request must be 16, the argument 7E, then
// service 04, and any repeats keep the 195 spacing.
TEST_P(ClearTest, JudgesTheAnswer) {
    const ClearCase& c = GetParam();
    Script({c.reply, c.reply, c.reply});
    EXPECT_EQ(CAN_ClearAllDTCs(0x7E), c.result);
    EXPECT_EQ(Sent().size(), c.requests);
    EXPECT_EQ(Sent().front(), Hex("16 7E 04"));
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 195.0);
    }
}

// A reply starting 44 clears, with or without more bytes. 7F 04 with 22, 12 or 78 maps to
// ERC_CMD_REJECTED, ERC_NOT_SUPPORTED and ERC_NO_RESPONSE. A negative response for service 03, one
// lacking its code, or a 43 echo is ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClearTest,
    ::testing::Values(ClearCase{"Done", Reply("44"), ZARVO::OK, 1},
                      ClearCase{"DoneWithMore", Reply("44 00"), ZARVO::OK, 1},
                      ClearCase{"Rejected", Reply("7F 04 22"), ZARVO::ERC_CMD_REJECTED, 3},
                      ClearCase{"NotSupported", Reply("7F 04 12"), ZARVO::ERC_NOT_SUPPORTED, 3},
                      ClearCase{"Pending", Reply("7F 04 78"), ZARVO::ERC_NO_RESPONSE, 3},
                      ClearCase{"OtherService", Reply("7F 03 22"), ZARVO::ERC_ERR, 3},
                      ClearCase{"ShortNegative", Reply("7F 04"), ZARVO::ERC_ERR, 3},
                      ClearCase{"WrongEcho", Reply("43 00"), ZARVO::ERC_ERR, 3}),
    [](const auto& info) { return std::string(info.param.name); });

class DtcFlowTest : public reqtest::RequestFixture {};

// Each OP_GetDTC attempt reads the count with 01 01 before asking 03, and 7F 03 21 makes it repeat
// the pair. The second data answer is one 7-byte message: 43 and three code pairs. There 01 33
// gives 0x0133 and the 00 00 pairs are skipped, so one code matches the count of 1.
TEST_F(DtcFlowTest, OpGetDtcAsksTheCountBeforeEveryAttempt) {
    Script(
        {Reply("41 01 01"), Reply("7F 03 21"), Reply("41 01 01"), Reply("43 01 33 00 00 00 00")});
    std::array<std::uint32_t, 4> codes{};
    std::int32_t count = 4;
    ASSERT_EQ(OP_GetDTC(0x10, &count, codes.data()), ZARVO::OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(codes[0], 0x0133u);
    // Command 16 and the argument 10 lead every request; 01 01 is the count read and 03 the code
    // read.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 10 01 01"), Hex("16 10 03"), Hex("16 10 01 01"),
                                          Hex("16 10 03")}));
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 195.0);  // the pause after the count, and before the repeat
    }
}

// With the VCI lost, a timeout ends each reader after its current request with no retry. That is
// one request for CAN_GetDTC, one for the clear, and a count plus a data request for OP_GetDTC:
// four in all.
TEST_F(DtcFlowTest, ALostLinkEndsTheReadersAtOnce) {
    std::int32_t count = 4;
    std::array<std::uint32_t, 4> codes{};
    LoseTheVci();
    ScriptReplies({linktest::Reply::Of(linktest::Reply::kTimeout)});
    EXPECT_EQ(CAN_GetDTC(0x10, &count, codes.data()), ZARVO::ERC_ERR);
    BringTheVciBack();
    LoseTheVci();
    ScriptReplies({linktest::Reply::Of(linktest::Reply::kTimeout)});
    EXPECT_EQ(CAN_ClearAllDTCs(0x10), ZARVO::ERC_ERR);
    BringTheVciBack();
    // The count answer is queued before the link is lost, so OP_GetDTC gets through its count read
    // and fails on the data request; count keeps its 4.
    ScriptReplies({linktest::Reply::Payload(Reply("41 01 01")),
                   linktest::Reply::Of(linktest::Reply::kTimeout)});
    LoseTheVci();
    EXPECT_EQ(OP_GetDTC(0x10, &count, codes.data()), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 4u);
    EXPECT_EQ(count, 4);
    // With the global port set to null, the remaining readers still return ERC_ERR.
    g_pComPort = nullptr;
    EXPECT_EQ(CAN_GetPendingDTC(0x10, &count, codes.data()), ZARVO::ERC_ERR);
    EXPECT_EQ(CAN_ClearAllDTCs(0x10), ZARVO::ERC_ERR);
}

}  // namespace
