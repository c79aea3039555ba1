// The engine value, MIL counter, J1939 speed, ethanol and OBD status
// operations on the scripted link: which ECUs are asked, how their answers
// combine, the result codes, the reconnection and the log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "j1939/J1939Replies.h"
#include "session/SessionFixture.h"
#include "vorn/heap.h"

namespace {

using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// Short names for the result codes the expectations compare against.
constexpr auto OK = ZARVO::OK;
constexpr auto ERR = ZARVO::ERC_ERR;
constexpr auto NS = ZARVO::ERC_NOT_SUPPORTED;
constexpr auto NR = ZARVO::ERC_NO_RESPONSE;
constexpr auto COM = ZARVO::ERC_ERR_COM_PROBLEM;

// Records the operation's lines and answers the reconnection from a list.
class Recording : public CEobdEmission {
public:
    // Every text the operation logs, in order, so tests can compare the whole sequence.
    std::vector<std::string> lines;
    // The n-th reconnection returns the n-th entry. Past the end of the list it returns OK.
    std::vector<EOBD_RESULT_CODE> reconnectAnswers;
    // Counts every reconnection attempt, including those beyond the answer list.
    int reconnects = 0;
    void WriteToLog(const char* text) override {
        // Records the text first and then forwards it to the base class, so the normal logging
        // still runs.
        lines.emplace_back(text);
        CEobdEmission::WriteToLog(text);
    }
    EOBD_RESULT_CODE ReconnectECU() override {
        // For example, with the list {ERC_INITCMD_NOVEH} the first reconnection fails with that
        // code and a second would return OK.
        const EOBD_RESULT_CODE r = reconnects < static_cast<int>(reconnectAnswers.size())
                                       ? reconnectAnswers[reconnects]
                                       : OK;
        ++reconnects;
        return r;
    }
};

// The VCI's replies to the OBD request command.
Bytes Positive(Bytes answer) {
    // The reply header is 0x16 0x00 followed by the ECU answer. Service01(0x05, {0x7B}) gives 16
    // 00 41 05 7B.
    Bytes reply{0x16, 0x00};
    reply.insert(reply.end(), answer.begin(), answer.end());
    return reply;
}
Bytes Service01(std::uint8_t pid, Bytes data) {
    Bytes answer{0x41, pid};
    answer.insert(answer.end(), data.begin(), data.end());
    return Positive(answer);
}
Bytes Did(std::uint16_t did, Bytes data) {
    // The identifier goes in big-endian after 0x62: Did(0xF40C, {0x0C, 0x1A}) gives 16 00 62 F4 0C
    // 0C 1A.
    Bytes answer{0x62, static_cast<std::uint8_t>(did >> 8), static_cast<std::uint8_t>(did)};
    answer.insert(answer.end(), data.begin(), data.end());
    return Positive(answer);
}
// Identical to Positive with an empty answer: the header with no ECU data behind it.
const Bytes kSilent{0x16, 0x00};    // no ECU answered
// The second byte is 0x01 instead of 0x00, which the readers treat as a failed exchange that leads
// to a reconnection.
const Bytes kLinkFail{0x16, 0x01};  // the VCI failed the exchange
// The three attempts a value reader makes before it gives up.
std::vector<Bytes> Thrice(const Bytes& reply) {
    // Three copies of one reply, enough to use up every attempt a value reader makes on one ECU.
    return {reply, reply, reply};
}
// Joins two scripts in order. The left operand is taken by value, so the named vectors are left
// unchanged.
std::vector<Bytes> operator+(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A name buffer on the process heap, freed at the end.
struct OwnedName {
    // Stays {nullptr, 0} when the requested size is not positive.
    HeapString text{nullptr, 0};
    explicit OwnedName(std::int32_t size) {
        if (size > 0) {
            text.data = static_cast<char*>(
                vorn::HeapAlloc(vorn::GetProcessHeap(), 0, static_cast<std::size_t>(size)));
            // Fills the buffer with 'x' and no terminator, so a '\0' at data[0] can only come from
            // the operation clearing the name.
            std::memset(text.data, 'x', static_cast<std::size_t>(size));
            text.size = size;
        }
    }
    // Releases the buffer on the same process heap it came from.
    ~OwnedName() { vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data); }
    // Copying is disabled so only one object ever frees the buffer.
    OwnedName(const OwnedName&) = delete;
    OwnedName& operator=(const OwnedName&) = delete;
};

// Fixture whose m_eobd is a Recording, giving tests the logged lines, scripted reconnections and
// the sent requests.
class OpsEngineTest : public sessiontest::SessionFixture<Recording> {
protected:
    // Sets the current protocol and appends one ECU per address under that same protocol. Calling
    // it again adds to the list instead of replacing it.
    void Session(EOBD_PROTOCOL protocol, std::vector<std::uint8_t> ecus) {
        m_eobd->CurrentProtocol = protocol;
        for (std::uint8_t a : ecus) {
            m_eobd->ECUList.emplace_back(a, protocol);
        }
    }
    // Installs the supported (ECU, identifier) pairs the operations consult before they send
    // anything. Dids does the same for the DID table.
    void Pids(std::vector<PIDSupport> pairs) { m_eobd->pidConfig = std::move(pairs); }
    void Dids(std::vector<DIDSupport> pairs) { m_eobd->didConfig = std::move(pairs); }
    // The ECU addresses of the requests sent, in order.
    std::vector<std::uint8_t> Asked() {
        std::vector<std::uint8_t> out;
        for (const auto& s : Sent()) {
            // A request's second byte is the ECU address, as in 16 7E 01 0C. 0xEE marks a request
            // too short to carry one.
            out.push_back(s.size() > 1 ? s[1] : 0xEE);
        }
        return out;
    }
    const std::vector<std::string>& Lines() { return m_eobd->lines; }
};

// --- engine temperature and speed ---

using IntOp = EOBD_RESULT_CODE (CEobdEmission::*)(int*);

// One single-request reading: the operation under test, the protocol, the expected request, the
// scripted reply, the decoded value and the exact log.
struct LiveCase {
    const char* name;
    IntOp op;
    EOBD_PROTOCOL protocol;
    Bytes request;  // after 16 and the ECU address
    Bytes reply;
    int value;
    std::vector<std::string> lines;
};

// Lets the test framework print the case by its name instead of its raw bytes.
void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveValueTest : public OpsEngineTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LiveValueTest, AsksTheChosenEcuAndLogsTheValue) {
    const LiveCase& c = GetParam();
    Session(c.protocol, {0x10, 0x7E});
    // Both chosen ECUs are 0x7E, the second in the list, so a request to the first ECU (0x10)
    // would fail the Sent() check.
    m_eobd->tempEcuFound = m_eobd->speedEcuFound = true;
    m_eobd->tempEcu = m_eobd->speedEcu = 0x7E;
    Script({c.reply});
    // The sentinel makes an unwritten output fail the value check.
    int value = -999;
    EXPECT_EQ((m_eobd.get()->*c.op)(&value), OK);
    EXPECT_EQ(value, c.value);
    Bytes request{0x16, 0x7E};
    request.insert(request.end(), c.request.begin(), c.request.end());
    // Exactly one request is expected: 16 7E followed by the case's service bytes. A retry would
    // add a second entry.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{request}));
    EXPECT_EQ(Lines(), c.lines);
}

