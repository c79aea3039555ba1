// The older-protocol support scans (service 01/02 PIDs, service 09 InfoTypes
// with and without the message count) and the raw PID read.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::Reply;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// The ECU address expected as the second byte of every request.
constexpr std::uint8_t kEcu = 0x10;
// A fill value that is neither 0 nor 1, so an entry holding it was never written.
constexpr std::uint8_t kUnwritten = 0xAA;

// Selects OP_GetSupportedPIDs with service 1 or OP_GetSupportedInfoTypes (service 0x09).
enum class Scan { kPids, kInfoTypes };

// For range r, bit 7 of the first mask byte marks entry r+1 and bit 0 of the fourth marks r+0x20;
// that last entry being set asks for range r+0x20. Example: 41 00 BE..., BE = 1011 1110, sets 0x01
// and 0x03 to 0x07, clears 0x02 and 0x08.
struct ScanCase {
    const char* name;
    Scan scan;
    std::vector<std::string> answers;  // OBD answers, one per request ("-" = empty)
    EOBD_RESULT_CODE result;
    std::vector<std::uint8_t> ranges;  // the range byte of every request sent
    std::vector<int> supported;        // entries that must be 1
    std::vector<int> cleared;          // entries that must be 0
    std::vector<int> unwritten;        // entries that must keep their fill
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class OlderScanTest : public reqtest::RequestFixture,
                      public ::testing::WithParamInterface<ScanCase> {};

// A negative answer to a later range still returns OK and zeroes its 32 entries (0x41 to 0x60 for
// range 0x40); an empty answer to a later range leaves them unwritten; no answer to range 0x00 is
// retried to three requests and gives ERC_NO_RESPONSE.
TEST_P(OlderScanTest, WritesTheRangesItReaches) {
    const ScanCase& c = GetParam();
    std::vector<Bytes> replies;
    for (const auto& a : c.answers) {
        // "-" becomes the two-byte empty reply.
        replies.push_back(a == "-" ? Bytes{0x16, 0x00} : Reply(a));
    }
    Script(replies);
    // Guards on both sides show nothing is written outside the 256 entries.
    std::array<std::uint8_t, 264> buffer;
    buffer.fill(kUnwritten);
    // Four guard bytes sit on each side: buffer[0..3] before flags[0] and buffer[260..263] after
    // flags[255].
    std::uint8_t* flags = buffer.data() + 4;
    const EOBD_RESULT_CODE result = c.scan == Scan::kPids ? OP_GetSupportedPIDs(kEcu, 1, flags)
                                                          : OP_GetSupportedInfoTypes(kEcu, flags);
    // A wrong range echo restarts the scan: 41 40 answering the 0x20 request sends 0x00 again,
    // whose answer rewrites 0x01 and clears 0x20.
    EXPECT_EQ(result, c.result);
    std::vector<std::uint8_t> ranges;
    for (const auto& p : Sent()) {
        ASSERT_EQ(p.size(), 4u);
        EXPECT_EQ(p[1], kEcu);
        // For 0x09, "49 00 01 55 40 00 00" (with a count byte) and "49 00 55 40 00 00" give the
        // same flags, 55 40 setting 0x02 to 0x0A evens; a count of 01 with only three mask bytes
        // is ERC_ERR after three attempts.
        EXPECT_EQ(p[2], c.scan == Scan::kPids ? 0x01 : 0x09);
        ranges.push_back(p[3]);
    }
    EXPECT_EQ(ranges, c.ranges);
    for (int p : c.supported) {
        EXPECT_EQ(flags[p], 1) << p;
    }
    for (int p : c.cleared) {
        EXPECT_EQ(flags[p], 0) << p;
    }
    for (int p : c.unwritten) {
        EXPECT_EQ(flags[p], kUnwritten) << p;
    }
    // Entry 0, the first range's own PID, is never written in any case.
    EXPECT_EQ(flags[0], kUnwritten);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buffer[static_cast<std::size_t>(i)], kUnwritten);
        EXPECT_EQ(buffer[260 + static_cast<std::size_t>(i)], kUnwritten);
    }
}

// Eight answers for ranges 0x00 to 0xE0, all bits set, so each announces the next range; r = 0x20
// gives "41 20 FF FF FF FF".
std::vector<std::string> AllRanges() {
    std::vector<std::string> out;
    // 0xE0 is the last range: it covers 0xE1 to 0xFF, the end of the 256 entries, so no ninth
    // request follows even though its last bit is set.
    for (int r = 0; r <= 0xE0; r += 0x20) {
        char text[32];
        std::snprintf(text, sizeof text, "41 %02X FF FF FF FF", r);
        out.push_back(text);
    }
    return out;
}

