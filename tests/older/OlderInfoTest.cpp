// Service 09 multi-message readers over the older protocols: the ECU name
// after its support test, and the OBFCM counts placed by sequence number.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "readers/ReaderSupport.h"
#include "requests/Ecu_older.h"
#include "requests/RequestFixture.h"

namespace {

using identtest::Hex;
using identtest::OwnedText;
using identtest::Reply;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

constexpr std::uint8_t kEcu = 0x10;
// A reply with only the two-byte header and no payload. The cases use it where the ECU gives no
// answer: the name request then returns ERC_NO_RESPONSE, while an empty support test still lets
// the name request go out.
const Bytes kEmpty{0x16, 0x00};

// One scripted run of OP_GetECUName. The replies are queued in order, and requests is how many
// requests the reader must send: 1 only when the support bitmap lacks InfoType 0A.
struct NameCase {
    const char* name;
    std::vector<Bytes> replies;
    EOBD_RESULT_CODE result;
    std::size_t requests;
    std::string text;  // on OK
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class EcuNameTest : public reqtest::RequestFixture,
                    public ::testing::WithParamInterface<NameCase> {};

TEST_P(EcuNameTest, NamesTheEntryOrLeavesIt) {
    const NameCase& c = GetParam();
    // Negative replies map by code: 7F 09 12 to ERC_NOT_SUPPORTED and 7F 09 21 to ERC_NO_RESPONSE.
    // A nonzero second header byte, as in NameVciStatus, gives ERC_ERR_COM_PROBLEM.
    Script(c.replies);
    // Starts from a 32-byte buffer with a known text, so a failing call can be shown to leave both
    // the text and the size as they were.
    OwnedText name(32, "previous name");
    EXPECT_EQ(OP_GetECUName(kEcu, name.get()), c.result);
    const auto sent = Sent();
    // ASSERT stops the test on a count mismatch, so the indexed reads below stay inside the log.
    ASSERT_EQ(sent.size(), c.requests);
    EXPECT_EQ(sent[0], (Bytes{0x16, kEcu, 0x09, 0x00}));
    // When present, the second request must be the InfoType 0A name query that follows the
    // InfoType 00 support test.
    if (sent.size() > 1) {
        EXPECT_EQ(sent[1], (Bytes{0x16, kEcu, 0x09, 0x0A}));
    }
    if (c.result == ZARVO::OK) {
        EXPECT_EQ(name.Front(), c.text);
        // On success the size is the name plus its terminator: "ECM" gives 4.
        EXPECT_EQ(name.text.size, static_cast<std::int32_t>(c.text.size() + 1));
    } else {
        EXPECT_EQ(name.Front(), "previous name");
        EXPECT_EQ(name.text.size, 32);
    }
}

// Support reply with count byte 01, then bitmap 55 40 00 00. In the second bitmap byte, 0x40 is
// the bit for InfoType 0A, so the reader goes on to ask for the name.
const Bytes kSupported = Reply("49 00 01 55 40 00 00");

// Name replies are seven-byte messages 49 0A seq d1 d2 d3 d4. Seq 1 to 5 pick a four-byte slot and
// other seq values are skipped. Zero bytes are dropped when the slots are joined, so ECM\0 + -Eng
// + ine\0 reads as ECM-Engine. Payloads of 36 and 20 bytes are not whole seven-byte messages and
// fail with ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Cases, EcuNameTest,
    ::testing::Values(
        NameCase{"OneMessage", {kSupported, Reply("49 0A 01 45 43 4D 00")}, ZARVO::OK, 2, "ECM"},
        NameCase{"ZerosBetweenAreDropped",
                 {kSupported, Reply("49 0A 01 45 43 4D 00 49 0A 02 2D 45 6E 67 49 0A 03 69 6E 65 "
                                    "00 49 0A 04 00 00 00 00 49 0A 05 00 00 00 00")},
                 ZARVO::OK,
                 2,
                 "ECM-Engine"},
        NameCase{"PlacedBySequenceNumber",
                 {kSupported, Reply("49 0A 02 2D 45 6E 67 49 0A 01 45 43 4D 00")},
                 ZARVO::OK,
                 2,
                 "ECM-Eng"},
        NameCase{"SequenceOutsideTheSlotsIsIgnored",
                 {kSupported, Reply("49 0A 01 45 43 4D 00 49 0A 06 58 58 58 58 49 0A 00 59 59 59 "
                                    "59 49 0A FF 5A 5A 5A 5A")},
                 ZARVO::OK,
                 2,
                 "ECM"},
        NameCase{"NotListed", {Reply("49 00 01 55 00 00 00")}, ZARVO::ERC_NOT_SUPPORTED, 1, ""},
        NameCase{"ListedWithoutCount",
                 {Reply("49 00 55 40 00 00"), Reply("49 0A 01 45 43 4D 00")},
                 ZARVO::OK,
                 2,
                 "ECM"},
        NameCase{"SupportRefusedStillAsks",
                 {Reply("7F 09 11"), Reply("49 0A 01 45 43 4D 00")},
                 ZARVO::OK,
                 2,
                 "ECM"},
        NameCase{"SupportUnansweredStillAsks",
                 {kEmpty, Reply("49 0A 01 54 43 4D 00")},
                 ZARVO::OK,
                 2,
                 "TCM"},
        NameCase{"SupportTooShortStillAsks",
                 {Reply("49 00 01 55"), Reply("49 0A 01 54 43 4D 00")},
                 ZARVO::OK,
                 2,
                 "TCM"},
        NameCase{"NameRefused", {kSupported, Reply("7F 09 12")}, ZARVO::ERC_NOT_SUPPORTED, 2, ""},
        NameCase{"NameBusy", {kSupported, Reply("7F 09 21")}, ZARVO::ERC_NO_RESPONSE, 2, ""},
        NameCase{"NameUnanswered", {kSupported, kEmpty}, ZARVO::ERC_NO_RESPONSE, 2, ""},
        NameCase{"NameVciStatus",
                 {kSupported, Bytes{0x16, 0x03, 0x49}},
                 ZARVO::ERC_ERR_COM_PROBLEM,
                 2,
                 ""},
        NameCase{"ThirtySixBytes",
                 {kSupported, Hex("160049 0A 01 45 43 4D 00" + std::string(29 * 2, '0'))},
                 ZARVO::ERC_ERR,
                 2,
                 ""},
        NameCase{"TwentyBytes",
                 {kSupported, Reply(std::string("490A01") + std::string(34, '1'))},
                 ZARVO::ERC_ERR,
                 2,
                 ""},
        NameCase{
            "WrongInfoType", {kSupported, Reply("49 02 01 45 43 4D 00")}, ZARVO::ERC_ERR, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class EcuNameBufferTest : public reqtest::RequestFixture {};

TEST_F(EcuNameBufferTest, ABufferIsShrunkOrMadeToTheName) {
    // The needed size is 4. Buffers of 0 and 2 are too small and 64 is too large, and each ends at
    // exactly 4.
    for (std::int32_t size : {0, 2, 64}) {
        Script({kSupported, Reply("49 0A 01 45 43 4D 00")});
        OwnedText name(size, "x");
        ASSERT_EQ(OP_GetECUName(kEcu, name.get()), ZARVO::OK) << size;
        EXPECT_EQ(name.text.size, 4) << size;
        EXPECT_EQ(name.Front(), "ECM");
    }
}

// Six output slots; the four-value readers use the first four.
struct CountReader {
    // Text the reader writes under tag 'I' to requests.elog2 for each failed attempt; CountTest
    // counts these lines.
    const char* line;
    // Sent as the fourth request byte and expected as the InfoType of the first reply message.
    std::uint8_t infoType;
    // How many of the six slots the reader fills and the test checks.
    std::size_t values;
    // Passes pointers in slot order, so slot i receives the count whose sequence number is i+1.
    std::function<EOBD_RESULT_CODE(std::array<double, 6>&)> call;
};

const CountReader kVod{"OP_GetVOD_DistanceAndFuel catch branch", 0x17, 4, [](auto& v) {
                           return OP_GetVOD_DistanceAndFuel(kEcu, &v[0], &v[1], &v[2], &v[3]);
                       }};
const CountReader kDistance{"OP_GetPlugInHybridVehicleDistanceData catch branch", 0x1A, 6,
                            [](auto& v) {
                                return OP_GetPlugInHybridVehicleDistanceData(
                                    kEcu, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
                            }};
const CountReader kFuel{
    "OP_GetPlugInHybridVehicleFuelData catch branch", 0x1B, 4,
    [](auto& v) { return OP_GetPlugInHybridVehicleFuelData(kEcu, &v[0], &v[1], &v[2], &v[3]); }};
const CountReader kGrid{"OP_GetPlugInHybridVehicleGridData catch branch", 0x1C, 6, [](auto& v) {
                            return OP_GetPlugInHybridVehicleGridData(kEcu, &v[0], &v[1], &v[2],
                                                                     &v[3], &v[4], &v[5]);
                        }};

// Messages {49, InfoType, s, the count big-endian} in the given order.
Bytes Messages(std::uint8_t infoType, std::vector<std::pair<std::uint8_t, std::uint32_t>> items) {
    // Same two-byte header with a zero second byte as the successful replies elsewhere in these
    // tests.
    Bytes out{0x16, 0x00};
    for (const auto& [s, count] : items) {
        // Seven bytes per item. For example, {1, 123456} appends 49 17 01 00 01 E2 40, since
        // 123456 is 0x0001E240.
        out.insert(out.end(),
                   {0x49, infoType, s, static_cast<std::uint8_t>(count >> 24),
                    static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
                    static_cast<std::uint8_t>(count)});
    }
    return out;
}

// Negative, so it cannot come from an unsigned count times a positive scale; seeing it means the
// slot was not written.
constexpr double kUntouched = -1.5;

struct CountCase {
    const char* name;
    const CountReader* reader;
    // Queued three times so that a failing reader meets the same reply on each of its three
    // attempts.
    Bytes reply;  // of every attempt
    EOBD_RESULT_CODE result;
    // Expected scaled values. VOD scales slots 1 and 2 by 0.1 and slots 3 and 4 by 0.01, fuel
    // scales by 0.01 and grid by 0.1.
    std::array<double, 6> values;  // on OK
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class CountTest : public reqtest::RequestFixture,
                  public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, PlacesBySequenceNumberOrFailsThreeTimes) {
    const CountCase& c = GetParam();
    const CountReader& r = *c.reader;
    Script({c.reply, c.reply, c.reply});
    std::array<double, 6> values;
    values.fill(kUntouched);
    EXPECT_EQ(r.call(values), c.result);
    const auto sent = Sent();
    // Success takes one request. Any failure, refusals included, is retried until three requests
    // have been sent.
    EXPECT_EQ(sent.size(), c.result == ZARVO::OK ? 1u : 3u);
    EXPECT_EQ(sent[0], (Bytes{0x16, kEcu, 0x09, r.infoType}));
    // Only the reader's own slots are checked, so slots 4 and 5 of a four-value reader are not
    // looked at.
    for (std::size_t i = 0; i < r.values; ++i) {
        if (c.result == ZARVO::OK) {
            EXPECT_DOUBLE_EQ(values[i], c.values[i]) << i;
        } else {
            EXPECT_EQ(values[i], kUntouched) << i;
        }
    }
    // One log line per failed attempt: three on failure, none on success.
    EXPECT_EQ(readertest::CountLines(m_dir + "/requests.elog2", 'I', r.line),
              c.result == ZARVO::OK ? 0u : 3u);
}

// 123456 in slot 1 gives 12345.6, and 0xFFFFFFFF gives 429496729.5, so counts are unsigned. With
// seq 2 twice, the later 300 wins and slot 3 becomes 0.0 over the -1.5 fill. These all give
// ERC_ERR: a seq outside 1 to the slot count, a message count other than the slot count, a 27-byte
// final message, or a first message of another InfoType.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountTest,
    ::testing::Values(
        CountCase{"InOrder",
                  &kVod,
                  Messages(0x17, {{1, 123456}, {2, 1000000}, {3, 12345}, {4, 100000}}),
                  ZARVO::OK,
                  {12345.6, 100000.0, 123.45, 1000.0}},
        CountCase{"OutOfOrder",
                  &kVod,
                  Messages(0x17, {{3, 123456}, {1, 1}, {4, 2}, {2, 3}}),
                  ZARVO::OK,
                  {0.1, 0.3, 1234.56, 0.02}},
        CountCase{"AllBitsAreUnsigned",
                  &kVod,
                  Messages(0x17, {{1, 0xFFFFFFFF}, {2, 0}, {3, 0xFFFFFFFF}, {4, 0}}),
                  ZARVO::OK,
                  {429496729.5, 0.0, 42949672.95, 0.0}},
        CountCase{"RepeatedNumberLeavesAGap",
                  &kFuel,
                  Messages(0x1B, {{1, 100}, {2, 200}, {2, 300}, {4, 400}}),
                  ZARVO::OK,
                  {1.0, 3.0, 0.0, 4.0}},
        CountCase{"SixValues",
                  &kGrid,
                  Messages(0x1C, {{6, 60}, {5, 50}, {4, 40}, {3, 30}, {2, 20}, {1, 10}}),
                  ZARVO::OK,
                  {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}},
        CountCase{"NumberZero",
                  &kVod,
                  Messages(0x17, {{1, 1}, {0, 2}, {3, 3}, {4, 4}}),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"NumberFive",
                  &kVod,
                  Messages(0x17, {{1, 1}, {2, 2}, {5, 3}, {4, 4}}),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"NumberSevenOfSix",
                  &kDistance,
                  Messages(0x1A, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 6}}),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"FiveMessagesOfFour",
                  &kVod,
                  Messages(0x17, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {4, 5}}),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"FiveMessagesOfSix",
                  &kDistance,
                  Messages(0x1A, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"ShortByOne",
                  &kVod,
                  Hex("1600 491701000000014917020000000249170300000003491704000000"),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"WrongInfoTypeFirst",
                  &kVod,
                  Messages(0x1A, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}),
                  ZARVO::ERC_ERR,
                  {}},
        CountCase{"NotSupported", &kVod, Reply("7F 09 12"), ZARVO::ERC_NOT_SUPPORTED, {}},
        CountCase{"Busy", &kFuel, Reply("7F 09 21"), ZARVO::ERC_NO_RESPONSE, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class CountFixture : public reqtest::RequestFixture {};

TEST_F(CountFixture, LaterMessageHeadersAreNotChecked) {
    Bytes reply = Messages(0x17, {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
    // Offsets 9 and 10 are the 49 and InfoType bytes of the second message: two header bytes plus
    // one seven-byte message. The call still returns OK, so only the first message's header is
    // checked.
    reply[2 + 7] = 0x00;
    reply[2 + 8] = 0x55;
    Script({reply});
    std::array<double, 6> values{};
    ASSERT_EQ(kVod.call(values), ZARVO::OK);
    // The count 20 with seq 2 still lands in slot 2 and scales by 0.1.
    EXPECT_DOUBLE_EQ(values[1], 2.0);
}

TEST_F(CountFixture, ALostLinkEndsWithoutALogLine) {
    // With the link lost, the timeout ends the call on its first attempt: one request, no retry,
    // no log line and no slot written.
    LoseTheVci();
    ScriptReplies({linktest::Reply::Of(linktest::Reply::kTimeout)});
    std::array<double, 6> values;
    values.fill(kUntouched);
    EXPECT_EQ(kVod.call(values), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(values[0], kUntouched);
    EXPECT_EQ(readertest::CountLines(m_dir + "/requests.elog2", 'I', kVod.line), 0u);
}

}  // namespace
