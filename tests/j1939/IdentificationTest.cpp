// Identification and diagnostic status: the vehicle identification, the
// calibration lists of all ECUs, lamp and summary status, OBD compliance and
// the merged readiness.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "j1939/J1939Replies.h"
#include "requests/Ecu_j1939.h"
#include "vorn/heap.h"

namespace {

using j1939test::AckFrom;
using j1939test::Bytes;
using j1939test::Command;
using j1939test::DataFrom;
using j1939test::ReplyOf;

// A HeapString the test owns.
struct OwnedText {
    // Starts with no buffer and size 0. Calls under test may replace both fields, so the
    // destructor frees whatever text holds at the end.
    HeapString text{nullptr, 0};
    explicit OwnedText(std::int32_t size, char fill = 'x') {
        if (size > 0) {
            // The fill character lets a test tell bytes a call wrote from bytes it left alone.
            text.data = static_cast<char*>(
                vorn::HeapAlloc(vorn::GetProcessHeap(), 0, static_cast<std::size_t>(size)));
            std::memset(text.data, fill, static_cast<std::size_t>(size));
            text.size = size;
        }
    }
    ~OwnedText() { vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;

    // The entries of a text list up to its closing empty entry.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < static_cast<std::size_t>(text.size) && text.data[at] != '\0') {
            out.emplace_back(text.data + at);
            at += out.back().size() + 1;
        }
        return out;
    }
};

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

using IdentificationTest = reqtest::RequestFixture;

TEST_F(IdentificationTest, VinStopsAtItsDelimiter) {
    const Bytes withDelimiter = Text("1M8GDM9AXKP042788*");
    // One scripted reply is queued for each of the two calls.
    Script({ReplyOf({DataFrom(0x00, withDelimiter)}),
            ReplyOf({DataFrom(0x00, Text("1M8GDM9AXKP042788"))})});
    OwnedText vin(0);
    std::uint8_t responder = 0xAA;
    // An empty text is grown to 200 bytes, and the answer is cut at its '*' delimiter.
    ASSERT_EQ(J1939_GetVIN(0x00, &responder, &vin.text), ZARVO::OK);
    EXPECT_EQ(vin.text.size, 200);
    EXPECT_STREQ(vin.text.data, "1M8GDM9AXKP042788");
    // The responder is overwritten with the answering source address.
    EXPECT_EQ(responder, 0x00);
    EXPECT_EQ(Sent()[0], Command(0x00, 0x80, 0xFEEC, 7500));
    // Filling the buffer with 'x' shows that the second call writes its own terminator rather than
    // relying on zeros left from the first.
    std::memset(vin.text.data, 'x', 200);
    ASSERT_EQ(J1939_GetVIN(0x00, &responder, &vin.text), ZARVO::OK);
    EXPECT_STREQ(vin.text.data, "1M8GDM9AXKP042788");
}

TEST_F(IdentificationTest, VinKeepsAtMost199CharactersAndBlanksControlBytes) {
    // 250 bytes with no delimiter; byte 1 is NUL and byte 2 is a tab.
    Bytes longAnswer(250, 'A');
    longAnswer[1] = 0x00;
    longAnswer[2] = 0x09;
    Script({ReplyOf({DataFrom(0x00, longAnswer)})});
    OwnedText vin(256);
    // Destination 0xFF and a null responder pointer are both accepted.
    ASSERT_EQ(J1939_GetVIN(0xFF, nullptr, &vin.text), ZARVO::OK);
    // A buffer that already has 256 bytes keeps its size and is not shrunk to 200.
    EXPECT_EQ(vin.text.size, 256);
    // Only 199 characters are kept, which leaves room for the terminator.
    EXPECT_EQ(std::strlen(vin.text.data), 199u);
    // The NUL and the tab become spaces, so the text does not end early at index 1.
    EXPECT_EQ(std::string(vin.text.data, 4), "A  A");
}

