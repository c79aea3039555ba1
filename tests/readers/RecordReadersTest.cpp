// Readers whose outputs are more than one number: the code-and-name readers
// growing the caller's HeapString, the readiness record and the particulate
// sensor record with its log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "readers/ReaderSupport.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"
#include "vorn/heap.h"

namespace {

using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// The ECU byte every reader is called with; each expected request carries it as its second byte,
// as in {0x16, kEcu, 0x01, pid}.
constexpr std::uint8_t kEcu = 0x7E;

using NamedReader = EOBD_RESULT_CODE (*)(std::uint8_t, std::uint8_t*, HeapString*);

// A HeapString on the process heap, freed at the end of the test.
struct OwnedHeapString {
    // The default state, a null block of size 0, is the "no block" input of the cases whose
    // initialSize is 0.
    HeapString s{nullptr, 0};
    OwnedHeapString() = default;
    // Allocates a zeroed block of exactly size bytes and copies at most size - 1 characters, so
    // the last byte stays zero; the tests pass a positive size only, e.g. 6 with "kept" leaves
    // "kept\0\0".
    OwnedHeapString(std::int32_t size, const char* text) {
        s.data = static_cast<char*>(
            vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, std::size_t(size)));
        s.size = size;
        std::strncpy(s.data, text, std::size_t(size) - 1);
    }
    // Copying is deleted because two owners would free the same block; the conditional in the test
    // still compiles, since both branches are prvalues initialised in place.
    OwnedHeapString(const OwnedHeapString&) = delete;
    OwnedHeapString& operator=(const OwnedHeapString&) = delete;
    // Frees whatever s.data holds when the test ends, which may be a block the reader allocated in
    // place of the one made here.
    ~OwnedHeapString() { vorn::HeapFree(vorn::GetProcessHeap(), 0, s.data); }
    // Returns all size bytes, embedded zeros included, so a case compares the whole block, e.g. 5
    // bytes for "EOBD\0"; a null block gives an empty string.
    std::string Content() const { return s.data ? std::string(s.data, std::size_t(s.size)) : ""; }
};

struct NameCase {
    const char* name;
    NamedReader reader;
    std::uint8_t pid;
    std::uint8_t a;
    // With 0 the test starts from the default null block; any other value allocates that many
    // bytes.
    std::int32_t initialSize;  // 0: no block
    const char* initialText;
    std::int32_t size;  // afterwards
    // Built with the s literal or std::string(n, '\0') so the embedded and trailing zeros are part
    // of the comparison.
    std::string text;   // the whole block afterwards
};

class NamedCodeTest : public reqtest::RequestFixture,
                      public ::testing::WithParamInterface<NameCase> {};

// One good answer, 41 pid A, must store A in the code byte and the name for A in the block; the
// block is replaced only when it is too small for the name and its terminator.
TEST_P(NamedCodeTest, StoresTheCodeAndItsNameGrowingTheBufferOnlyWhenSmall) {
    const NameCase& c = GetParam();
    // A single scripted reply is enough, because a successful read sends exactly one request.
    Script({{0x16, 0x00, 0x41, c.pid, c.a}});
    OwnedHeapString name =
        c.initialSize > 0 ? OwnedHeapString(c.initialSize, c.initialText) : OwnedHeapString();
    const char* before = name.s.data;
    // 0xEE differs from every expected A, so a code the reader never wrote fails the check.
    std::uint8_t code = 0xEE;
    ASSERT_EQ(c.reader(kEcu, &code, &name.s), ZARVO::OK);
    EXPECT_EQ(code, c.a);
    EXPECT_EQ(name.s.size, c.size);
    EXPECT_EQ(name.Content(), c.text);
    // Only a block already big enough must keep its address; a grown block may move.
    if (c.initialSize >= c.size) {
        EXPECT_EQ(name.s.data, before);  // a block large enough is kept
    }
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, kEcu, 0x01, c.pid}}));
}

using std::string_literals::operator""s;

