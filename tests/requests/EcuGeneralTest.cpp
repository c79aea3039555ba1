// Session commands, protocol starts and the ECU list on a scripted link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "requests/Ecu_general.h"
#include "requests/RequestFixture.h"
#include "vorn/heap.h"

namespace {

using reqtest::Bytes;
using reqtest::Reply;
using ZARVO::EOBD_RESULT_CODE;

// The accepted select reply, scripted before every start reply.
const Bytes kSelectOk{0x11, 0x00, 0x00, 0x00};

class StartTest : public reqtest::RequestFixture {
protected:
    void SetUp() override {
        RequestFixture::SetUp();
        // No pause for the K-line slow start here. TearDown restores 5000 for the tests that
        // follow.
        SetKLineSlowInitPauseMs(0);
    }
    void TearDown() override {
        SetKLineSlowInitPauseMs(5000);
        RequestFixture::TearDown();
    }
    // Collects the addresses in list order, so a single assertion checks both the contents and the
    // order.
    std::vector<std::uint8_t> Addresses(const ECUList& list) {
        std::vector<std::uint8_t> out;
        for (const auto& e : list) {
            out.push_back(e.address);
        }
        return out;
    }
};

struct StatusCase {
    std::uint8_t status;
    EOBD_RESULT_CODE result;
};

class StartStatusTest : public StartTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StartStatusTest, MapsTheStartStatusAndAppendsOnlyOnSuccess) {
    ECUList list;
    // A foreign entry is placed first to show that a start appends after it and never clears the
    // list.
    list.emplace_back(0x10, SAE_J1850_PWM);
    // The status is at byte 1. Then comes one information byte, 0xAA, which is skipped, followed
    // by a count of 2 and addresses 0xE8 and 0xE9.
    Script({kSelectOk, {0x12, GetParam().status, 0x01, 0xAA, 0x02, 0xE8, 0xE9}});
    EXPECT_EQ(StartCAN(&list), GetParam().result);
    if (GetParam().result == ZARVO::OK) {
        EXPECT_EQ(Addresses(list), (std::vector<std::uint8_t>{0x10, 0xE8, 0xE9}));
        EXPECT_EQ(list[1].protocol, ISO_15765_CAN);
        // Started entries get no name: size 0 and an empty text.
        EXPECT_EQ(list[1].name.size, 0);
        EXPECT_EQ(list[1].NameText(), "");
    } else {
        EXPECT_EQ(Addresses(list), (std::vector<std::uint8_t>{0x10}));
    }
    // The same select and start go out whatever status comes back; the status only decides the
    // result.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x11, 0x01, 0x05, 0x01}, {0x12, 0x00, 0x00, 0x33}}));
}

// Statuses 0 and 7 both count as success. Statuses 1, 8 and 0xFF fall through to ERC_ERR.
INSTANTIATE_TEST_SUITE_P(Statuses, StartStatusTest,
                         ::testing::Values(StatusCase{0, ZARVO::OK}, StatusCase{7, ZARVO::OK},
                                           StatusCase{2, ZARVO::ERC_NOT_SUPPORTED},
                                           StatusCase{9, ZARVO::ERC_SHORT_KL_TO_BAT},
                                           StatusCase{10, ZARVO::ERC_INITCMD_RELAY},
                                           StatusCase{11, ZARVO::ERC_INITCMD_NOVEH},
                                           StatusCase{12, ZARVO::ERC_SHORT_K_TO_BAT},
                                           StatusCase{13, ZARVO::ERC_SHORT_L_TO_BAT},
                                           StatusCase{1, ZARVO::ERC_ERR},
                                           StatusCase{8, ZARVO::ERC_ERR},
                                           StatusCase{0xFF, ZARVO::ERC_ERR}));

struct StartFunctionCase {
    const char* name;
    EOBD_RESULT_CODE (*start)(ECUList*);
    // The protocol byte expected at offset 2 of the select command.
    std::uint8_t selectByte;
    EOBD_PROTOCOL protocol;
};

class StartFunctionTest : public StartTest,
                          public ::testing::WithParamInterface<StartFunctionCase> {};

