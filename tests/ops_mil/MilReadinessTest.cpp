// The malfunction indicator and readiness operations on the scripted link:
// which ECUs are asked, how their answers merge, the J1939 repeats, the
// restart after a link failure, the result codes and the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "j1939/J1939Replies.h"
#include "session/SessionFixture.h"

namespace {

using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// The reconnection is the VCI's business; here it always succeeds and is
// counted.
class CountingEobd : public CEobdEmission {
public:
    // Counts calls to ReconnectECU, so a test can check how many link restarts happened.
    int reconnects = 0;
    EOBD_RESULT_CODE ReconnectECU() override {
        ++reconnects;
        return ZARVO::OK;
    }
};

// CanEcus numbers the ECUs from kEcm upward, so kTcm is always the second.
constexpr std::uint8_t kEcm = 0xE8;
constexpr std::uint8_t kTcm = 0xE9;

const EOBD_RESULT_CODE OK = ZARVO::OK;
const EOBD_RESULT_CODE NS = ZARVO::ERC_NOT_SUPPORTED;
const EOBD_RESULT_CODE NR = ZARVO::ERC_NO_RESPONSE;
const EOBD_RESULT_CODE ERR = ZARVO::ERC_ERR;

// One ECU's part in a walk: its answer (empty: it stays silent on all three
// attempts of the reader) or no configuration pair at all (not asked).
struct EcuPart {
    // When false, the ECU stays in the list but has no configuration pair and is never asked.
    bool configured = true;
    Bytes answer;  // the OBD answer after the VCI header
};

EcuPart Answers(Bytes answer) {
    return {true, std::move(answer)};
}
EcuPart Silent() {
    return {true, {}};
}
EcuPart Unconfigured() {
    return {false, {}};
}

class MilReadinessTest : public sessiontest::SessionFixture<CountingEobd> {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        m_eobd->CurrentProtocol = ISO_15765_CAN;
        // Remembers how many lines the link setup wrote, so Lines can drop them and keep only the
        // operations' own lines.
        m_linkLines = SessionFixture::Lines().size();
    }
    // The lines the operations wrote, after the link's own.
    std::vector<std::string> Lines() {
        std::vector<std::string> all = SessionFixture::Lines();
        // std::min keeps the erase in range if the log is shorter than the remembered count.
        all.erase(all.begin(),
                  all.begin() + static_cast<std::ptrdiff_t>(std::min(m_linkLines, all.size())));
        return all;
    }
    // ECUs kEcm, kTcm … on CAN with their parts; the replies scripted in order.
    void CanEcus(const std::vector<EcuPart>& parts, std::uint8_t pid) {
        std::vector<Bytes> replies;
        std::uint8_t address = kEcm;
        for (const EcuPart& p : parts) {
            m_eobd->ECUList.emplace_back(address, ISO_15765_CAN);
            if (p.configured) {
                // Only configured ECUs get an (address, pid) pair, and only ECUs with a pair are
                // asked.
                m_eobd->pidConfig.push_back({address, pid});
                if (p.answer.empty()) {
                    // A silent ECU gets three bare headers, one for each attempt of the reader.
                    replies.insert(replies.end(), 3, Bytes{0x16, 0x00});
                } else if (p.answer[0] == 0x7F) {
                    // A refusal is tried three times too.
                    Bytes reply{0x16, 0x00};
                    reply.insert(reply.end(), p.answer.begin(), p.answer.end());
                    replies.insert(replies.end(), 3, reply);
                } else {
                    Bytes reply{0x16, 0x00};
                    reply.insert(reply.end(), p.answer.begin(), p.answer.end());
                    // An answer is taken on the first attempt, so it needs only one reply.
                    replies.push_back(reply);
                }
            }
            // The address advances for unconfigured ECUs too, so each position in the list keeps
            // its address.
            ++address;
        }
        Script(replies);
    }
    std::size_t m_linkLines = 0;
    // The ECUs the OBD requests went to.
    std::vector<std::uint8_t> AskedEcus() {
        std::vector<std::uint8_t> out;
        for (const Bytes& b : Sent()) {
            // OBD requests start with 0x16 and carry the ECU address in the next byte, and other
            // frames are left out.
            if (b.size() >= 2 && b[0] == 0x16) {
                out.push_back(b[1]);
            }
        }
        return out;
    }
};