// Temperatures are the byte minus 40: 0x7B gives 83, 0x00 gives -40 and 0xFF gives 215. Speed is
// the word divided by 4: 0x0320 = 800 gives 200, and 0x0C1A = 3098 gives 774.5, which the expected
// 775 takes upward. The WWH-OBD case asks DID F40C and decodes the same raw bytes the same way.
INSTANTIATE_TEST_SUITE_P(
    Obd, LiveValueTest,
    ::testing::Values(LiveCase{"CanCoolant",
                               &CEobdEmission::GetEngineTemp,
                               ISO_15765_CAN,
                               {0x01, 0x05},
                               Service01(0x05, {0x7B}),
                               83,
                               {"GetEngineTemp...", "ResCode: OK, temp: 83"}},
                      LiveCase{"CanOil",
                               &CEobdEmission::GetOBDOilTemp,
                               ISO_15765_CAN,
                               {0x01, 0x5C},
                               Service01(0x5C, {0x00}),
                               -40,
                               {"GetEngineOilTemp...", "ResCode: OK, temp: -40"}},
                      // The coolant-only form is the same request here, under the oil
                      // operation's entry text.
                      LiveCase{"CanCooler",
                               &CEobdEmission::GetOBDCoolerTemp,
                               ISO_15765_CAN,
                               {0x01, 0x05},
                               Service01(0x05, {0xFF}),
                               215,
                               {"GetEngineOilTemp...", "ResCode: OK, temp: 215"}},
                      LiveCase{"CanSpeedHalfUp",
                               &CEobdEmission::GetEngineSpeed,
                               ISO_15765_CAN,
                               {0x01, 0x0C},
                               Service01(0x0C, {0x0C, 0x1A}),
                               775,
                               {"GetEngineSpeed...", "ResCode: OK, speed: 775"}},
                      LiveCase{"KlineSpeed",
                               &CEobdEmission::GetEngineSpeed,
                               ISO_14230_KWP2000_FAST,
                               {0x01, 0x0C},
                               Service01(0x0C, {0x03, 0x20}),
                               200,
                               {"GetEngineSpeed...", "ResCode: OK, speed: 200"}},
                      LiveCase{"WwhSpeed",
                               &CEobdEmission::GetEngineSpeed,
                               ISO_27145_WWHOBD,
                               {0x22, 0xF4, 0x0C},
                               Did(0xF40C, {0x0C, 0x1A}),
                               775,
                               {"GetEngineSpeed...", "ResCode: OK, speed: 775"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpsEngineTest, NoTemperatureEcuSendsNothingEvenWhenAPidIsListed) {
    Session(ISO_15765_CAN, {0x7E});
    Pids({{0x7E, 0x05}, {0x7E, 0x5C}, {0x7E, 0x0C}});
    // Even though PIDs 05, 5C and 0C are listed, nothing has been chosen as the temperature or
    // speed ECU, so every operation refuses, leaves 1234 in place and logs the refusal.
    for (IntOp op : {&CEobdEmission::GetEngineTemp, &CEobdEmission::GetOBDOilTemp,
                     &CEobdEmission::GetOBDCoolerTemp, &CEobdEmission::GetEngineSpeed}) {
        int value = 1234;
        EXPECT_EQ((m_eobd.get()->*op)(&value), NS);
        EXPECT_EQ(value, 1234);
        EXPECT_EQ(Lines().back(), "ResCode: ERC_NOT_SUPPORTED");
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(OpsEngineTest, NoSessionAnswersErcErrWithBothLines) {
    int value = 5;
    // With no protocol and no ECUs the operation returns ERC_ERR without sending anything, and the
    // output keeps its value.
    EXPECT_EQ(m_eobd->GetEngineSpeed(&value), ERR);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetEngineSpeed...", "ResCode: ERC_ERR"}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(OpsEngineTest, SpeedIsAskedOnceMoreAfterALinkFailure) {
    Session(ISO_15765_CAN, {0x7E});
    m_eobd->speedEcuFound = true;
    m_eobd->speedEcu = 0x7E;
    // Three link failures use up the first round of attempts. One reconnection follows, and the
    // fourth request, answered with 0x0320, gives 800 / 4 = 200. The log does not mention the
    // failures.
    Script(Thrice(kLinkFail) + std::vector<Bytes>{Service01(0x0C, {0x03, 0x20})});
    int rpm = 0;
    EXPECT_EQ(m_eobd->GetEngineSpeed(&rpm), OK);
    EXPECT_EQ(rpm, 200);
    EXPECT_EQ(m_eobd->reconnects, 1);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x7E, 0x7E, 0x7E, 0x7E}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetEngineSpeed...", "ResCode: OK, speed: 200"}));
}

TEST_F(OpsEngineTest, FailedReconnectionEndsWithItsCode) {
    Session(ISO_15765_CAN, {0x7E});
    m_eobd->tempEcuFound = true;
    m_eobd->tempEcu = 0x7E;
    m_eobd->reconnectAnswers = {ZARVO::ERC_INITCMD_NOVEH};
    // The temperature reader gives up at the first failed exchange.
    Script({kLinkFail});
    int celsius = 0;
    // The code from the failed reconnection becomes the operation's result and its last log line.
    EXPECT_EQ(m_eobd->GetEngineTemp(&celsius), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Lines().back(), "ResCode: ERC_INITCMD_NOVEH");
}

// ET1 with coolant 90 degrees and the oil temperature given.
Bytes Et1(int oilCelsius) {
    // The oil field is (°C + 273) × 32 in little-endian, so 100 °C gives 373 × 32 = 11936 = 0x2EA0
    // and 230 °C gives 16096 = 0x3EE0. The first byte, 0x82 = 130, is coolant at 130 − 40 = 90.
    const auto raw = static_cast<std::uint16_t>((oilCelsius + 273) * 32);
    return j1939test::ReplyOf(
        {j1939test::DataFrom(0x00, {0x82, 0xFF, static_cast<std::uint8_t>(raw),
                                    static_cast<std::uint8_t>(raw >> 8), 0xFF, 0xFF, 0xFF, 0xFF})});
}

// Which ET1 operation runs, the oil temperature put in the frame, and the value it must return.
struct J1939TempCase {
    const char* name;
    IntOp op;
    int oil;
    int value;
};

void PrintTo(const J1939TempCase& c, std::ostream* os) {
    *os << c.name;
}

class J1939TempTest : public OpsEngineTest, public ::testing::WithParamInterface<J1939TempCase> {};

TEST_P(J1939TempTest, AsksTheGlobalAddress) {
    const J1939TempCase& c = GetParam();
    Session(SAE_J1939_TRUCK, {0x00});
    Script({Et1(c.oil)});
    int value = 0;
    EXPECT_EQ((m_eobd.get()->*c.op)(&value), OK);
    EXPECT_EQ(value, c.value);
    // The single request goes to the global address 0xFF. Its bytes 3 to 5, 00 FE EE, carry the
    // ET1 group number 0xFEEE. The size assertion guards those indexes.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].size(), 6u);
    EXPECT_EQ(sent[0][1], 0xFF);
    EXPECT_EQ(Bytes(sent[0].begin() + 3, sent[0].begin() + 6), (Bytes{0x00, 0xFE, 0xEE}));
}

// The oil operation returns 230 even where the engine-temperature operation falls back to coolant.
// The coolant operation returns 90 whatever the oil value.
INSTANTIATE_TEST_SUITE_P(
    Et1, J1939TempTest,
    ::testing::Values(J1939TempCase{"EngineOil", &CEobdEmission::GetEngineTemp, 100, 100},
                      // An oil value out of range gives way to the coolant.
                      J1939TempCase{"EngineHotOil", &CEobdEmission::GetEngineTemp, 230, 90},
                      J1939TempCase{"OilOnly", &CEobdEmission::GetOBDOilTemp, 230, 230},
                      J1939TempCase{"Coolant", &CEobdEmission::GetOBDCoolerTemp, 100, 90}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpsEngineTest, BusyJ1939EcuIsNotSupported) {
    Session(SAE_J1939_TRUCK, {});
    // An acknowledgement with code 3 from address 0x00 counts as a busy ECU, which the speed
    // operation reports as not supported.
    Script({j1939test::ReplyOf({j1939test::AckFrom(0x00, 3)})});
    int rpm = 0;
    EXPECT_EQ(m_eobd->GetEngineSpeed(&rpm), NS);
    EXPECT_EQ(Lines().back(), "ResCode: ERC_NOT_SUPPORTED");
}

struct WwhTempCase {
    const char* name;
    IntOp op;
    // The DID table, the way EngineECU (0x11) was found, the expected result, and the whole
    // expected request (empty when nothing may be sent).
    std::vector<DIDSupport> dids;
    std::int32_t engineEcuFoundBy;
    EOBD_RESULT_CODE result;
    Bytes request;  // empty when nothing is sent
};

void PrintTo(const WwhTempCase& c, std::ostream* os) {
    *os << c.name;
}

class WwhTempTest : public OpsEngineTest, public ::testing::WithParamInterface<WwhTempCase> {};

TEST_P(WwhTempTest, TheChainPicksIdentifierAndEcu) {
    const WwhTempCase& c = GetParam();
    Session(ISO_27145_WWHOBD, {0x10, 0x11, 0x12});
    Dids(c.dids);
    m_eobd->EngineECU = 0x11;
    // Only kEngineEcuByEvaluation lets 0x11 take precedence. When the engine ECU is not
    // determined, the cases show the later listed ECU winning instead.
    m_eobd->EngineECUFoundBy = c.engineEcuFoundBy;
    // Chosen at configuration time, yet not the one the chain asks.
    m_eobd->tempEcuFound = true;
    m_eobd->tempEcu = 0x10;
    if (!c.request.empty()) {
        // Reads the identifier back out of the expected request: {16, 12, 22, F4, 5C} gives
        // 0xF45C.
        const std::uint16_t did = static_cast<std::uint16_t>(c.request[3] << 8 | c.request[4]);
        // F467 gets a three-byte answer and every other identifier gets the single byte 0x7B.
        Script({did == 0xF467 ? Did(did, {0x03, 0x5A, 0x64}) : Did(did, {0x7B})});
    }
    int celsius = -999;
    EXPECT_EQ((m_eobd.get()->*c.op)(&celsius), c.result);
    if (c.request.empty()) {
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(celsius, -999);
    } else {
        EXPECT_EQ(Sent(), (std::vector<Bytes>{c.request}));
        // 83 is 0x7B − 40. For the F467 answer the case expects 60.
        EXPECT_EQ(celsius, c.request[4] == 0x67 ? 60 : 83);
    }
}

// GetEngineTemp takes the coolant identifier F405 and falls back to oil F45C when only oil is
// listed. It prefers the evaluated engine ECU 0x11 and otherwise takes the later listed ECU. The
// coolant operation refuses oil-only tables and prefers F467 over F45C. The oil operation asks
// only F45C. An empty table sends nothing.
INSTANTIATE_TEST_SUITE_P(Chain, WwhTempTest,
                         ::testing::Values(WwhTempCase{"OnlyOilListedGivesOil",
                                                       &CEobdEmission::GetEngineTemp,
                                                       {{0x12, 0xF45C}},
                                                       kEngineEcuNotDetermined,
                                                       OK,
                                                       {0x16, 0x12, 0x22, 0xF4, 0x5C}},
                                           WwhTempCase{"CoolerWithoutCoolantIdentifiers",
                                                       &CEobdEmission::GetOBDCoolerTemp,
                                                       {{0x12, 0xF45C}},
                                                       kEngineEcuNotDetermined,
                                                       NS,
                                                       {}},
                                           WwhTempCase{
                                               "EngineEcuListingCoolantWins",
                                               &CEobdEmission::GetEngineTemp,
                                               {{0x10, 0xF405}, {0x11, 0xF405}, {0x12, 0xF405}},
                                               kEngineEcuByEvaluation,
                                               OK,
                                               {0x16, 0x11, 0x22, 0xF4, 0x05}},
                                           WwhTempCase{"UndeterminedTakesTheLaterEcu",
                                                       &CEobdEmission::GetEngineTemp,
                                                       {{0x10, 0xF405}, {0x12, 0xF405}},
                                                       kEngineEcuNotDetermined,
                                                       OK,
                                                       {0x16, 0x12, 0x22, 0xF4, 0x05}},
                                           WwhTempCase{"CoolantSensorsBeforeOil",
                                                       &CEobdEmission::GetOBDCoolerTemp,
                                                       {{0x10, 0xF45C}, {0x10, 0xF467}},
                                                       kEngineEcuNotDetermined,
                                                       OK,
                                                       {0x16, 0x10, 0x22, 0xF4, 0x67}},
                                           WwhTempCase{"OilAsksOnlyItsIdentifier",
                                                       &CEobdEmission::GetOBDOilTemp,
                                                       {{0x10, 0xF405}},
                                                       kEngineEcuNotDetermined,
                                                       NS,
                                                       {}},
                                           WwhTempCase{"EmptyConfiguration",
                                                       &CEobdEmission::GetEngineTemp,
                                                       {},
                                                       kEngineEcuNotDetermined,
                                                       NS,
                                                       {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- MIL distance and run time ---

TEST_F(OpsEngineTest, CanMilDistanceTakesTheLargestAnswer) {
    Session(ISO_15765_CAN, {0x10, 0x11});
    Pids({{0x10, 0x21}, {0x11, 0x21}});
    // Both listed ECUs are asked in list order. Of 0x0078 = 120 km and 0x0023 = 35 km the larger
    // wins, and the value gets its own log line after the result line.
    Script({Service01(0x21, {0x00, 120}), Service01(0x21, {0x00, 35})});
    std::uint32_t km = 99;
    EXPECT_EQ(m_eobd->GetMILDistance(&km), OK);
    EXPECT_EQ(km, 120u);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10, 0x11}));
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"GetMILDistance:", "ResCode: OK", "MIL distance: 120"}));
}

TEST_F(OpsEngineTest, MilValueAboveSixteenBitsIsLoggedWhole) {
    // The largest WWH-OBD run time: 65535 h in minutes needs all 32 bits.
    Session(ISO_27145_WWHOBD, {0x10});
    Dids({{0x10, 0xF490}});
    // 00 FF FF is 65535 hours, which becomes 65535 × 60 = 3932100 minutes, a value that does not
    // fit in 16 bits.
    Script({Did(0xF490, {0x00, 0xFF, 0xFF})});
    std::uint32_t minutes = 0;
    EXPECT_EQ(m_eobd->GetMILEngineRunTime(&minutes), OK);
    EXPECT_EQ(minutes, 65535u * 60u);
    EXPECT_EQ(Lines().back(), "MIL engine run time: 3932100 min");
}

// One walk over ECUs 0x10 and 0x11: their PID pairs, the scripted replies, the expected result and
// value, and the addresses asked.
struct WalkCase {
    const char* name;
    std::vector<PIDSupport> pids;
    std::vector<Bytes> replies;
    EOBD_RESULT_CODE result;
    std::uint32_t km;
    std::vector<std::uint8_t> asked;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class MilWalkTest : public OpsEngineTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MilWalkTest, LastVisitedEcuDecidesUnlessOneAnswered) {
    const WalkCase& c = GetParam();
    Session(ISO_15765_CAN, {0x10, 0x11});
    Pids(c.pids);
    Script(c.replies);
    std::uint32_t km = 77;
    EXPECT_EQ(m_eobd->GetMILDistance(&km), c.result);
    EXPECT_EQ(km, c.km);
    EXPECT_EQ(Asked(), c.asked);
    // Checks by prefix that the last line is the value line, which must be logged exactly when the
    // result is OK.
    const bool valueLine = Lines().back().rfind("MIL distance: ", 0) == 0;
    EXPECT_EQ(valueLine, c.result == OK);
}

// Without a pair for PID 21 nothing is sent. An answer of 0 still counts as OK after 0x11 goes
// silent. When no ECU answers, the last ECU visited decides: an unlisted 0x11 gives not supported,
// and a silent 0x11 gives no response.
INSTANTIATE_TEST_SUITE_P(
    Can, MilWalkTest,
    ::testing::Values(
        WalkCase{"NoPairSendsNothing", {{0x10, 0x0C}}, {}, NS, 0, {}},
        WalkCase{"ZeroAnswerIsOk",
                 {{0x10, 0x21}, {0x11, 0x21}},
                 std::vector<Bytes>{Service01(0x21, {0, 0})} + Thrice(kSilent),
                 OK,
                 0,
                 {0x10, 0x11, 0x11, 0x11}},
        WalkCase{"SilentThenUnlisted", {{0x10, 0x21}}, Thrice(kSilent), NS, 0, {0x10, 0x10, 0x10}},
        WalkCase{"UnlistedThenSilent", {{0x11, 0x21}}, Thrice(kSilent), NR, 0, {0x11, 0x11, 0x11}}),
    [](const auto& info) { return std::string(info.param.name); });

// The single ECU belongs to another protocol than the current one, so every operation returns
// ERC_ERR without sending. Each still clears its output, though the status block loses only its
// first byte.
TEST_F(OpsEngineTest, EcusOfAnotherProtocolGiveErcErr) {
    m_eobd->CurrentProtocol = ISO_15765_CAN;
    m_eobd->ECUList.emplace_back(0x10, ISO_14230_KWP2000_FAST);
    Pids({{0x10, 0x21}, {0x10, 0x52}, {0x10, 0x1C}, {0x10, 0x91}});
    std::uint32_t km = 1;
    float pct = 1;
    std::uint8_t code = 1;
    std::uint8_t block[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(m_eobd->GetMILDistance(&km), ERR);
    EXPECT_EQ(m_eobd->GetEthanolPct(&pct), ERR);
    EXPECT_EQ(m_eobd->GetOBDECUStatus(block), ERR);
    OwnedName name(4);
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name.text), ERR);
    EXPECT_EQ(km, 0u);
    EXPECT_EQ(pct, 0.0f);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name.text.data[0], '\0');
    EXPECT_EQ(Bytes(block, block + 5), (Bytes{0, 2, 3, 4, 5}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(OpsEngineTest, LinkFailureRestartsTheWalkFromTheFirstEcu) {
    Session(ISO_15765_CAN, {0x10, 0x11, 0x12});
    Pids({{0x10, 0x21}, {0x11, 0x21}, {0x12, 0x21}});
    // First walk: 0x10 answers 0x0100 and 0x11 fails three times, leading to one reconnection.
    // Second walk: 0x10 answers 0x0005 and 0x11 fails again, which ends in the communication error
    // with no further reconnection. km holds the later 5, not the larger 256.
    Script(std::vector<Bytes>{Service01(0x21, {0x01, 0x00})} + Thrice(kLinkFail) +
           std::vector<Bytes>{Service01(0x21, {0x00, 0x05})} + Thrice(kLinkFail));
    std::uint32_t km = 0;
    EXPECT_EQ(m_eobd->GetMILDistance(&km), COM);
    EXPECT_EQ(m_eobd->reconnects, 1);
    // The third ECU is never asked; the second attempt starts from zero.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10, 0x11, 0x11, 0x11, 0x10, 0x11, 0x11, 0x11}));
    EXPECT_EQ(km, 5u);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"GetMILDistance:", "ResCode: ERC_ERR_COM_PROBLEM"}));
}

// DM21 with distance and time (little-endian) given.
Bytes Dm21(std::uint8_t source, std::uint16_t km, std::uint16_t minutes) {
    return j1939test::ReplyOf({j1939test::DataFrom(
        source,
        {static_cast<std::uint8_t>(km), static_cast<std::uint8_t>(km >> 8), 0, 0,
         static_cast<std::uint8_t>(minutes), static_cast<std::uint8_t>(minutes >> 8), 0, 0})});
}

TEST_F(OpsEngineTest, J1939WithoutEcusAsksTheGlobalAddressOnly) {
    Session(SAE_J1939_TRUCK, {});
    Script({Dm21(0x00, 55, 9)});
    std::uint32_t km = 0;
    EXPECT_EQ(m_eobd->GetMILDistance(&km), OK);
    EXPECT_EQ(km, 55u);
    // With no listed ECUs, the only request goes to the global address 0xFF.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0xFF}));
}

TEST_F(OpsEngineTest, J1939ListedAnswerWinsOverALinkFailure) {
    Session(SAE_J1939_TRUCK, {0x00, 0x01});
    // 0x00 answers 7 minutes. 0x01 then fails the link, yet the listed answer stands and no
    // reconnection happens.
    Script({Dm21(0x00, 0, 7), kLinkFail});
    std::uint32_t minutes = 0;
    EXPECT_EQ(m_eobd->GetMILEngineRunTime(&minutes), OK);
    EXPECT_EQ(minutes, 7u);
    EXPECT_EQ(m_eobd->reconnects, 0);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x00, 0x01}));
    EXPECT_EQ(Lines().back(), "MIL engine run time: 7 min");
}

