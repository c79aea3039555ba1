// The search for the engine ECU's protocol with scripted protocol tries: the
// order of the tries, the candidates, the terminate event and the forced
// protocol; the log read back from the link.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "session/SessionFixture.h"
#include "vorn/sync.h"

namespace {

using ZARVO::EOBD_RESULT_CODE;

// Replaces the per-protocol try, the J1939 check, the liveness check and the exact restart. This
// lets AutoStartCommWithEngineECU's choice of protocol run without the link.
class ScriptedSearch : public CEobdEmission {
public:
    // Evaluation returned for each tried protocol; a protocol with no entry gets a default-built
    // ProtocolEvaluation.
    std::map<EOBD_PROTOCOL, ProtocolEvaluation> tries;
    EOBD_RESULT_CODE j1939 = ZARVO::ERC_NOT_SUPPORTED;
    std::vector<int> order;  // protocols tried; 6 for the J1939 check
    // Every protocol passed to StartCommWithECU, in call order, so the tests can count
    // reconnections.
    std::vector<EOBD_PROTOCOL> restarts;
    EOBD_RESULT_CODE restartResult = ZARVO::OK;
    // Runs at the start of each try, before the evaluation; used to set the terminate event
    // partway through a search.
    std::function<void(EOBD_PROTOCOL)> duringTry;

    ProtocolEvaluation ConnectAndEvaluateProtocol(EOBD_PROTOCOL p) override {
        order.push_back(p);
        if (duringTry) {
            duringTry(p);
        }
        // Each try replaces the ECU list with a single ECU 0x10 on the tried protocol, as a real
        // connection would.
        ECUList.clear();
        ECUList.emplace_back(0x10, p);
        const auto it = tries.find(p);
        ProtocolEvaluation e = it == tries.end() ? ProtocolEvaluation{} : it->second;
        if (e.result == ZARVO::OK) {
            // The evaluation's protocol is taken, not p, so a 5-baud try can report the K-line
            // kind it found.
            CurrentProtocol = e.protocol;
        }
        if (e.engineEcuByAcronym) {
            EngineECU = 0xE8;
            EngineECUFoundBy = 0;
        }
        return e;
    }
    EOBD_RESULT_CODE ConnectAndCheckJ1939() override {
        order.push_back(6);
        return j1939;
    }
    // The search never sees a connection that is already running.
    bool IsCommunicationAlive(EOBD_RESULT_CODE*) override { return false; }
    EOBD_RESULT_CODE StartCommWithECU(EOBD_PROTOCOL p, bool exact,
                                      EOBD_PROTOCOL* started) override {
        EXPECT_TRUE(exact);
        restarts.push_back(p);
        // started is written only on success, so on failure the caller's value shows what the
        // search itself stored.
        if (restartResult == ZARVO::OK && started != nullptr) {
            *started = p;
        }
        return restartResult;
    }
};

// A successful try with the given score and no engine ECU found by acronym.
ProtocolEvaluation Scored(EOBD_PROTOCOL p, int score) {
    return {ZARVO::OK, p, false, score};
}

class SearchTest : public sessiontest::SessionFixture<ScriptedSearch> {
protected:
    // m_protocol starts at ISO_15765_CAN, so a search that writes UNDEF_PROTOCOL shows up.
    EOBD_RESULT_CODE Search() { return m_eobd->AutoStartCommWithEngineECU(&m_protocol); }
    EOBD_PROTOCOL m_protocol = ISO_15765_CAN;
};

// Order of a full search, with 6 standing for the J1939 check that comes after the fourth try.
const std::vector<int> kAllTries = {5, 7, 3, 4, 6, 0, 2};

// An engine ECU found by acronym on the first try ends the search. The link is already on that
// protocol, so there is no restart.
TEST_F(SearchTest, EngineEcuByAcronymOnCanEndsTheSearchAtOnce) {
    m_eobd->tries[ISO_15765_CAN] = {ZARVO::OK, ISO_15765_CAN, true, 12};
    EXPECT_EQ(Search(), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_15765_CAN);
    EXPECT_EQ(m_eobd->order, (std::vector<int>{5}));
    EXPECT_TRUE(HasLine("Staying on this protocol - engine ECU (0xe8) detected here by acronym."));
    EXPECT_TRUE(m_eobd->restarts.empty());
}

// When no try succeeds, the result is the code of the last try, ISO_14230_KWP2000_FAST. The
// protocol becomes UNDEF_PROTOCOL.
TEST_F(SearchTest, NothingAnswersAnywhere) {
    m_eobd->tries[ISO_14230_KWP2000_FAST].result = ZARVO::ERC_INITCMD_NOVEH;
    EXPECT_EQ(Search(), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
    EXPECT_EQ(m_eobd->order, kAllTries);
    EXPECT_TRUE(HasLine("No available ECU(s) with OBD standard on any protocol."));
    EXPECT_TRUE(m_eobd->restarts.empty());
}

// CAN and PWM both score 10, and the later try, PWM, wins the tie; VPW's 9 loses. The link is left
// on whatever was tried last, so PWM is restarted exactly once.
TEST_F(SearchTest, EqualScoresTheLaterProtocolIsReconnected) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 10);
    m_eobd->tries[SAE_J1850_PWM] = Scored(SAE_J1850_PWM, 10);
    m_eobd->tries[SAE_J1850_VPW] = Scored(SAE_J1850_VPW, 9);
    EXPECT_EQ(Search(), ZARVO::OK);
    EXPECT_EQ(m_eobd->order, kAllTries);
    EXPECT_EQ(m_eobd->restarts, (std::vector<EOBD_PROTOCOL>{SAE_J1850_PWM}));
    EXPECT_EQ(m_protocol, SAE_J1850_PWM);
    EXPECT_TRUE(
        HasLine("Protocol SAE_J1850_PWM has been evaluted as best -> trying to connect on again."));
    EXPECT_TRUE(HasLine("Engine ECU was not determined."));
}