TEST_F(IdentificationTest, VinBufferGrowsEvenWhenTheRequestFails) {
    Script({ReplyOf({DataFrom(0x03, Text("WRONG*"))})});
    OwnedText vin(150);
    std::uint8_t responder = 0xAA;
    // An answer from 0x03 when 0x00 was asked counts as no response, yet the responder still
    // reports 0x03.
    EXPECT_EQ(J1939_GetVIN(0x00, &responder, &vin.text), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(responder, 0x03);
    // The 150-byte buffer grows to 200 before the answer is checked. The old bytes are kept and
    // byte 150 of the new part is zero.
    EXPECT_EQ(vin.text.size, 200);
    EXPECT_EQ(vin.text.data[0], 'x');  // grown, not written
    EXPECT_EQ(vin.text.data[150], '\0');

    // With no port the call fails with ERC_ERR, but the text is still grown first.
    g_pComPort = nullptr;
    OwnedText small(10);
    EXPECT_EQ(J1939_GetVIN(0x00, nullptr, &small.text), ZARVO::ERC_ERR);
    EXPECT_EQ(small.text.size, 200);
}

// DM19: source 0x00 with two calibrations, source 0x3D with one.
Bytes Calibration(std::uint32_t cvn, const std::string& calId, char pad) {
    // A record is 20 bytes: the CVN as four little-endian bytes, then the calibration ID padded to
    // 16 characters. For example, 0x12345678 is stored as 78 56 34 12.
    Bytes out{static_cast<std::uint8_t>(cvn), static_cast<std::uint8_t>(cvn >> 8),
              static_cast<std::uint8_t>(cvn >> 16), static_cast<std::uint8_t>(cvn >> 24)};
    std::string id = calId;
    id.resize(16, pad);
    out.insert(out.end(), id.begin(), id.end());
    return out;
}

Bytes Dm19Reply() {
    Bytes two = Calibration(0x12345678, "ABC", '\0');
    const Bytes second = Calibration(0xCAFEF00D, "DEF12345", ' ');
    two.insert(two.end(), second.begin(), second.end());
    // The third ID contains byte 0x01, which the list shows as a space.
    return ReplyOf({DataFrom(0x00, two), DataFrom(0x3D, Calibration(0x1, "ENG 7\x01Z", '\0'))});
}

TEST_F(IdentificationTest, CalIdListsEveryCalibrationInReplyOrder) {
    Script({Dm19Reply()});
    OwnedText list(10);
    ASSERT_EQ(J1939_GetCalID(&list.text), ZARVO::OK);
    EXPECT_EQ(list.text.size, 61);
    // Entries are the source in two hex digits, a comma and the ID with its NUL or space padding
    // trimmed, in the order the records arrive.
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"00,ABC", "00,DEF12345", "3D,ENG 7 Z"}));
    EXPECT_EQ(Sent()[0], Command(0xFF, 0x00, 0xD300, 7500));
}

TEST_F(IdentificationTest, CvnListPrintsTheLittleEndianNumber) {
    Script({Dm19Reply()});
    OwnedText list(0);
    ASSERT_EQ(J1939_GetCVN(&list.text), ZARVO::OK);
    // 37 is three 11-character entries with their terminators (36) plus the closing empty entry.
    EXPECT_EQ(list.text.size, 37);
    EXPECT_EQ(list.Entries(),
              (std::vector<std::string>{"00,12345678", "00,CAFEF00D", "3D,00000001"}));
}

TEST_F(IdentificationTest, CalibrationRecordOfBadLengthFailsAfterEarlierEntries) {
    Script(
        {ReplyOf({DataFrom(0x00, Calibration(7, "GOOD", '\0')), DataFrom(0x01, Bytes(30, 'A'))})});
    OwnedText list(64);
    EXPECT_EQ(J1939_GetCalID(&list.text), ZARVO::ERC_ERR);
    // The good entry is already written when the bad record is met, and no closing entry follows
    // it.
    EXPECT_STREQ(list.text.data, "00,GOOD");
    EXPECT_EQ(list.text.data[8], 'x');  // no closing entry
}

TEST_F(IdentificationTest, EmptyCalibrationAnswerGivesAnEmptyList) {
    Script({ReplyOf({DataFrom(0x00, {})})});
    OwnedText list(0);
    ASSERT_EQ(J1939_GetCVN(&list.text), ZARVO::OK);
    // An answer with no bytes gives a one-byte list that holds only the closing entry.
    ASSERT_EQ(list.text.size, 1);
    EXPECT_EQ(list.text.data[0], '\0');
}

struct LampCase {
    const char* name;
    std::vector<Bytes> lamps;  // lamp bytes of each answer, in reply order
    std::int32_t status;
};

void PrintTo(const LampCase& c, std::ostream* os) {
    *os << c.name;
}

class MilStatusTest : public reqtest::RequestFixture,
                      public ::testing::WithParamInterface<LampCase> {};

