// Trouble-code texts and categories in every format, and the stored
// trouble-code operations on a scripted link: merges over several ECUs and
// classes, the capacity contract, the reported format and the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "j1939/J1939Replies.h"
#include "session/SessionFixture.h"
#include "vorn/heap.h"

namespace {

using identtest::OwnedText;
using identtest::Reply;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// --- text ----------------------------------------------------------------

struct TextCase {
    EOBD_DTC_FORMAT format;
    std::uint32_t dtc;
    const char* text;
};

class DtcTextTest : public ::testing::TestWithParam<TextCase> {};

// Each case checks that DTC2Text returns the buffer it was given, writes the expected text, and
// leaves the size at the text length plus one for the terminator, since a fresh buffer is grown to
// fit.
TEST_P(DtcTextTest, FormatsTheCode) {
    const TextCase& c = GetParam();
    CEobdEmission e;
    OwnedText text;
    EXPECT_EQ(e.DTC2Text(c.dtc, text.get(), c.format), text.get());
    EXPECT_EQ(text.Front(), c.text);
    EXPECT_EQ(text.text.size, static_cast<std::int32_t>(std::string(c.text).size() + 1));
}

// In the two-byte format only the low 16 bits count: the top two bits pick P, C, B or U, the next
// two give the first digit and the low twelve bits follow in hex, so 0x9234 reads as B, 1, 234 and
// 0xABCDC155 reads as 0xC155. The three-byte format takes the top three bytes and drops the low
// one, and formats 7 and -1 give that same layout. J1939 takes the SPN from bit 13 up and the FMI
// from bits 8 to 12, and the low byte is not shown.
INSTANTIATE_TEST_SUITE_P(
    Formats, DtcTextTest,
    ::testing::Values(TextCase{DTCF_2BYTE, 0x0123, "P0123"}, TextCase{DTCF_2BYTE, 0x4ABC, "C0ABC"},
                      TextCase{DTCF_2BYTE, 0x9234, "B1234"}, TextCase{DTCF_2BYTE, 0xC155, "U0155"},
                      TextCase{DTCF_2BYTE, 0x0000, "P0000"}, TextCase{DTCF_2BYTE, 0xFFFF, "U3FFF"},
                      TextCase{DTCF_2BYTE, 0xABCDC155, "U0155"},
                      TextCase{DTCF_3BYTE, 0x01234599, "P0123/45"},
                      TextCase{DTCF_3BYTE, 0xD0031700, "U1003/17"},
                      TextCase{7, 0xFFFFFFFF, "U3FFF/FF"}, TextCase{-1, 0x01234500, "P0123/45"},
                      TextCase{DTCF_J1939, (110u << 13) | (0u << 8) | 0x7F, "SPN000110/00"},
                      TextCase{DTCF_J1939, (524287u << 13) | (31u << 8), "SPN524287/31"}));

// Checks that a buffer of exactly the text's size is reused for a text of equal length and
// enlarged for a longer one, and that a 20-byte buffer keeps its pointer and size for every
// format.
TEST(DtcTextBuffer, GrowsOnlyWhenTooSmallAndNeverShrinks) {
    CEobdEmission e;
    OwnedText six;
    e.DTC2Text(0x0123, six.get(), DTCF_2BYTE);
    ASSERT_EQ(six.text.size, 6);
    char* const first = six.text.data;
    e.DTC2Text(0x0456, six.get(), DTCF_2BYTE);
    // Same length as P0123, so the first allocation is kept.
    EXPECT_EQ(six.text.data, first);
    EXPECT_EQ(six.Front(), "P0456");
    // Eight characters need nine bytes, more than six, so the buffer is replaced by a larger one.
    e.DTC2Text(0x01234500, six.get(), DTCF_3BYTE);
    EXPECT_EQ(six.text.size, 9);
    EXPECT_EQ(six.Front(), "P0123/45");

    OwnedText wide(20, "xxxxxxxxxxxxxxxxxxx");
    char* const big = wide.text.data;
    for (EOBD_DTC_FORMAT f : {DTCF_J1939, DTCF_2BYTE, DTCF_3BYTE}) {
        e.DTC2Text(0, wide.get(), f);
        EXPECT_EQ(wide.text.data, big);
        EXPECT_EQ(wide.text.size, 20);
    }
    // The loop's last format leaves its text in front, and the J1939 text from the first pass
    // still fills the bytes up to index 12.
    EXPECT_EQ(wide.Front(), "P0000/00");
    EXPECT_EQ(wide.Raw(13, 6), "xxxxxx");  // past the longest text: old contents

    OwnedText j1939;
    e.DTC2Text(0, j1939.get(), DTCF_J1939);
    // A fresh buffer for the J1939 text is sized to its twelve characters plus the terminator.
    EXPECT_EQ(j1939.text.size, 13);
    EXPECT_EQ(j1939.Front(), "SPN000000/00");
}

// --- category ------------------------------------------------------------

struct TypeCase {
    EOBD_DTC_FORMAT format;
    std::uint32_t dtc;
    std::vector<EOBD_DTC_TYPE> trueFor;  // among 0 to 7
};

class DtcTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DtcTypeTest, MatchesOnlyItsCategories) {
    const TypeCase& c = GetParam();
    CEobdEmission e;
    // All categories from 0 to 7 are checked, so a code must match exactly the listed ones and no
    // other.
    for (EOBD_DTC_TYPE t = 0; t <= 7; ++t) {
        const bool expected = std::find(c.trueFor.begin(), c.trueFor.end(), t) != c.trueFor.end();
        EXPECT_EQ(e.CheckForDTCType(t, c.dtc, c.format), expected) << "type " << t;
    }
    // -1 lies outside the categories and gives false for every code.
    EXPECT_FALSE(e.CheckForDTCType(-1, c.dtc, c.format));
}