// When the reconnection to the best protocol fails, its code becomes the search result and the
// protocol becomes UNDEF_PROTOCOL.
TEST_F(SearchTest, FailedReconnectionOnTheBestProtocolIsTheResult) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 3);
    m_eobd->restartResult = ZARVO::ERC_NOT_SUPPORTED;
    EXPECT_EQ(Search(), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
}

// An accepted J1939 check stops the search before tries 0 and 2, even though CAN scored 3.
TEST_F(SearchTest, J1939AcceptedStaysOnJ1939) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 3);
    m_eobd->j1939 = ZARVO::OK;
    EXPECT_EQ(Search(), ZARVO::OK);
    EXPECT_EQ(m_protocol, SAE_J1939_TRUCK);
    EXPECT_EQ(m_eobd->order, (std::vector<int>{5, 7, 3, 4, 6}));
    EXPECT_TRUE(HasLine("Staying on this protocol - OBD status detected on J1939."));
}

// The 5-baud try ties CAN at 4 and, being later, becomes best. Being the current best on K-line
// ends the search right there: try 2 is skipped and nothing is restarted.
TEST_F(SearchTest, KLineWithTheBestScoreSoFarIsKept) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 4);
    // The 5-baud start reports the K-line kind it found.
    m_eobd->tries[ISO_9141_2_CARB] = Scored(ISO_14230_KWP2000_SLOW, 4);
    EXPECT_EQ(Search(), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_14230_KWP2000_SLOW);
    EXPECT_EQ(m_eobd->order, (std::vector<int>{5, 7, 3, 4, 6, 0}));
    EXPECT_TRUE(HasLine("Staying on this protocol - best score up to now. (K-line, 5-baud)"));
    EXPECT_TRUE(HasLine("Engine ECU: not determined."));
}

// The 5-baud try scores 4, below CAN's 5, so the search goes on. The last try ties at 5 and is
// kept without the K-line suffix and without a restart.
TEST_F(SearchTest, KLineBelowTheBestScoreGoesOn) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 5);
    m_eobd->tries[ISO_9141_2_CARB] = Scored(ISO_9141_2_CARB, 4);
    m_eobd->tries[ISO_14230_KWP2000_FAST] = Scored(ISO_14230_KWP2000_FAST, 5);
    EXPECT_EQ(Search(), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_14230_KWP2000_FAST);
    EXPECT_TRUE(HasLine("Staying on this protocol - best score up to now."));
    EXPECT_TRUE(m_eobd->restarts.empty());
}

// A terminate event set before the call still allows one try. After it, the search returns
// ERC_NOT_SUPPORTED, clears CurrentProtocol and the ECU list, and logs at level 'F'.
TEST_F(SearchTest, TerminateBeforeTheCallEndsAfterTheFirstTry) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 3);
    vorn::SetEvent(m_eobd->GetTerminateEventHandle());
    EXPECT_EQ(Search(), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(m_eobd->order, (std::vector<int>{5}));
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
    EXPECT_EQ(m_eobd->CurrentProtocol, UNDEF_PROTOCOL);
    EXPECT_TRUE(m_eobd->ECUList.empty());
    EXPECT_TRUE(HasLine("Request for terminate -> function terminated!", 'F'));
}

