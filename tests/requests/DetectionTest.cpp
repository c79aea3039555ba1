// Automatic protocol detection: both orders, the no-vehicle stop and the
// terminate event.
#include <gtest/gtest.h>

#include "requests/Ecu_general.h"
#include "requests/RequestFixture.h"

namespace {

using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

// This is the accepted reply to the select command that every scripted start begins with. The
// start reply is scripted after it.
const Bytes kSelectOk{0x11, 0x00, 0x00, 0x00};

class DetectionTest : public reqtest::RequestFixture {
protected:
    void SetUp() override {
        RequestFixture::SetUp();
        // Without this, the K-line slow start would pause 5000 ms each time detection reached it.
        // TearDown puts 5000 back because the setting outlives the test.
        SetKLineSlowInitPauseMs(0);
        m_terminate = vorn::CreateEvent(1, 0);
        ASSERT_NE(m_terminate, nullptr);
    }
    void TearDown() override {
        vorn::CloseHandle(m_terminate);
        SetKLineSlowInitPauseMs(5000);
        RequestFixture::TearDown();
    }
    // Scripts one start that fails with the given status. Status 0x01 maps to ERC_ERR and 11 maps
    // to ERC_INITCMD_NOVEH, as the status table in EcuGeneralTest shows.
    void Fails(std::uint8_t status = 0x01) {
        Script({kSelectOk, {0x12, status, 0x00, 0x00, 0x00, 0x00, 0x00}});
    }
    void Succeeds(Bytes reply) { Script({kSelectOk, std::move(reply)}); }
    // The protocol bytes of the select commands sent, in order.
    std::vector<std::uint8_t> Tries() {
        std::vector<std::uint8_t> out;
        for (const auto& p : Sent()) {
            // Only select commands are four bytes long and begin with 0x11. Byte 2 is the
            // protocol: 5 for CAN, 1 for the K-line slow start.
            if (p.size() == 4 && p[0] == 0x11) {
                out.push_back(p[2]);
            }
        }
        return out;
    }

    ECUList m_list;
    // Starts away from UNDEF_PROTOCOL so the failing tests can see detection reset it.
    EOBD_PROTOCOL m_protocol = ISO_14230_KWP2000_FAST;
    vorn::HANDLE m_terminate = nullptr;
};

TEST_F(DetectionTest, CanAnsweringAtOnceEndsTheSearch) {
    // The reply has no information bytes, a count of 2 and addresses 0xE8 and 0xE9, which gives
    // two entries.
    Succeeds({0x12, 0x00, 0x00, 0x02, 0xE8, 0xE9});
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, m_terminate, false), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_15765_CAN);
    EXPECT_EQ(m_list.size(), 2u);
    EXPECT_EQ(Tries(), (std::vector<std::uint8_t>{5}));
    EXPECT_EQ(Commands(), (std::vector<std::uint8_t>{0x11, 0x12}));  // no session end
}

TEST_F(DetectionTest, DefaultOrderStopsWhenTheVciSeesNoVehicle) {
    Fails(11);
    // Status 11 means no vehicle. In the default order that ends the search after the first try.
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, nullptr, false), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
    EXPECT_EQ(Tries(), (std::vector<std::uint8_t>{5}));
}

TEST_F(DetectionTest, AlternativeOrderGoesOnAfterNoVehicleOnTheCanFamily) {
    Fails(11);
    Fails(11);
    Fails(11);
    Fails(11);  // the K-line start stops it
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, nullptr, true), ZARVO::ERC_INITCMD_NOVEH);
    // CAN, WWH-OBD and J1939 carry on after no vehicle. The K-line slow start is the first try
    // outside that family, and its no-vehicle status stops the search.
    EXPECT_EQ(Tries(), (std::vector<std::uint8_t>{5, 7, 6, 1}));
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
}