TEST_P(StartFunctionTest, SelectsItsProtocolAndTagsTheEntries) {
    ECUList list;
    // The reply has no information bytes, a count of 2 and addresses 0x41 and 0x42.
    Script({kSelectOk, {0x12, 0x00, 0x00, 0x02, 0x41, 0x42}});
    ASSERT_EQ(GetParam().start(&list), ZARVO::OK);
    EXPECT_EQ(Sent()[0], (Bytes{0x11, 0x01, GetParam().selectByte, 0x01}));
    const auto addresses = Addresses(list);
    // J1939 puts its fixed entries 0x00 and 0x3D in front of the reported ones.
    if (GetParam().protocol == SAE_J1939_TRUCK) {
        EXPECT_EQ(addresses, (std::vector<std::uint8_t>{0x00, 0x3D, 0x41, 0x42}));
    } else {
        EXPECT_EQ(addresses, (std::vector<std::uint8_t>{0x41, 0x42}));
    }
    for (const auto& e : list) {
        EXPECT_EQ(e.protocol, GetParam().protocol);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartFunctionTest,
    ::testing::Values(StartFunctionCase{"Kwp", StartKWP2000FastInit, 2, ISO_14230_KWP2000_FAST},
                      StartFunctionCase{"Pwm", StartJ1850PWM, 3, SAE_J1850_PWM},
                      StartFunctionCase{"Vpw", StartJ1850VPW, 4, SAE_J1850_VPW},
                      StartFunctionCase{"Can", StartCAN, 5, ISO_15765_CAN},
                      StartFunctionCase{"J1939", StartJ1939, 6, SAE_J1939_TRUCK},
                      StartFunctionCase{"Wwh", StartWWHOBD, 7, ISO_27145_WWHOBD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartTest, ReadsTheAddressesBehindTheInformationBlock) {
    ECUList list;
    // Information length 3 skips the three 0x09 bytes. The count of 1 then gives 0x33.
    Script({kSelectOk, {0x12, 0x00, 0x03, 0x09, 0x09, 0x09, 0x01, 0x33}});
    ASSERT_EQ(StartCAN(&list), ZARVO::OK);
    EXPECT_EQ(Addresses(list), (std::vector<std::uint8_t>{0x33}));
}

TEST_F(StartTest, AShortOrRefusedStartLeavesTheListAlone) {
    ECUList list;
    // Count 3 with two addresses; a missing count byte; a refused select.
    Script({kSelectOk,
            {0x12, 0x00, 0x00, 0x03, 0x41, 0x42},
            kSelectOk,
            {0x12, 0x00, 0x02, 0x01},
            {0x11, 0x00, 0x01, 0x00}});
    // Each failure leaves list untouched, even the first one, where two addresses arrived before
    // the count ran short.
    EXPECT_EQ(StartCAN(&list), ZARVO::ERC_ERR);
    EXPECT_EQ(StartCAN(&list), ZARVO::ERC_ERR);
    EXPECT_EQ(StartCAN(&list), ZARVO::ERC_ERR);
    EXPECT_TRUE(list.empty());
    // A refused select ends the start, so no 0x12 follows the last 0x11.
    EXPECT_EQ(Commands(), (std::vector<std::uint8_t>{0x11, 0x12, 0x11, 0x12, 0x11}));
}

TEST_F(StartTest, J1939PutsItsFixedEntriesFirst) {
    ECUList list;
    // The reply lists 0x00 and 0x3D itself, yet each appears only once. The fixed entries are not
    // duplicated, and the reported 0x17 follows them.
    Script({kSelectOk,
            {0x12, 0x00, 0x00, 0x03, 0x3D, 0x17, 0x00},
            kSelectOk,
            {0x12, 0x00, 0x00, 0x00}});
    ASSERT_EQ(StartJ1939(&list), ZARVO::OK);
    EXPECT_EQ(Addresses(list), (std::vector<std::uint8_t>{0x00, 0x3D, 0x17}));
    list.clear();
    ASSERT_EQ(StartJ1939(&list), ZARVO::OK);  // no ECU reported
    EXPECT_EQ(Addresses(list), (std::vector<std::uint8_t>{0x00, 0x3D}));
}

TEST_F(StartTest, ACountOfZeroIsASuccessWithNothingAppended) {
    ECUList list;
    // A count of 0 after zero information bytes.
    Script({kSelectOk, {0x12, 0x00, 0x00, 0x00}});
    EXPECT_EQ(StartCAN(&list), ZARVO::OK);
    EXPECT_TRUE(list.empty());
}

struct KLineCase {
    Bytes reply;
    EOBD_RESULT_CODE result;
    EOBD_PROTOCOL protocol;
    std::size_t entries;
};

class KLineTest : public StartTest, public ::testing::WithParamInterface<KLineCase> {};

// K-line replies use their own layout: the kind at offset 5 (0 for ISO 9141-2, 1 for KWP2000 slow,
// 2 refused), the count at 6, and the addresses after that.
TEST_P(KLineTest, ReadsTheFixedKLineLayout) {
    ECUList list;
    // Starts at CAN so each case shows the protocol being overwritten, with UNDEF_PROTOCOL on
    // failure.
    EOBD_PROTOCOL protocol = ISO_15765_CAN;
    Script({kSelectOk, GetParam().reply});
    EXPECT_EQ(StartKLineSlowInit(&protocol, &list), GetParam().result);
    EXPECT_EQ(protocol, GetParam().protocol);
    EXPECT_EQ(list.size(), GetParam().entries);
    for (const auto& e : list) {
        EXPECT_EQ(e.protocol, GetParam().protocol);
    }
    // The slow K-line start selects protocol 1.
    EXPECT_EQ(Sent()[0], (Bytes{0x11, 0x01, 0x01, 0x01}));
}

// Status 7 counts as success here too. The last case keeps the kind it read while failing on a
// count of 3 with only one address behind it.
INSTANTIATE_TEST_SUITE_P(
    Replies, KLineTest,
    ::testing::Values(
        KLineCase{
            {0x12, 0x00, 0x00, 0x08, 0x08, 0x00, 0x02, 0x10, 0x11}, ZARVO::OK, ISO_9141_2_CARB, 2},
        KLineCase{
            {0x12, 0x07, 0x00, 0x08, 0x08, 0x01, 0x01, 0x10}, ZARVO::OK, ISO_14230_KWP2000_SLOW, 1},
        KLineCase{
            {0x12, 0x00, 0x00, 0x08, 0x08, 0x02, 0x01, 0x10}, ZARVO::ERC_ERR, UNDEF_PROTOCOL, 0},
        // Short reply: the status is not looked at.
        KLineCase{{0x12, 0x02, 0x00}, ZARVO::ERC_ERR, UNDEF_PROTOCOL, 0},
        KLineCase{{0x12, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00},
                  ZARVO::ERC_INITCMD_NOVEH,
                  UNDEF_PROTOCOL,
                  0},
        // The kind was found, the addresses are missing.
        KLineCase{{0x12, 0x00, 0x00, 0x08, 0x08, 0x01, 0x03, 0x10},
                  ZARVO::ERC_ERR,
                  ISO_14230_KWP2000_SLOW,
                  0}));

TEST_F(StartTest, KLineSlowStartWaitsFiveSecondsEvenWhenItFails) {
    SetKLineSlowInitPauseMs(5000);
    ECUList list;
    EOBD_PROTOCOL protocol = ISO_9141_2_CARB;
    // Only a refused select is scripted, so the timing check holds only if the pause comes before
    // the select is sent.
    Script({{0x11, 0x01, 0x00, 0x00}});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(StartKLineSlowInit(&protocol, &list), ZARVO::ERC_ERR);
    const auto sent = m_fake->Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Measured against the first packet's send time: the full pause comes before the select,
    // whether or not the start then succeeds.
    EXPECT_GE(sent[0].time - before, std::chrono::milliseconds(5000));
    EXPECT_EQ(protocol, UNDEF_PROTOCOL);
}

TEST_F(StartTest, StartByIndexEndsARunningSessionFirst) {
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // Session status 0x01 means a session is running, so a 0x14 end goes out before the index is
    // checked.
    Script({{0x10, 0x01}, {0x14, 0x00}});
    // UNDEF_PROTOCOL is not an index that can be started, which gives ERC_INITCMD_NOT_SET.
    EXPECT_EQ(StartProtocolByIndex(&protocol, &list), ZARVO::ERC_INITCMD_NOT_SET);
    // Index 8 is rejected with ERC_ERR rather than ERC_INITCMD_NOT_SET.
    protocol = static_cast<EOBD_PROTOCOL>(8);
    Script({{0x10, 0x01}, {0x14, 0x00}});
    EXPECT_EQ(StartProtocolByIndex(&protocol, &list), ZARVO::ERC_ERR);
    protocol = SAE_J1850_VPW;
    // Status 0x00 means no session, so no end command is sent; the select and the start follow
    // directly.
    Script({{0x10, 0x00}, kSelectOk, {0x12, 0x00, 0x00, 0x01, 0x6A}});
    EXPECT_EQ(StartProtocolByIndex(&protocol, &list), ZARVO::OK);
    EXPECT_EQ(protocol, SAE_J1850_VPW);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].protocol, SAE_J1850_VPW);
    EXPECT_EQ(Commands(), (std::vector<std::uint8_t>{0x10, 0x14, 0x10, 0x14, 0x10, 0x11, 0x12}));
}

TEST_F(StartTest, StartByIndexHandsTheKLineKindBack) {
    ECUList list;
    EOBD_PROTOCOL protocol = ISO_9141_2_CARB;
    // Although ISO 9141-2 was asked for, the K-line reply's kind 1 wins and protocol comes back as
    // KWP2000 slow.
    Script({{0x10, 0x00}, kSelectOk, {0x12, 0x00, 0x00, 0x08, 0x08, 0x01, 0x01, 0x10}});
    EXPECT_EQ(StartProtocolByIndex(&protocol, &list), ZARVO::OK);
    EXPECT_EQ(protocol, ISO_14230_KWP2000_SLOW);
}

// --- Status operations ---

using SessionTest = reqtest::RequestFixture;

TEST_F(SessionTest, IsCommunicationLostReadsTheSessionAndVehicleStatus) {
    EOBD_RESULT_CODE reason = ZARVO::ERC_BAD_PARAM;
    // A running session answers on its own. The vehicle status is not asked, and reason becomes
    // OK.
    Script({{0x10, 0x01}});
    EXPECT_FALSE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::OK);

    // With no session, command 0x00 asks for the vehicle status. Replies 0x28 and 0x20 give
    // ERC_INITCMD_NOVEH, while 0x08 gives ERC_ERR.
    Script({{0x10, 0x00}, {0x00, 0x28}});
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_INITCMD_NOVEH);

    Script({{0x10, 0x00}, {0x00, 0x08}});
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_ERR);

    Script({{0x10}, {0x00, 0x20}});  // one byte is not a running session
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_INITCMD_NOVEH);

    // A timed-out status request counts as lost, with ERC_ERR.
    ScriptReplies({Reply::Payload({0x10, 0x00}), Reply::Of(Reply::kTimeout)});
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_ERR);
    // Nine commands in all: one for the running session, then a session and status pair for each
    // of the other four calls.
    EXPECT_EQ(Commands(),
              (std::vector<std::uint8_t>{0x10, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00}));

    // The shared exchange cleared the transient failure: the next call asks
    // again. Without a reason no status is asked.
    EXPECT_EQ(m_port->GetState(), LS_READY);
    Script({{0x10, 0x00}, {0x00, 0x28}});
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_INITCMD_NOVEH);
    Script({{0x10, 0x00}});
    EXPECT_TRUE(IsCommunicationLost(nullptr));
    // Nine commands earlier, two for the NOVEH call and one for the call without a reason: 12 in
    // all.
    EXPECT_EQ(Sent().size(), 12u);

    // A lost link: nothing more is sent.
    LoseTheVci();
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    // Only the first call still sends its session request, which times out. The second sends
    // nothing, hence 13.
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_ERR);
    EXPECT_EQ(Sent().size(), 13u);
}