// --- malfunction indicator status ---

TEST_F(MilReadinessTest, MIStatusIsTheGreatestOfAllEcus) {
    // kEcm sends 0x00 and kTcm sends 0x81. The greater status wins, which gives MIS_ON.
    CanEcus({Answers({0x41, 0x01, 0x00, 0x07, 0x65, 0x00}),
             Answers({0x41, 0x01, 0x81, 0x07, 0x65, 0x00})},
            0x01);
    EOBD_MI_STATUS status = 77;
    EXPECT_EQ(m_eobd->GetMIStatus(&status), OK);
    EXPECT_EQ(status, MIS_ON);
    EXPECT_EQ(AskedEcus(), (std::vector<std::uint8_t>{kEcm, kTcm}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetMIStatus:", "ResCode: OK", "MI status: On"}));
}

TEST_F(MilReadinessTest, MILStatusAsksTheSameOnCanAndLogsOff) {
    // kTcm stays silent on all three tries, yet kEcm's answer keeps the result OK.
    CanEcus({Answers({0x41, 0x01, 0x00, 0x07, 0x65, 0x00}), Silent()}, 0x01);
    EOBD_MI_STATUS status = 77;
    EXPECT_EQ(m_eobd->GetMILStatus(&status), OK);
    EXPECT_EQ(status, MIS_OFF);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"GetMILStatus:", "ResCode: OK", "MI status: Off"}));
}

TEST_F(MilReadinessTest, NoSessionAnswersErcErrWithAZeroOutput) {
    m_eobd->CurrentProtocol = UNDEF_PROTOCOL;
    std::array<std::uint8_t, 3> block{9, 9, 9};
    // Without a protocol each operation fails with ERC_ERR before any request and sets its output
    // to zero.
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), ERR);
    EXPECT_EQ(block, (std::array<std::uint8_t, 3>{0, 0, 0}));
    EOBD_MI_STATUS status = 5;
    EXPECT_EQ(m_eobd->GetMIStatus(&status), ERR);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetMILSummaryStatus:", "ResCode: ERC_ERR",
                                                 "GetMIStatus:", "ResCode: ERC_ERR"}));
}

struct SummaryCase {
    const char* name;
    std::vector<EcuPart> ecus;
    EOBD_RESULT_CODE result;
    std::array<std::uint8_t, 3> bytes;
    std::vector<std::uint8_t> asked;
};

class SummaryTest : public MilReadinessTest, public ::testing::WithParamInterface<SummaryCase> {};

// The bytes handed out are the ones the success line shows.
TEST_P(SummaryTest, MergesOverTheEcusAndLogsWhatItHandsOut) {
    const SummaryCase& c = GetParam();
    // Each configured ECU is paired with PID 0x90.
    CanEcus(c.ecus, 0x90);
    std::array<std::uint8_t, 3> block{0xAA, 0xAA, 0xAA};
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), c.result);
    EXPECT_EQ(block, c.bytes);
    EXPECT_EQ(AskedEcus(), c.asked);
    const std::string exit = std::string("ResCode: ") + ResultCodeName(c.result);
    std::vector<std::string> expected{"GetMILSummaryStatus:", exit};
    if (c.result == OK) {
        char line[64];
        // The success line prints the three bytes as two lowercase hex digits each.
        std::snprintf(line, sizeof line, "Status byte: %02x%02x%02x", unsigned{c.bytes[0]},
                      unsigned{c.bytes[1]}, unsigned{c.bytes[2]});
        expected.emplace_back(line);
    }
    EXPECT_EQ(Lines(), expected);
}