// Worked sizes: an empty block gets name length plus one ("EOBD" becomes 5); a 4-byte block is too
// small for "OBD and OBD II" and grows to 15; 16 and 64-byte blocks keep their size, with old text
// replaced by the new name and zeros to the end.
INSTANTIATE_TEST_SUITE_P(
    Readers, NamedCodeTest,
    ::testing::Values(
        NameCase{"EobdIntoEmpty", CAN_GetOBDStatus, 0x1C, 0x06, 0, "", 5, "EOBD\0"s},
        NameCase{"OpEobdIntoEmpty", OP_GetOBDStatus, 0x1C, 0x06, 0, "", 5, "EOBD\0"s},
        NameCase{"UnnamedIntoEmpty", CAN_GetOBDStatus, 0x1C, 0x00, 0, "", 1, "\0"s},
        NameCase{"UnnamedClearsTheBlock", OP_GetOBDStatus, 0x1C, 0x2C, 16, "old text", 16,
                 std::string(16, '\0')},
        NameCase{"OldTextOverwritten", CAN_GetOBDStatus, 0x1C, 0x01, 64, "EOBD and OBD II", 64,
                 "OBD II" + std::string(58, '\0')},
        NameCase{"ExactSizeKept", CAN_GetOBDStatus, 0x1C, 0x06, 5, "XXXX", 5, "EOBD\0"s},
        NameCase{"GrownFromTooSmall", OP_GetOBDStatus, 0x1C, 0x03, 4, "abc", 15,
                 "OBD and OBD II\0"s},
        NameCase{"EuroVIIntoEmpty", CAN_GetEmissionClass, 0x5F, 0x11, 0, "", 8, "EURO VI\0"s},
        NameCase{"EuroVIIntoTwenty", CAN_GetEmissionClass, 0x5F, 0x11, 20, "something", 20,
                 "EURO VI" + std::string(13, '\0')},
        NameCase{"NoClassIntoEmpty", CAN_GetEmissionClass, 0x5F, 0x01, 0, "", 1, "\0"s}),
    [](const auto& info) { return std::string(info.param.name); });

using NamedCodeFailureTest = reqtest::RequestFixture;

// A failed read leaves both outputs as they were: first three short answers without A, then three
// negative answers with code 0x12, one per attempt.
TEST_F(NamedCodeFailureTest, AFailedReadTouchesNeitherCodeNorName) {
    const Bytes shortAnswer{0x16, 0x00, 0x41, 0x5F};
    const Bytes nrc12{0x16, 0x00, 0x7F, 0x01, 0x12};
    Script({shortAnswer, shortAnswer, shortAnswer, nrc12, nrc12, nrc12});
    OwnedHeapString name(6, "kept");
    const char* before = name.s.data;
    std::uint8_t code = 0xEE;
    EXPECT_EQ(CAN_GetEmissionClass(kEcu, &code, &name.s), ZARVO::ERC_ERR);
    // Three requests for one call: every failure is tried three times before the reader gives up.
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(code, 0xEE);
    EXPECT_EQ(name.s.data, before);
    // The six-byte block still holds "kept" and its two zero bytes, at the same address.
    EXPECT_EQ(name.Content(), "kept\0\0"s);

    OwnedHeapString empty;
    // Code 0x12 maps to ERC_NOT_SUPPORTED, and the empty HeapString stays null with size 0.
    EXPECT_EQ(OP_GetOBDStatus(kEcu, &code, &empty.s), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(Sent().size(), 6u);
    EXPECT_EQ(code, 0xEE);
    EXPECT_EQ(empty.s.data, nullptr);
    EXPECT_EQ(empty.s.size, 0);
}

// A null block with a nonzero size is treated as no block: the reader allocates one sized for the
// name, 5 bytes for "EOBD", instead of writing through the null pointer.
TEST_F(NamedCodeFailureTest, ASizeWithoutABlockGetsABlock) {
    Script({{0x16, 0x00, 0x41, 0x1C, 0x06}});
    OwnedHeapString name;
    name.s.size = 40;  // claims room it does not have
    std::uint8_t code = 0;
    ASSERT_EQ(CAN_GetOBDStatus(kEcu, &code, &name.s), ZARVO::OK);
    ASSERT_NE(name.s.data, nullptr);
    EXPECT_EQ(name.s.size, 5);
    EXPECT_EQ(name.Content(), "EOBD\0"s);
}

// The readiness record.
using ReadinessRecordTest = reqtest::RequestFixture;

// Both families store 0x00, 0x00 and then B, C and D in the first five record bytes and drop A
// (0xFF in the second answer); the ignition type follows B, 0x07 here giving spark and 0x0C
// compression.
TEST_F(ReadinessRecordTest, TakesBToDAndTheIgnitionTypeOfBothFamilies) {
    Script({{0x16, 0x00, 0x41, 0x01, 0x00, 0x07, 0x65, 0x00},
            {0x16, 0x00, 0x41, 0x01, 0xFF, 0x0C, 0x65, 0x21, 0x99}});
    ReadinessRecord record;
    // Filling with 0x5A shows that the two leading zero bytes are written by the reader and not
    // left over.
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(CAN_GetReadinessCodeRecord(kEcu, &record), ZARVO::OK);
    EXPECT_EQ(Bytes(record.bytes, record.bytes + 5), (Bytes{0x00, 0x00, 0x07, 0x65, 0x00}));
    EXPECT_EQ(record.type, RCT_OBD_SPARK_IGN);

    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(OP_GetReadinessCodeRecord(kEcu, &record), ZARVO::OK);
    EXPECT_EQ(Bytes(record.bytes, record.bytes + 5), (Bytes{0x00, 0x00, 0x0C, 0x65, 0x21}));
    EXPECT_EQ(record.type, RCT_OBD_COMPRESSION_IGN);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, kEcu, 0x01, 0x01}, {0x16, kEcu, 0x01, 0x01}}));
}