TEST_F(SessionTest, StopCommunicationSendsTheSessionEnd) {
    StopCommunication();
    // Only the one-byte 0x14 goes out; no reply is scripted for it.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x14}}));
}

TEST_F(SessionTest, Read12VStatus) {
    std::uint8_t present = 7;
    // Replies in order: 0x08 gives present 1 and 0x20 gives 0. A wrong command byte and a one-byte
    // reply both fail.
    Script({{0x00, 0x08}, {0x00, 0x20}, {0x01, 0x08}, {0x00}});
    EXPECT_EQ(Read12VStatus(&present), ZARVO::OK);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(Read12VStatus(&present), ZARVO::OK);
    EXPECT_EQ(present, 0);
    present = 7;
    EXPECT_EQ(Read12VStatus(&present), ZARVO::ERC_ERR);
    EXPECT_EQ(Read12VStatus(&present), ZARVO::ERC_ERR);
    // Failed reads leave present unchanged.
    EXPECT_EQ(present, 7);
}

TEST_F(SessionTest, Read12VStatusClearsAFailedCommandButNotALostLink) {
    std::uint8_t present = 7;
    ScriptReplies({Reply::Of(Reply::kTimeout), Reply::Payload({0x00, 0x08})});
    EXPECT_EQ(Read12VStatus(&present), ZARVO::ERC_ERR);
    // The shared exchange already cleared the transient failure.
    ASSERT_EQ(m_port->GetState(), LS_READY);
    EXPECT_EQ(Read12VStatus(&present), ZARVO::OK);
    EXPECT_EQ(present, 1);

    // With the VCI dead, the timeout becomes a lost connection instead of a transient failure.
    m_fake->SetAlive(false);
    ScriptReplies({Reply::Of(Reply::kTimeout)});
    present = 7;
    EXPECT_EQ(Read12VStatus(&present), ZARVO::ERC_ERR);
    ASSERT_EQ(m_port->GetLastError(), LR_CONNECTION_LOST);
    const auto sentBefore = Sent().size();
    EXPECT_EQ(Read12VStatus(&present), ZARVO::ERC_ERR);  // Clear stops the link
    EXPECT_EQ(Sent().size(), sentBefore);
    EXPECT_EQ(present, 7);
}