// Only the first byte is compared, and a later ECU replaces all three bytes only when its first
// byte is greater. A failure after an answer keeps OK. With no answer, the last ECU's failure is
// the result (silent gives ERC_NO_RESPONSE, unconfigured gives ERC_NOT_SUPPORTED) and the output
// is zero. An empty list gives ERC_ERR.
INSTANTIATE_TEST_SUITE_P(
    Can, SummaryTest,
    ::testing::Values(SummaryCase{"GreaterLaterWins",
                                  {Answers({0x41, 0x90, 0x02, 0x11, 0x22}),
                                   Answers({0x41, 0x90, 0x05, 0x33, 0x44})},
                                  OK,
                                  {0x05, 0x33, 0x44},
                                  {kEcm, kTcm}},
                      SummaryCase{"EqualKeepsTheFirst",
                                  {Answers({0x41, 0x90, 0x05, 0x11, 0x22}),
                                   Answers({0x41, 0x90, 0x05, 0x33, 0x44})},
                                  OK,
                                  {0x05, 0x11, 0x22},
                                  {kEcm, kTcm}},
                      SummaryCase{"SmallerLaterIgnored",
                                  {Answers({0x41, 0x90, 0x05, 0x11, 0x22}),
                                   Answers({0x41, 0x90, 0x01, 0x33, 0x44})},
                                  OK,
                                  {0x05, 0x11, 0x22},
                                  {kEcm, kTcm}},
                      SummaryCase{"ZeroFirstByteKeepsItsOtherBytes",
                                  {Answers({0x41, 0x90, 0x00, 0x12, 0x34})},
                                  OK,
                                  {0x00, 0x12, 0x34},
                                  {kEcm}},
                      SummaryCase{"TwoZeroFirstBytesKeepTheFirst",
                                  {Answers({0x41, 0x90, 0x00, 0x12, 0x34}),
                                   Answers({0x41, 0x90, 0x00, 0x56, 0x78})},
                                  OK,
                                  {0x00, 0x12, 0x34},
                                  {kEcm, kTcm}},
                      SummaryCase{"LaterFailureKeepsOk",
                                  {Answers({0x41, 0x90, 0x03, 0x11, 0x22}), Silent()},
                                  OK,
                                  {0x03, 0x11, 0x22},
                                  {kEcm, kTcm, kTcm, kTcm}},
                      SummaryCase{"UnconfiguredIsNotAsked", {Unconfigured()}, NS, {0, 0, 0}, {}},
                      SummaryCase{"LastFailureIsTheResult",
                                  {Unconfigured(), Silent()},
                                  NR,
                                  {0, 0, 0},
                                  {kTcm, kTcm, kTcm}},
                      SummaryCase{"NegativeAnswerNotSupported",
                                  {Answers({0x7F, 0x01, 0x12})},
                                  NS,
                                  {0, 0, 0},
                                  {kEcm, kEcm, kEcm}},
                      SummaryCase{"EmptyList", {}, ERR, {0, 0, 0}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(MilReadinessTest, EcusOfAnotherProtocolAreSkipped) {
    // A WWH-OBD ECU in a CAN session is skipped, so the walk fails as it does for an empty list,
    // without sending anything.
    m_eobd->ECUList.emplace_back(0x10, ISO_27145_WWHOBD);
    m_eobd->pidConfig.push_back({0x10, 0x90});
    std::array<std::uint8_t, 3> block{};
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), ERR);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(MilReadinessTest, LinkFailureRestartsTheWalkFromAZeroOutput) {
    for (std::uint8_t a : {kEcm, kTcm}) {
        m_eobd->ECUList.emplace_back(a, ISO_15765_CAN);
        m_eobd->pidConfig.push_back({a, 0x90});
    }
    const Bytes vciFault{0x16, 0x04};
    // kEcm answers 07, then kTcm gets the reply 16 04 three times. That triggers one reconnect and
    // a second walk over both ECUs, whose 01 and 00 decide the result.
    Script({{0x16, 0x00, 0x41, 0x90, 0x07, 0x01, 0x02},
            vciFault,
            vciFault,
            vciFault,
            {0x16, 0x00, 0x41, 0x90, 0x01, 0x0A, 0x0B},
            {0x16, 0x00, 0x41, 0x90, 0x00, 0x0C, 0x0D}});
    std::array<std::uint8_t, 3> block{};
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), OK);
    EXPECT_EQ(m_eobd->reconnects, 1);
    // The first run's 07 is forgotten.
    EXPECT_EQ(block, (std::array<std::uint8_t, 3>{0x01, 0x0A, 0x0B}));
    // The first walk asks kTcm three times, and the second walk asks each ECU once.
    EXPECT_EQ(AskedEcus(), (std::vector<std::uint8_t>{kEcm, kTcm, kTcm, kTcm, kEcm, kTcm}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetMILSummaryStatus:", "ResCode: OK",
                                                 "Status byte: 010a0b"}));
}

// --- J1939: one global request, repeated ---