TEST_F(OpsEngineTest, J1939BusyGlobalAnswerIsNotSupported) {
    Session(SAE_J1939_TRUCK, {0x00});
    const Bytes busy = j1939test::ReplyOf({j1939test::AckFrom(0x00, 3)});
    Script({busy, busy});
    std::uint32_t km = 3;
    EXPECT_EQ(m_eobd->GetMILDistance(&km), NS);
    EXPECT_EQ(km, 0u);
    // The listed ECU 0x00 and then the global address 0xFF both answer busy, so the result is not
    // supported and the output is cleared.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x00, 0xFF}));
}

TEST_F(OpsEngineTest, WwhRunTimeTakesTheFirstAnswerDistanceTheLargest) {
    Session(ISO_27145_WWHOBD, {0x10, 0x11});
    Dids({{0x10, 0xF490}, {0x11, 0xF490}, {0x10, 0xF421}, {0x11, 0xF421}});
    // F490 = 00 00 02 is 2 hours, giving 120 minutes. The first answer ends the run-time walk, so
    // 0x11 is never asked for it. For distance, 0x0010 = 16 and 0x0100 = 256, and the larger is
    // kept.
    Script({Did(0xF490, {0x00, 0x00, 0x02}), Did(0xF421, {0x00, 0x10}), Did(0xF421, {0x01, 0x00})});
    std::uint32_t minutes = 0;
    EXPECT_EQ(m_eobd->GetMILEngineRunTime(&minutes), OK);
    EXPECT_EQ(minutes, 120u);
    std::uint32_t km = 0;
    EXPECT_EQ(m_eobd->GetMILDistance(&km), OK);
    EXPECT_EQ(km, 256u);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10, 0x10, 0x11}));
}

