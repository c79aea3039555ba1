// The configuration read after a connection on the scripted link: the
// readers' lines and results, the J1939 repeats, the lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "j1939/J1939Replies.h"
#include "session/SessionFixture.h"

namespace {

using reqtest::Bytes;

// Fixture over SessionFixture that seeds m_eobd's ECU list and searches the logged 'I' lines; each
// test sets CurrentProtocol itself before it calls a reader.
class ConfigReadingTest : public sessiontest::SessionFixture<> {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // Runs after the base SetUp, so the value 20 replaces whatever the base set; the J1939
        // busy tests below make their repeats with this j1939RepeatPauseMs.
        m_eobd->j1939RepeatPauseMs = 20;
    }
    void AddEcu(std::uint8_t address, EOBD_PROTOCOL protocol) {
        m_eobd->ECUList.emplace_back(address, protocol);
    }
    bool HasLineStarting(const std::string& prefix) {
        for (const auto& l : Lines('I')) {
            // rfind with position 0 matches only at the very start, so this is a prefix test:
            // "Reading Service 01, PID 00 fails: X" matches whatever code X the failure names.
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Stale pidConfig and speedEcuFound are seeded to show that ReadConfiguration clears them before
// it finds no ECU; count keeps its 77, and the title is the last line logged.
TEST_F(ConfigReadingTest, EmptyEcuListFailsAfterTheTitleOnly) {
    m_eobd->CurrentProtocol = ISO_15765_CAN;
    m_eobd->speedEcuFound = true;
    m_eobd->pidConfig.push_back({0x10, 0x0C});
    int count = 77;
    EXPECT_EQ(m_eobd->ReadConfiguration(&count), ZARVO::ERC_ERR);
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(m_eobd->pidConfig.empty());
    EXPECT_FALSE(m_eobd->speedEcuFound);
    EXPECT_EQ(Lines('I').back(), "ReadConfiguration (OBD)...");
    EXPECT_TRUE(Sent().empty());
}

// An ECU whose protocol differs from CurrentProtocol is logged and skipped, which leaves the same
// outcome as an empty list.
TEST_F(ConfigReadingTest, EcusOfAnotherProtocolAreIgnored) {
    m_eobd->CurrentProtocol = ISO_15765_CAN;
    AddEcu(0x33, SAE_J1939_TRUCK);
    int count = 77;
    EXPECT_EQ(m_eobd->ReadConfiguration(&count), ZARVO::ERC_ERR);
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(HasLine("ECU: 0x33 - different protocol SAE_J1939_TRUCK -> ignored!"));
    EXPECT_TRUE(Sent().empty());
}

// With a null count pointer and every request failing, the reader still goes on past the support
// request to the speed and temperature checks and the Service 09 scan.
TEST_F(ConfigReadingTest, FailedSupportRequestStillProbesAndScansService09) {
    m_eobd->CurrentProtocol = ISO_15765_CAN;
    AddEcu(0xE8, ISO_15765_CAN);
    // Every request answered with a VCI error status.
    EXPECT_EQ(m_eobd->ReadConfiguration(nullptr), ZARVO::ERC_ERR);
    EXPECT_TRUE(HasLineStarting("Reading Service 01, PID 00 fails: "));
    EXPECT_TRUE(HasLine("Check engine speed ECU:0xe8, PID 0x0C, ISO_15765_CAN"));
    // Nothing listed PID 0C: no speed request is sent.
    EXPECT_TRUE(HasLine("No engine speed read - NotSupported (ResCode: ERC_NOT_SUPPORTED)"));
    EXPECT_TRUE(HasLine("Check engine temp ECU:0xe8, PID 0x05, ISO_15765_CAN"));
    EXPECT_TRUE(HasLineStarting("Reading Service 09, INFOTYPE 00 fails: "));
}

// Six scripted 0x16 0x00 replies; each failed WWH-OBD scan line ends in ERC_ERR.
TEST_F(ConfigReadingTest, WwhObdScanFailureAlwaysNamesErcErr) {
    m_eobd->CurrentProtocol = ISO_27145_WWHOBD;
    AddEcu(0x01, ISO_27145_WWHOBD);
    // No answer from the ECU.
    Script({{0x16, 0x00}, {0x16, 0x00}, {0x16, 0x00}, {0x16, 0x00}, {0x16, 0x00}, {0x16, 0x00}});
    EXPECT_EQ(m_eobd->ReadDIDConfiguration(nullptr), ZARVO::ERC_ERR);
    EXPECT_TRUE(HasLine("ReadDIDConfiguration (WWH-OBD)..."));
    EXPECT_TRUE(HasLine("Checking ECU: 0x01"));
    EXPECT_TRUE(HasLine("Reading Service 22 (PIDs 0xF4XX) fails: ERC_ERR"));
    EXPECT_TRUE(HasLine("Check engine speed, ECU:0x01, OBDDID 0xF40C, ISO_27145_WWHOBD"));
    EXPECT_TRUE(HasLine("Reading Service 22 (ITIDs 0xF8XX) fails: ERC_ERR"));
}

// Three busy acknowledgements each cause one repeat, so the fourth request gets the lamp data: 4
// frames are sent and the ECU counts as OBD.
TEST_F(ConfigReadingTest, J1939BusyThreeTimesThenOk) {
    using namespace j1939test;
    const Bytes busy = ReplyOf({AckFrom(0x00, 3)});
    const Bytes lamp = ReplyOf({DataFrom(0x00, {0x04, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF})});
    Script({busy, busy, busy, lamp});
    EXPECT_TRUE(m_eobd->ReadPIDConfiguration(nullptr));
    EXPECT_TRUE(HasLine("OBD supported OK"));
    EXPECT_EQ(Sent().size(), 4u);
}

// The fourth busy answer is not repeated: still 4 frames, and the result names ERC_REPEAT_REQUEST.
TEST_F(ConfigReadingTest, J1939BusyFourTimesIsNotOBD) {
    using namespace j1939test;
    const Bytes busy = ReplyOf({AckFrom(0x00, 3)});
    Script({busy, busy, busy, busy});
    EXPECT_FALSE(m_eobd->ReadPIDConfiguration(nullptr));
    EXPECT_TRUE(HasLine("OBD fail - NotSupported (ResCode: ERC_REPEAT_REQUEST)"));
    EXPECT_EQ(Sent().size(), 4u);
}

// PID 0x0C is held by 0x10, 0x11 and 0x12; with no engine ECU known the last pair wins (0x12), and
// once EngineECU is 0x11 with EngineECUFoundBy 1, that ECU wins.
TEST_F(ConfigReadingTest, VehicleWideLookupPrefersTheEngineEcu) {
    m_eobd->pidConfig = {{0x10, 0x0C}, {0x11, 0x0C}, {0x12, 0x0C}, {0x12, 0x05}};
    std::uint8_t ecu = 0;
    // Undetermined: the last pair holding it.
    EXPECT_TRUE(m_eobd->FindPID(0x0C, &ecu));
    EXPECT_EQ(ecu, 0x12);
    m_eobd->EngineECU = 0x11;
    m_eobd->EngineECUFoundBy = 1;
    EXPECT_TRUE(m_eobd->FindPID(0x0C, &ecu));
    EXPECT_EQ(ecu, 0x11);
    // The engine ECU does not hold it: the last pair again.
    EXPECT_TRUE(m_eobd->FindPID(0x05, &ecu));
    EXPECT_EQ(ecu, 0x12);
    // PID 0x42 is in no pair, so the lookup fails; this call passes no ECU output.
    EXPECT_FALSE(m_eobd->FindPID(0x42));
}

}  // namespace