class J1939MilTest : public MilReadinessTest {
protected:
    void SetUp() override {
        MilReadinessTest::SetUp();
        // The ECU list stays empty, because J1939 sends one global request instead of walking
        // ECUs.
        m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    }
};

TEST_F(J1939MilTest, ThreeSilencesThenAnAnswerAfterThreePauses) {
    using namespace j1939test;
    const Bytes none{0x16, 0x00};
    // Three silent replies come first, then one reply holding data from address 0x00 (first byte
    // 0x40) and from 0x3D (first byte 0x00), which together give MIS_ON.
    Script({none, none, none,
            ReplyOf({DataFrom(0x00, {0x40, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}),
                     DataFrom(0x3D, {0x00, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF})})});
    EOBD_MI_STATUS status = 77;
    EXPECT_EQ(m_eobd->GetMIStatus(&status), OK);
    EXPECT_EQ(status, MIS_ON);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (const Bytes& s : sent) {
        // Every repeat is the same command for group 0xFED4.
        EXPECT_EQ(s, Command(0xFF, 0x00, 0xFED4, 5000));
    }
    for (double gap : Gaps()) {
        // Each gap between requests is at least 495 ms.
        EXPECT_GE(gap, 495.0);
    }
    EXPECT_EQ(Lines().back(), "MI status: On");
}

struct RepeatCase {
    const char* name;
    std::vector<Bytes> replies;
    EOBD_RESULT_CODE result;
    std::size_t requests;
};

class J1939RepeatTest : public J1939MilTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(J1939RepeatTest, SummaryEndsAfterFourCallsAtMost) {
    const RepeatCase& c = GetParam();
    Script(c.replies);
    std::array<std::uint8_t, 3> block{0xAA, 0xAA, 0xAA};
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), c.result);
    EXPECT_EQ(Sent().size(), c.requests);
    for (const Bytes& s : Sent()) {
        EXPECT_EQ(s, j1939test::Command(0xFF, 0x00, 0xFD64, 5000));
    }
    if (c.result != OK) {
        EXPECT_EQ(block, (std::array<std::uint8_t, 3>{0, 0, 0}));
    }
}

const Bytes kBusy = j1939test::ReplyOf({j1939test::AckFrom(0x00, 3)});
const Bytes kSilence{0x16, 0x00};

// At most four requests for group 0xFD64. Four busy replies give ERC_NOT_SUPPORTED and a silent
// last reply gives ERC_NO_RESPONSE. A negative acknowledgement (control 1) does not end the
// repeats, and the first data reply ends them with OK.
INSTANTIATE_TEST_SUITE_P(
    J1939, J1939RepeatTest,
    ::testing::Values(
        RepeatCase{"FourBusyIsNotSupported", {kBusy, kBusy, kBusy, kBusy}, NS, 4},
        RepeatCase{"LastSilentIsNoResponse", {kBusy, kBusy, kBusy, kSilence}, NR, 4},
        RepeatCase{"NegativeAckIsNoResponseAndRepeated",
                   {j1939test::ReplyOf({j1939test::AckFrom(0x00, 1)}), kBusy, kSilence, kSilence},
                   NR,
                   4},
        RepeatCase{"AnswerEndsTheRepeats",
                   {kBusy, j1939test::ReplyOf({j1939test::DataFrom(0x00, {0xFF, 0x15, 0x22, 0x33, 0,
                                                                          0, 0, 0})})},
                   OK,
                   2}),
    [](const auto& info) { return info.param.name; });

TEST_F(J1939MilTest, SummaryLineShowsTheBytesHandedOut) {
    using namespace j1939test;
    Script({ReplyOf({DataFrom(0x00, {0xFF, 0x15, 0x22, 0x33, 0, 0, 0, 0})})});
    std::array<std::uint8_t, 3> block{};
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), OK);
    // The data byte 0x15 is handed out as 0x05, while 0x22 and 0x33 pass unchanged, and the log
    // line shows the bytes handed out.
    EXPECT_EQ(block, (std::array<std::uint8_t, 3>{0x05, 0x22, 0x33}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetMILSummaryStatus:", "ResCode: OK",
                                                 "Status byte: 052233"}));
}

// --- WWH-OBD: the first answering ECU ---