// --- limiter and free-running speed ---

// EC1 with the two speeds' raw values.
Bytes Ec1(std::uint16_t idleRaw, std::uint16_t highIdleRaw) {
    // Every byte starts as 0xFF. Only the two speeds are set, little-endian: idle in bytes 0–1 and
    // high idle in bytes 15–16.
    Bytes data(39, 0xFF);
    data[0] = static_cast<std::uint8_t>(idleRaw);
    data[1] = static_cast<std::uint8_t>(idleRaw >> 8);
    data[15] = static_cast<std::uint8_t>(highIdleRaw);
    data[16] = static_cast<std::uint8_t>(highIdleRaw >> 8);
    return j1939test::ReplyOf({j1939test::DataFrom(0x00, data)});
}

struct RpmCase {
    std::uint16_t raw;
    int rpm;
};

class LimiterTest : public OpsEngineTest, public ::testing::WithParamInterface<RpmCase> {};

TEST_P(LimiterTest, ScalesBothSpeedsOfEc1) {
    Session(SAE_J1939_TRUCK, {0x00});
    // The limiter reads the first frame's high-idle field and the free-running speed reads the
    // second frame's idle field. The other field is 0 in each frame, so reading the wrong field
    // would give 0.
    Script({Ec1(0, GetParam().raw), Ec1(GetParam().raw, 0)});
    int high = -1;
    int idle = -1;
    EXPECT_EQ(m_eobd->GetMaxLimiterRPM(&high), OK);
    EXPECT_EQ(m_eobd->GetFreeRunningRPM(&idle), OK);
    EXPECT_EQ(high, GetParam().rpm);
    EXPECT_EQ(idle, GetParam().rpm);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    const std::string value = std::to_string(GetParam().rpm);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "GetMaxLimiterRPM:", "ResCode: OK", "Max rpm of limiter: " + value,
                           "GetFreeRunningRPM:", "ResCode: OK", "Engine free rpm: " + value}));
}

