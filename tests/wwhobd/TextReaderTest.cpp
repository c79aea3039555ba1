// The readers that write text into a HeapString: VIN, calibration IDs and
// verification numbers as text lists, ECU name, OBD requirement and emission
// class names; how each grows (or resizes) the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/Ecu_wwhobd_did.h"
#include "vorn/heap.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using wwhtest::Concat;
using ZARVO::EOBD_RESULT_CODE;

// A caller's HeapString on the process heap, freed at the end.
struct Text {
    // Null data with size 0 stands for a caller with no buffer at all.
    HeapString s{nullptr, 0};
    Text() = default;
    // size 0: no buffer.
    explicit Text(std::int32_t size, char fill = 'x') {
        // Size 0 allocates nothing and keeps the null buffer.
        if (size == 0) {
            return;
        }
        s.data = static_cast<char*>(vorn::HeapAlloc(vorn::GetProcessHeap(), 0, size));
        s.size = size;
        std::memset(s.data, fill, static_cast<std::size_t>(size));
    }
    // Frees whatever pointer the reader left in s, so a buffer the reader replaced or grew is
    // released as well.
    ~Text() { vorn::HeapFree(vorn::GetProcessHeap(), 0, s.data); }
    // Copying would free the same heap block twice, so copying is disabled.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // The entries of a text list, up to its closing empty entry.
    std::vector<std::string> Entries() const {
        // Walks the NUL-separated entries until an empty one. For "10,ONE\0\0" in 8 bytes, p ends
        // at 7, which is still inside the buffer.
        std::vector<std::string> out;
        std::int32_t p = 0;
        while (p < s.size && s.data[p] != 0) {
            out.emplace_back(s.data + p);
            p += static_cast<std::int32_t>(out.back().size()) + 1;
        }
        EXPECT_LT(p, s.size);  // the closing NUL is inside the buffer
        return out;
    }
};

// Turns text into raw bytes without a terminating NUL.
Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

using TextReaderTest = wwhtest::WwhObdFixture;

// --- VIN ---

struct VinCase {
    const char* name;
    Bytes data;
    EOBD_RESULT_CODE result;
    const char* vin;
};

class VinTest : public wwhtest::WwhObdFixture, public ::testing::WithParamInterface<VinCase> {};

TEST_P(VinTest, TakesSeventeenCharactersWithOrWithoutCount) {
    // The 4-byte 'Q' buffer must end up 18 bytes long, 17 characters plus a NUL, whether the read
    // succeeds or fails.
    ScriptThrice(Concat(Answer({0x62, 0xF8, 0x02}), GetParam().data));
    Text vin(4, 'Q');
    EXPECT_EQ(WWHOBD_GetVIN(0x10, &vin.s), GetParam().result);
    EXPECT_EQ(vin.s.size, 18);
    if (GetParam().result == ZARVO::OK) {
        EXPECT_STREQ(vin.s.data, GetParam().vin);
        EXPECT_EQ(Sent().size(), 1u);
    } else {
        EXPECT_EQ(std::string(vin.s.data, 4), "QQQQ");  // old content kept, rest zero
        EXPECT_EQ(vin.s.data[4], 0);
        EXPECT_EQ(Sent().size(), 3u);
    }
}