// A two-byte code whose first digit is 0, 1 or 2 matches both its digit's P category and plain P,
// while digit 3 matches only P, and C, B and U codes match one category each. As with the text,
// the two-byte format looks only at the low 16 bits, the three-byte format and the unknown format
// 5 look at the top byte (0x80 gives B), and J1939 codes match no category.
INSTANTIATE_TEST_SUITE_P(Categories, DtcTypeTest,
                         ::testing::Values(TypeCase{DTCF_2BYTE, 0x0123, {DTCT_P0, DTCT_P}},
                                           TypeCase{DTCF_2BYTE, 0xFFFF1123, {DTCT_P1, DTCT_P}},
                                           TypeCase{DTCF_2BYTE, 0x2123, {DTCT_P2, DTCT_P}},
                                           TypeCase{DTCF_2BYTE, 0x3123, {DTCT_P}},
                                           TypeCase{DTCF_2BYTE, 0x4123, {DTCT_C}},
                                           TypeCase{DTCF_2BYTE, 0x8123, {DTCT_B}},
                                           TypeCase{DTCF_2BYTE, 0xC123, {DTCT_U}},
                                           TypeCase{DTCF_3BYTE, 0xC0000000, {DTCT_U}},
                                           TypeCase{DTCF_3BYTE, 0x1000FFFF, {DTCT_P1, DTCT_P}},
                                           TypeCase{5, 0x8000C123, {DTCT_B}},
                                           TypeCase{DTCF_J1939, 0x0123, {}},
                                           TypeCase{DTCF_J1939, 0xC0000000, {}}));

// --- stored trouble codes -------------------------------------------------

class DtcOpsTest : public sessiontest::SessionFixture<> {
protected:
    // Sets the session's protocol, adds one ECU entry per address on that protocol, and sets both
    // pause fields to 20 ms.
    void On(EOBD_PROTOCOL protocol, std::vector<std::uint8_t> ecus) {
        m_eobd->CurrentProtocol = protocol;
        for (std::uint8_t e : ecus) {
            m_eobd->ECUList.emplace_back(e, protocol);
        }
        m_eobd->j1939DtcPauseMs = 20;
        m_eobd->dtcDifferencePauseMs = 20;
    }
    // The lines from the operation's entry line on.
    std::vector<std::string> LinesFrom(const std::string& entry, char level = 'I') {
        const auto all = Lines(level);
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (*it == entry) {
                // Returns the rest of the log from the first exact match, or an empty list if the
                // entry line was never written.
                return {it, all.end()};
            }
        }
        return {};
    }
};