// 41 01 A B C lacks D, so all three attempts fail and no byte of the record changes from 0x5A.
TEST_F(ReadinessRecordTest, AFiveByteAnswerLeavesTheRecord) {
    const Bytes answer{0x16, 0x00, 0x41, 0x01, 0x80, 0x07, 0x65};
    Script({answer, answer, answer});
    ReadinessRecord record;
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(OP_GetReadinessCodeRecord(kEcu, &record), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 3u);
    for (std::uint8_t b : record.bytes) {
        EXPECT_EQ(b, 0x5A);
    }
}

// The particulate sensor record.
constexpr float kUntouched = 999.0f;
// CountLines matches these texts whole against the error ('E') lines of the link's log.
constexpr const char* kBank1Line = "psDPFData->fSensorSignal_Bank1 < 0 !!";
constexpr const char* kBank2Line = "psDPFData->fSensorSignal_Bank2 < 0 !!";

// The answer is laid out as 41 8F A 0x77 C D 0x77 F G: A holds the bank bits (0x02 bank 1, 0x08
// bank 2 in these cases), CD and FG the two raw words.
struct DpfCase {
    const char* name;
    std::uint8_t a;
    std::uint16_t cd;
    std::uint16_t fg;
    std::uint8_t supported1;
    float signal1;
    std::uint8_t supported2;
    float signal2;
    std::size_t bank1Lines;
    std::size_t bank2Lines;
};

class DpfSootLevelTest : public reqtest::RequestFixture,
                         public ::testing::WithParamInterface<DpfCase> {};

// Each signal is (raw - 0x8000) x 0.01, e.g. 0x8064 gives 1.0; a negative result is still stored,
// but its supported flag becomes 0 and one error line is logged, while a bank absent from A gets
// flag 0 and keeps its value.
TEST_P(DpfSootLevelTest, FillsTheSupportedBanksAndFlagsNegativeValues) {
    const DpfCase& c = GetParam();
    Script({{0x16, 0x00, 0x41, 0x8F, c.a, 0x77, static_cast<std::uint8_t>(c.cd >> 8),
             static_cast<std::uint8_t>(c.cd), 0x77, static_cast<std::uint8_t>(c.fg >> 8),
             static_cast<std::uint8_t>(c.fg)}});
    // Fields in order: bJ1939Interpretation, bank 1 flag and signal, bank 2 flag and signal; 1, 7
    // and 999 show which ones the reader wrote.
    DPFData data{1, 7, kUntouched, 7, kUntouched};
    ASSERT_EQ(CAN_GetDPFSootLevel(kEcu, &data), ZARVO::OK);
    EXPECT_EQ(data.bJ1939Interpretation, 0);
    EXPECT_EQ(data.bSensorSignalSupported_Bank1, c.supported1);
    EXPECT_EQ(data.fSensorSignal_Bank1, c.signal1);
    EXPECT_EQ(data.bSensorSignalSupported_Bank2, c.supported2);
    EXPECT_EQ(data.fSensorSignal_Bank2, c.signal2);
    // The fixture's link writes its log to this file in the test's own directory.
    const std::string log = m_dir + "/requests.elog2";
    EXPECT_EQ(readertest::CountLines(log, 'E', kBank1Line), c.bank1Lines);
    EXPECT_EQ(readertest::CountLines(log, 'E', kBank2Line), c.bank2Lines);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, kEcu, 0x01, 0x8F}}));
}

