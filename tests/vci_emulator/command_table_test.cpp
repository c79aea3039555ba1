/*
 * Checks CCommandTable, which answers requests from a Scenario: Execute takes request bytes whose
 * first byte is the command and returns a reply repeating that byte, then a status byte and any
 * data. The table keeps the scenario as mutable state, reachable through State, so lists such as
 * errorStates and configReplies are used up one answer per request and OnReset clears the running
 * session. Unknown commands and those listed as unsupported are echoed with status 0x01; Register
 * adds a handler.
 */
#include <gtest/gtest.h>

#include "CommandTable.h"

namespace vciemu {
namespace {

using Bytes = std::vector<uint8_t>;

struct StatusCase {
    bool power;
    bool vehicle;
    uint8_t bits;
};

class StatusCommand : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusCommand, ReportsTwelveVoltAndNoVehicleBits) {
    Scenario s;
    s.power12V = GetParam().power;
    s.vehicle = GetParam().vehicle;
    CCommandTable table(s);
    EXPECT_EQ(table.Execute(Bytes{0x00}), (Bytes{0x00, GetParam().bits}));
}

// 12 V present sets 0x08 and no vehicle sets 0x20, so power without a vehicle gives 0x08 | 0x20 =
// 0x28.
INSTANTIATE_TEST_SUITE_P(Flags, StatusCommand,
                         ::testing::Values(StatusCase{true, true, 0x08},
                                           StatusCase{true, false, 0x28},
                                           StatusCase{false, true, 0x00},
                                           StatusCase{false, false, 0x20}));

TEST(IdentityCommand, SerialLittleEndianAndTerminatedFirmware) {
    Scenario s;
    s.serial = 0x01020304;
    s.firmware = "FW 2.1";
    CCommandTable table(s);
    // Command, status 0, serial 0x01020304 as 04 03 02 01, then the firmware text and a zero
    // terminator.
    const Bytes expected = {0x01, 0x00, 0x04, 0x03, 0x02, 0x01, 'F', 'W', ' ', '2', '.', '1', 0x00};
    EXPECT_EQ(table.Execute(Bytes{0x01}), expected);
}

TEST(IdentityCommand, UnsupportedStatusAndLongestFirmware) {
    Scenario s;
    s.identityStatus = 0x05;
    EXPECT_EQ(CCommandTable(s).Execute(Bytes{0x01}), (Bytes{0x01, 0x05}));

    Scenario longest;
    longest.firmware = std::string(99, 'x');
    const Bytes reply = CCommandTable(longest).Execute(Bytes{0x01});
    // Command and status, four serial bytes, 99 firmware characters and the terminator: 106 bytes.
    ASSERT_EQ(reply.size(), 2u + 4u + 99u + 1u);
    EXPECT_EQ(reply.back(), 0x00);
}

TEST(ErrorStateCommand, OneAnswerPerRequestLastRepeats) {
    Scenario s;
    s.errorStates = {0, 11, 7};
    CCommandTable table(s);
    // Three listed states answer three requests; after that the last one, 7, repeats.
    for (uint8_t expected : {0, 11, 7, 7, 7}) {
        EXPECT_EQ(table.Execute(Bytes{0x13}), (Bytes{0x13, expected}));
    }
}

TEST(ConfigurationCommand, RepliesFromListAndRefusesWrongLength) {
    Scenario s;
    s.configReplies = {1, 0};
    CCommandTable table(s);
    EXPECT_EQ(table.Execute(Bytes{0x0F, 1, 0, 0, 0}), (Bytes{0x0F, 0x01}));
    EXPECT_EQ(table.Execute(Bytes{0x0F, 1, 0, 0, 0}), (Bytes{0x0F, 0x00}));
    // A configuration request must be five bytes; the two-byte one is refused with 0x02 whatever
    // is left in the list.
    EXPECT_EQ(table.Execute(Bytes{0x0F, 1}), (Bytes{0x0F, 0x02}));
}

TEST(SessionCommands, StatusFollowsEndAndReset) {
    Scenario s;
    s.sessionRunning = true;
    CCommandTable table(s);
    EXPECT_EQ(table.Execute(Bytes{0x10}), (Bytes{0x10, 0x01}));
    EXPECT_EQ(table.Execute(Bytes{0x14}), (Bytes{0x14, 0x00}));
    EXPECT_EQ(table.Execute(Bytes{0x10}), (Bytes{0x10, 0x00}));
    table.State().sessionRunning = true;
    table.OnReset();
    EXPECT_EQ(table.Execute(Bytes{0x10}), (Bytes{0x10, 0x00}));
}

TEST(CommandTableDispatch, UnknownAndListedUnsupportedEchoWithOne) {
    Scenario s;
    s.unsupported = {0x13};
    CCommandTable table(s);
    EXPECT_EQ(table.Execute(Bytes{0x42, 0x01, 0x02}), (Bytes{0x42, 0x01}));
    EXPECT_EQ(table.Execute(Bytes{0x13}), (Bytes{0x13, 0x01}));
    EXPECT_FALSE(table.Supports(0x13));

    // The handler receives the whole request, so r[1] is the first byte after the command.
    table.Register(0x16, [](std::span<const uint8_t> r) { return Bytes{0x16, r[1]}; });
    EXPECT_EQ(table.Execute(Bytes{0x16, 0x7E}), (Bytes{0x16, 0x7E}));
}

}  // namespace
}  // namespace vciemu