struct ErrorCodeCase {
    std::uint8_t code;
    EOBD_RESULT_CODE result;
};

class VciErrorTest : public reqtest::RequestFixture,
                     public ::testing::WithParamInterface<ErrorCodeCase> {};

TEST_P(VciErrorTest, MapsTheVciErrorCode) {
    // The reply is the command byte 0x13 followed by one error code; the table below gives the
    // mapping.
    Script({{0x13, GetParam().code}});
    EXPECT_EQ(ReadVCIErrorState(), GetParam().result);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x13}}));
}

// Code 7 counts as OK like 0. Codes 2 and 3 share ERC_ERR_COM_PROBLEM, 1 and 6 share
// ERC_INITCMD_NOT_SET, and 9 to 13 match the start statuses.
INSTANTIATE_TEST_SUITE_P(
    Codes, VciErrorTest,
    ::testing::Values(
        ErrorCodeCase{0, ZARVO::OK}, ErrorCodeCase{1, ZARVO::ERC_INITCMD_NOT_SET},
        ErrorCodeCase{2, ZARVO::ERC_ERR_COM_PROBLEM}, ErrorCodeCase{3, ZARVO::ERC_ERR_COM_PROBLEM},
        ErrorCodeCase{4, ZARVO::ERC_ERR}, ErrorCodeCase{5, ZARVO::ERC_ERR},
        ErrorCodeCase{6, ZARVO::ERC_INITCMD_NOT_SET}, ErrorCodeCase{7, ZARVO::OK},
        ErrorCodeCase{8, ZARVO::ERC_ERR}, ErrorCodeCase{9, ZARVO::ERC_SHORT_KL_TO_BAT},
        ErrorCodeCase{10, ZARVO::ERC_INITCMD_RELAY}, ErrorCodeCase{11, ZARVO::ERC_INITCMD_NOVEH},
        ErrorCodeCase{12, ZARVO::ERC_SHORT_K_TO_BAT}, ErrorCodeCase{13, ZARVO::ERC_SHORT_L_TO_BAT},
        ErrorCodeCase{14, ZARVO::ERC_ERR}, ErrorCodeCase{0x80, ZARVO::ERC_ERR}));