// Extremes: 0x0000 gives -327.68 and 0xFFFF gives 327.67; 0x8000 gives 0.0, which counts as
// supported; 0xFD has bit 0x02 clear and bit 0x08 set, so only bank 2 is read, and 0x7FFF gives
// -0.01 there.
INSTANTIATE_TEST_SUITE_P(
    Answers, DpfSootLevelTest,
    ::testing::Values(
        DpfCase{"BothBanks", 0x0A, 0x8064, 0x80C8, 1, 1.0f, 1, 2.0f, 0, 0},
        DpfCase{"Bank1Lowest", 0x02, 0x0000, 0x80C8, 0, -327.67999267578125f, 0, kUntouched, 1, 0},
        DpfCase{"Bank1Zero", 0x02, 0x8000, 0x0000, 1, 0.0f, 0, kUntouched, 0, 0},
        DpfCase{"Bank1Hundredth", 0x02, 0x8001, 0x0000, 1, 0.009999999776482582f, 0, kUntouched, 0,
                0},
        DpfCase{"Bank1Highest", 0x02, 0xFFFF, 0x0000, 1, 327.67f, 0, kUntouched, 0, 0},
        DpfCase{"NoBank", 0x00, 0x8064, 0x80C8, 0, kUntouched, 0, kUntouched, 0, 0},
        DpfCase{"Bank2Only", 0x08, 0x8064, 0x80C8, 0, kUntouched, 1, 2.0f, 0, 0},
        DpfCase{"Bank2Negative", 0xFD, 0x8064, 0x7FFF, 0, kUntouched, 0, -0.01f, 0, 1},
        DpfCase{"BothNegative", 0x0A, 0x7F9C, 0x0000, 0, -1.0f, 0, -327.68f, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

using DpfSootLevelFailureTest = reqtest::RequestFixture;

// Eight bytes end before G, so every attempt fails and all five fields, bJ1939Interpretation
// included, keep their values.
TEST_F(DpfSootLevelFailureTest, AnEightByteAnswerLeavesTheRecord) {
    const Bytes answer{0x16, 0x00, 0x41, 0x8F, 0x0A, 0x00, 0x80, 0x64, 0x00, 0x80};
    Script({answer, answer, answer});
    DPFData data{1, 7, kUntouched, 7, kUntouched};
    EXPECT_EQ(CAN_GetDPFSootLevel(kEcu, &data), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(data.bJ1939Interpretation, 1);
    EXPECT_EQ(data.bSensorSignalSupported_Bank1, 7);
    EXPECT_EQ(data.fSensorSignal_Bank1, kUntouched);
    EXPECT_EQ(data.bSensorSignalSupported_Bank2, 7);
    EXPECT_EQ(data.fSensorSignal_Bank2, kUntouched);
}

// Code 0x12 gives ERC_NOT_SUPPORTED and 0x31 gives ERC_NO_RESPONSE; a negative answer naming
// service 0x09 instead of 0x01 is just an error; each case uses its three attempts, nine requests
// in all.
TEST_F(DpfSootLevelFailureTest, NegativeAnswersMapByTheirCode) {
    const Bytes nrc12{0x16, 0x00, 0x7F, 0x01, 0x12};
    const Bytes nrc31{0x16, 0x00, 0x7F, 0x01, 0x31};
    const Bytes otherService{0x16, 0x00, 0x7F, 0x09, 0x12};
    Script({nrc12, nrc12, nrc12, nrc31, nrc31, nrc31, otherService, otherService, otherService});
    DPFData data{1, 7, kUntouched, 7, kUntouched};
    EXPECT_EQ(CAN_GetDPFSootLevel(kEcu, &data), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(CAN_GetDPFSootLevel(kEcu, &data), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(CAN_GetDPFSootLevel(kEcu, &data), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 9u);
    EXPECT_EQ(data.bJ1939Interpretation, 1);
}

}  // namespace
