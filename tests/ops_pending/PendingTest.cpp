// Pending trouble codes over all ECUs: merging in list order, the caller's
// capacity, the J1939 class requests, the layout reported, the one
// reconnection, and the log.
#include <gtest/gtest.h>

#include <array>

#include "j1939/J1939Replies.h"
#include "ops_pending/OpsFixture.h"

namespace {

using namespace opstest;

// Marker value for output slots. A slot that still holds it after the call was never written by
// the operation.
constexpr std::uint32_t kUnset = 0xDEADBEEF;

// Replies are used up in order. An ECU that refuses is asked up to three times, so a refusing ECU
// needs three replies, as in the NoAnswer case.
struct MergeCase {
    const char* name;
    std::vector<Bytes> replies;  // one per ECU 0x10, 0x18 in turn
    int capacity;
    EOBD_RESULT_CODE result;
    int count;                         // afterwards
    std::vector<std::uint32_t> codes;  // the array's front afterwards
};

// Lets gtest print a case by its name in failure messages, not as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class PendingMergeTest : public OpsFixture, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(PendingMergeTest, MergesEveryEcuInListOrder) {
    const MergeCase& c = GetParam();
    Session(ISO_15765_CAN, {0x10, 0x18});
    Script(c.replies);
    // The array always has four slots, and the capacity is passed separately. A capacity below
    // four therefore tests the operation's own check, not the real array size.
    std::vector<std::uint32_t> dtcs(4, kUnset);
    int count = c.capacity;
    // Starts at 9, a value outside the formats tested, so the later check shows the call wrote the
    // format even when it fails.
    EOBD_DTC_FORMAT format = 9;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, dtcs.data(), &format, 0x02), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(format, DTCF_2BYTE);
    // Only the front of the array, up to the expected codes, is compared; the loop below checks
    // that every slot after that still holds kUnset.
    EXPECT_EQ(std::vector<std::uint32_t>(dtcs.begin(), dtcs.begin() + c.codes.size()), c.codes);
    for (std::size_t i = c.codes.size(); i < dtcs.size(); ++i) {
        EXPECT_EQ(dtcs[i], kUnset) << i;
    }
    // The class mask does not narrow the OBD request: one 07 per ECU.
    EXPECT_EQ(Sent()[0], Hex("16 10 07"));
}

// In CapacityOneShort two codes meet a capacity of 1: the call returns ERC_SMALL_BUFFER, sets
// count to the 2 it needs, and writes no slot. A capacity of -1 is refused even when no ECU has
// codes. When both ECUs refuse all three times, count keeps the caller's 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingMergeTest,
    ::testing::Values(
        MergeCase{"FirstEcuThreeSecondNone",
                  {Reply("47 03 04 20 01 33 C1 56"), Reply("47 00")},
                  4,
                  ZARVO::OK,
                  3,
                  {0x0420, 0x0133, 0xC156}},
        MergeCase{"SameCodeFromTwoEcusStandsTwice",
                  {Reply("47 01 04 20"), Reply("47 01 04 20")},
                  4,
                  ZARVO::OK,
                  2,
                  {0x0420, 0x0420}},
        MergeCase{"CapacityEqualToTheCodes",
                  {Reply("47 01 04 20"), Reply("47 01 01 33")},
                  2,
                  ZARVO::OK,
                  2,
                  {0x0420, 0x0133}},
        MergeCase{"CapacityOneShort",
                  {Reply("47 01 04 20"), Reply("47 01 01 33")},
                  1,
                  ZARVO::ERC_SMALL_BUFFER,
                  2,
                  {}},
        MergeCase{
            "CapacityZeroWithoutCodes", {Reply("47 00"), Reply("47 00")}, 0, ZARVO::OK, 0, {}},
        MergeCase{"NegativeCapacityAfterAnAnswer",
                  {Reply("47 00"), Reply("47 00")},
                  -1,
                  ZARVO::ERC_SMALL_BUFFER,
                  0,
                  {}},
        MergeCase{"NoAnswerFromEitherKeepsTheCapacity",
                  {Reply("7F 07 12"), Reply("7F 07 12"), Reply("7F 07 12"), Reply("7F 07 12"),
                   Reply("7F 07 12"), Reply("7F 07 12")},
                  4,
                  ZARVO::ERC_NOT_SUPPORTED,
                  4,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

class PendingTest : public OpsFixture {};

// Six lines are expected: the entry, the result, the count line (with a trailing space), and one
// line for each of the three codes. The codes are numbered from 1, so the last is "#3" at
// lines[5].
TEST_F(PendingTest, LogsTheCountAndEveryCodeNumberedFromOne) {
    Session(ISO_15765_CAN, {0x10, 0x18});
    Script({Reply("47 03 04 20 01 33 C1 56"), Reply("47 00")});
    std::array<std::uint32_t, 8> dtcs{};
    int count = 8;
    EOBD_DTC_FORMAT format = 0;
    ASSERT_EQ(m_eobd->GetPendingDTC(&count, dtcs.data(), &format, 0x1E), ZARVO::OK);
    // The log may hold earlier lines, such as the session's own. Cutting at the entry line makes
    // the indexes start at the operation.
    const auto lines = LinesFrom("GetPendingDTC:");
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "ResCode: OK");
    EXPECT_EQ(lines[2], "Pending DTCs count: 3 ");
    // rfind with position 0 returns 0 only when the line starts with the prefix, so this is a
    // starts-with check.
    EXPECT_EQ(lines[3].rfind("Pending DTC #1: ", 0), 0u);
    EXPECT_EQ(lines[5].rfind("Pending DTC #3: ", 0), 0u);
}

// One code slot against two codes. The single slot stays kUnset, and the log names the size
// needed, 2.
TEST_F(PendingTest, SmallBufferNamesTheNeededSize) {
    Session(ISO_15765_CAN, {0x10});
    Script({Reply("47 02 04 20 01 33")});
    std::uint32_t dtc = kUnset;
    int count = 1;
    EOBD_DTC_FORMAT format = 0;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, &dtc, &format, 0x1E), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(dtc, kUnset);
    EXPECT_EQ(LinesFrom("GetPendingDTC:"),
              (std::vector<std::string>{"GetPendingDTC:", "ResCode: ERC_SMALL_BUFFER",
                                        "Small buffer - requested minimally 2 size DWORD array."}));
}

