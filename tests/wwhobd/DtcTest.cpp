// The trouble-code readers (19 42 33 with a status and a class mask) and the
// clearing of the emission group (14 FF FF 33).
#include <gtest/gtest.h>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using wwhtest::Concat;
using ZARVO::EOBD_RESULT_CODE;

// The sixth byte selects the record format. 0x04 (three-byte DTCs) is reported as format 2, and
// 0x02 (J1939) as format 0; 0x01 and 0x03 are rejected.
const Bytes kHeader3Byte{0x59, 0x42, 0x33, 0xFF, 0x1E, 0x04};
const Bytes kHeaderJ1939{0x59, 0x42, 0x33, 0xFF, 0x1E, 0x02};

// requests is the number of attempts expected on the wire. format is the value the reader must
// leave in its output.
struct ListCase {
    const char* name;
    Bytes answer;
    EOBD_RESULT_CODE result;
    std::vector<std::uint32_t> codes;
    int format;  // -1: left as it was
    std::size_t requests;
};

class DtcListTest : public wwhtest::WwhObdFixture,
                    public ::testing::WithParamInterface<ListCase> {};

TEST_P(DtcListTest, PacksTheRecordsByTheirFormat) {
    const ListCase& c = GetParam();
    // The same answer serves all three possible attempts; a success stops after the first.
    ScriptThrice(Answer(c.answer));
    // The sentinel values show that nothing is written past the returned count, or at all on
    // failure.
    std::vector<std::uint32_t> codes(4, 0xDEADBEEF);
    int count = 4;
    int format = -1;
    EXPECT_EQ(WWHOBD_GetDTC(0x10, 0x1E, &count, codes.data(), &format), c.result);
    EXPECT_EQ(Sent().size(), c.requests);
    EXPECT_EQ(format, c.format);
    if (c.result == ZARVO::OK) {
        ASSERT_EQ(count, static_cast<int>(c.codes.size()));
        EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.begin() + count), c.codes);
    } else {
        // On failure the capacity given in count is left unchanged.
        EXPECT_EQ(count, 4);
    }
    const std::size_t written = c.result == ZARVO::OK ? c.codes.size() : 0;
    for (std::size_t i = written; i < codes.size(); ++i) {
        EXPECT_EQ(codes[i], 0xDEADBEEFu);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DtcListTest,
    ::testing::Values(
        ListCase{"NoRecord", kHeader3Byte, ZARVO::OK, {}, -1, 1},
        ListCase{"ThreeByte",
                 Concat(kHeader3Byte, {0x02, 0x04, 0x20, 0x00, 0x08}),
                 ZARVO::OK,
                 {0x04200008},
                 2,
                 1},
        ListCase{"J1939",
                 Concat(kHeaderJ1939, {0x02, 0x64, 0x00, 0x03, 0x08}),
                 ZARVO::OK,
                 {(100u << 13) | (3u << 8) | 0x08},
                 0,
                 1},
        ListCase{"J1939HighSpnBits",
                 Concat(kHeaderJ1939, {0x02, 0x64, 0x00, 0xE3, 0x08}),
                 ZARVO::OK,
                 {((100u + 7u * 65536u) << 13) | (3u << 8) | 0x08},
                 0,
                 1},
        ListCase{"InAnswerOrderWhateverSeverity",
                 Concat(kHeader3Byte, {0x02, 0x01, 0x02, 0x03, 0x04, 0x10, 0x0A, 0x0B, 0x0C, 0x0D,
                                       0x04, 0xF1, 0xF2, 0xF3, 0x2F}),
                 ZARVO::OK,
                 {0x01020304, 0x0A0B0C0D, 0xF1F2F32F},
                 2,
                 1},
        ListCase{"PartRecord", Concat(kHeader3Byte, Bytes(7, 0x01)), ZARVO::ERC_ERR, {}, -1, 3},
        ListCase{"Format01", {0x59, 0x42, 0x33, 0xFF, 0x1E, 0x01}, ZARVO::ERC_ERR, {}, -1, 3},
        ListCase{"Format03", {0x59, 0x42, 0x33, 0xFF, 0x1E, 0x03}, ZARVO::ERC_ERR, {}, -1, 3},
        ListCase{"NotPositive", {0x58, 0x42, 0x33, 0xFF, 0x1E, 0x04}, ZARVO::ERC_ERR, {}, -1, 3},
        ListCase{"NoFormatByte", {0x59, 0x42, 0x33, 0xFF, 0x1E}, ZARVO::ERC_ERR, {}, -1, 3},
        ListCase{"Nrc11", {0x7F, 0x19, 0x11}, ZARVO::ERC_NOT_SUPPORTED, {}, -1, 3},
        ListCase{"ResponsePending", {0x7F, 0x19, 0x78}, ZARVO::ERC_NO_RESPONSE, {}, -1, 3},
        ListCase{"NrcForReadByIdentifier", {0x7F, 0x22, 0x11}, ZARVO::ERC_ERR, {}, -1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

using DtcFlowTest = wwhtest::WwhObdFixture;

// Three three-byte records, for the codes 0x04200008, 0x04210008 and 0x04220008.
const Bytes kThree = Concat(kHeader3Byte, {0x02, 0x04, 0x20, 0x00, 0x08, 0x02, 0x04, 0x21, 0x00,
                                           0x08, 0x04, 0x04, 0x22, 0x00, 0x08});

// The list and count readers send status mask 0x08 and the pending readers send 0x04. The class
// mask argument is passed unchanged as the last byte.
TEST_F(DtcFlowTest, SendsTheStatusMaskOfEachReaderAndTheClassMaskUnchanged) {
    Script(
        {Answer(kHeader3Byte), Answer(kHeader3Byte), Answer(kHeader3Byte), Answer(kHeader3Byte)});
    int count = 5;
    std::uint32_t codes[5];
    int format = 7;
    ASSERT_EQ(WWHOBD_GetDTC(0x7E, 0x1E, &count, codes, &format), ZARVO::OK);
    ASSERT_EQ(WWHOBD_GetPendingDTC(0x7E, 0x02, &count, codes, &format), ZARVO::OK);
    ASSERT_EQ(WWHOBD_GetDTCCount(0x7E, 0xA5, &count), ZARVO::OK);
    ASSERT_EQ(WWHOBD_GetPendingDTCCount(0x7E, 0x10, &count), ZARVO::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, 0x7E, 0x19, 0x42, 0x33, 0x08, 0x1E},
                                          {0x16, 0x7E, 0x19, 0x42, 0x33, 0x04, 0x02},
                                          {0x16, 0x7E, 0x19, 0x42, 0x33, 0x08, 0xA5},
                                          {0x16, 0x7E, 0x19, 0x42, 0x33, 0x04, 0x10}}));
    // The last answer has no records, so the count is 0. No record was read, so format keeps its
    // 7.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(format, 7);
}