// Each unit is 1/8 rpm and the fraction is dropped: 20000 gives 2500, 8001 gives 1000.125 → 1000,
// 7 gives 0.875 → 0, and 0xFDFF = 65023 gives 8127.875 → 8127.
INSTANTIATE_TEST_SUITE_P(Ec1, LimiterTest,
                         ::testing::Values(RpmCase{20000, 2500}, RpmCase{8001, 1000}, RpmCase{7, 0},
                                           RpmCase{0xFDFF, 8127}));

// A speed the controller marks as not available is no reading: the
// operation reports it as not supported, the output stays 0.
TEST_F(OpsEngineTest, NotAvailableSpeedsAreNotSupported) {
    Session(SAE_J1939_TRUCK, {0x00});
    // 0xFFFF in the limiter's field and 0xFE00 in the idle field both count as no reading, while
    // 0xFDFF in the suite above is still decoded.
    Script({Ec1(0, 0xFFFF), Ec1(0xFE00, 0)});
    int high = -1;
    int idle = -1;
    EXPECT_EQ(m_eobd->GetMaxLimiterRPM(&high), NS);
    EXPECT_EQ(m_eobd->GetFreeRunningRPM(&idle), NS);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(idle, 0);
}

TEST_F(OpsEngineTest, SpeedsOfEc1AreJ1939Only) {
    Session(ISO_15765_CAN, {0x7E});
    int rpm = 5;
    // Outside J1939 both operations clear their output to 0 and refuse without sending.
    EXPECT_EQ(m_eobd->GetMaxLimiterRPM(&rpm), NS);
    EXPECT_EQ(rpm, 0);
    rpm = 5;
    EXPECT_EQ(m_eobd->GetFreeRunningRPM(&rpm), NS);
    EXPECT_EQ(rpm, 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"GetMaxLimiterRPM:", "ResCode: ERC_NOT_SUPPORTED",
                                        "GetFreeRunningRPM:", "ResCode: ERC_NOT_SUPPORTED"}));
}