TEST_P(MilStatusTest, KeepsTheHighestLampState) {
    const LampCase& c = GetParam();
    // The reply is built from records by hand so each answer can carry its own lamp bytes.
    Bytes reply{0x16, 0x00};
    std::uint8_t source = 0;
    for (const Bytes& lamps : c.lamps) {
        Bytes data = lamps;
        // Each answer is padded to eight bytes after the two lamp bytes.
        data.insert(data.end(), {0, 0, 0, 0, 0xFF, 0xFF});
        const Bytes r = j1939test::RecordBytes(DataFrom(source++, data));
        reply.insert(reply.end(), r.begin(), r.end());
    }
    Script({reply});
    std::int32_t status = -1;
    ASSERT_EQ(J1939_GetMILStatus(&status), ZARVO::OK);
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Lamps, MilStatusTest,
    ::testing::Values(LampCase{"OnThenFast", {{0x40, 0xC0}, {0x40, 0x40}}, j1939::kMiFastFlash},
                      LampCase{"FastThenOn", {{0x40, 0x40}, {0x40, 0xC0}}, j1939::kMiFastFlash},
                      LampCase{"On", {{0x40, 0xC0}}, j1939::kMiOn},
                      LampCase{"SlowFlash", {{0x40, 0x00}}, j1939::kMiSlowFlash},
                      LampCase{"FlashReservedIsOff", {{0x40, 0x80}}, j1939::kMiOff},
                      LampCase{"Short", {{0x80, 0x00}}, j1939::kMiShort},
                      LampCase{"ShortSlowCode", {{0x80, 0x40}}, j1939::kMiShort},
                      LampCase{"ShortWithFlashOff", {{0x80, 0xC0}}, j1939::kMiOff},
                      LampCase{"Off", {{0x00, 0xFF}}, j1939::kMiOff},
                      LampCase{"NotAvailable", {{0xFF, 0xFF}}, j1939::kMiOff},
                      LampCase{"ShortAboveOn", {{0x40, 0xC0}, {0x80, 0x00}}, j1939::kMiShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentificationTest, MilStatusWithoutLinkIsUntouched) {
    g_pComPort = nullptr;
    std::int32_t status = 9;
    // With no port, status keeps its earlier value.
    EXPECT_EQ(J1939_GetMILStatus(&status), ZARVO::ERC_ERR);
    EXPECT_EQ(status, 9);
}

TEST_F(IdentificationTest, MilSummaryTakesTheLastAnswer) {
    // The third answer is skipped for being too short, so the last usable one, from 0x3D, supplies
    // bytes 1 to 3 of the block.
    Script({ReplyOf({DataFrom(0x00, {0x00, 0xF7, 0x23, 0x45, 0x67, 0xFF, 0xFF, 0xFF}),
                     DataFrom(0x3D, {0x00, 0x01, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF}),
                     DataFrom(0x17, {0x00, 0x05})}),  // too short: skipped
            ReplyOf({AckFrom(0x00, 1)})});
    std::uint8_t block[3] = {9, 9, 9};
    ASSERT_EQ(J1939_GetMILSummaryStatus(block), ZARVO::OK);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{0x01, 0x22, 0x33}));
    EXPECT_EQ(Sent()[0], Command(0xFF, 0x00, 0xFD64, 5000));
    block[0] = 9;
    // A reply with only an acknowledgement counts as no response and zeroes the whole block.
    EXPECT_EQ(J1939_GetMILSummaryStatus(block), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{0, 0, 0}));
}

struct ComplianceCase {
    std::uint8_t value;
    const char* text;
};

class ObdStatusTest : public reqtest::RequestFixture,
                      public ::testing::WithParamInterface<ComplianceCase> {};

TEST_P(ObdStatusTest, NamesTheComplianceByte) {
    const ComplianceCase& c = GetParam();
    // Byte 2 of the answer carries the compliance code.
    Script({ReplyOf({DataFrom(0x00, {0x00, 0x00, c.value, 0x00, 0x00, 0x00, 0x00, 0x00})})});
    OwnedText name(10);
    std::uint8_t code = 0xEE;
    ASSERT_EQ(J1939_GetOBDStatus(0x00, &code, &name.text), ZARVO::OK);
    EXPECT_EQ(code, c.value);
    EXPECT_STREQ(name.text.data, c.text);
    const auto needed = static_cast<std::int32_t>(std::strlen(c.text) + 1);
    // The name buffer grows only when the name plus its terminator needs more than 10 bytes, and
    // every byte after the name is zero.
    EXPECT_EQ(name.text.size, std::max(10, needed));
    for (std::int32_t i = needed; i < name.text.size; ++i) {
        EXPECT_EQ(name.text.data[i], '\0') << i;
    }
    EXPECT_EQ(Sent()[0], Command(0x00, 0x80, 0xFECE, 5000));
}

