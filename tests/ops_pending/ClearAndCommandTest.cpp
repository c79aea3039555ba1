// Clearing the trouble codes of every ECU and the raw command to one ECU.
#include <gtest/gtest.h>

#include <array>

#include "j1939/J1939Replies.h"
#include "ops_pending/OpsFixture.h"

namespace {

using namespace opstest;

class ClearTest : public OpsFixture {};

TEST_F(ClearTest, TotalIsTheLastFailureAndEachEcuHasItsLine) {
    // The three ECUs are cleared in list order. The one at 0x00 gets three identical negative
    // replies before the reply meant for 0x18, and its failure becomes the total even though the
    // last ECU succeeds.
    Session(ISO_15765_CAN, {0x10, 0x00, 0x18});
    Script({Reply("44"), Reply("7F 04 78"), Reply("7F 04 78"), Reply("7F 04 78"), Reply("44")});
    EXPECT_EQ(m_eobd->ClearAllDTCs(), ZARVO::ERC_NO_RESPONSE);
    // Address zero is printed as #0000, while the other addresses carry the 0x prefix.
    EXPECT_EQ(
        LinesFrom("Clear all DTCs:"),
        (std::vector<std::string>{"Clear all DTCs:", "ECU #0x10 - ResCode: OK",
                                  "ECU #0000 - ResCode: ERC_NO_RESPONSE", "ECU #0x18 - ResCode: OK",
                                  "Total ResCode: ERC_NO_RESPONSE"}));
    // The expected frames start with 0x16, then the ECU address, then the request bytes.
    EXPECT_EQ(Sent().front(), Hex("16 10 04"));
    // A missing response does not lead to a reconnection.
    EXPECT_EQ(m_eobd->reconnects, 0);
}

TEST_F(ClearTest, AllClearedIsOk) {
    Session(ISO_27145_WWHOBD, {0x10});
    Script({Reply("54")});
    EXPECT_EQ(m_eobd->ClearAllDTCs(), ZARVO::OK);
    // On WWH-OBD the single request carries 14 FF FF 33, and the reply 54 counts as cleared.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 10 14 FF FF 33")}));
    EXPECT_TRUE(HasLine("Total ResCode: OK"));
}

// Nothing was cleared when no ECU was asked: that is not a success.
struct NoEcuCase {
    const char* name;
    EOBD_PROTOCOL protocol;
    std::vector<ECUInfo> ecus;
};

// Gives gtest the case name to print for a failing parameter.
void PrintTo(const NoEcuCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearNoEcuTest : public OpsFixture, public ::testing::WithParamInterface<NoEcuCase> {};

TEST_P(ClearNoEcuTest, FailsWithoutARequest) {
    const NoEcuCase& c = GetParam();
    // Protocol and ECU list are written straight into the object, so each case holds exactly the
    // state it names.
    m_eobd->CurrentProtocol = c.protocol;
    m_eobd->ECUList = c.ecus;
    EXPECT_EQ(m_eobd->ClearAllDTCs(), ZARVO::ERC_ERR);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(LinesFrom("Clear all DTCs:"),
              (std::vector<std::string>{"Clear all DTCs:", "Total ResCode: ERC_ERR"}));
}

// There are three ways of having no ECU to ask: no protocol, an empty list, or an ECU listed only
// under a protocol other than the current one. The lambda turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ClearNoEcuTest,
    ::testing::Values(NoEcuCase{"NoProtocol", UNDEF_PROTOCOL, {ECUInfo(0x10, ISO_15765_CAN)}},
                      NoEcuCase{"EmptyList", ISO_15765_CAN, {}},
                      NoEcuCase{
                          "OnlyAnotherProtocol", ISO_9141_2_CARB, {ECUInfo(0x10, ISO_15765_CAN)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClearTest, J1939SendsOneGlobalRequestWhateverTheList) {
    // The three listed addresses are not asked one by one. A single request goes to destination
    // 0xFF, and an empty answer set still gives OK.
    Session(SAE_J1939_TRUCK, {0x00, 0x3D, 0x17});
    Script({j1939test::ReplyOf({})});
    EXPECT_EQ(m_eobd->ClearAllDTCs(), ZARVO::OK);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0][1], 0xFF);
    EXPECT_EQ(LinesFrom("Clear all DTCs:"),
              (std::vector<std::string>{"Clear all DTCs:", "Total ResCode: OK"}));
}

class CommandTest : public OpsFixture {};

TEST_F(CommandTest, PassesTheAnswerThroughUnread) {
    Session(ISO_15765_CAN, {0x10});
    // 7F 01 12 is a negative reply, yet SendCommand returns OK and copies it unread. The length
    // goes in as the buffer size and comes back as the answer's 3 bytes.
    Script({Reply("7F 01 12")});
    const std::array<std::uint8_t, 2> request{0x01, 0x00};
    std::array<std::uint8_t, 8> response{};
    int length = static_cast<int>(response.size());
    EXPECT_EQ(m_eobd->SendCommand(0x10, request.data(), 2, response.data(), &length), ZARVO::OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 3), Hex("7F 01 12"));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 10 01 00")}));
    EXPECT_EQ(LinesFrom("Send command:"),
              (std::vector<std::string>{"Send command:", "ResCode: OK"}));
}

// Three refusals come before anything is sent. First the ECU at 0x10 is listed only for J1939
// while the session is CAN, then the protocol is undefined, then the length pointer is null.
TEST_F(CommandTest, AnEcuOnlyOfAnotherProtocolOrNoneIsABadParameter) {
    Session(ISO_15765_CAN, {});
    m_eobd->ECUList.emplace_back(0x10, SAE_J1939_TRUCK);
    const std::uint8_t request = 0x01;
    std::array<std::uint8_t, 8> response{};
    int length = 8;
    EXPECT_EQ(m_eobd->SendCommand(0x10, &request, 1, response.data(), &length),
              ZARVO::ERC_BAD_PARAM);
    m_eobd->CurrentProtocol = UNDEF_PROTOCOL;
    EXPECT_EQ(m_eobd->SendCommand(0x10, &request, 1, response.data(), &length),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(m_eobd->SendCommand(0x10, &request, 1, response.data(), nullptr),
              ZARVO::ERC_BAD_PARAM);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(HasLine("ResCode: ERC_BAD_PARAM"));
}

TEST_F(CommandTest, SmallBufferGetsTheNeededLengthAndNoBytes) {
    Session(ISO_15765_CAN, {0x10});
    // An 8-byte answer into a 4-byte buffer returns ERC_SMALL_BUFFER and sets length to the 8
    // bytes needed. The 0xAA fill stays untouched.
    Script({Reply("41 00 BE 1F A8 13 00 00")});
    const std::array<std::uint8_t, 2> request{0x01, 0x00};
    std::array<std::uint8_t, 4> response{0xAA, 0xAA, 0xAA, 0xAA};
    int length = 4;
    EXPECT_EQ(m_eobd->SendCommand(0x10, request.data(), 2, response.data(), &length),
              ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(response, (std::array<std::uint8_t, 4>{0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST_F(CommandTest, VciStatusIsALinkProblemWithoutReconnection) {
    Session(ISO_15765_CAN, {0x10});
    // The scripted reply is the raw two-byte frame 16 05 rather than a Reply. It maps to
    // ERC_ERR_COM_PROBLEM after exactly one send, with no retry and no reconnection.
    Script({{0x16, 0x05}});
    const std::array<std::uint8_t, 2> request{0x01, 0x00};
    std::array<std::uint8_t, 8> response{};
    int length = 8;
    EXPECT_EQ(m_eobd->SendCommand(0x10, request.data(), 2, response.data(), &length),
              ZARVO::ERC_ERR_COM_PROBLEM);
    EXPECT_EQ(m_eobd->reconnects, 0);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(CommandTest, J1939TakesAnyAddress) {
    // On J1939 the address need not be in the ECU list: 0x17 is not listed, yet it becomes the
    // destination byte of the frame.
    Session(SAE_J1939_TRUCK, {});
    Script({j1939test::ReplyOf({j1939test::DataFrom(0x17, {1, 2, 3})})});
    const std::array<std::uint8_t, 6> request{0x00, 0x00, 0xFE, 0xCA, 0x07, 0xD0};
    std::array<std::uint8_t, 16> response{};
    int length = 16;
    EXPECT_EQ(m_eobd->SendCommand(0x17, request.data(), 6, response.data(), &length), ZARVO::OK);
    EXPECT_EQ(Sent()[0][1], 0x17);
    EXPECT_GT(length, 0);
}

}  // namespace