TEST_F(OpsEngineTest, OnlyTheFreeRunningSpeedMarksALinkFailure) {
    Session(SAE_J1939_TRUCK, {0x00});
    // Each operation meets one link failure, reconnects and decodes the retry: 4805 / 8 = 600.625
    // → 600 and 17600 / 8 = 2200. Only the free-running operation logs its catch line.
    Script({kLinkFail, Ec1(4805, 17600), kLinkFail, Ec1(4805, 17600)});
    int rpm = 0;
    EXPECT_EQ(m_eobd->GetFreeRunningRPM(&rpm), OK);
    EXPECT_EQ(rpm, 600);
    EXPECT_EQ(m_eobd->GetMaxLimiterRPM(&rpm), OK);
    EXPECT_EQ(rpm, 2200);
    EXPECT_EQ(m_eobd->reconnects, 2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "GetFreeRunningRPM:", "GetFreeRunningRPM catch branch", "ResCode: OK",
                           "Engine free rpm: 600", "GetMaxLimiterRPM:", "ResCode: OK",
                           "Max rpm of limiter: 2200"}));
}

TEST_F(OpsEngineTest, FreeRunningSpeedMarksEachOfTwoLinkFailures) {
    Session(SAE_J1939_TRUCK, {0x00});
    Script({kLinkFail, kLinkFail});
    int rpm = 9;
    // Two failures in a row end in the communication error, with one catch line logged for each
    // and the output cleared.
    EXPECT_EQ(m_eobd->GetFreeRunningRPM(&rpm), COM);
    EXPECT_EQ(rpm, 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "GetFreeRunningRPM:", "GetFreeRunningRPM catch branch",
                           "GetFreeRunningRPM catch branch", "ResCode: ERC_ERR_COM_PROBLEM"}));
}