// The range bytes the scan over AllRanges() must send, in order: 0x00, 0x20, ..., 0xE0.
std::vector<std::uint8_t> RangeBytes() {
    std::vector<std::uint8_t> out;
    for (int r = 0; r <= 0xE0; r += 0x20) {
        out.push_back(static_cast<std::uint8_t>(r));
    }
    return out;
}

// FirstRangeAnnouncesTheSecond: the last mask byte 0x13 ends in bit 0, so 0x20 is set and range
// 0x20 is requested; its answer 80 00 00 00 sets 0x21 and clears 0x22 to 0x40, and since 0x40 is
// clear no third request is sent, leaving 0x41 onward unwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, OlderScanTest,
    ::testing::Values(ScanCase{"FirstRangeAnnouncesTheSecond",
                               Scan::kPids,
                               {"41 00 BE 3F A8 13", "41 20 80 00 00 00"},
                               ZARVO::OK,
                               {0x00, 0x20},
                               {0x01, 0x03, 0x07, 0x0B, 0x11, 0x13, 0x15, 0x1C, 0x1F, 0x20, 0x21},
                               {0x02, 0x08, 0x0A, 0x12, 0x14, 0x1D, 0x22, 0x40},
                               {0x41, 0xFF}},
                      ScanCase{"LastRangeStopsAtTheArrayEnd",
                               Scan::kPids,
                               AllRanges(),
                               ZARVO::OK,
                               RangeBytes(),
                               {0x01, 0x80, 0xE1, 0xFF},
                               {},
                               {}},
                      ScanCase{"NegativeAnswerClearsItsRange",
                               Scan::kPids,
                               {"41 00 00 00 00 01", "41 20 00 00 00 01", "7F 01 12"},
                               ZARVO::OK,
                               {0x00, 0x20, 0x40},
                               {0x20, 0x40},
                               {0x41, 0x50, 0x60},
                               {0x61}},
                      ScanCase{"NoAnswerToALaterRangeKeepsIt",
                               Scan::kPids,
                               {"41 00 00 00 00 01", "-"},
                               ZARVO::OK,
                               {0x00, 0x20},
                               {0x20},
                               {0x01},
                               {0x21, 0x40}},
                      ScanCase{"ShortLaterAnswerHasZeroLowBytes",
                               Scan::kPids,
                               {"41 00 00 00 00 01", "41 20 C0"},
                               ZARVO::OK,
                               {0x00, 0x20},
                               {0x21, 0x22},
                               {0x23, 0x40},
                               {}},
                      ScanCase{"NoAnswerToTheFirstRangeIsRetried",
                               Scan::kPids,
                               {"-", "-", "-"},
                               ZARVO::ERC_NO_RESPONSE,
                               {0x00, 0x00, 0x00},
                               {},
                               {},
                               {0x01}},
                      ScanCase{"WrongRangeEchoRestartsTheScan",
                               Scan::kPids,
                               {"41 00 00 00 00 01", "41 40 00 00 00 00", "41 00 80 00 00 00"},
                               ZARVO::OK,
                               {0x00, 0x20, 0x00},
                               {0x01},
                               {0x02, 0x20},
                               {0x21}},
                      ScanCase{"KLineInfoTypeForm",
                               Scan::kInfoTypes,
                               {"49 00 01 55 40 00 00"},
                               ZARVO::OK,
                               {0x00},
                               {0x02, 0x04, 0x06, 0x08, 0x0A},
                               {0x01, 0x03, 0x09, 0x0B, 0x20},
                               {0x21}},
                      ScanCase{"InfoTypeFormWithoutCount",
                               Scan::kInfoTypes,
                               {"49 00 55 40 00 00"},
                               ZARVO::OK,
                               {0x00},
                               {0x02, 0x04, 0x06, 0x08, 0x0A},
                               {0x01, 0x03, 0x09, 0x0B, 0x20},
                               {0x21}},
                      ScanCase{"InfoTypeCountWithThreeMaskBytes",
                               Scan::kInfoTypes,
                               {"49 00 01 55 40 00", "49 00 01 55 40 00", "49 00 01 55 40 00"},
                               ZARVO::ERC_ERR,
                               {0x00, 0x00, 0x00},
                               {},
                               {},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

class OlderSupportTest : public reqtest::RequestFixture {};

// Service 6 or a null flag array is refused with ERC_BAD_PARAM before any request, and no entry is
// written.
TEST_F(OlderSupportTest, OtherServicesAreRefusedWithoutARequest) {
    std::array<std::uint8_t, 256> flags;
    flags.fill(kUnwritten);
    EXPECT_EQ(OP_GetSupportedPIDs(kEcu, 6, flags.data()), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(OP_GetSupportedPIDs(kEcu, 1, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(flags[1], kUnwritten);
}

// Service 2 is sent as its own service byte, and the 0x42 answer is read like a service 01 one: 80
// sets entry 1.
TEST_F(OlderSupportTest, ServiceTwoAsksForFreezeFramePids) {
    Script({Reply("42 00 80 00 00 00")});
    std::array<std::uint8_t, 256> flags{};
    ASSERT_EQ(OP_GetSupportedPIDs(kEcu, 2, flags.data()), ZARVO::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x16, kEcu, 0x02, 0x00}}));
    EXPECT_EQ(flags[1], 1);
}

TEST_F(OlderSupportTest, WithoutALinkNothingIsSent) {
    // With no link, every call gives ERC_ERR, even service 6, which with a link gives
    // ERC_BAD_PARAM.
    g_pComPort = nullptr;
    std::array<std::uint8_t, 256> flags{};
    EXPECT_EQ(OP_GetSupportedPIDs(kEcu, 6, flags.data()), ZARVO::ERC_ERR);
    EXPECT_EQ(OP_GetSupportedInfoTypes(kEcu, flags.data()), ZARVO::ERC_ERR);
    std::int32_t length = 4;
    EXPECT_EQ(OP_GetPIDData(kEcu, 0x13, flags.data(), &length), ZARVO::ERC_ERR);
}

// One raw PID 0x13 read: replies, the capacity passed in as length, and what the call must leave
// behind.
struct PidDataCase {
    const char* name;
    std::vector<Bytes> replies;
    std::int32_t capacity;
    EOBD_RESULT_CODE result;
    std::size_t requests;
    std::int32_t length;  // afterwards
    Bytes data;           // the first bytes of the buffer afterwards
};

void PrintTo(const PidDataCase& c, std::ostream* os) {
    *os << c.name;
}

class PidDataTest : public reqtest::RequestFixture,
                    public ::testing::WithParamInterface<PidDataCase> {};

// The bytes after "41 13" are copied and length set to their count; too small a capacity gives
// ERC_SMALL_BUFFER with the needed length after one request; any other failure leaves length at
// the capacity and the buffer untouched.
TEST_P(PidDataTest, CopiesTheDataBytesOrTellsTheLength) {
    const PidDataCase& c = GetParam();
    Script(c.replies);
    // Eight bytes of fill; c.data compares only its own length's worth of leading bytes.
    Bytes buffer(8, kUnwritten);
    std::int32_t length = c.capacity;
    EXPECT_EQ(OP_GetPIDData(kEcu, 0x13, buffer.data(), &length), c.result);
    EXPECT_EQ(Sent().size(), c.requests);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.data.size())),
              c.data);
}

