// The OBFCM records (exact lengths, optional count byte, scaled counters and
// the catch-branch log line of every failed attempt) and the particulate
// sensor reader with its negative-value lines.
#include <gtest/gtest.h>

#include "WwhObdFixture.h"
#include "requests/Ecu_wwhobd_did.h"

namespace {

using wwhtest::Answer;
using wwhtest::Bytes;
using wwhtest::Concat;
using wwhtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

// Sentinel preloaded into every output slot, so the test can tell which outputs a reader wrote and
// which it left alone.
constexpr double kPreset = -1.5;

const Bytes kVodBlock{0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0x86, 0xA0,
                      0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x27, 0x10};

// Adapters give the four record readers one signature so that a single function pointer in
// ObfcmCase can drive any of them; all of them query address 0x10.
EOBD_RESULT_CODE ReadVod(double* v) {
    return WWHOBD_GetVOD_DistanceAndFuel(0x10, &v[0], &v[1], &v[2], &v[3]);
}
EOBD_RESULT_CODE ReadPhevDistance(double* v) {
    return WWHOBD_GetPlugInHybridVehicleDistanceData(0x10, &v[0], &v[1], &v[2], &v[3], &v[4],
                                                     &v[5]);
}
EOBD_RESULT_CODE ReadPhevFuel(double* v) {
    return WWHOBD_GetPlugInHybridVehicleFuelData(0x10, &v[0], &v[1], &v[2], &v[3]);
}
EOBD_RESULT_CODE ReadPhevGrid(double* v) {
    return WWHOBD_GetPlugInHybridVehicleGridData(0x10, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
}

// Packs each value as four big-endian bytes, so that 65535 becomes 00 00 FF FF, in the layout the
// record readers expect for their counters.
Bytes Counters(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) {
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    return out;
}

// One row per record case: the reader to call, the DID byte it asks for, the data behind the
// positive header, and the result and scaled values the reader must give back.
struct ObfcmCase {
    const char* name;
    EOBD_RESULT_CODE (*read)(double*);
    std::uint8_t did;
    Bytes data;  // behind 62 F8 did
    EOBD_RESULT_CODE result;
    // Only the first values.size() outputs are compared, and only on OK; every other slot must
    // still hold kPreset.
    std::vector<double> values;
    // Log text that each failed attempt must leave once at level 'I'.
    const char* catchLine;
};

class ObfcmTest : public wwhtest::WwhObdFixture, public ::testing::WithParamInterface<ObfcmCase> {};

TEST_P(ObfcmTest, ScalesTheCountersOfAnExactRecord) {
    const ObfcmCase& c = GetParam();
    // The same reply is offered three times because a failing read is expected to try three times,
    // as the Sent() count below confirms.
    ScriptThrice(Concat(Answer({0x62, 0xF8, c.did}), c.data));
    double v[6] = {kPreset, kPreset, kPreset, kPreset, kPreset, kPreset};
    EXPECT_EQ(c.read(v), c.result);
    // The first frame must be 0x16, then the address, then the read request 22 F8 did.
    EXPECT_EQ(Sent()[0], (Bytes{0x16, 0x10, 0x22, 0xF8, c.did}));
    // A failure means three attempts and so three catch lines, while OK means one exchange and no
    // line.
    const std::size_t failures = c.result == ZARVO::OK ? 0 : 3;
    EXPECT_EQ(Sent().size(), c.result == ZARVO::OK ? 1u : 3u);
    for (std::size_t i = 0; i < 6; ++i) {
        // A failed read must not touch any output, not even partly.
        const bool written = c.result == ZARVO::OK && i < c.values.size();
        EXPECT_DOUBLE_EQ(v[i], written ? c.values[i] : kPreset) << i;
    }
    EXPECT_EQ(CountLines(CloseAndReadLog(), 'I', c.catchLine), static_cast<int>(failures));
}

constexpr const char* kVodLine = "WWHOBD_GetVOD_DistanceAndFuel catch branch";
constexpr const char* kDistanceLine = "WWHOBD_GetPlugInHybridVehicleDistanceData catch branch";
constexpr const char* kFuelLine = "WWHOBD_GetPlugInHybridVehicleFuelData catch branch";
constexpr const char* kGridLine = "WWHOBD_GetPlugInHybridVehicleGridData catch branch";

// Worked VOD scaling: kVodBlock holds 1000, 100000, 100 and 10000, which come back as 100.0 and
// 10000.0 (times 0.1) and as 1.0 and 100.0 (times 0.01). A leading 0x01 count is accepted, but a
// count of 0x02 or one extra byte is refused, so the length must be exact. All-ones counters give
// 429496729.5 and 42949672.95, which shows they are read unsigned. Four counters behind a count
// byte are too short for the six-counter distance record. The last grid counter, 65535, scales to
// 6553.5.
INSTANTIATE_TEST_SUITE_P(
    Records, ObfcmTest,
    ::testing::Values(
        ObfcmCase{
            "Vod", ReadVod, 0x17, kVodBlock, ZARVO::OK, {100.0, 10000.0, 1.0, 100.0}, kVodLine},
        ObfcmCase{"VodCounted",
                  ReadVod,
                  0x17,
                  Concat({0x01}, kVodBlock),
                  ZARVO::OK,
                  {100.0, 10000.0, 1.0, 100.0},
                  kVodLine},
        ObfcmCase{
            "VodCountTwo", ReadVod, 0x17, Concat({0x02}, kVodBlock), ZARVO::ERC_ERR, {}, kVodLine},
        ObfcmCase{"VodOneExtra",
                  ReadVod,
                  0x17,
                  Concat({0x01, 0x00}, kVodBlock),
                  ZARVO::ERC_ERR,
                  {},
                  kVodLine},
        ObfcmCase{"VodNeverNegative",
                  ReadVod,
                  0x17,
                  Counters({0xFFFFFFFF, 0, 0xFFFFFFFF, 0}),
                  ZARVO::OK,
                  {429496729.5, 0.0, 42949672.95, 0.0},
                  kVodLine},
        ObfcmCase{"PhevDistance",
                  ReadPhevDistance,
                  0x1A,
                  Counters({1, 2, 3, 4, 5, 6}),
                  ZARVO::OK,
                  {0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                  kDistanceLine},
        ObfcmCase{"PhevDistanceCounted",
                  ReadPhevDistance,
                  0x1A,
                  Concat({0x01}, Counters({10, 20, 30, 40, 50, 60})),
                  ZARVO::OK,
                  {1.0, 2.0, 3.0, 4.0, 5.0, 6.0},
                  kDistanceLine},
        ObfcmCase{"PhevDistanceFourCounters",
                  ReadPhevDistance,
                  0x1A,
                  Concat({0x01}, kVodBlock),
                  ZARVO::ERC_ERR,
                  {},
                  kDistanceLine},
        ObfcmCase{"PhevFuel",
                  ReadPhevFuel,
                  0x1B,
                  Counters({100, 200, 300, 400}),
                  ZARVO::OK,
                  {1.0, 2.0, 3.0, 4.0},
                  kFuelLine},
        ObfcmCase{"PhevGrid",
                  ReadPhevGrid,
                  0x1C,
                  Counters({1, 2, 3, 4, 5, 65535}),
                  ZARVO::OK,
                  {0.1, 0.2, 0.3, 0.4, 0.5, 6553.5},
                  kGridLine},
        ObfcmCase{"PhevGridRefused", ReadPhevGrid, 0x1C, {}, ZARVO::ERC_ERR, {}, kGridLine}),
    [](const auto& info) { return std::string(info.param.name); });

using ObfcmFlowTest = wwhtest::WwhObdFixture;

TEST_F(ObfcmFlowTest, ANegativeAnswerLogsEachAttempt) {
    // A negative answer is not treated as data: after three attempts the read reports
    // ERC_NO_RESPONSE, and each attempt logs the catch line.
    ScriptThrice(Answer({0x7F, 0x22, 0x31}));
    double v[6] = {};
    EXPECT_EQ(ReadPhevGrid(v), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(Sent().size(), 3u);
    ExpectPausedRetries();
    EXPECT_EQ(CountLines(CloseAndReadLog(), 'I', kGridLine), 3);
}

TEST_F(ObfcmFlowTest, ALostLinkEndsAtOnceWithoutALine) {
    // Once the link is lost, the read fails with ERC_ERR and none of its attempts writes a catch
    // line.
    LoseTheVci();
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    double v[6] = {};
    EXPECT_EQ(ReadVod(v), ZARVO::ERC_ERR);
    EXPECT_EQ(CountLines(CloseAndReadLog(), 'I', kVodLine), 0);
}

TEST_F(ObfcmFlowTest, AMissingOutputIsABadParameter) {
    // Only three outputs are supplied; the null fourth must be refused with ERC_BAD_PARAM before
    // any frame goes out.
    double v[3] = {};
    EXPECT_EQ(WWHOBD_GetVOD_DistanceAndFuel(0x10, &v[0], &v[1], &v[2], nullptr),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

// --- particulate sensors ---

TEST_F(ObfcmFlowTest, SootBanksAreFlaggedByTheirBitsAndNegativeValuesLogged) {
    // In the first answer the leading data byte 0x0A flags bank 1 and leaves bank 2 and the J1939
    // bit clear. Both signals are still written, and the negative bank 2 value is logged at level
    // 'E'. In the second answer the leading byte 0x00 clears every flag and leaves both floats at
    // 5.0. That is why exactly one negative-value line is expected across the two reads.
    Script({Answer({0x62, 0xF4, 0x8F, 0x0A, 0x00, 0x80, 0x64, 0x00, 0x7F, 0xFF}),
            Answer({0x62, 0xF4, 0x8F, 0x00, 0x00, 0x80, 0x64, 0x00, 0x7F, 0xFF})});
    // Presets of 7 and 5.0 expose which fields each read overwrote.
    DPFData data{7, 7, 5.0f, 7, 5.0f};
    ASSERT_EQ(WWHOBD_GetDPFSootLevel(0x10, &data), ZARVO::OK);
    EXPECT_EQ(data.bJ1939Interpretation, 0);
    EXPECT_EQ(data.bSensorSignalSupported_Bank1, 1);
    EXPECT_EQ(data.fSensorSignal_Bank1, 1.0f);
    EXPECT_EQ(data.bSensorSignalSupported_Bank2, 0);
    EXPECT_EQ(data.fSensorSignal_Bank2, static_cast<float>(-0.01));

    DPFData none{7, 7, 5.0f, 7, 5.0f};
    ASSERT_EQ(WWHOBD_GetDPFSootLevel(0x10, &none), ZARVO::OK);
    EXPECT_EQ(none.bJ1939Interpretation, 0);
    EXPECT_EQ(none.bSensorSignalSupported_Bank1, 0);
    EXPECT_EQ(none.bSensorSignalSupported_Bank2, 0);
    EXPECT_EQ(none.fSensorSignal_Bank1, 5.0f);
    EXPECT_EQ(none.fSensorSignal_Bank2, 5.0f);

    const auto lines = CloseAndReadLog();
    EXPECT_EQ(CountLines(lines, 'E', "psDPFData->fSensorSignal_Bank2 < 0 !!"), 1);
    EXPECT_EQ(CountLines(lines, 'E', "psDPFData->fSensorSignal_Bank1 < 0 !!"), 0);
}

TEST_F(ObfcmFlowTest, SootNeedsSevenDataBytes) {
    // Six data bytes, one short of the seven needed, fail every attempt, and no field of the
    // struct is written, so bJ1939Interpretation keeps its preset 7.
    ScriptThrice(Answer({0x62, 0xF4, 0x8F, 0x0A, 0x00, 0x80, 0x64, 0x00, 0x7F}));
    DPFData data{7, 7, 5.0f, 7, 5.0f};
    EXPECT_EQ(WWHOBD_GetDPFSootLevel(0x10, &data), ZARVO::ERC_ERR);
    EXPECT_EQ(data.bJ1939Interpretation, 7);
}

}  // namespace