// 0x00 and 0x0D become spaces while 0xC4 is kept, which still makes 17 characters. A count of 2,
// or 16 or 19 characters, are refused.
INSTANTIATE_TEST_SUITE_P(
    Vins, VinTest,
    ::testing::Values(
        VinCase{"Plain", Ascii("ABCDEFGHJKLMNPRST"), ZARVO::OK, "ABCDEFGHJKLMNPRST"},
        VinCase{"Counted", Concat({0x01}, Ascii("ABCDEFGHJKLMNPRST")), ZARVO::OK,
                "ABCDEFGHJKLMNPRST"},
        VinCase{"ControlsBecomeSpaces",
                Concat(Ascii("ABCDEFGH"), Concat({0x00, 0x0D, 0xC4}, Ascii("KLMNPR"))), ZARVO::OK,
                "ABCDEFGH  \xC4KLMNPR"},
        VinCase{"CountTwo", Concat({0x02}, Ascii("ABCDEFGHJKLMNPRST")), ZARVO::ERC_ERR, ""},
        VinCase{"Sixteen", Ascii("ABCDEFGHJKLMNPRS"), ZARVO::ERC_ERR, ""},
        VinCase{"Nineteen", Ascii("ABCDEFGHJKLMNPRSTUV"), ZARVO::ERC_ERR, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VinNoLinkTest, GrowsTheBufferEvenWithoutALink) {
    // No fixture runs here, so there is no port; the read still grows the empty buffer to 18 zero
    // bytes before it fails.
    ASSERT_EQ(g_pComPort, nullptr);
    Text vin;
    EXPECT_EQ(WWHOBD_GetVIN(0x10, &vin.s), ZARVO::ERC_ERR);
    ASSERT_NE(vin.s.data, nullptr);
    EXPECT_EQ(vin.s.size, 18);
    EXPECT_EQ(std::string(vin.s.data, 18), std::string(18, '\0'));
}

// --- calibration IDs ---

Bytes Calid(const std::string& text, std::uint8_t fill = 0x00) {
    // Pads a calibration ID to its fixed 16-byte record with the given fill.
    Bytes record = Ascii(text);
    record.resize(16, fill);
    return record;
}

// Shared by the CALID and CVN lists. Size counts each entry with its NUL, plus one closing NUL; on
// failure the 2-byte buffer must keep both its size and its content.
struct ListCase {
    const char* name;
    Bytes data;
    EOBD_RESULT_CODE result;
    std::vector<std::string> entries;
    std::int32_t size;  // of the buffer afterwards, from 2 bytes
};

class CalIdTest : public wwhtest::WwhObdFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CalIdTest, WritesOneEntryPerUsedRecord) {
    // Each entry is prefixed with the address in hex and a comma, here "10,".
    ScriptThrice(Concat(Answer({0x62, 0xF8, 0x04}), GetParam().data));
    Text list(2, 'z');
    EXPECT_EQ(WWHOBD_GetCalID(0x10, &list.s), GetParam().result);
    EXPECT_EQ(list.s.size, GetParam().size);
    if (GetParam().result == ZARVO::OK) {
        EXPECT_EQ(list.Entries(), GetParam().entries);
        EXPECT_EQ(Sent().size(), 1u);
    } else {
        EXPECT_EQ(std::string(list.s.data, 2), "zz");
        EXPECT_EQ(Sent().size(), 3u);
    }
}

// "10,ENGCAL-A" takes 11 characters, one NUL and the closing NUL, so 13 bytes. A count of 1 keeps
// only the first record. A count of 3 over two records still gives both, so 15 bytes. A count of
// 0, or a count byte alone, gives ERC_NO_RESPONSE. Twenty bytes fit neither 16-byte records nor a
// count followed by records, and give ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Records, CalIdTest,
    ::testing::Values(
        ListCase{"BlankRecordSkipped",
                 Concat(Calid("ENGCAL-A"), Calid("", ' ')),
                 ZARVO::OK,
                 {"10,ENGCAL-A"},
                 13},
        ListCase{"CountOne",
                 Concat({0x01}, Concat(Calid("ONE"), Calid("TWO"))),
                 ZARVO::OK,
                 {"10,ONE"},
                 8},
        ListCase{"CountAboveGroups",
                 Concat({0x03}, Concat(Calid("ONE"), Calid("TWO"))),
                 ZARVO::OK,
                 {"10,ONE", "10,TWO"},
                 15},
        ListCase{"TrailingSpacesCut", Calid("ABC   "), ZARVO::OK, {"10,ABC"}, 8},
        ListCase{
            "SixteenWithoutNul", Ascii("0123456789ABCDEF"), ZARVO::OK, {"10,0123456789ABCDEF"}, 21},
        ListCase{"ControlsGiveAnEmptyText", Calid("\x01\x02", 0x00), ZARVO::OK, {"10,"}, 5},
        ListCase{"CountZero",
                 Concat({0x00}, Concat(Calid("ONE"), Calid("TWO"))),
                 ZARVO::ERC_NO_RESPONSE,
                 {},
                 2},
        ListCase{"CountOnly", {0x05}, ZARVO::ERC_NO_RESPONSE, {}, 2},
        ListCase{"NoData", {}, ZARVO::ERC_ERR, {}, 2},
        ListCase{"TwentyBytes", Bytes(20, 0x41), ZARVO::ERC_ERR, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextReaderTest, CalIdAllBlankGivesAnEmptyListEvenWithoutABuffer) {
    // Mended: an OK without any list would leave the caller nothing to read.
    Script({Answer(Concat({0x62, 0xF8, 0x04}, Calid("", ' ')))});
    // Starts with no buffer; an all-blank record must still produce a one-byte buffer holding the
    // closing NUL.
    Text list;
    EXPECT_EQ(WWHOBD_GetCalID(0x10, &list.s), ZARVO::OK);
    ASSERT_NE(list.s.data, nullptr);
    EXPECT_EQ(list.s.size, 1);
    EXPECT_EQ(list.s.data[0], 0);
}

TEST_F(TextReaderTest, CalIdLeavesBytesBehindTheListAlone) {
    Script({Answer(Concat({0x62, 0xF8, 0x04}, Calid("AB")))});
    // Twelve bytes already fit "7E,AB" plus two NULs, so the buffer keeps its size and its last
    // five 'z' bytes.
    Text list(12, 'z');
    ASSERT_EQ(WWHOBD_GetCalID(0x7E, &list.s), ZARVO::OK);
    EXPECT_EQ(list.s.size, 12);
    EXPECT_EQ(std::string(list.s.data, 12), std::string("7E,AB\0\0zzzzz", 12));
}

// --- calibration verification numbers ---

class CvnTest : public wwhtest::WwhObdFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(CvnTest, WritesOneEntryPerNonZeroCvn) {
    // CVNs are four-byte groups written as upper-case hex behind "7E,". An all-zero group is
    // dropped.
    ScriptThrice(Concat(Answer({0x62, 0xF8, 0x06}), GetParam().data));
    Text list(2, 'z');
    EXPECT_EQ(WWHOBD_GetCVN(0x7E, &list.s), GetParam().result);
    EXPECT_EQ(list.s.size, GetParam().size);
    if (GetParam().result == ZARVO::OK) {
        EXPECT_EQ(list.Entries(), GetParam().entries);
    } else {
        EXPECT_EQ(std::string(list.s.data, 2), "zz");
        EXPECT_EQ(Sent().size(), 3u);
    }
}

// One entry needs 11 characters and two NULs, so 13 bytes; two entries need 25. A count of 1 keeps
// only the first group. All zeros succeed with no entries and leave size 2. Six bytes, not a whole
// number of groups, give ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Records, CvnTest,
    ::testing::Values(
        ListCase{
            "ZeroDropped", {0, 0, 0, 0, 0x1A, 0x2B, 0x3C, 0x4D}, ZARVO::OK, {"7E,1A2B3C4D"}, 13},
        ListCase{"Counted",
                 {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x00, 0x00, 0x00, 0x01},
                 ZARVO::OK,
                 {"7E,1A2B3C4D", "7E,00000001"},
                 25},
        ListCase{"CountBelowGroups",
                 {0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0x00, 0x00, 0x00, 0x01},
                 ZARVO::OK,
                 {"7E,1A2B3C4D"},
                 13},
        ListCase{"AllZero", {0, 0, 0, 0}, ZARVO::OK, {}, 2},
        ListCase{"NoData", {}, ZARVO::ERC_NO_RESPONSE, {}, 2},
        ListCase{"SixBytes", {1, 2, 3, 4, 5, 6}, ZARVO::ERC_ERR, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ECU name ---

TEST_F(TextReaderTest, EcuNameDropsNulsAndFitsTheBufferExactly) {
    // The embedded and trailing NULs are dropped, leaving 17 characters. The 40-byte buffer is
    // resized to exactly 18, and then to 1 when the answer is empty.
    const Bytes name =
        Concat(Concat(Ascii("ECM"), {0x00, '-'}), Concat(Ascii("EngineControl"), {0x00, 0x00}));
    Script({Answer(Concat({0x62, 0xF8, 0x0A}, name)), Answer({0x62, 0xF8, 0x0A})});
    Text text(40);
    ASSERT_EQ(WWHOBD_GetECUName(0x10, &text.s), ZARVO::OK);
    EXPECT_EQ(text.s.size, 18);
    EXPECT_STREQ(text.s.data, "ECM-EngineControl");

    ASSERT_EQ(WWHOBD_GetECUName(0x10, &text.s), ZARVO::OK);
    EXPECT_EQ(text.s.size, 1);
    EXPECT_EQ(text.s.data[0], 0);
}

TEST_F(TextReaderTest, EcuNameLeavesTheBufferOnFailure) {
    // A com-problem status leaves both the buffer's size and its content as they were.
    ScriptThrice({0x16, 0x01});
    Text text(5, 'n');
    EXPECT_EQ(WWHOBD_GetECUName(0x10, &text.s), ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(text.s.size, 5);
    EXPECT_EQ(std::string(text.s.data, 5), "nnnnn");
}

// --- requirement and emission class names ---

struct NameCase {
    // read points to either the OBD-requirement or the emission-class reader. Both return a code
    // byte and its name, so one case table serves both.
    const char* name;
    EOBD_RESULT_CODE (*read)(std::uint8_t, std::uint8_t*, HeapString*);
    Bytes answer;
    std::int32_t sizeBefore;
    std::uint8_t code;
    const char* text;
    std::int32_t sizeAfter;
};

class NameTextTest : public wwhtest::WwhObdFixture,
                     public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTextTest, GrowsOnlyWhenTooSmallAndZeroFillsBehindTheText) {
    const NameCase& c = GetParam();
    Script({Answer(c.answer)});
    Text text(c.sizeBefore);
    // Preset 0xEE shows that the reader writes the code byte.
    std::uint8_t code = 0xEE;
    ASSERT_EQ(c.read(0x10, &code, &text.s), ZARVO::OK);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text.s.size, c.sizeAfter);
    const std::string expected(c.text);
    // The name must be followed by NULs up to the final size, so a buffer that is kept larger is
    // zero-filled behind the text.
    EXPECT_EQ(
        std::string(text.s.data, static_cast<std::size_t>(text.s.size)),
        expected + std::string(static_cast<std::size_t>(c.sizeAfter) - expected.size(), '\0'));
}

// Code 1 yields "OBD II" in 7 bytes, and 43 is the last code with a name. Codes 0 and 44 yield an
// empty text in a single byte. A 100-byte buffer is big enough and keeps its size. Emission class
// 0x11, which is 17, reads "EURO VI", while 0x13 has no name.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTextTest,
    ::testing::Values(
        NameCase{"ObdFirst", WWHOBD_GetOBDStatus, {0x62, 0xF4, 0x1C, 1}, 0, 1, "OBD II", 7},
        NameCase{"ObdLast", WWHOBD_GetOBDStatus, {0x62, 0xF4, 0x1C, 43}, 0, 43, "CN-HDOBD-VI", 12},
        NameCase{"ObdZero", WWHOBD_GetOBDStatus, {0x62, 0xF4, 0x1C, 0}, 0, 0, "", 1},
        NameCase{"ObdBeyond", WWHOBD_GetOBDStatus, {0x62, 0xF4, 0x1C, 44}, 0, 44, "", 1},
        NameCase{"ObdLargeKept", WWHOBD_GetOBDStatus, {0x62, 0xF4, 0x1C, 1}, 100, 1, "OBD II", 100},
        NameCase{"EuroVi", WWHOBD_GetEmissionClass, {0x62, 0xF4, 0x5F, 0x11}, 0, 17, "EURO VI", 8},
        NameCase{"ClassUnknown", WWHOBD_GetEmissionClass, {0x62, 0xF4, 0x5F, 0x13}, 0, 19, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