TEST_F(SessionTest, ReadVciErrorStateNeedsTwoBytes) {
    Script({{0x13}});
    EXPECT_EQ(ReadVCIErrorState(), ZARVO::ERC_ERR);
}

TEST_F(SessionTest, ConfigureVciSendsTheValueLittleEndianWithItsTimeout) {
    Script({{0x0F, 0x00}, {0x0F, 0x01}, {0x0F}, {0x0F, 0x05}});
    // 0x04030201 goes out as 01 02 03 04 after the command byte. Reply byte 0 gives OK and 1 gives
    // ERC_NOT_SUPPORTED; a one-byte reply and code 5 give ERC_ERR.
    EXPECT_EQ(ConfigureVCI(0x04030201u, 500), ZARVO::OK);
    EXPECT_EQ(ConfigureVCI(1, 0), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(ConfigureVCI(1, 0), ZARVO::ERC_ERR);
    EXPECT_EQ(ConfigureVCI(1, 0), ZARVO::ERC_ERR);
    const auto sent = m_fake->Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].payload, (Bytes{0x0F, 0x01, 0x02, 0x03, 0x04}));
    // The timeout argument is added to the read timeout, so a call with 500 waits 500 ms longer
    // than one with 0.
    EXPECT_EQ(sent[0].readTimeout, sent[1].readTimeout + 500);
}

