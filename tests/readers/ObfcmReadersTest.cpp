// The OBFCM readers of service 09: fixed answer lengths, unsigned counts
// multiplied by their scale, all outputs or none, and one log line for every
// failed attempt.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "readers/ReaderSupport.h"
#include "requests/Ecu_can.h"
#include "requests/RequestFixture.h"

namespace {

using reqtest::Bytes;
using reqtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

// The ECU every reader is asked; each request below must carry it as its second byte.
constexpr std::uint8_t kEcu = 0x7E;
// A value that no reader writes, so a slot still holding it shows that the reader left it
// untouched.
constexpr double kUntouched = -1.5;

// Calls one reader with six output slots (the four-item readers use the
// first four).
struct ObfcmReader {
    // The text a reader logs on each failed attempt; it is counted in the request log.
    const char* line;
    // The service 09 info type this reader requests.
    std::uint8_t infoType;
    // How many of the six slots this reader fills.
    std::size_t items;
    std::function<EOBD_RESULT_CODE(std::array<double, 6>&)> call;
};

const ObfcmReader kVod{"CAN_GetVOD_DistanceAndFuel catch branch", 0x17, 4, [](auto& v) {
                           return CAN_GetVOD_DistanceAndFuel(kEcu, &v[0], &v[1], &v[2], &v[3]);
                       }};
const ObfcmReader kDistance{"CAN_GetPlugInHybridVehicleDistanceData catch branch", 0x1A, 6,
                            [](auto& v) {
                                return CAN_GetPlugInHybridVehicleDistanceData(
                                    kEcu, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
                            }};
const ObfcmReader kFuel{
    "CAN_GetPlugInHybridVehicleFuelData catch branch", 0x1B, 4,
    [](auto& v) { return CAN_GetPlugInHybridVehicleFuelData(kEcu, &v[0], &v[1], &v[2], &v[3]); }};
const ObfcmReader kGrid{"CAN_GetPlugInHybridVehicleGridData catch branch", 0x1C, 6, [](auto& v) {
                            return CAN_GetPlugInHybridVehicleGridData(kEcu, &v[0], &v[1], &v[2],
                                                                      &v[3], &v[4], &v[5]);
                        }};

// 16 00 49 infoType 01 + the counts, big-endian.
Bytes Reply09(std::uint8_t infoType, std::initializer_list<std::uint32_t> counts,
              std::uint8_t itemCount = 0x01) {
    // 0x49 is 0x09 + 0x40, the positive answer to service 09. itemCount follows the info type and
    // is 1 unless a case overrides it.
    Bytes reply{0x16, 0x00, 0x49, infoType, itemCount};
    for (std::uint32_t c : counts) {
        // Big-endian: 12345 becomes 00 00 30 39.
        reply.push_back(static_cast<std::uint8_t>(c >> 24));
        reply.push_back(static_cast<std::uint8_t>(c >> 16));
        reply.push_back(static_cast<std::uint8_t>(c >> 8));
        reply.push_back(static_cast<std::uint8_t>(c));
    }
    return reply;
}

struct ObfcmCase {
    const char* name;
    const ObfcmReader* reader;
    Bytes reply;  // of every attempt
    EOBD_RESULT_CODE result;
    std::array<double, 6> values;  // when OK, the first `items` of them
};

class ObfcmTest : public reqtest::RequestFixture, public ::testing::WithParamInterface<ObfcmCase> {
protected:
    // Counts the level-I lines in the request log that carry this reader's catch text.
    std::size_t CatchLines(const ObfcmReader& r) {
        return readertest::CountLines(m_dir + "/requests.elog2", 'I', r.line);
    }
};

TEST_P(ObfcmTest, ScalesTheCountsOrFailsThreeTimesWithALogLineEach) {
    const ObfcmCase& c = GetParam();
    const ObfcmReader& r = *c.reader;
    // Three identical replies cover the three attempts that a failing read makes.
    Script({c.reply, c.reply, c.reply});
    std::array<double, 6> values;
    values.fill(kUntouched);
    EXPECT_EQ(r.call(values), c.result);
    const bool ok = c.result == ZARVO::OK;
    for (std::size_t i = 0; i < 6; ++i) {
        // On OK, the first `items` slots hold the scaled values and the rest stay untouched. On
        // any failure, no slot is written.
        EXPECT_EQ(values[i], ok && i < r.items ? c.values[i] : kUntouched) << i;
    }
    const auto sent = Sent();
    // A good answer ends the read after one request; a bad answer is sent again until three
    // requests have been made.
    ASSERT_EQ(sent.size(), ok ? 1u : 3u);
    for (const auto& request : sent) {
        EXPECT_EQ(request, (Bytes{0x16, kEcu, 0x09, r.infoType}));
    }
    EXPECT_EQ(CatchLines(r), ok ? 0u : 3u);
    // Consecutive requests must be at least 200 apart, as Gaps measures them.
    for (double gap : Gaps()) {
        EXPECT_GE(gap, 200.0);
    }
}

// Makes an answer one byte longer than its fixed length, which the reader must reject.
Bytes WithExtraByte(Bytes b) {
    b.push_back(0x00);
    return b;
}

// Scales as traced: for Vod, 12345 x 0.1 = 1234.5 and 1234 x 0.01 = 12.34. 0xFFFFFFFF is read
// unsigned as 4294967295, giving 429496729.5. Negative answer 12 maps to ERC_NOT_SUPPORTED and 31
// to ERC_NO_RESPONSE, while a negative answer for another service is ERC_ERR. A non-zero second
// byte gives ERC_ERR_COM_PROBLEM, and an empty answer gives ERC_NO_RESPONSE.
INSTANTIATE_TEST_SUITE_P(
    Answers, ObfcmTest,
    ::testing::Values(
        ObfcmCase{"Vod",
                  &kVod,
                  Reply09(0x17, {12345, 123456, 1234, 10000}),
                  ZARVO::OK,
                  {1234.5, 12345.6, 12.34, 100.0}},
        ObfcmCase{"VodUnsigned",
                  &kVod,
                  Reply09(0x17, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}),
                  ZARVO::OK,
                  {429496729.5, 429496729.5, 42949672.95, 42949672.95}},
        ObfcmCase{"VodOneByteLonger",
                  &kVod,
                  WithExtraByte(Reply09(0x17, {12345, 123456, 1234, 10000})),
                  ZARVO::ERC_ERR,
                  {}},
        ObfcmCase{"VodTwoItems",
                  &kVod,
                  Reply09(0x17, {12345, 123456, 1234, 10000}, 0x02),
                  ZARVO::ERC_ERR,
                  {}},
        ObfcmCase{"VodOtherInfoType", &kVod, Reply09(0x1B, {1, 2, 3, 4}), ZARVO::ERC_ERR, {}},
        ObfcmCase{"VodNrc12", &kVod, {0x16, 0x00, 0x7F, 0x09, 0x12}, ZARVO::ERC_NOT_SUPPORTED, {}},
        ObfcmCase{"VodNrc31", &kVod, {0x16, 0x00, 0x7F, 0x09, 0x31}, ZARVO::ERC_NO_RESPONSE, {}},
        ObfcmCase{"VodNrcOtherService", &kVod, {0x16, 0x00, 0x7F, 0x01, 0x12}, ZARVO::ERC_ERR, {}},
        ObfcmCase{"VodVciStatus", &kVod, {0x16, 0x04}, ZARVO::ERC_ERR_COM_PROBLEM, {}},
        ObfcmCase{"VodEmpty", &kVod, {0x16, 0x00}, ZARVO::ERC_NO_RESPONSE, {}},
        ObfcmCase{
            "DistanceOfFourItems", &kDistance, Reply09(0x1A, {1, 2, 3, 4}), ZARVO::ERC_ERR, {}},
        ObfcmCase{"Distance",
                  &kDistance,
                  Reply09(0x1A, {10, 20, 30, 40, 50, 65}),
                  ZARVO::OK,
                  {1.0, 2.0, 3.0, 4.0, 5.0, 6.5}},
        ObfcmCase{"FuelOfSixItems", &kFuel, Reply09(0x1B, {1, 2, 3, 4, 5, 6}), ZARVO::ERC_ERR, {}},
        ObfcmCase{
            "Fuel", &kFuel, Reply09(0x1B, {100, 250, 1, 0}), ZARVO::OK, {1.0, 2.5, 0.01, 0.0}},
        // Multiplied, not divided: 3 x 0.1 is not the double nearest to 0.3.
        ObfcmCase{"Grid",
                  &kGrid,
                  Reply09(0x1C, {1, 2, 3, 4, 5, 6}),
                  ZARVO::OK,
                  {0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001}}),
    [](const auto& info) { return std::string(info.param.name); });

using ObfcmFlowTest = reqtest::RequestFixture;

// The first reply holds three counts instead of four, so it is rejected and logs one line. The
// second is good: 10, 20, 300 and 400 scale to 1, 2, 3 and 4.
TEST_F(ObfcmFlowTest, ASecondAttemptThatSucceedsLeavesOneLogLine) {
    Script({Reply09(0x17, {1, 2, 3}), Reply09(0x17, {10, 20, 300, 400})});
    std::array<double, 6> values;
    values.fill(kUntouched);
    EXPECT_EQ(kVod.call(values), ZARVO::OK);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], 2.0);
    EXPECT_EQ(values[2], 3.0);
    EXPECT_EQ(values[3], 4.0);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(readertest::CountLines(m_dir + "/requests.elog2", 'I', kVod.line), 1u);
}