// --- ethanol share ---

struct EthanolCase {
    std::uint8_t a;
    float percent;
};

class EthanolTest : public OpsEngineTest, public ::testing::WithParamInterface<EthanolCase> {};

TEST_P(EthanolTest, ScalesByteA) {
    Session(ISO_15765_CAN, {0x10});
    Pids({{0x10, 0x52}});
    // Byte A is scaled by 100 / 255: 255 gives 100, 128 gives 50.196079 and 0 gives 0. The
    // comparison is exact, so the float result must match to the last bit.
    Script({Service01(0x52, {GetParam().a})});
    float pct = -1;
    EXPECT_EQ(m_eobd->GetEthanolPct(&pct), OK);
    EXPECT_EQ(pct, GetParam().percent);
    // No value line of its own.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetEthanolPct:", "ResCode: OK"}));
}

INSTANTIATE_TEST_SUITE_P(ByteA, EthanolTest,
                         ::testing::Values(EthanolCase{255, 100.0f}, EthanolCase{128, 50.196079f},
                                           EthanolCase{0, 0.0f}));

TEST_F(OpsEngineTest, EthanolFromTheFirstAnsweringEcu) {
    Session(ISO_15765_CAN, {0x10, 0x11});
    Pids({{0x10, 0x52}, {0x11, 0x52}});
    Script({Service01(0x52, {255})});
    float pct = 0;
    EXPECT_EQ(m_eobd->GetEthanolPct(&pct), OK);
    // The first answer ends the walk, so 0x11 is not asked.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10}));

    Script(Thrice(kSilent) + std::vector<Bytes>{Service01(0x52, {0})});
    pct = 7;
    EXPECT_EQ(m_eobd->GetEthanolPct(&pct), OK);
    EXPECT_EQ(pct, 0.0f);
    // Sent() keeps the earlier request. After it come three silent attempts on 0x10 and then 0x11,
    // whose 0 is still a valid answer.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10, 0x10, 0x10, 0x10, 0x11}));
}

TEST_F(OpsEngineTest, EthanolSilentThenUnlistedIsNotSupported) {
    Session(ISO_15765_CAN, {0x10, 0x11});
    Pids({{0x10, 0x52}});
    Script(Thrice(kSilent));
    float pct = 0;
    // 0x10 is listed but silent, and 0x11, the last ECU visited, is not listed, so the result is
    // not supported.
    EXPECT_EQ(m_eobd->GetEthanolPct(&pct), NS);
}

TEST_F(OpsEngineTest, EthanolIsNotAskedOnJ1939) {
    Session(SAE_J1939_TRUCK, {0x00});
    float pct = 3;
    EXPECT_EQ(m_eobd->GetEthanolPct(&pct), NS);
    // On J1939 the ethanol share is cleared to 0 and no request is sent.
    EXPECT_EQ(pct, 0.0f);
    EXPECT_TRUE(Sent().empty());
}

// --- OBD status ---

TEST_F(OpsEngineTest, ObdStatusFromTheFirstAnsweringEcu) {
    Session(ISO_15765_CAN, {0x10, 0x11});
    Pids({{0x10, 0x1C}, {0x11, 0x1C}});
    Script({Service01(0x1C, {0x06})});
    std::uint8_t code = 0;
    // The operation allocates the name, starting from an empty HeapString, and the test frees it
    // on the process heap.
    HeapString name{nullptr, 0};
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name), OK);
    EXPECT_EQ(code, 6);
    ASSERT_NE(name.data, nullptr);
    EXPECT_STREQ(name.data, "EOBD");
    vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0x10}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetOBDStatus:", "ResCode: OK",
                                                 "OBD status: 0x06 - EOBD"}));
}

struct StatusWalkCase {
    const char* name;
    std::vector<PIDSupport> pids;
    EOBD_RESULT_CODE result;
};