// An event set during the last try lets every try finish. The search still ends with
// ERC_NOT_SUPPORTED, a cleared state and no restart, but it writes no 'F' line.
TEST_F(SearchTest, TerminateDuringTheLastTryWritesNoTerminateLine) {
    m_eobd->tries[ISO_15765_CAN] = Scored(ISO_15765_CAN, 3);
    const EOBD_HANDLE event = m_eobd->GetTerminateEventHandle();
    m_eobd->duringTry = [event](EOBD_PROTOCOL p) {
        if (p == ISO_14230_KWP2000_FAST) {
            vorn::SetEvent(event);
        }
    };
    EXPECT_EQ(Search(), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(m_eobd->order, kAllTries);
    EXPECT_EQ(m_eobd->CurrentProtocol, UNDEF_PROTOCOL);
    EXPECT_TRUE(m_eobd->ECUList.empty());
    EXPECT_TRUE(m_eobd->restarts.empty());
    EXPECT_FALSE(HasLine("Request for terminate -> function terminated!", 'F'));
}

// A forced protocol skips every try and makes a single exact start of the forced value, whose code
// is returned. The four warning lines come right after the opening line.
TEST_F(SearchTest, ForcedProtocolThatDoesNotStartReturnsItsCode) {
    m_eobd->ForcedProtocolEnabled = true;
    m_eobd->ForcedProtocolValue = ISO_15765_CAN;
    m_eobd->restartResult = ZARVO::ERC_INITCMD_NOVEH;
    // The forced path makes no terminate check.
    vorn::SetEvent(m_eobd->GetTerminateEventHandle());
    EXPECT_EQ(Search(), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
    EXPECT_TRUE(m_eobd->order.empty());
    EXPECT_EQ(m_eobd->restarts, (std::vector<EOBD_PROTOCOL>{ISO_15765_CAN}));
    const auto lines = Lines('I');
    ASSERT_GE(lines.size(), 4u);
    const std::vector<std::string> expected = {
        "AutoStartCommWithEngineECU...",
        "WARNING! \"Forced protocol\" connecting activated. Auto detection ECU is suppressed.",
        "WARNING! Only for this instance will be used selected protocol ISO_15765_CAN.",
        "WARNING! After unloading ZarvoEmission.dll the AutoStartCommWithEngineECU will work "
        "standardly."};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected);
}

// A forced start that succeeds reports the forced protocol and logs that the engine ECU was not
// found.
TEST_F(SearchTest, ForcedProtocolStartedLogsTheEngineEcu) {
    m_eobd->ForcedProtocolEnabled = true;
    m_eobd->ForcedProtocolValue = SAE_J1850_VPW;
    EXPECT_EQ(Search(), ZARVO::OK);
    EXPECT_EQ(m_protocol, SAE_J1850_VPW);
    EXPECT_TRUE(HasLine("Engine ECU was not determined."));
}

}  // namespace

namespace {

// Exposes the real per-protocol try and J1939 check so they can be called directly.
class RealTries : public CEobdEmission {
public:
    using CEobdEmission::ConnectAndCheckJ1939;
    using CEobdEmission::ConnectAndEvaluateProtocol;
};

class ProtocolTryTest : public sessiontest::SessionFixture<RealTries> {};

// Even a start that is refused resets EngineECU to 0xFF and EngineECUFoundBy to 2. The evaluation
// comes back with UNDEF_PROTOCOL and score 0.
TEST_F(ProtocolTryTest, EachTryStartsWithTheEngineEcuUndetermined) {
    // An acronym left from an earlier connection must not decide this try.
    m_eobd->EngineECU = 0x33;
    m_eobd->EngineECUFoundBy = 0;
    m_eobd->CurrentProtocol = SAE_J1850_VPW;
    // No session running; the start is refused.
    Script({{0x10, 0x00}, {0x11, 0x00, 0x00, 0x00}, {0x12, 0x02, 0x00}});
    const ProtocolEvaluation e = m_eobd->ConnectAndEvaluateProtocol(ISO_15765_CAN);
    EXPECT_EQ(e.result, ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(e.protocol, UNDEF_PROTOCOL);
    EXPECT_EQ(e.score, 0);
    EXPECT_EQ(m_eobd->EngineECU, 0xFF);
    EXPECT_EQ(m_eobd->EngineECUFoundBy, 2);
    // A failed start leaves the protocol of the session as it was.
    EXPECT_EQ(m_eobd->CurrentProtocol, SAE_J1850_VPW);
    const auto lines = Lines('I');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Connecting to ISO_15765_CAN protocol (#5)");
    EXPECT_EQ(lines.back(), "ResCode: ERC_NOT_SUPPORTED");
}

// A start that succeeds but finds no ECUs sets CurrentProtocol and the evaluation's protocol. The
// result is still ERC_NOT_SUPPORTED.
TEST_F(ProtocolTryTest, StartWithoutEcusScoresNothing) {
    Script({{0x10, 0x00}, {0x11, 0x00, 0x00, 0x00}, {0x12, 0x00, 0x00, 0x00}});
    const ProtocolEvaluation e = m_eobd->ConnectAndEvaluateProtocol(ISO_15765_CAN);
    EXPECT_EQ(e.result, ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(e.protocol, ISO_15765_CAN);
    EXPECT_EQ(m_eobd->CurrentProtocol, ISO_15765_CAN);
    EXPECT_TRUE(HasLine("ResCode: OK - sucessfully connected on ISO_15765_CAN protocol."));
    EXPECT_EQ(Lines('I').back(), "No ECU detected");
}

}  // namespace