TEST_F(DetectionTest, EveryStartFailingRunsAllSevenTriesInEachOrder) {
    for (int i = 0; i < 7; ++i) {
        Fails();
    }
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, nullptr, false), ZARVO::ERC_ERR);
    // The default order is CAN, K-line slow, KWP2000 fast, J1850 PWM, J1850 VPW, J1939 and
    // WWH-OBD.
    EXPECT_EQ(Tries(), (std::vector<std::uint8_t>{5, 1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
    // The last try's result comes back.
    for (int i = 0; i < 6; ++i) {
        Fails();
    }
    Fails(2);
    m_protocol = ISO_15765_CAN;
    // The last try's status 2 gives ERC_NOT_SUPPORTED rather than ERC_ERR.
    EXPECT_EQ(AutoDetectProtocolCANFamilyFirst(&m_protocol, &m_list, m_terminate),
              ZARVO::ERC_NOT_SUPPORTED);
    const auto tries = Tries();
    // Sent() builds up over the whole test, so the first seven entries belong to the earlier run.
    EXPECT_EQ(std::vector<std::uint8_t>(tries.begin() + 7, tries.end()),
              (std::vector<std::uint8_t>{5, 7, 6, 1, 2, 3, 4}));
    EXPECT_TRUE(m_list.empty());
}

TEST_F(DetectionTest, FastInitFoundAfterCanAndKLineFail) {
    Fails();
    // A short reply is a plain failure, not a no-vehicle result, so detection moves on to the
    // KWP2000 fast start.
    Script({kSelectOk, {0x12, 0x02, 0x00}});  // short K-line reply
    Succeeds({0x12, 0x00, 0x00, 0x01, 0x33});
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, m_terminate, false), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_14230_KWP2000_FAST);
    ASSERT_EQ(m_list.size(), 1u);
    EXPECT_EQ(m_list[0].protocol, ISO_14230_KWP2000_FAST);
}

TEST_F(DetectionTest, KLineKeepsTheKindItFound) {
    Fails();
    // Kind byte 0 at offset 5 selects ISO 9141-2, followed by a count of 1 and address 0x10.
    Succeeds({0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10});
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, nullptr, false), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_9141_2_CARB);
}

TEST_F(DetectionTest, TerminateEventEndsTheSearchAfterTheRunningTry) {
    // The event is set before the call. The running try still completes, and then the search stops
    // with ERC_ERR.
    ASSERT_TRUE(vorn::SetEvent(m_terminate));
    Fails();
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, m_terminate, false), ZARVO::ERC_ERR);
    EXPECT_EQ(Tries(), (std::vector<std::uint8_t>{5}));
    EXPECT_EQ(m_protocol, UNDEF_PROTOCOL);
    // Left signalled; a start that succeeds still wins.
    EXPECT_EQ(vorn::WaitForSingleObject(m_terminate, 0), vorn::WAIT_OBJECT_0);
    Succeeds({0x12, 0x00, 0x00, 0x01, 0xE8});
    // The event is only looked at after a failed try, so an immediate CAN success wins even while
    // it is signalled.
    EXPECT_EQ(AutoDetectProtocol(&m_protocol, &m_list, m_terminate, true), ZARVO::OK);
    EXPECT_EQ(m_protocol, ISO_15765_CAN);
}

TEST_F(DetectionTest, J1939WithoutEcusGivesItsFixedEntries) {
    Fails();
    Fails();
    // J1939 is third in the CAN-family order, after CAN and WWH-OBD. A count of 0 still yields the
    // two fixed J1939 entries.
    Succeeds({0x12, 0x00, 0x00, 0x00});
    EXPECT_EQ(AutoDetectProtocolCANFamilyFirst(&m_protocol, &m_list, nullptr), ZARVO::OK);
    EXPECT_EQ(m_protocol, SAE_J1939_TRUCK);
    ASSERT_EQ(m_list.size(), 2u);
    EXPECT_EQ(m_list[0].address, 0x00);
    EXPECT_EQ(m_list[1].address, 0x3D);
}

}  // namespace