class WwhMilTest : public MilReadinessTest {
protected:
    void SetUp() override {
        MilReadinessTest::SetUp();
        m_eobd->CurrentProtocol = ISO_27145_WWHOBD;
        // Both ECUs hold F401 and F490, so either identifier can be read from either ECU.
        for (std::uint8_t a : {std::uint8_t{0x10}, std::uint8_t{0x18}}) {
            m_eobd->ECUList.emplace_back(a, ISO_27145_WWHOBD);
            m_eobd->didConfig.push_back({a, 0xF401});
            m_eobd->didConfig.push_back({a, 0xF490});
        }
    }
    std::vector<Bytes> Requests() {
        std::vector<Bytes> out;
        for (const Bytes& b : Sent()) {
            out.push_back(b);
        }
        return out;
    }
};

TEST_F(WwhMilTest, MIStatusReadsF490AndStopsAtTheFirstAnswer) {
    // A bits 5-2 = 0001: on demand.
    Script({{0x16, 0x00, 0x62, 0xF4, 0x90, 0x04, 0x00, 0x00}});
    EOBD_MI_STATUS status = 0;
    EXPECT_EQ(m_eobd->GetMIStatus(&status), OK);
    EXPECT_EQ(status, MIS_ON_DEMAND);
    ASSERT_EQ(Sent().size(), 1u);
    // Only the first ECU, 0x10, is asked, because its answer ends the walk.
    EXPECT_EQ(Sent()[0][1], 0x10);
    EXPECT_EQ(Lines().back(), "MI status: On demand");
}

TEST_F(WwhMilTest, MILStatusReadsF401) {
    Script({{0x16, 0x00, 0x62, 0xF4, 0x01, 0x81, 0x07, 0x65, 0x00}});
    EOBD_MI_STATUS status = 0;
    EXPECT_EQ(m_eobd->GetMILStatus(&status), OK);
    EXPECT_EQ(status, MIS_ON);
    ASSERT_EQ(Sent().size(), 1u);
    const Bytes request = Sent()[0];
    ASSERT_GE(request.size(), 3u);
    // The request ends with read service 0x22 and identifier F401.
    EXPECT_EQ(Bytes(request.end() - 3, request.end()), (Bytes{0x22, 0xF4, 0x01}));
    EXPECT_EQ(Lines().back(), "MI status: On");
}

TEST_F(WwhMilTest, SummaryTakesTheSecondWhenTheFirstFails) {
    const Bytes none{0x16, 0x00};
    // 0x10 stays silent three times and 0x18 answers. Its three bytes are handed out whole.
    Script({none, none, none, {0x16, 0x00, 0x62, 0xF4, 0x90, 0x00, 0x12, 0x34}});
    std::array<std::uint8_t, 3> block{};
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(block.data()), OK);
    EXPECT_EQ(block, (std::array<std::uint8_t, 3>{0x00, 0x12, 0x34}));
    EXPECT_EQ(Lines().back(), "Status byte: 001234");
}

TEST_F(WwhMilTest, WithoutTheIdentifierNothingIsAsked) {
    m_eobd->didConfig = {{0x10, 0xF401}, {0x18, 0xF401}};
    EOBD_MI_STATUS status = 3;
    // No ECU holds F490, so GetMIStatus asks nothing, returns ERC_NOT_SUPPORTED and sets its
    // output to zero.
    EXPECT_EQ(m_eobd->GetMIStatus(&status), NS);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Sent().empty());
}

// --- readiness reading ---

struct ReadinessCase {
    const char* name;
    std::vector<EcuPart> ecus;
    EOBD_RESULT_CODE codeResult;
    std::uint32_t code;
    EOBD_RESULT_CODE recordResult;
    std::array<std::uint8_t, 5> bytes;
    EOBD_READINESS_CODE_TYPE type;
};

class ReadinessTest : public MilReadinessTest,
                      public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(ReadinessTest, PackedForm) {
    const ReadinessCase& c = GetParam();
    CanEcus(c.ecus, 0x01);
    std::uint32_t code = 0xDEADBEEF;
    EXPECT_EQ(m_eobd->GetReadinessCode(&code), c.codeResult);
    EXPECT_EQ(code, c.code);
    if (c.codeResult == OK) {
        char line[64];
        // %#08x counts the 0x prefix in its width, so 0x076508 shows six digits after 0x.
        std::snprintf(line, sizeof line, "Readiness code: %#08x", c.code);
        EXPECT_EQ(Lines().back(), line);
    } else {
        EXPECT_EQ(Lines().back(), std::string("ResCode: ") + ResultCodeName(c.codeResult));
    }
}