// A negative reply to service 03, which the reader tries three times, so each refusing ECU takes
// three scripted replies.
const Bytes kNoSupport = Reply("7F 03 12");

TEST_F(DtcOpsTest, CanCodesOfSeveralEcusJoinInListOrderWithDuplicates) {
    On(ISO_15765_CAN, {0x10, 0x18, 0x20});
    // 0x10 gives two codes, 0x18 refuses on all three tries and 0x20 gives one. 0x18 adds nothing,
    // and P0123 appears twice because duplicates are kept.
    Script({Reply("43 02 01 23 C1 56"), kNoSupport, kNoSupport, kNoSupport, Reply("43 01 01 23")});
    std::uint32_t dtcs[3] = {};
    int count = 3;
    // The format starts at a value no format takes, so the check sees that GetDTC wrote it.
    EOBD_DTC_FORMAT format = -5;
    ASSERT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(format, DTCF_2BYTE);
    EXPECT_EQ(std::vector<std::uint32_t>(dtcs, dtcs + 3),
              (std::vector<std::uint32_t>{0x0123, 0xC156, 0x0123}));
    // The count line ends in a space, and each code is logged in the list's format, numbered from
    // 1.
    EXPECT_EQ(LinesFrom("GetDTC:"),
              (std::vector<std::string>{"GetDTC:", "ResCode: OK", "DTC count: 3 ", "DTC #1: P0123",
                                        "DTC #2: U0156", "DTC #3: P0123"}));
}

TEST_F(DtcOpsTest, OneTooFewPlacesIsASmallBufferAndTheArrayStaysUntouched) {
    On(ISO_15765_CAN, {0x10});
    Script({Reply("43 02 01 23 C1 56")});
    std::uint32_t dtcs[2] = {7, 7};
    int count = 1;
    EOBD_DTC_FORMAT format = -5;
    // Two codes with room for one gives ERC_SMALL_BUFFER. The count is set to the places needed
    // and the array is left unwritten.
    EXPECT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(dtcs[0], 7u);
    EXPECT_EQ(LinesFrom("GetDTC:"),
              (std::vector<std::string>{"GetDTC:", "ResCode: ERC_SMALL_BUFFER",
                                        "Small buffer - requested minimally 2 size DWORD array."}));
}