void PrintTo(const StatusWalkCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusWalkTest : public OpsEngineTest,
                       public ::testing::WithParamInterface<StatusWalkCase> {};

TEST_P(StatusWalkTest, BothOperationsFollowTheLastVisitedEcu) {
    const StatusWalkCase& c = GetParam();
    Session(ISO_15765_CAN, {0x10, 0x11});
    Pids(c.pids);
    // Six silent replies, three for each operation's single listed ECU. Both operations must reach
    // the same result.
    Script(Thrice(kSilent) + Thrice(kSilent));
    std::uint8_t code = 9;
    OwnedName name(8);
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name.text), c.result);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name.text.data[0], '\0');
    std::uint8_t block[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(m_eobd->GetOBDECUStatus(block), c.result);
    // Only the block's first byte is cleared. The other four keep their 9s.
    EXPECT_EQ(Bytes(block, block + 5), (Bytes{0, 9, 9, 9, 9}));
    EXPECT_EQ(Sent().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Can, StatusWalkTest,
    ::testing::Values(StatusWalkCase{"UnlistedThenSilent", {{0x11, 0x1C}, {0x11, 0x91}}, NR},
                      StatusWalkCase{"SilentThenUnlisted", {{0x10, 0x1C}, {0x10, 0x91}}, NS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpsEngineTest, ObdEcuStatusCopiesTheFiveBytes) {
    Session(ISO_15765_CAN, {0x10});
    Pids({{0x10, 0x91}});
    Script({Service01(0x91, {1, 2, 3, 4, 5})});
    std::uint8_t block[5] = {};
    EXPECT_EQ(m_eobd->GetOBDECUStatus(block), OK);
    EXPECT_EQ(Bytes(block, block + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetOBDECUStatus:", "ResCode: OK"}));
}

TEST_F(OpsEngineTest, J1939StatusAsksTheGlobalAddressAfterTheListedEcus) {
    Session(SAE_J1939_TRUCK, {});
    // DM5 with byte 2 = 19, which is logged as 0x13 with its name.
    const Bytes dm5 = j1939test::ReplyOf(
        {j1939test::DataFrom(0x00, {0x00, 0x00, 19, 0x00, 0x00, 0x00, 0x00, 0x00})});
    Script({dm5});
    std::uint8_t code = 0;
    OwnedName name(1);
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name.text), OK);
    EXPECT_EQ(code, 19);
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0xFF}));
    EXPECT_EQ(Lines().back(), "OBD status: 0x13 - HDD/OBD partial (CARB CCR 1971.1)");

    m_eobd->ECUList.emplace_back(0x00, SAE_J1939_TRUCK);
    m_eobd->ECUList.emplace_back(0x01, SAE_J1939_TRUCK);
    const Bytes busy = j1939test::ReplyOf({j1939test::AckFrom(0x00, 3)});
    Script({busy, busy, busy});
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name.text), NS);
    // Asked() is cumulative: the first call's 0xFF, then the listed 0x00 and 0x01 before the
    // global 0xFF. All three answer busy, so the result is not supported.
    EXPECT_EQ(Asked(), (std::vector<std::uint8_t>{0xFF, 0x00, 0x01, 0xFF}));
}

TEST_F(OpsEngineTest, ObdEcuStatusIsNotAskedOnJ1939) {
    Session(SAE_J1939_TRUCK, {0x00});
    std::uint8_t block[5] = {7, 7, 7, 7, 7};
    // The five-byte status is not available on J1939, so nothing is sent and only the refusal is
    // logged.
    EXPECT_EQ(m_eobd->GetOBDECUStatus(block), NS);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"GetOBDECUStatus:", "ResCode: ERC_NOT_SUPPORTED"}));
}

TEST_F(OpsEngineTest, ObdStatusWithoutSessionClearsAndLogsNoValue) {
    std::uint8_t code = 4;
    OwnedName name(3);
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name.text), ERR);
    // Without a session only the entry and result lines appear, with no value line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetOBDStatus:", "ResCode: ERC_ERR"}));
}

TEST_F(OpsEngineTest, ObdStatusRestartClearsTheOutputsAgain) {
    Session(ISO_15765_CAN, {0x10});
    Pids({{0x10, 0x1C}});
    // Three link failures lead to one reconnection. The restarted walk then gets three silent
    // replies and ends with no response, after clearing the outputs again.
    Script(Thrice(kLinkFail) + Thrice(kSilent));
    std::uint8_t code = 4;
    OwnedName name(3);
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, &name.text), NR);
    EXPECT_EQ(m_eobd->reconnects, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name.text.data[0], '\0');
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetOBDStatus:", "ResCode: ERC_NO_RESPONSE"}));
}

TEST_F(OpsEngineTest, MissingOutputsAreRefused) {
    Session(ISO_15765_CAN, {0x10});
    m_eobd->tempEcuFound = m_eobd->speedEcuFound = true;
    m_eobd->tempEcu = m_eobd->speedEcu = 0x10;
    // ECUs are chosen and every PID is listed, so a missing output is the only reason for the
    // ERC_BAD_PARAM results below, and none of them sends a request.
    Pids({{0x10, 0x21}, {0x10, 0x4D}, {0x10, 0x52}, {0x10, 0x1C}, {0x10, 0x91}});
    const auto BAD = ZARVO::ERC_BAD_PARAM;
    EXPECT_EQ(m_eobd->GetEngineTemp(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetEngineSpeed(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetOBDOilTemp(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetOBDCoolerTemp(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetMILDistance(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetMILEngineRunTime(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetEthanolPct(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetOBDECUStatus(nullptr), BAD);
    std::uint8_t code = 0;
    EXPECT_EQ(m_eobd->GetOBDStatus(&code, nullptr), BAD);
    EXPECT_EQ(m_eobd->GetOBDStatus(nullptr, nullptr), BAD);
    // The two EC1 speed operations are tried under J1939, the protocol they answer on.
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    EXPECT_EQ(m_eobd->GetMaxLimiterRPM(nullptr), BAD);
    EXPECT_EQ(m_eobd->GetFreeRunningRPM(nullptr), BAD);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