TEST_P(ReadinessTest, RecordForm) {
    const ReadinessCase& c = GetParam();
    CanEcus(c.ecus, 0x01);
    // The record starts filled with 9s and the J1939 type, so every byte and the type must be
    // written.
    ReadinessRecord record{{9, 9, 9, 9, 9}, RCT_J1939};
    EXPECT_EQ(m_eobd->GetReadinessCode(&record), c.recordResult);
    EXPECT_EQ(std::vector<std::uint8_t>(record.bytes, record.bytes + 5),
              std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(record.type, c.type);
}

const Bytes kSpark1{0x41, 0x01, 0x00, 0x07, 0x65, 0x00};
const Bytes kSpark2{0x41, 0x01, 0x00, 0x00, 0x01, 0x08};
const Bytes kDiesel{0x41, 0x01, 0x83, 0x08, 0x01, 0x08};

// Answers merge by ORing bytes: kSpark1's 07 65 00 with kSpark2's 00 01 08 gives 07 65 08, and
// with kDiesel's 08 01 08 it gives 0F 65 08. In that case the last answer's type, compression
// ignition, is kept. The packed code is record bytes 2 to 4. The packed form returns
// ERC_NO_RESPONSE when the second ECU is silent, while the record form stays OK. With no answer
// the type is still spark ignition.
INSTANTIATE_TEST_SUITE_P(
    Can, ReadinessTest,
    ::testing::Values(ReadinessCase{"BothAnswer",
                                    {Answers(kSpark1), Answers(kSpark2)},
                                    OK,
                                    0x076508,
                                    OK,
                                    {0, 0, 0x07, 0x65, 0x08},
                                    RCT_OBD_SPARK_IGN},
                      ReadinessCase{"TypeOfTheLastAnswer",
                                    {Answers(kSpark1), Answers(kDiesel)},
                                    OK,
                                    0x0F6508,
                                    OK,
                                    {0, 0, 0x0F, 0x65, 0x08},
                                    RCT_OBD_COMPRESSION_IGN},
                      ReadinessCase{"SecondSilent",
                                    {Answers(kSpark1), Silent()},
                                    NR,
                                    0x076500,
                                    OK,
                                    {0, 0, 0x07, 0x65, 0x00},
                                    RCT_OBD_SPARK_IGN},
                      ReadinessCase{"FirstSilent",
                                    {Silent(), Answers(kSpark2)},
                                    OK,
                                    0x000108,
                                    OK,
                                    {0, 0, 0x00, 0x01, 0x08},
                                    RCT_OBD_SPARK_IGN},
                      ReadinessCase{"AnsweredThenUnconfigured",
                                    {Answers(kSpark1), Unconfigured()},
                                    OK,
                                    0x076500,
                                    OK,
                                    {0, 0, 0x07, 0x65, 0x00},
                                    RCT_OBD_SPARK_IGN},
                      ReadinessCase{"SilentThenUnconfigured",
                                    {Silent(), Unconfigured()},
                                    NS,
                                    0,
                                    NS,
                                    {0, 0, 0, 0, 0},
                                    RCT_OBD_SPARK_IGN},
                      ReadinessCase{
                          "EmptyList", {}, ERR, 0, ERR, {0, 0, 0, 0, 0}, RCT_OBD_SPARK_IGN}),
    [](const auto& info) { return info.param.name; });

TEST_F(MilReadinessTest, RecordLineNamesTheType) {
    CanEcus({Answers(kSpark1), Answers(kDiesel)}, 0x01);
    ReadinessRecord record{};
    EXPECT_EQ(m_eobd->GetReadinessCode(&record), OK);
    // The record line prints all five bytes in uppercase hex and names the type.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "GetReadinessCode:", "ResCode: OK",
                           "Readiness code: 00 00 0F 65 08 (RCT_OBD_COMPRESSION_IGN)"}));
}

