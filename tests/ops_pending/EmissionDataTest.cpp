// Emission class, NOx/SCR blocks, DPF values and the OBFCM totals: which ECU
// is asked, what is not carried by a protocol, the values and their lines.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "j1939/J1939Replies.h"
#include "ops_pending/OpsFixture.h"
#include "vorn/heap.h"

namespace {

using namespace opstest;

class EmissionDataTest : public OpsFixture {};

// pidConfig pairs an ECU address with a PID it lists. Only 0x18 lists 0x5F, so it alone is asked
// even though 0x10 is set as the engine ECU.
TEST_F(EmissionDataTest, EmissionClassAsksOnlyTheEcuThatListsIt) {
    Session(ISO_15765_CAN, {0x10, 0x18});
    m_eobd->pidConfig = {{0x10, 0x0C}, {0x18, 0x5F}};
    m_eobd->EngineECU = 0x10;
    m_eobd->EngineECUFoundBy = 0;
    Script({Reply("41 5F 11")});
    std::uint8_t code = 0;
    // The name starts empty. On success the call fills it from the process heap, and the caller
    // frees it with HeapFree.
    HeapString name{nullptr, 0};
    ASSERT_EQ(m_eobd->GetEmissionClass(&code, &name), ZARVO::OK);
    EXPECT_EQ(code, 0x11);
    ASSERT_NE(name.data, nullptr);
    EXPECT_STREQ(name.data, "EURO VI");
    vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 18 01 5F")}));
    EXPECT_EQ(LinesFrom("GetEmissionClass:"),
              (std::vector<std::string>{"GetEmissionClass:", "ResCode: OK",
                                        "Emission class: 0x11 - EURO VI"}));
}

TEST_F(EmissionDataTest, EmissionClassWithoutANameIsStillOk) {
    Session(ISO_15765_CAN, {0x10});
    m_eobd->pidConfig = {{0x10, 0x5F}};
    Script({Reply("41 5F 05")});
    std::uint8_t code = 0;
    HeapString name{nullptr, 0};
    ASSERT_EQ(m_eobd->GetEmissionClass(&code, &name), ZARVO::OK);
    EXPECT_EQ(code, 0x05);
    // A code without a known name still succeeds. The name may then stay null or come back empty,
    // so it is freed only if set.
    EXPECT_TRUE(name.data == nullptr || name.data[0] == '\0');
    if (name.data != nullptr) {
        vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
    }
}

TEST_F(EmissionDataTest, EmissionClassFailureLeavesNoCodeAndAnEmptyName) {
    // J1939 carries no emission class. The call fails without a request, zeroes the code and
    // writes an empty string into the caller's own buffer.
    Session(SAE_J1939_TRUCK, {0x00});
    std::uint8_t code = 0x77;
    char text[] = "OLD";
    HeapString name{text, 4};
    EXPECT_EQ(m_eobd->GetEmissionClass(&code, &name), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_TRUE(Sent().empty());
}

// Values a protocol family does not carry, or no ECU lists: no request and
// no reconnection.
struct UnsupportedCase {
    const char* name;
    EOBD_PROTOCOL protocol;
    // Each case wraps one getter behind the same signature, so a single test body can run them
    // all.
    std::function<EOBD_RESULT_CODE(CEobdEmission&)> call;
};

// Prints the case name in failure messages.
void PrintTo(const UnsupportedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsupportedTest : public OpsFixture, public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedTest, AnswersNotSupportedWithoutARequest) {
    const UnsupportedCase& c = GetParam();
    Session(c.protocol, {0x10});
    // Listed for everything but the InfoTypes and DIDs of the plug-in data.
    m_eobd->pidConfig = {{0x10, 0x85}, {0x10, 0x8B}, {0x10, 0x8F}};
    // Each call must be refused up front: nothing is sent and reconnects stays zero.
    EXPECT_EQ(c.call(*m_eobd), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m_eobd->reconnects, 0);
}

// The cases cover time since regeneration on CAN, NOx and the VOD totals on J1939, SCR on the
// K-line ECU and grid data on CAN. The byte arrays of 10 and 13 match the blocks these calls fill;
// each double array is shared scratch space for all outputs of its call.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsupportedTest,
    ::testing::Values(UnsupportedCase{"TimeSinceRegenerationOnCan", ISO_15765_CAN,
                                      [](CEobdEmission& e) {
                                          int m = 0;
                                          return e.GetTimeSinceLastDPFRegeneration(&m);
                                      }},
                      UnsupportedCase{"NOxOnJ1939", SAE_J1939_TRUCK,
                                      [](CEobdEmission& e) {
                                          std::uint8_t d[10];
                                          return e.GetNOxControlSystemData(d);
                                      }},
                      UnsupportedCase{"ScrNotListedOnKLine", ISO_9141_2_CARB,
                                      [](CEobdEmission& e) {
                                          std::uint8_t d[13];
                                          return e.GetSCRInducementSystemData(d);
                                      }},
                      UnsupportedCase{"VodOnJ1939", SAE_J1939_TRUCK,
                                      [](CEobdEmission& e) {
                                          double d[4];
                                          return e.GetVOD_DistanceAndFuel(d, d + 1, d + 2, d + 3);
                                      }},
                      UnsupportedCase{"GridDataNotListed", ISO_15765_CAN,
                                      [](CEobdEmission& e) {
                                          double d[6];
                                          return e.GetPlugInHybridVehicleGridData(
                                              d, d + 1, d + 2, d + 3, d + 4, d + 5);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmissionDataTest, NoProtocolIsAnErrorWithoutARequest) {
    // Without Session no protocol is set, which gives ERC_ERR rather than ERC_NOT_SUPPORTED.
    int minutes = 0;
    EXPECT_EQ(m_eobd->GetAverageTimeBetweenDPFRegeneration(&minutes), ZARVO::ERC_ERR);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(EmissionDataTest, NOxBlockIsPassedOnAndLoggedInHex) {
    Session(ISO_15765_CAN, {0x10});
    m_eobd->pidConfig = {{0x10, 0x85}};
    // The ten bytes after 41 85 are copied in order into the caller's 10-byte block and logged as
    // comma-separated hex.
    Script({Reply("41 85 01 00 C8 00 D2 64 1E 00 00 03")});
    std::array<std::uint8_t, 10> data{};
    ASSERT_EQ(m_eobd->GetNOxControlSystemData(data.data()), ZARVO::OK);
    EXPECT_EQ(Bytes(data.begin(), data.end()), Hex("01 00 C8 00 D2 64 1E 00 00 03"));
    EXPECT_TRUE(
        HasLine("NOx Control System Data (bytes A-J): 01, 00, C8, 00, D2, 64, 1E, 00, 00, 03"));
}

TEST_F(EmissionDataTest, AverageRegenerationTimeWithoutItsSupportBitIsNotSupported) {
    Session(ISO_15765_CAN, {0x10});
    m_eobd->pidConfig = {{0x10, 0x8B}};
    // The same answer is queued three times. Because its support bit is clear, the call returns
    // ERC_NOT_SUPPORTED, leaves minutes at -1 and logs no value line at info level.
    Script({Reply("41 8B 00 00 00 00 B4 00 00"), Reply("41 8B 00 00 00 00 B4 00 00"),
            Reply("41 8B 00 00 00 00 B4 00 00")});
    int minutes = -1;
    EXPECT_EQ(m_eobd->GetAverageTimeBetweenDPFRegeneration(&minutes), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(minutes, -1);
    for (const auto& l : Lines('I')) {
        EXPECT_EQ(l.find("Average Time Between DPF Regeneration:"), std::string::npos);
    }
}

TEST_F(EmissionDataTest, J1939RegenerationTimesFromTheFirstAnsweringEcu) {
    Session(SAE_J1939_TRUCK, {0x00, 0x3D});
    // The first ECU does not answer, the second gives 12345 (x 0.1 = 1234 min).
    Script({j1939test::ReplyOf({}), j1939test::ReplyOf({j1939test::DataFrom(
                                        0x3D, {0xFF, 0xFF, 0xFF, 0x10, 0x27, 0x39, 0x30, 0xFF})})});
    int minutes = 0;
    ASSERT_EQ(m_eobd->GetAverageTimeBetweenDPFRegeneration(&minutes), ZARVO::OK);
    EXPECT_EQ(minutes, 1234);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{j1939test::Command(0x00, 0x80, 0xFC8C, 2000),
                                          j1939test::Command(0x3D, 0x80, 0xFC8C, 2000)}));
    EXPECT_TRUE(HasLine("Average Time Between DPF Regeneration: 1234 min"));
}

TEST_F(EmissionDataTest, NegativePmSensorIsReportedAsNotSupported) {
    Session(ISO_15765_CAN, {0x10});
    m_eobd->pidConfig = {{0x10, 0x8F}};
    // Bank 1 raw 0x7F00 (-2.56 %), bank 2 raw 0x80C8 (2.0 %).
    Script({Reply("41 8F 0A 00 7F 00 00 80 C8")});
    DPFData d{};
    ASSERT_EQ(m_eobd->GetDPFSootLevel(&d), ZARVO::OK);
    // A negative signal marks its bank as unsupported and logs an error line, yet the call still
    // returns OK and the other bank is kept.
    EXPECT_EQ(d.bSensorSignalSupported_Bank1, 0);
    EXPECT_EQ(d.bSensorSignalSupported_Bank2, 1);
    EXPECT_FLOAT_EQ(d.fSensorSignal_Bank2, 2.0f);
    EXPECT_TRUE(HasLine("psDPFData->fSensorSignal_Bank1 < 0 !!", 'E'));
    EXPECT_EQ(
        LinesFrom("GetDPFSootLevel:"),
        (std::vector<std::string>{"GetDPFSootLevel:", "ResCode: OK",
                                  "PM Sensor signal Bank 1 Sensor 1 not supported",
                                  "PM Sensor normalized output value Bank 2 Sensor 1: 2.0 %"}));
}

TEST_F(EmissionDataTest, WwhObdSootLevelReadsItsDid) {
    Session(ISO_27145_WWHOBD, {0x10});
    m_eobd->didConfig = {{0x10, 0xF48F}};
    // WWH-OBD reads DID F48F with 22 F4 8F. Bank 1 raw 0x8064 lies 100 above 0x8000, so at 0.01 it
    // gives 1.0 %.
    Script({Reply("62 F4 8F 02 00 80 64 00 00 00")});
    DPFData d{};
    ASSERT_EQ(m_eobd->GetDPFSootLevel(&d), ZARVO::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 10 22 F4 8F")}));
    EXPECT_EQ(d.bSensorSignalSupported_Bank1, 1);
    EXPECT_FLOAT_EQ(d.fSensorSignal_Bank1, 1.0f);
}

TEST_F(EmissionDataTest, VodTotalsScaledAndLogged) {
    Session(ISO_15765_CAN, {0x10, 0x18});
    m_eobd->infoTypeConfig = {{0x10, 0x17}, {0x18, 0x17}};
    // Engine ECU not determined: the last listing ECU.
    Script({Reply("49 17 01 00 00 00 64 00 01 86 A0 00 00 01 F4 00 03 0D 40")});
    std::array<double, 4> v{};
    // The count byte 01 is followed by four 4-byte totals. At 0.1 km, 0x64 = 100 gives 10.0 km and
    // 0x186A0 = 100000 gives 10000.0 km. At 0.01 l, 0x1F4 = 500 gives 5.00 l and 0x30D40 = 200000
    // gives 2000.00 l. Distances log with one decimal, fuel with two.
    ASSERT_EQ(m_eobd->GetVOD_DistanceAndFuel(&v[0], &v[1], &v[2], &v[3]), ZARVO::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 18 09 17")}));
    EXPECT_DOUBLE_EQ(v[0], 10.0);
    EXPECT_DOUBLE_EQ(v[1], 10000.0);
    EXPECT_DOUBLE_EQ(v[2], 5.0);
    EXPECT_DOUBLE_EQ(v[3], 2000.0);
    EXPECT_EQ(
        LinesFrom("GetVOD_DistanceAndFuel:"),
        (std::vector<std::string>{
            "GetVOD_DistanceAndFuel:", "ResCode: OK", "Total Distance Traveled (Recent): 10.0 km",
            "Total Distance Traveled (Lifetime): 10000.0 km",
            "Total Fuel Consumed (Recent): 5.00 l", "Total Fuel Consumed (Lifetime): 2000.00 l"}));
}

TEST_F(EmissionDataTest, VodPrefersTheEngineEcuOnceDetermined) {
    Session(ISO_15765_CAN, {0x10, 0x18});
    m_eobd->infoTypeConfig = {{0x10, 0x17}, {0x18, 0x17}};
    // With the engine ECU set and EngineECUFoundBy 1, that ECU is asked instead of the last
    // listing one.
    m_eobd->EngineECU = 0x10;
    m_eobd->EngineECUFoundBy = 1;
    Script({Reply("49 17 01 00 00 00 64 00 01 86 A0 00 00 01 F4 00 03 0D 40")});
    std::array<double, 4> v{};
    ASSERT_EQ(m_eobd->GetVOD_DistanceAndFuel(&v[0], &v[1], &v[2], &v[3]), ZARVO::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 10 09 17")}));
}

TEST_F(EmissionDataTest, WwhObdVodWithAndWithoutTheCountByte) {
    // The first answer has a count byte 01 after the DID and the second has none; both must yield
    // the same totals.
    for (const char* answer : {"62 F8 17 01 00 00 00 64 00 01 86 A0 00 00 01 F4 00 03 0D 40",
                               "62 F8 17 00 00 00 64 00 01 86 A0 00 00 01 F4 00 03 0D 40"}) {
        SCOPED_TRACE(answer);
        // The list is emptied so each pass sets up its session from an empty list.
        m_eobd->ECUList.clear();
        Session(ISO_27145_WWHOBD, {0x10});
        m_eobd->didConfig = {{0x10, 0xF817}};
        Script({Reply(answer)});
        std::array<double, 4> v{};
        ASSERT_EQ(m_eobd->GetVOD_DistanceAndFuel(&v[0], &v[1], &v[2], &v[3]), ZARVO::OK);
        EXPECT_DOUBLE_EQ(v[1], 10000.0);
        EXPECT_DOUBLE_EQ(v[3], 2000.0);
    }
}

TEST_F(EmissionDataTest, LinkFailureReconnectsOnceThenReads) {
    Session(ISO_15765_CAN, {0x10});
    m_eobd->infoTypeConfig = {{0x10, 0x1B}};
    // Three link problems in a row lead to exactly one reconnection, after which the fourth reply
    // is read.
    std::vector<Bytes> replies(3, LinkProblem());
    replies.push_back(Reply("49 1B 01 00 00 00 7B 00 00 30 39 00 00 00 0C 00 00 01 F4"));
    Script(replies);
    std::array<double, 4> v{};
    // After the count byte, 0x7B = 123 gives 1.23 and 0x3039 = 12345 gives 123.45 l, both scaled
    // by 0.01.
    ASSERT_EQ(m_eobd->GetPlugInHybridVehicleFuelData(&v[0], &v[1], &v[2], &v[3]), ZARVO::OK);
    EXPECT_EQ(m_eobd->reconnects, 1);
    EXPECT_DOUBLE_EQ(v[0], 1.23);
    EXPECT_TRUE(HasLine("Total fuel consumed in charge depleting operation (Lifetime): 123.45 l"));
}

TEST_F(EmissionDataTest, MissingOutputsAreRefused) {
    Session(ISO_15765_CAN, {0x10});
    double d = 0;
    // The third output pointer is null. A null DPF block and null class outputs are refused the
    // same way, all before any request.
    EXPECT_EQ(m_eobd->GetPlugInHybridVehicleDistanceData(&d, &d, nullptr, &d, &d, &d),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetDPFSootLevel(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetEmissionClass(nullptr, nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