// A capacity of 2 against 3 records returns ERC_SMALL_BUFFER with the needed count. It writes
// neither the array nor the format, and does not retry.
TEST_F(DtcFlowTest, TooSmallAnArrayGetsTheNeededCountAfterOneAttempt) {
    Script({Answer(kThree), Answer(kThree)});
    std::uint32_t codes[3] = {1, 2, 3};
    int count = 2;
    int format = -1;
    EXPECT_EQ(WWHOBD_GetPendingDTC(0x10, 0x1E, &count, codes, &format), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(codes[0], 1u);
    EXPECT_EQ(Sent().size(), 1u);

    // With the reported count as the capacity, the same answer now fits.
    count = 3;
    ASSERT_EQ(WWHOBD_GetPendingDTC(0x10, 0x1E, &count, codes, &format), ZARVO::OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(codes[2], 0x04220008u);
    EXPECT_EQ(format, 2);
}

// A negative capacity is treated like a too-small one: count gets the needed 3 and codes[0] keeps
// 9.
TEST_F(DtcFlowTest, ANegativeCapacityIsTooSmallAndNothingIsWritten) {
    Script({Answer(kThree)});
    std::uint32_t codes[1] = {9};
    int count = -1;
    int format = -1;
    EXPECT_EQ(WWHOBD_GetDTC(0x10, 0x1E, &count, codes, &format), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(codes[0], 9u);
}

// Count readers return the number of records; a J1939 header with no records counts 0.
TEST_F(DtcFlowTest, CountReadersCountRecordsAndKeepTheCountOnFailure) {
    Script({Answer(kThree), Answer(kHeaderJ1939)});
    int count = -1;
    ASSERT_EQ(WWHOBD_GetDTCCount(0x10, 0x1E, &count), ZARVO::OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(WWHOBD_GetPendingDTCCount(0x10, 0x1E, &count), ZARVO::OK);
    EXPECT_EQ(count, 0);

    // Four bytes are not a whole record, so all three attempts fail and count keeps 42; the total
    // sent is 2 + 3 = 5.
    ScriptThrice(Answer(Concat(kHeader3Byte, Bytes(4, 0))));
    count = 42;
    EXPECT_EQ(WWHOBD_GetDTCCount(0x10, 0x1E, &count), ZARVO::ERC_ERR);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(Sent().size(), 5u);
}

// A null array or count is refused before anything is sent.
TEST_F(DtcFlowTest, MissingArrayOrCountIsABadParameter) {
    int count = 1;
    int format = 0;
    EXPECT_EQ(WWHOBD_GetDTC(0x10, 0x1E, &count, nullptr, &format), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_GetDTC(0x10, 0x1E, nullptr, nullptr, &format), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(WWHOBD_GetDTCCount(0x10, 0x1E, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

// --- clearing ---

struct ClearCase {
    const char* name;
    Bytes reply;
    EOBD_RESULT_CODE result;
    std::size_t requests;
};

class ClearTest : public wwhtest::WwhObdFixture, public ::testing::WithParamInterface<ClearCase> {};

// The clear sends 14 FF FF 33 to the given address. Any failing reply is retried up to three times
// with the fixture's pauses between attempts.
TEST_P(ClearTest, ClearsTheEmissionGroupAndRetriesARefusal) {
    ScriptThrice(GetParam().reply);
    EXPECT_EQ(WWHOBD_ClearAllDTCs(0x18), GetParam().result);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), GetParam().requests);
    EXPECT_EQ(sent[0], (Bytes{0x16, 0x18, 0x14, 0xFF, 0xFF, 0x33}));
    ExpectPausedRetries();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ClearTest,
    ::testing::Values(
        ClearCase{"Positive", Answer({0x54}), ZARVO::OK, 1},
        ClearCase{"PositiveWithTail", Answer({0x54, 0x01, 0x02}), ZARVO::OK, 1},
        ClearCase{"ConditionsNotCorrect", Answer({0x7F, 0x14, 0x22}), ZARVO::ERC_NO_RESPONSE, 3},
        ClearCase{"NotSupported", Answer({0x7F, 0x14, 0x11}), ZARVO::ERC_NOT_SUPPORTED, 3},
        ClearCase{"WrongService", Answer({0x7F, 0x22, 0x11}), ZARVO::ERC_ERR, 3},
        ClearCase{"OtherAnswer", Answer({0x62, 0xF4, 0x05}), ZARVO::ERC_ERR, 3},
        ClearCase{"VciStatus", {0x16, 0x01}, ZARVO::ERC_ERR_COM_PROBLEM, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
