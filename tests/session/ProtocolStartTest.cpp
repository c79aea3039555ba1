// Starting one protocol on the scripted link, the ECU lines with the engine
// ECU by acronym, and the copy of the ECU list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "requests/Ecu_general.h"
#include "session/SessionFixture.h"
#include "vorn/heap.h"

namespace {

using reqtest::Bytes;

// Makes the protected CEobd::LogECULines callable from the tests; the class changes nothing else.
class EcuLines : public CEobdEmission {
public:
    using CEobd::LogECULines;
};

class ProtocolStartTest : public sessiontest::SessionFixture<EcuLines> {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // A pause of 0 lets the scripted 5-baud start run without waiting.
        SetKLineSlowInitPauseMs(0);
    }
    void TearDown() override {
        // Puts the slow-init pause back to 5000 ms before the fixture tears down the link.
        SetKLineSlowInitPauseMs(5000);
        SessionFixture::TearDown();
    }
    // A 5-baud start on which the VCI reports ISO 14230 slow init with one ECU.
    void KLineAnswersSlowInit() {
        Script({{0x10, 0x00},  // no session running
                {0x11, 0x00, 0x00, 0x00},
                {0x12, 0x00, 0x03, 0x00, 0x00, 0x01, 0x01, 0x10}});
    }
    void AddEcu(std::uint8_t address, const char* name) {
        // Every added ECU is on ISO_15765_CAN, so the GetECUList test can check that the protocol
        // is copied.
        m_eobd->ECUList.emplace_back(address, ISO_15765_CAN);
        m_eobd->ECUList.back().SetName(name);
    }
};

// The start asks for ISO_9141_2_CARB without exact matching, but the VCI reports slow-init KWP.
// The call keeps that start: it returns ERC_DIFFERENT_PROTOCOL_DETECTED, and both started and
// CurrentProtocol become ISO_14230_KWP2000_SLOW. The VCI's one ECU is listed with an empty name.
TEST_F(ProtocolStartTest, NotExactStartReportsTheNeighbouringProtocol) {
    KLineAnswersSlowInit();
    EOBD_PROTOCOL started = ISO_15765_CAN;
    EXPECT_EQ(m_eobd->StartProtocol(ISO_9141_2_CARB, false, &started),
              ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED);
    EXPECT_EQ(started, ISO_14230_KWP2000_SLOW);
    EXPECT_EQ(m_eobd->CurrentProtocol, ISO_14230_KWP2000_SLOW);
    ASSERT_EQ(m_eobd->ECUList.size(), 1u);
    // The name could not be read: an empty text in a one-byte block.
    ASSERT_NE(m_eobd->ECUList[0].name.data, nullptr);
    EXPECT_EQ(m_eobd->ECUList[0].name.data[0], '\0');
    EXPECT_TRUE(HasLine("Detected and started protocol: ISO_14230_KWP2000_SLOW "));
}

// With exact set, the same reply is refused. The call returns ERC_NOT_SUPPORTED and started
// becomes UNDEF_PROTOCOL. CurrentProtocol keeps the VPW value it had before, the last command sent
// is 0x14, and no "Detected and started" line is written.
TEST_F(ProtocolStartTest, ExactStartOfAnotherProtocolEndsTheSession) {
    m_eobd->CurrentProtocol = SAE_J1850_VPW;
    KLineAnswersSlowInit();
    EOBD_PROTOCOL started = ISO_15765_CAN;
    EXPECT_EQ(m_eobd->StartProtocol(ISO_9141_2_CARB, true, &started), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(started, UNDEF_PROTOCOL);
    EXPECT_EQ(m_eobd->CurrentProtocol, SAE_J1850_VPW);
    EXPECT_EQ(Commands().back(), 0x14);
    EXPECT_TRUE(HasLine("ResCode: ERC_NOT_SUPPORTED"));
    EXPECT_FALSE(HasLine("Detected and started protocol: ISO_14230_KWP2000_SLOW "));
}

// The first name that starts with upper-case "ECM" wins. "ecm-lower" does not match, and 0xE9
// loses to the earlier 0xE8. EngineECUFoundBy 0 marks a find by acronym. Lines after the first are
// indented 17 spaces to line up under "Detected ECU(s): ".
TEST_F(ProtocolStartTest, FirstEcmNameIsTheEngineEcu) {
    AddEcu(0x10, "ecm-lower");
    AddEcu(0xE8, "ECM-Engine");
    AddEcu(0xE9, "ECM-Second");
    EXPECT_TRUE(m_eobd->LogECULines(true));
    EXPECT_EQ(m_eobd->EngineECU, 0xE8);
    EXPECT_EQ(m_eobd->EngineECUFoundBy, 0);
    const auto lines = Lines('I');
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{
                  "Detected ECU(s): 0x10, ecm-lower",
                  "                 0xe8, ECM-Engine <- detected as engine ECU by acronym",
                  "                 0xe9, ECM-Second"}));
}

// A 2000-character name gives a log line cut to 511 characters, and "%s%n%s" comes out as written.
// No name starts with ECM, so EngineECUFoundBy keeps 2.
TEST_F(ProtocolStartTest, VehicleNamesAreBoundedAndNeverFormats) {
    AddEcu(0x10, std::string(2000, 'N').c_str());
    AddEcu(0x11, "%s%n%s");
    m_eobd->LogECULines(false);
    const auto lines = Lines('I');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "                 0x11, %s%n%s");
    EXPECT_EQ(lines[lines.size() - 2].size(), 511u);
    EXPECT_EQ(m_eobd->EngineECUFoundBy, 2);
}

TEST_F(ProtocolStartTest, EcuListCopiesAtMostTheCapacity) {
    for (std::uint8_t a = 1; a <= 5; ++a) {
        AddEcu(a, ("ECU" + std::to_string(a)).c_str());
    }
    EXPECT_EQ(m_eobd->GetCountOfECUs(), 5);
    // count is the capacity going in and the number copied coming out: 3 gives 3, 8 gives 5 (all
    // five ECUs), and 0 gives 0.
    for (const auto& [capacity, copied] : {std::pair{3, 3}, std::pair{8, 5}, std::pair{0, 0}}) {
        // All eight records start zeroed with a null name, so records past the copied count can be
        // seen to stay untouched.
        std::vector<ECUInfoRecord> list(8, ECUInfoRecord{0, {nullptr, 0}, UNDEF_PROTOCOL});
        int count = capacity;
        // The cast to ECUInfo* relies on ECUInfoRecord having the same layout.
        static_cast<IEobdZARVOEmission&>(*m_eobd).GetECUList(
            reinterpret_cast<ECUInfo*>(list.data()), &count);
        EXPECT_EQ(count, copied);
        for (int i = 0; i < 8; ++i) {
            if (i < copied) {
                EXPECT_EQ(list[i].address, i + 1);
                EXPECT_EQ(list[i].protocol, ISO_15765_CAN);
                EXPECT_EQ(std::string(list[i].name.data), "ECU" + std::to_string(i + 1));
                // size counts the terminator: "ECU1" has 4 characters plus '\0', which makes 5.
                EXPECT_EQ(list[i].name.size, 5);
                // Each copied name is allocated on the process heap, and the caller has to free it
                // there.
                vorn::HeapFree(vorn::GetProcessHeap(), 0, list[i].name.data);
            } else {
                EXPECT_EQ(list[i].name.data, nullptr);
            }
        }
    }
}

}  // namespace