// Codes with no known name give an empty text.
INSTANTIATE_TEST_SUITE_P(Values, ObdStatusTest,
                         ::testing::Values(ComplianceCase{19, "HDD/OBD partial (CARB CCR 1971.1)"},
                                           ComplianceCase{4, "OBD-I"},
                                           ComplianceCase{1, "OBD-II (California ARB)"},
                                           ComplianceCase{33, "HD EOBD-VI"}, ComplianceCase{27, ""},
                                           ComplianceCase{0x22, ""}, ComplianceCase{0, ""},
                                           ComplianceCase{0xFF, ""}));

TEST_F(IdentificationTest, ObdStatusNeedsThreeBytes) {
    Script({ReplyOf({DataFrom(0x00, {0x00, 0x00})})});
    OwnedText name(4);
    std::uint8_t code = 0xEE;
    // A two-byte answer fails before the code or the name is written.
    EXPECT_EQ(J1939_GetOBDStatus(0x00, &code, &name.text), ZARVO::ERC_ERR);
    EXPECT_EQ(code, 0xEE);
    EXPECT_EQ(name.text.data[0], 'x');
}

// A text that claims a size but has no buffer is an empty text: it gets a
// buffer of its own and is never written through.
TEST_F(IdentificationTest, SizeWithoutBufferIsAnEmptyText) {
    Script({ReplyOf({DataFrom(0x00, Text("1M8GDM9AXKP042788*"))}),
            ReplyOf({DataFrom(0x00, {0x00, 0x00, 4, 0x00, 0x00, 0x00, 0x00, 0x00})})});
    HeapString vin{nullptr, 300};
    ASSERT_EQ(J1939_GetVIN(0x00, nullptr, &vin), ZARVO::OK);
    ASSERT_NE(vin.data, nullptr);
    // The claimed 300 is ignored, and the VIN gets the usual 200-byte buffer.
    EXPECT_EQ(vin.size, 200);
    EXPECT_STREQ(vin.data, "1M8GDM9AXKP042788");
    HeapString name{nullptr, 64};
    std::uint8_t code = 0xEE;
    ASSERT_EQ(J1939_GetOBDStatus(0x00, &code, &name), ZARVO::OK);
    ASSERT_NE(name.data, nullptr);
    // The name buffer is sized to "OBD-I" plus its terminator, six bytes.
    EXPECT_EQ(name.size, 6);
    EXPECT_STREQ(name.data, "OBD-I");
    EXPECT_EQ(code, 4);
    // The calls allocated these buffers and no OwnedText owns them, so the test frees them.
    vorn::HeapFree(vorn::GetProcessHeap(), 0, vin.data);
    vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
}

TEST_F(IdentificationTest, ReadinessOrsEveryAnswer) {
    // Each answer's bytes 3 to 7 are ORed into the record and the acknowledgement is skipped: 0x01
    // | 0x04 gives 0x05, and 0x10 comes from 0x3D.
    Script({ReplyOf({DataFrom(0x00, {0x00, 0x00, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00}),
                     AckFrom(0x17, 1),
                     DataFrom(0x3D, {0x00, 0x00, 0x13, 0x04, 0x00, 0x10, 0x00, 0x00})}),
            ReplyOf({DataFrom(0x00, {0x00, 0x00, 0x13, 0x08, 0x00, 0x00, 0x00, 0x00}),
                     DataFrom(0x3D, {0x00, 0x00, 0x13, 0x04, 0x00, 0x10})})});
    ReadinessRecord record{};
    ASSERT_EQ(J1939_GetReadinessCodeRecord(&record), ZARVO::OK);
    EXPECT_EQ(Bytes(record.bytes, record.bytes + 5), (Bytes{0x05, 0x00, 0x10, 0x00, 0x00}));
    // The record is tagged as J1939 readiness.
    EXPECT_EQ(record.type, RCT_J1939);
    EXPECT_EQ(Sent()[0], Command(0xFF, 0x00, 0xFECE, 5000));

    // A short record ends the request; the first record is merged already.
    ReadinessRecord second{};
    EXPECT_EQ(J1939_GetReadinessCodeRecord(&second), ZARVO::ERC_ERR);
    EXPECT_EQ(second.bytes[0], 0x08);
}

}  // namespace