// No protocol or ECU was set up. GetPendingDTC still sets the format to DTCF_2BYTE but leaves
// count at 1, while GetPendingDTCCount sets its output to 0. Neither call sends a frame.
TEST_F(PendingTest, NoSessionSendsNothing) {
    std::uint32_t dtc = kUnset;
    int count = 1;
    EOBD_DTC_FORMAT format = 7;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, &dtc, &format, 0x1E), ZARVO::ERC_ERR);
    EXPECT_EQ(format, DTCF_2BYTE);
    EXPECT_EQ(count, 1);
    int pending = 5;
    EXPECT_EQ(m_eobd->GetPendingDTCCount(&pending, 0x1E), ZARVO::ERC_ERR);
    EXPECT_EQ(pending, 0);
    EXPECT_TRUE(Sent().empty());
    // The cut starts at the second call's entry line, so only GetPendingDTCCount's two lines are
    // compared.
    EXPECT_EQ(LinesFrom("GetPendingDTCCount:"),
              (std::vector<std::string>{"GetPendingDTCCount:", "ResCode: ERC_ERR"}));
}

// The only ECU has another protocol, so it is skipped. The result is the same as having no ECUs:
// ERC_ERR, a count of 0, nothing sent.
TEST_F(PendingTest, EcusOfAnotherProtocolAreNotAsked) {
    Session(ISO_15765_CAN, {});
    m_eobd->ECUList.emplace_back(0x00, SAE_J1939_TRUCK);
    int count = 3;
    EXPECT_EQ(m_eobd->GetPendingDTCCount(&count, 0x1E), ZARVO::ERC_ERR);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PendingTest, CountSumsTheAnsweringEcus) {
    Session(ISO_15765_CAN, {0x10, 0x18, 0x20});
    // 0x18 refuses on all three attempts.
    Script({Reply("47 02 04 20 01 33"), Reply("7F 07 12"), Reply("7F 07 12"), Reply("7F 07 12"),
            Reply("47 01 C1 56")});
    // A count of -1 on entry shows the value is only an output here: it ends as 2 from 0x10 plus 1
    // from 0x20.
    int count = -1;
    EXPECT_EQ(m_eobd->GetPendingDTCCount(&count, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(HasLine("Pending DTCs count: 3 "));
}

// One ECU refuses all three times and the other reports no codes. The call is still OK, and the
// count is 0.
TEST_F(PendingTest, OneFailingEcuAndOneWithoutCodesIsOkWithNone) {
    Session(ISO_15765_CAN, {0x10, 0x18});
    Script({Reply("7F 07 12"), Reply("7F 07 12"), Reply("7F 07 12"), Reply("47 00")});
    std::uint32_t dtc = kUnset;
    int count = 1;
    EOBD_DTC_FORMAT format = 0;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, &dtc, &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(HasLine("Pending DTCs count: 0 "));
}

// On KWP2000, three refusals with 21 give ERC_REPEAT_REQUEST as the result instead of
// ERC_NOT_SUPPORTED.
TEST_F(PendingTest, KLineRepeatRequestIsNotTurnedIntoNotSupported) {
    Session(ISO_14230_KWP2000_FAST, {0x10});
    Script({Reply("7F 07 21"), Reply("7F 07 21"), Reply("7F 07 21")});
    int count = 0;
    EXPECT_EQ(m_eobd->GetPendingDTCCount(&count, 0x1E), ZARVO::ERC_REPEAT_REQUEST);
}

// 0x10 answers first. 0x18 then fails three times, which triggers one reconnection, after which
// both ECUs are asked again. The result holds only the second pass, 0x0420 and 0x0133.
TEST_F(PendingTest, LinkFailureReconnectsOnceAndAsksEveryEcuAgain) {
    Session(ISO_15765_CAN, {0x10, 0x18});
    Script({Reply("47 01 04 20"), LinkProblem(), LinkProblem(), LinkProblem(), Reply("47 01 04 20"),
            Reply("47 01 01 33")});
    std::array<std::uint32_t, 4> dtcs{};
    int count = 4;
    EOBD_DTC_FORMAT format = 0;
    ASSERT_EQ(m_eobd->GetPendingDTC(&count, dtcs.data(), &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(m_eobd->reconnects, 1);
    // The first pass's code is not kept twice.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(dtcs[0], 0x0420u);
    EXPECT_EQ(dtcs[1], 0x0133u);
}

// The same fixture runs both cases. The ECU list and the counter are reset each time because
// Session here only appends, so 0x10 would otherwise be listed twice.
TEST_F(PendingTest, LinkFailureAfterTheReconnectOrAFailedReconnectIsTheResult) {
    for (EOBD_RESULT_CODE reconnect : {ZARVO::OK, ZARVO::ERC_INITCMD_NOVEH}) {
        SCOPED_TRACE(ResultCodeName(reconnect));
        m_eobd->ECUList.clear();
        m_eobd->reconnects = 0;
        m_eobd->reconnectResult = reconnect;
        Session(ISO_15765_CAN, {0x10});
        // Six link problems cover three attempts before the reconnection and three after it. In
        // both cases there is one reconnection, the result is ERC_ERR_COM_PROBLEM, and count and
        // the slot are left unchanged.
        Script(std::vector<Bytes>(6, LinkProblem()));
        std::uint32_t dtc = kUnset;
        int count = 1;
        EOBD_DTC_FORMAT format = 0;
        EXPECT_EQ(m_eobd->GetPendingDTC(&count, &dtc, &format, 0x1E), ZARVO::ERC_ERR_COM_PROBLEM);
        EXPECT_EQ(m_eobd->reconnects, 1);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(dtc, kUnset);
    }
}

// A null count, a null code array with or without a format, are all refused with ERC_BAD_PARAM
// before any frame is sent.
TEST_F(PendingTest, MissingOutputsAreRefused) {
    Session(ISO_15765_CAN, {0x10});
    int count = 1;
    EXPECT_EQ(m_eobd->GetPendingDTCCount(nullptr, 0x1E), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, nullptr, nullptr, 0x1E), ZARVO::ERC_BAD_PARAM);
    EOBD_DTC_FORMAT format = 0;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, nullptr, &format, 0x1E), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

// --- J1939: one global request per class ----------------------------------

struct ClassCase {
    // The class mask passed to GetPendingDTC.
    std::uint8_t mask;
    // The PGNs expected to be requested for that mask, in order; empty when the mask selects none.
    std::vector<std::uint32_t> pgns;
};

void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << "mask " << static_cast<int>(c.mask);
}

class PendingClassTest : public OpsFixture, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(PendingClassTest, AsksEachClassOfTheMask) {
    const ClassCase& c = GetParam();
    // Two J1939 ECUs, but requests go to destination 0xFF, so each class is asked once for all
    // ECUs, not once for each ECU.
    Session(SAE_J1939_TRUCK, {0x00, 0x3D});
    // Each class answers one code of its own SPN.
    std::vector<Bytes> replies;
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < c.pgns.size(); ++i) {
        const std::uint8_t spn = static_cast<std::uint8_t>(0x10 + i);
        replies.push_back(
            j1939test::ReplyOf({j1939test::DataFrom(0x00, {0x00, 0x00, spn, 0x00, 0x03, 0x01})}));
        // The packing the test expects. For i = 0, spn is 0x10: 0x10 << 13 = 0x20000, then | 0x300
        // | 1 gives 0x20301.
        expected.push_back((std::uint32_t{spn} << 13) | (3u << 8) | 1u);
    }
    Script(replies);
    std::array<std::uint32_t, 8> dtcs{};
    int count = 8;
    EOBD_DTC_FORMAT format = 9;
    const EOBD_RESULT_CODE r = m_eobd->GetPendingDTC(&count, dtcs.data(), &format, c.mask);
    std::vector<Bytes> sent;
    for (std::uint32_t pgn : c.pgns) {
        // One request for each PGN, in the listed order, with the same source and argument each
        // time.
        sent.push_back(j1939test::Command(0xFF, 0x00, pgn, 7500));
    }
    EXPECT_EQ(Sent(), sent);
    EXPECT_EQ(format, DTCF_J1939);
    // Mask 0x01 selects no class: nothing is sent, the result is ERC_ERR, and count keeps its 8,
    // but the format is already DTCF_J1939.
    if (c.pgns.empty()) {
        EXPECT_EQ(r, ZARVO::ERC_ERR);
        EXPECT_EQ(count, 8);
        return;
    }
    ASSERT_EQ(r, ZARVO::OK);
    EXPECT_EQ(std::vector<std::uint32_t>(dtcs.begin(), dtcs.begin() + count), expected);
}

// 0x1E asks the single PGN 0xFECF. 0x3E asks four others. 0x06 asks the first two of those four,
// and 0x10 the last.
INSTANTIATE_TEST_SUITE_P(Masks, PendingClassTest,
                         ::testing::Values(ClassCase{0x1E, {0xFECF}},
                                           ClassCase{0x3E, {0xFD5F, 0xFD5C, 0xFD59, 0xFD56}},
                                           ClassCase{0x06, {0xFD5F, 0xFD5C}},
                                           ClassCase{0x10, {0xFD56}}, ClassCase{0x01, {}}));

// The only reply is an acknowledgement with code 3 from 0x00, with no data. The call gives
// ERC_NOT_SUPPORTED and sets count to 0.
TEST_F(PendingTest, J1939CannotRespondEverywhereIsNotSupported) {
    Session(SAE_J1939_TRUCK, {0x00});
    Script({j1939test::ReplyOf({j1939test::AckFrom(0x00, 3)})});
    int count = 4;
    EXPECT_EQ(m_eobd->GetPendingDTCCount(&count, 0x1E), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(count, 0);
}

// --- WWH-OBD: the layout of the records --------------------------------------

const Bytes kHeader3Byte{0x59, 0x42, 0x33, 0xFF, 0x1E, 0x04};

// Wraps WWH-OBD records in a VCI reply: the status bytes 16 00, the fixed response header, then
// the records.
Bytes Wwh(Bytes records) {
    Bytes out{0x16, 0x00};
    out.insert(out.end(), kHeader3Byte.begin(), kHeader3Byte.end());
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// The bytes after the leading 0x02 record byte, 04 20 00 04, become the code 0x04200004. Unlike
// the CAN 07 request, the mask 0x02 appears as the request's last byte.
TEST_F(PendingTest, WwhObdThreeByteRecordsAndTheClassMaskInTheRequest) {
    Session(ISO_27145_WWHOBD, {0x10});
    Script({Wwh({0x02, 0x04, 0x20, 0x00, 0x04})});
    std::array<std::uint32_t, 4> dtcs{};
    int count = 4;
    EOBD_DTC_FORMAT format = 0;
    ASSERT_EQ(m_eobd->GetPendingDTC(&count, dtcs.data(), &format, 0x02), ZARVO::OK);
    EXPECT_EQ(format, DTCF_3BYTE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dtcs[0], 0x04200004u);
    EXPECT_EQ(Sent()[0], Hex("16 10 19 42 33 04 02"));
}

// The format is DTCF_3BYTE both when the ECU answers with no records and, below, when the ECU list
// is empty and the call fails.
TEST_F(PendingTest, WwhObdFormatIsDefinedWhenNoEcuReportsRecords) {
    // No records from the ECU, and no ECU of the protocol at all.
    Session(ISO_27145_WWHOBD, {0x10});
    Script({Wwh({})});
    int count = 4;
    std::array<std::uint32_t, 4> dtcs{};
    EOBD_DTC_FORMAT format = DTCF_J1939;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, dtcs.data(), &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(format, DTCF_3BYTE);

    m_eobd->ECUList.clear();
    format = DTCF_J1939;
    EXPECT_EQ(m_eobd->GetPendingDTC(&count, dtcs.data(), &format, 0x1E), ZARVO::ERC_ERR);
    EXPECT_EQ(format, DTCF_3BYTE);
}

}  // namespace