TEST_F(ObfcmFlowTest, ALostLinkEndsTheReadWithoutALogLine) {
    LoseTheVci();
    // With the VCI lost, the request times out and the reader stops after that one request,
    // without retrying or logging.
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    std::array<double, 6> values;
    values.fill(kUntouched);
    EXPECT_EQ(kGrid.call(values), ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 1u);
    for (double v : values) {
        EXPECT_EQ(v, kUntouched);
    }
    EXPECT_EQ(readertest::CountLines(m_dir + "/requests.elog2", 'I', kGrid.line), 0u);
}

TEST_F(ObfcmFlowTest, AMissingOutputSendsNothing) {
    double v = 0;
    // A null output pointer is rejected with ERC_BAD_PARAM before any request goes out.
    EXPECT_EQ(CAN_GetVOD_DistanceAndFuel(kEcu, &v, &v, nullptr, &v), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

TEST(ObfcmNoLinkTest, AnswersErrWithoutALink) {
    // With no port open, every reader answers ERC_ERR and writes no slot.
    ASSERT_EQ(g_pComPort, nullptr);
    for (const ObfcmReader* r : {&kVod, &kDistance, &kFuel, &kGrid}) {
        std::array<double, 6> values;
        values.fill(kUntouched);
        EXPECT_EQ(r->call(values), ZARVO::ERC_ERR);
        EXPECT_EQ(values[0], kUntouched);
    }
}

}  // namespace