TEST(NoLinkTest, EveryOperationAnswersErrWithoutALink) {
    // There is no fixture here, so the global port is null. Every operation must fail and leave
    // its outputs as they were.
    ASSERT_EQ(g_pComPort, nullptr);
    ECUList list;
    EOBD_PROTOCOL protocol = ISO_15765_CAN;
    std::uint8_t present = 7;
    EOBD_RESULT_CODE reason = ZARVO::OK;
    StopCommunication();
    EXPECT_TRUE(IsCommunicationLost(&reason));
    EXPECT_EQ(reason, ZARVO::ERC_ERR);
    EXPECT_EQ(Read12VStatus(&present), ZARVO::ERC_ERR);
    EXPECT_EQ(present, 7);
    EXPECT_EQ(ReadVCIErrorState(), ZARVO::ERC_ERR);
    EXPECT_EQ(ConfigureVCI(1, 500), ZARVO::ERC_ERR);
    EXPECT_EQ(StartCAN(&list), ZARVO::ERC_ERR);
    // Seven tries, none of them sends or pauses.
    const auto before = std::chrono::steady_clock::now();
    // Under four seconds is shorter than one 5000 ms K-line slow pause, which shows that none of
    // the seven tries waited.
    EXPECT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, false), ZARVO::ERC_ERR);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_EQ(protocol, UNDEF_PROTOCOL);
    EXPECT_TRUE(list.empty());
}

// --- The ECU list ---

TEST(EcuListTest, EveryEntryOwnsItsNameAcrossCopiesAndGrowth) {
    ECUList list;
    // Forty appends force the vector to reallocate, so each name must also survive the entries
    // being moved.
    for (int i = 0; i < 40; ++i) {
        ECUInfo entry(static_cast<std::uint8_t>(i), ISO_15765_CAN);
        entry.SetName(("ECM-" + std::to_string(i)).c_str());
        AddECU(&list, entry);
        EXPECT_NE(list.back().name.data, entry.name.data);  // a buffer of its own
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(list[i].NameText(), "ECM-" + std::to_string(i));
        // The size counts the terminator: ECM-0 has size 6.
        EXPECT_EQ(list[i].name.size, static_cast<std::int32_t>(list[i].NameText().size() + 1));
    }
    // The copy holds its own buffers, so clearing the original leaves the copy's names readable.
    ECUList copy = list;
    list.clear();
    EXPECT_EQ(copy[39].NameText(), "ECM-39");
}

TEST(EcuListTest, ASizeWithoutDataIsCopiedAsAnEmptyName) {
    ECUInfo entry(0x10, SAE_J1850_VPW);
    entry.name.size = 64;  // no buffer behind it
    ECUList list;
    AddECU(&list, entry);
    // A size with no buffer behind it is copied as an empty name rather than as 64 bytes.
    EXPECT_EQ(list[0].name.size, 0);
    EXPECT_EQ(list[0].NameText(), "");
    entry.name.size = 0;
}

TEST(EcuListTest, ANameWithoutTerminatorIsReadWithinItsBuffer) {
    ECUInfo entry(0x10, ISO_15765_CAN);
    // Three bytes with no terminator.
    entry.name.data =
        static_cast<char*>(vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, 3));
    entry.name.size = 3;
    std::memcpy(entry.name.data, "ECM", 3);
    // The name is read within its stated size, so the text stops after three characters.
    EXPECT_EQ(entry.NameText(), "ECM");
    ECUInfo copy = entry;
    EXPECT_EQ(copy.NameText(), "ECM");
    // The copy keeps the size as it is, and no terminator is added.
    EXPECT_EQ(copy.name.size, 3);
}

}  // namespace