TEST_F(DtcOpsTest, NoCodesFitAZeroCapacityButNotANegativeOne) {
    On(ISO_15765_CAN, {0x10});
    // One empty list for each of the two calls.
    Script({Reply("43 00"), Reply("43 00")});
    int count = 0;
    EOBD_DTC_FORMAT format = -5;
    // A zero capacity with a null array is accepted when no codes come back.
    EXPECT_EQ(m_eobd->GetDTC(&count, nullptr, &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(HasLine("DTC count: 0 "));
    count = -1;
    // A negative capacity fails even for an empty list, and the count is set to the zero places
    // needed.
    EXPECT_EQ(m_eobd->GetDTC(&count, nullptr, &format, 0x1E), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(count, 0);
}

TEST_F(DtcOpsTest, AllEcusFailingGiveTheLastFailureAndLeaveTheCount) {
    On(ISO_15765_CAN, {0x10, 0x18});
    const Bytes busy = Reply("7F 03 21");
    // 0x10 refuses three times and 0x18 is busy three times. The result is ERC_NO_RESPONSE, from
    // the last ECU's failure, and the count keeps its old value.
    Script({kNoSupport, kNoSupport, kNoSupport, busy, busy, busy});
    int count = 9;
    EOBD_DTC_FORMAT format = -5;
    std::uint32_t dtcs[1];
    EXPECT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(count, 9);
}

TEST_F(DtcOpsTest, ClassSelectionOnCanIsRefusedButTheFormatStillSet) {
    On(ISO_15765_CAN, {0x10});
    int count = 4;
    EOBD_DTC_FORMAT format = -5;
    std::uint32_t dtcs[4];
    // Class 0x02 is turned down on CAN before any request is sent, yet the format output is
    // already set to two-byte.
    EXPECT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x02), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(format, DTCF_2BYTE);
    EXPECT_TRUE(Sent().empty());
    // GetDTCCount turns down the same class and sets its count to zero.
    EXPECT_EQ(m_eobd->GetDTCCount(&count, 0x02), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(count, 0);
}

TEST_F(DtcOpsTest, NoSessionIsErcErrWithTheTwoByteFormat) {
    int count = 4;
    EOBD_DTC_FORMAT format = -5;
    std::uint32_t dtcs[4];
    // Without On the session has no protocol or ECUs, so GetDTC fails at once. It still writes the
    // two-byte format and leaves the count as it was.
    EXPECT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::ERC_ERR);
    EXPECT_EQ(format, DTCF_2BYTE);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DtcOpsTest, OlderProtocolTakesTheThirdDifferingAnswer) {
    On(ISO_9141_2_CARB, {0x10});
    // Count 01 01 says three, service 03 lists two, three times over.
    const Bytes countThree = Reply("41 01 03 00 00 00");
    const Bytes twoCodes = Reply("43 01 23 C1 56 00 00");
    // Each round asks for the count and then the list. The counts say three while the lists hold
    // two, so after the third mismatching round the last list is taken, with six requests in all.
    Script({countThree, twoCodes, countThree, twoCodes, countThree, twoCodes});
    std::uint32_t dtcs[4] = {};
    int count = 4;
    EOBD_DTC_FORMAT format = -5;
    ASSERT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(dtcs[1], 0xC156u);
    EXPECT_EQ(Sent().size(), 6u);
}

using j1939test::AckFrom;
using j1939test::DataFrom;
using j1939test::ReplyOf;

// Builds a J1939 answer payload: the bytes 04 FF, followed by each code's four bytes in order.
Bytes J1939Codes(std::initializer_list<Bytes> codes) {
    Bytes out{0x04, 0xFF};
    for (const Bytes& c : codes) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

TEST_F(DtcOpsTest, J1939ClassesAreAskedOneByOneInOrder) {
    On(SAE_J1939_TRUCK, {});
    const Bytes spn92{0x5C, 0x00, 0x03, 0x01};
    const Bytes spn110{0x6E, 0x00, 0x00, 0x01};
    Script({ReplyOf({DataFrom(0x00, J1939Codes({spn92}))}),
            ReplyOf({DataFrom(0x00, J1939Codes({spn110}))})});
    std::uint32_t dtcs[4] = {};
    int count = 4;
    EOBD_DTC_FORMAT format = -5;
    // Class 0x06 is asked as two separate requests, and the codes are joined in the order of the
    // answers.
    ASSERT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x06), ZARVO::OK);
    EXPECT_EQ(format, DTCF_J1939);
    ASSERT_EQ(count, 2);
    // The bytes 5C 00 03 give SPN 92 with FMI 3, and the fourth byte, 01, becomes the low byte of
    // the value.
    EXPECT_EQ(dtcs[0], 92u * 8192 + 3 * 256 + 1);
    EXPECT_EQ(Sent().size(), 2u);
    // The two requests differ, one for each class.
    EXPECT_NE(Sent()[0], Sent()[1]);
    EXPECT_TRUE(HasLine("DTC #1: SPN000092/03"));
    EXPECT_TRUE(HasLine("DTC #2: SPN000110/00"));

    // Class 0x01 alone gives ERC_ERR, and no further request is sent.
    EXPECT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x01), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(DtcOpsTest, J1939BusyGivesUpAfterThreeListOrFourCountRequests) {
    On(SAE_J1939_TRUCK, {});
    // Each reply is an acknowledgement with control 3 from address 0. GetDTC gives up after three
    // of them and GetDTCCount after four, and both return ERC_NOT_SUPPORTED.
    const Bytes busy = ReplyOf({AckFrom(0x00, 3)});
    Script(std::vector<Bytes>(7, busy));
    std::uint32_t dtcs[4] = {};
    int count = 4;
    EOBD_DTC_FORMAT format = -5;
    EXPECT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(m_eobd->GetDTCCount(&count, 0x1E), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(Sent().size(), 7u);
}

TEST_F(DtcOpsTest, CountsOfSeveralCanEcusAddUp) {
    On(ISO_15765_CAN, {0x10, 0x18});
    // Only the low seven bits of each count byte count: 0x02 plus (0x83 & 0x7F) = 3 gives 5.
    Script({Reply("41 01 02 00 00 00"), Reply("41 01 83 00 00 00")});
    int count = -1;
    ASSERT_EQ(m_eobd->GetDTCCount(&count, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(LinesFrom("GetDTCCount:"),
              (std::vector<std::string>{"GetDTCCount:", "ResCode: OK", "DTCs count: 5 "}));
}

// WWH-OBD answers: header of 19 42 33, then 5-byte records.
Bytes WwhAnswer(std::uint8_t format, const Bytes& records) {
    // Byte 7 carries the ECU's code format, and the 5-byte records follow from byte 8.
    Bytes out{0x16, 0x00, 0x59, 0x42, 0x33, 0xFF, 0x1E, format};
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

TEST_F(DtcOpsTest, WwhObdKeepsTheFirstFormatAndLogsTheDroppedCodes) {
    On(ISO_27145_WWHOBD, {0x10, 0x18, 0x20});
    // 0x10 and 0x20 report format 0x04 and 0x18 reports 0x02. The first answer fixes the list as
    // three-byte, so both of 0x18's codes are dropped. A record's first byte is left out, so 02 01
    // 23 45 08 becomes 0x01234508.
    Script({WwhAnswer(0x04, {0x02, 0x01, 0x23, 0x45, 0x08}),
            WwhAnswer(0x02, {0x02, 0x64, 0x00, 0x03, 0x08, 0x02, 0x6E, 0x00, 0x00, 0x08}),
            WwhAnswer(0x04, {0x02, 0xD0, 0x03, 0x17, 0x08})});
    std::uint32_t dtcs[4] = {};
    int count = 4;
    EOBD_DTC_FORMAT format = -5;
    ASSERT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(format, DTCF_3BYTE);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(dtcs[0], 0x01234508u);
    EXPECT_EQ(dtcs[1], 0xD0031708u);
    EXPECT_EQ(LinesFrom("GetDTC:"),
              (std::vector<std::string>{"GetDTC:", "ResCode: OK", "DTC count: 2 ",
                                        "DTC #1: P0123/45", "DTC #2: U1003/17"}));
    // Each dropped code goes to the error log, shown in its own ECU's format with both format
    // numbers.
    EXPECT_EQ(Lines('E'), (std::vector<std::string>{
                              "DTC SPN000100/03 of ECU 18 dropped: format 0, the list holds "
                              "format 2",
                              "DTC SPN000110/00 of ECU 18 dropped: format 0, the list holds "
                              "format 2"}));
}

TEST_F(DtcOpsTest, WwhObdWithoutCodesLeavesTheFormat) {
    On(ISO_27145_WWHOBD, {0x10});
    Script({WwhAnswer(0x04, {})});
    std::uint32_t dtcs[1] = {};
    int count = 1;
    EOBD_DTC_FORMAT format = -5;
    ASSERT_EQ(m_eobd->GetDTC(&count, dtcs, &format, 0x1E), ZARVO::OK);
    EXPECT_EQ(count, 0);
    // With no codes at all the format output is never written, unlike on CAN where it is set even
    // on failure.
    EXPECT_EQ(format, -5);
}

}  // namespace