// The expected first four bytes when nothing is copied.
const Bytes kUntouched4(4, kUnwritten);

// "41 13 33 01 02 03" copies four bytes with length 4; a capacity of 2 asks for 4. Here a negative
// answer is ERC_ERR after three requests rather than ERC_NOT_SUPPORTED. An echo of another PID
// (0x1D) is retried, and the second answer's single byte 0x07 gives length 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PidDataTest,
    ::testing::Values(
        PidDataCase{"Copied", {Reply("41 13 33 01 02 03")}, 8, ZARVO::OK, 1, 4, {0x33, 1, 2, 3}},
        PidDataCase{"NoDataBytes", {Reply("41 13")}, 8, ZARVO::OK, 1, 0, kUntouched4},
        PidDataCase{"SmallBufferIsNotRetried",
                    {Reply("41 13 33 01 02 03")},
                    2,
                    ZARVO::ERC_SMALL_BUFFER,
                    1,
                    4,
                    kUntouched4},
        PidDataCase{"NegativeAnswerIsAMismatch",
                    {Reply("7F 01 12"), Reply("7F 01 12"), Reply("7F 01 12")},
                    8,
                    ZARVO::ERC_ERR,
                    3,
                    8,
                    kUntouched4},
        PidDataCase{
            "WrongPidThenGood", {Reply("41 1D 01"), Reply("41 13 07")}, 8, ZARVO::OK, 2, 1, {0x07}},
        PidDataCase{"EmptyAnswerIsRetried",
                    {Bytes{0x16, 0x00}, Bytes{0x16, 0x00}, Bytes{0x16, 0x00}},
                    8,
                    ZARVO::ERC_NO_RESPONSE,
                    3,
                    8,
                    kUntouched4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
