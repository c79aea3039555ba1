// The emulator's trouble-code ECUs: counts, lists in the CAN and the
// older-protocol form, clearing, table precedence and bad scenario keys.
#include <gtest/gtest.h>

#include <vector>

#include "CommandTable.h"
#include "Scenario.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// The fixture builds a vehicle with one ECU on the given protocol. It then sends the select
// command with the given byte and the start command, and requires a zero status from the start.
class VehicleDtcTest : public ::testing::Test {
protected:
    void Load(const std::string& protocol, const json& ecu, uint8_t select) {
        m_scenario =
            vciemu::ParseScenario({{"vehicle", {{"protocol", protocol}, {"ecus", {ecu}}}}});
        m_table = std::make_unique<vciemu::CCommandTable>(m_scenario);
        // The select byte must match the scenario's protocol (5 for "can", 1 for "iso9141" in
        // these tests). Otherwise the start reply carries a nonzero status and the ASSERT below
        // stops the test.
        Run({0x11, 0x01, select, 0x01});
        ASSERT_EQ(Run({0x12, 0x00, 0x00, 0x33})[1], 0x00);
    }
    // Each request goes straight to the command table; the reply begins with the echoed command
    // byte and a status byte.
    Bytes Run(Bytes request) { return m_table->Execute(request); }

    vciemu::Scenario m_scenario;
    std::unique_ptr<vciemu::CCommandTable> m_table;
};

TEST_F(VehicleDtcTest, CanListsAndClears) {
    Load("can",
         {{"address", 0xE8},
          {"dtcs",
           {{"stored", {"P0133", "C0156", "U0100"}},
            {"pending", {"0420"}},
            {"permanent", {"B0001"}},
            {"readiness", "076500"}}}},
         5);
    // The second data byte 0x83 is the MIL bit 0x80 plus the three stored codes, and 07 65 00 are
    // the readiness bytes given in the scenario.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x01}), (Bytes{0x16, 0, 0x41, 0x01, 0x83, 0x07, 0x65, 0x00}));
    // Each code is packed into two bytes. P0133 gives 01 33. C0156 gives 41 56, because letter C
    // sets 0x40. U0100 gives C1 00, because letter U sets 0xC0.
    EXPECT_EQ(Run({0x16, 0xE8, 0x03}),
              (Bytes{0x16, 0, 0x43, 3, 0x01, 0x33, 0x41, 0x56, 0xC1, 0x00}));
    EXPECT_EQ(Run({0x16, 0xE8, 0x07}), (Bytes{0x16, 0, 0x47, 1, 0x04, 0x20}));
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x00})[2 + 2] & 0x80, 0x80);  // PID 01 supported
    // Clearing the codes (0x04) answers with 0x44 alone; the checks that follow show what the
    // clear changes.
    EXPECT_EQ(Run({0x16, 0xE8, 0x04}), (Bytes{0x16, 0, 0x44}));
    // After the clear, the MIL and count byte drops to 0 while the readiness bytes stay.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x01}), (Bytes{0x16, 0, 0x41, 0x01, 0x00, 0x07, 0x65, 0x00}));
    EXPECT_EQ(Run({0x16, 0xE8, 0x03}), (Bytes{0x16, 0, 0x43, 0}));
    EXPECT_EQ(Run({0x16, 0xE8, 0x07}), (Bytes{0x16, 0, 0x47, 0}));
    // The permanent code B0001, packed as 80 01, survives the clear.
    EXPECT_EQ(Run({0x16, 0xE8, 0x0A}), (Bytes{0x16, 0, 0x4A, 1, 0x80, 0x01}));
}

TEST_F(VehicleDtcTest, OlderProtocolsSendMessagesOfThreeCodes) {
    Load("iso9141",
         {{"address", 0x10}, {"dtcs", {{"stored", {"P0133", "P0220", "P0420", "P0171"}}}}}, 1);
    // On ISO 9141 each 0x43 message carries exactly three codes. Four codes need two messages, and
    // the second is padded with three zero codes.
    EXPECT_EQ(Run({0x16, 0x10, 0x03}), (Bytes{0x16, 0, 0x43, 0x01, 0x33, 0x02, 0x20, 0x04, 0x20,
                                              0x43, 0x01, 0x71, 0, 0, 0, 0}));
    // With no pending codes, one message of three zero codes is still sent.
    EXPECT_EQ(Run({0x16, 0x10, 0x07}), (Bytes{0x16, 0, 0x47, 0, 0, 0, 0, 0, 0}));
}

TEST_F(VehicleDtcTest, TheTableComesFirstAndAClearItAnswersClearsNothing) {
    Load("can",
         {{"address", 0xE8},
          {"dtcs", {{"stored", {"P0133"}}, {"mil", false}}},
          {"answers", {{"04", {{"nrc", 0x22}}}}}},
         5);
    // The answer table is used before the built-in DTC handling, so the negative reply 7F 04 22 is
    // returned and the stored code stays, as the mode 03 check below shows.
    EXPECT_EQ(Run({0x16, 0xE8, 0x04}), (Bytes{0x16, 0, 0x7F, 0x04, 0x22}));
    // With mil set to false, the byte is just the count 1, without the 0x80 bit.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x01}), (Bytes{0x16, 0, 0x41, 0x01, 0x01, 0, 0, 0}));
    EXPECT_EQ(Run({0x16, 0xE8, 0x03}), (Bytes{0x16, 0, 0x43, 1, 0x01, 0x33}));
}

TEST(VehicleDtcScenarioTest, RefusesBadKeys) {
    // Each object breaks one rule. P4133 has a first digit above 3 and X is not a code letter.
    // P0000 is rejected, and pending is given as a string, not a list. The readiness text is only
    // two bytes where three are expected, mil is not a boolean, and "other" is an unknown key.
    for (const json& dtcs : {json{{"stored", {"P4133"}}}, json{{"stored", {"X0133"}}},
                             json{{"stored", {"P0000"}}}, json{{"pending", "P0133"}},
                             json{{"readiness", "0765"}}, json{{"mil", 1}}, json{{"other", 1}}}) {
        const json doc = {{"vehicle", {{"ecus", {{{"address", 1}, {"dtcs", dtcs}}}}}}};
        EXPECT_THROW(vciemu::ParseScenario(doc), vciemu::ScenarioError) << dtcs.dump();
    }
}

}  // namespace
