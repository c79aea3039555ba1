// The emulator's vehicle: start replies, the answer tables and the derived
// supported-PID bitmaps, straight through the command table.
#include <gtest/gtest.h>

#include <vector>

#include "CommandTable.h"
#include "Scenario.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// The fixture parses a whole scenario document and builds the command table from it. It leaves
// protocol selection and start to each test.
class VehicleTest : public ::testing::Test {
protected:
    void Load(const json& doc) {
        m_scenario = vciemu::ParseScenario(doc);
        m_table = std::make_unique<vciemu::CCommandTable>(m_scenario);
    }
    Bytes Run(Bytes request) { return m_table->Execute(request); }

    vciemu::Scenario m_scenario;
    std::unique_ptr<vciemu::CCommandTable> m_table;
};

// The vehicle speaks only iso14230-slow. Selecting 05 makes the start answer status 1, and ECU
// requests then get status 3 with no data. Selecting 01 gives a zero status, and the start reply
// ends with the ECU count 2 and the addresses 10 and 1A.
TEST_F(VehicleTest, StartsOnItsProtocolOnly) {
    Load({{"vehicle",
           {{"protocol", "iso14230-slow"}, {"ecus", {{{"address", 0x10}}, {{"address", 0x1A}}}}}}});
    EXPECT_EQ(Run({0x11, 0x01, 0x05, 0x01}), (Bytes{0x11, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Run({0x12, 0x00, 0x00, 0x33}), (Bytes{0x12, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Run({0x10}), (Bytes{0x10, 0x00}));
    EXPECT_EQ(Run({0x16, 0x10, 0x01, 0x00}), (Bytes{0x16, 0x03}));
    Run({0x11, 0x01, 0x01, 0x01});
    EXPECT_EQ(Run({0x12, 0x00, 0x00, 0x33}),
              (Bytes{0x12, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x10, 0x1A}));
    EXPECT_EQ(Run({0x10}), (Bytes{0x10, 0x01}));
    EXPECT_EQ(Run({0x16, 0x10, 0x01, 0x00}), (Bytes{0x16, 0x00, 0x41, 0x00, 0, 0, 0, 0}));
    // An address with no ECU in the scenario gives status 0 and no answer bytes.
    EXPECT_EQ(Run({0x16, 0x77, 0x01, 0x00}), (Bytes{0x16, 0x00}));
}

TEST_F(VehicleTest, NoVehicleAndOverrides) {
    // vci.vehicle set to false leaves the start with status 0x0B. The j1939 start entry changes
    // what selecting 06 replies.
    Load({{"vci", {{"vehicle", false}}},
          {"vehicle", {{"starts", {{"j1939", {{{"select", "010000"}}, {{"reply", "120200"}}}}}}}}});
    Run({0x11, 0x01, 0x05, 0x01});
    EXPECT_EQ(Run({0x12, 0x00, 0x00, 0x33}), (Bytes{0x12, 0x0B, 0x00, 0x00}));
    EXPECT_EQ(Run({0x11, 0x01, 0x06, 0x01}), (Bytes{0x11, 0x01, 0x00, 0x00}));
}

TEST_F(VehicleTest, AnswersFromTheTableAndDerivesTheBitmaps) {
    Load({{"vehicle",
           {{"ecus",
             {{{"address", 0xE8},
               {"name", "ECM"},
               {"answers",
                {{"0105", {"7F0112", "41057B"}},
                 {"010C", {{"status", 4}}},
                 {"0121", {{"nrc", 0x12}}}}}}}}}}});
    Run({0x11, 0x01, 0x05, 0x01});
    Run({0x12, 0x00, 0x00, 0x33});
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x05}), (Bytes{0x16, 0x00, 0x7F, 0x01, 0x12}));
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x05}), (Bytes{0x16, 0x00, 0x41, 0x05, 0x7B}));
    // Once the list of answers is used up, the last answer (41 05 7B) is repeated for every later
    // request.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x05}), (Bytes{0x16, 0x00, 0x41, 0x05, 0x7B}));
    // A {"status": 4} answer is returned as the VCI status byte, with no ECU data.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x0C}), (Bytes{0x16, 0x04}));
    // {"nrc": 0x12} is answered as the negative reply 7F 01 12.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x21}), (Bytes{0x16, 0x00, 0x7F, 0x01, 0x12}));
    // 05 and 0C, and 20 announcing 21.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x00}),
              (Bytes{0x16, 0x00, 0x41, 0x00, 0x08, 0x10, 0x00, 0x01}));
    // The bitmap for PIDs 21 to 40 has only its first bit set, for PID 21.
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x20}),
              (Bytes{0x16, 0x00, 0x41, 0x20, 0x80, 0x00, 0x00, 0x00}));
    // The mode 09 bitmap sets 0x40 in its second byte for PID 0A, derived from the ECU's "name".
    EXPECT_EQ(Run({0x16, 0xE8, 0x09, 0x00}),
              (Bytes{0x16, 0x00, 0x49, 0x00, 0x00, 0x40, 0x00, 0x00}));
    const Bytes name = Run({0x16, 0xE8, 0x09, 0x0A});
    // The reply is 5 header bytes (16 00 49 0A 01) plus a 20-byte name, "ECM" followed by padding.
    ASSERT_EQ(name.size(), 25u);
    EXPECT_EQ(Bytes(name.begin(), name.begin() + 8),
              (Bytes{0x16, 0x00, 0x49, 0x0A, 0x01, 'E', 'C', 'M'}));
    // After command 0x14, ECU requests answer status 3, the same as before a start.
    Run({0x14});
    EXPECT_EQ(Run({0x16, 0xE8, 0x01, 0x05}), (Bytes{0x16, 0x03}));
}

TEST_F(VehicleTest, RefusesBadVehicleScenarios) {
    // The bad documents are an unknown protocol, an unknown vehicle key, an ECU without an address
    // and a duplicate address. They also include an unknown answer key "messages", a request key
    // that is not hex, and start entries missing their reply or their select.
    const char* bad[] = {
        R"({"vehicle": {"protocol": "kline"}})",
        R"({"vehicle": {"colour": "red"}})",
        R"({"vehicle": {"ecus": [{"name": "ECM"}]}})",
        R"({"vehicle": {"ecus": [{"address": 1}, {"address": 1}]}})",
        R"({"vehicle": {"ecus": [{"address": 1, "answers": {"0902": {"messages": ["4902"]}}}]}})",
        R"({"vehicle": {"ecus": [{"address": 1, "answers": {"zz": "41"}}]}})",
        R"({"vehicle": {"starts": {"can": {"select": "00"}}}})",
        R"({"vehicle": {"starts": {"iso9141": {"status": 0}}}})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(vciemu::ParseScenario(json::parse(text)), vciemu::ScenarioError) << text;
    }
}

}  // namespace
