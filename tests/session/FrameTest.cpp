// The operation frame: entry and exit lines, the one reconnection after a
// link failure, codes thrown inside the attempt, and nothing escaping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "session/OperationFrame.h"

namespace {

using ZARVO::EOBD_RESULT_CODE;

// Records every logged line and answers ReconnectECU from reconnectAnswers, counting the calls in
// reconnects.
class Recording : public CEobdEmission {
public:
    std::vector<std::string> lines;
    std::vector<EOBD_RESULT_CODE> reconnectAnswers;
    int reconnects = 0;
    void WriteToLog(const char* text) override { lines.emplace_back(text); }
    EOBD_RESULT_CODE ReconnectECU() override {
        const EOBD_RESULT_CODE r =
            reconnectAnswers.empty() ? ZARVO::OK : reconnectAnswers[reconnects];
        ++reconnects;
        return r;
    }
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path,
        // which becomes VORN_REGISTRY_ROOT and is removed in TearDown.
        char pattern[] = "/tmp/vorn-frame-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        setenv("VORN_REGISTRY_ROOT", pattern, 1);
        m_dir = pattern;
        // A CAN session by default, which is why Run's attempts expect RequestFamily::Can.
        m_e.CurrentProtocol = ISO_15765_CAN;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // An attempt that answers the given codes in turn.
    EOBD_RESULT_CODE Run(std::vector<EOBD_RESULT_CODE> codes, FrameOptions options = {}) {
        return RunOperation(
            m_e, "GetVIN:",
            [&](RequestFamily family) {
                EXPECT_EQ(family, RequestFamily::Can);
                // Hands out the codes in order while counting attempts; an attempt past the end of
                // the list makes at() throw std::out_of_range instead of reading past the end.
                return PassComProblem(codes.at(m_attempts++));
            },
            options);
    }
    std::string m_dir;
    Recording m_e;
    int m_attempts = 0;
};

// With UNDEF_PROTOCOL the attempt never runs; only the title and the result line are logged.
TEST_F(FrameTest, NoSessionSendsNothingAndNamesErcErr) {
    m_e.CurrentProtocol = UNDEF_PROTOCOL;
    EXPECT_EQ(Run({}), ZARVO::ERC_ERR);
    EXPECT_EQ(m_attempts, 0);
    EXPECT_EQ(m_e.lines, (std::vector<std::string>{"GetVIN:", "ResCode: ERC_ERR"}));
}

TEST_F(FrameTest, OneLinkFailureThenSuccess) {
    // A link failure, one reconnection, then OK on the second attempt; the log still holds only
    // the title and the final code.
    EXPECT_EQ(Run({ZARVO::ERC_ERR_COM_PROBLEM, ZARVO::OK}), ZARVO::OK);
    EXPECT_EQ(m_attempts, 2);
    EXPECT_EQ(m_e.reconnects, 1);
    EXPECT_EQ(m_e.lines, (std::vector<std::string>{"GetVIN:", "ResCode: OK"}));
}

TEST_F(FrameTest, FailedReconnectionIsTheResult) {
    m_e.reconnectAnswers = {ZARVO::ERC_INITCMD_NOVEH};
    // A failed reconnection ends the operation with its own code, without a second attempt.
    EXPECT_EQ(Run({ZARVO::ERC_ERR_COM_PROBLEM}), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(m_attempts, 1);
    EXPECT_EQ(m_e.lines.back(), "ResCode: ERC_INITCMD_NOVEH");
}

TEST_F(FrameTest, TroubleCodeOperationsReportTheLinkFailureInstead) {
    m_e.reconnectAnswers = {ZARVO::ERC_INITCMD_NOVEH};
    // With FrameOptions{true} the result stays the link failure instead of the reconnection's
    // code.
    EXPECT_EQ(Run({ZARVO::ERC_ERR_COM_PROBLEM}, FrameOptions{true}), ZARVO::ERC_ERR_COM_PROBLEM);
}

TEST_F(FrameTest, TwoLinkFailuresMakeOneReconnection) {
    // The second link failure does not lead to a second reconnection, so the operation ends with
    // the link failure.
    EXPECT_EQ(Run({ZARVO::ERC_ERR_COM_PROBLEM, ZARVO::ERC_ERR_COM_PROBLEM}),
              ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(m_e.reconnects, 1);
    EXPECT_EQ(m_attempts, 2);
    EXPECT_EQ(m_e.lines.back(), "ResCode: ERC_ERR_COM_PROBLEM");
}

TEST_F(FrameTest, OtherCodesEndWithoutReconnection) {
    // ERC_NO_RESPONSE ends the operation at once, with no reconnection.
    EXPECT_EQ(Run({ZARVO::ERC_NO_RESPONSE}), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(m_e.reconnects, 0);
}

TEST_F(FrameTest, ThrownCodesAndExceptionsNeverEscape) {
    // An EobdError thrown by the attempt becomes the result and is logged; below, a thrown
    // std::bad_alloc gives ERC_ERR.
    EXPECT_EQ(RunOperation(m_e, "GetVIN:",
                           [](RequestFamily) -> EOBD_RESULT_CODE {
                               throw ZARVO::EobdError{ZARVO::ERC_NOT_SUPPORTED};
                           }),
              ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(m_e.lines.back(), "ResCode: ERC_NOT_SUPPORTED");
    EXPECT_EQ(RunOperation(m_e, "GetVIN:",
                           [](RequestFamily) -> EOBD_RESULT_CODE { throw std::bad_alloc(); }),
              ZARVO::ERC_ERR);
}

}  // namespace