TEST_F(MilReadinessTest, ReadinessRestartsFromAClearedRecord) {
    for (std::uint8_t a : {kEcm, kTcm}) {
        m_eobd->ECUList.emplace_back(a, ISO_15765_CAN);
        m_eobd->pidConfig.push_back({a, 0x01});
    }
    const Bytes vciFault{0x16, 0x04};
    // kEcm's first answer, 77 FF FF, is lost with the reconnect. ORed in, it would have kept 77 FF
    // FF, so 01 02 03 shows the record was cleared before the second walk.
    Script({{0x16, 0x00, 0x41, 0x01, 0x00, 0x77, 0xFF, 0xFF},
            vciFault,
            vciFault,
            vciFault,
            {0x16, 0x00, 0x41, 0x01, 0x00, 0x01, 0x02, 0x03},
            {0x16, 0x00, 0x41, 0x01, 0x00, 0x00, 0x00, 0x00}});
    ReadinessRecord record{};
    EXPECT_EQ(m_eobd->GetReadinessCode(&record), OK);
    EXPECT_EQ(m_eobd->reconnects, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(record.bytes, record.bytes + 5),
              (std::vector<std::uint8_t>{0, 0, 0x01, 0x02, 0x03}));
}

TEST_F(MilReadinessTest, J1939PackedFormSendsNothing) {
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    std::uint32_t code = 5;
    // The packed form is refused on J1939 before any request, and the code is set to zero.
    EXPECT_EQ(m_eobd->GetReadinessCode(&code), NS);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(MilReadinessTest, J1939RecordMergesEveryDm5WithAnEmptyEcuList) {
    using namespace j1939test;
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    // One global request for group 0xFECE, although the ECU list is empty. Data bytes 3 to 7 of
    // each reply are ORed, so E0 | 1F gives FF and 00 | 02 gives 02.
    Script({ReplyOf({DataFrom(0x00, {0x00, 0x00, 0x13, 0x07, 0xE0, 0x00, 0x00, 0x00}),
                     DataFrom(0x3D, {0x00, 0x00, 0x13, 0x00, 0x1F, 0x02, 0x00, 0x10})})});
    ReadinessRecord record{};
    EXPECT_EQ(m_eobd->GetReadinessCode(&record), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(record.bytes, record.bytes + 5),
              (std::vector<std::uint8_t>{0x07, 0xFF, 0x02, 0x00, 0x10}));
    EXPECT_EQ(record.type, RCT_J1939);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Command(0xFF, 0x00, 0xFECE, 5000)}));
    EXPECT_EQ(Lines().back(), "Readiness code: 07 FF 02 00 10 (RCT_J1939)");
}

TEST_F(MilReadinessTest, J1939RecordCannotRespondIsNotSupported) {
    m_eobd->CurrentProtocol = SAE_J1939_TRUCK;
    Script({kBusy});
    ReadinessRecord record{};
    // A busy acknowledgement gives ERC_NOT_SUPPORTED at once, and no repeat follows.
    EXPECT_EQ(m_eobd->GetReadinessCode(&record), NS);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(MilReadinessTest, WwhReadinessNeedsF401) {
    m_eobd->CurrentProtocol = ISO_27145_WWHOBD;
    m_eobd->ECUList.emplace_back(0x10, ISO_27145_WWHOBD);
    m_eobd->ECUList.emplace_back(0x18, ISO_27145_WWHOBD);
    m_eobd->didConfig = {{0x10, 0xF490}, {0x18, 0xF401}};
    // Only 0x18 holds F401, so it is the only ECU asked. The byte 0x0C has bit 3 set, as kDiesel's
    // 0x08 does, which gives the compression-ignition type.
    Script({{0x16, 0x00, 0x62, 0xF4, 0x01, 0x00, 0x0C, 0x65, 0x00}});
    ReadinessRecord record{};
    EXPECT_EQ(m_eobd->GetReadinessCode(&record), OK);
    EXPECT_EQ(std::vector<std::uint8_t>(record.bytes, record.bytes + 5),
              (std::vector<std::uint8_t>{0, 0, 0x0C, 0x65, 0x00}));
    EXPECT_EQ(record.type, RCT_OBD_COMPRESSION_IGN);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0][1], 0x18);
}

TEST_F(MilReadinessTest, NullOutputsAreRefused) {
    EXPECT_EQ(m_eobd->GetMIStatus(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetMILStatus(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetMILSummaryStatus(nullptr), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetReadinessCode(static_cast<std::uint32_t*>(nullptr)), ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->GetReadinessCode(static_cast<ReadinessRecord*>(nullptr)),
              ZARVO::ERC_BAD_PARAM);
    // Each output pointer is checked before any request is sent.
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
