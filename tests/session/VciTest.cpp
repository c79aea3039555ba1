// The VCI side of the session on the scripted link: identity and
// configuration in InitVCI, the self-test masks, the session log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/SessionFixture.h"

#include <cstring>

namespace {

using reqtest::Bytes;

// Builds an identity reply: echo 0x01, status 0x00, the serial in little-endian, then the firmware
// text and a NUL. For example, 123456 is 0x0001E240, sent as 0x40, 0xE2, 0x01, 0x00.
Bytes Identity(std::uint32_t serial, const std::string& firmware) {
    Bytes reply{0x01,
                0x00,
                static_cast<std::uint8_t>(serial),
                static_cast<std::uint8_t>(serial >> 8),
                static_cast<std::uint8_t>(serial >> 16),
                static_cast<std::uint8_t>(serial >> 24)};
    reply.insert(reply.end(), firmware.begin(), firmware.end());
    reply.push_back(0x00);
    return reply;
}

class VciTest : public sessiontest::SessionFixture<> {
protected:
    ZARVO::EOBD_RESULT_CODE Init() {
        return m_eobd->InitVCI(VCIConnection{0, 0, 115200, 0}, nullptr, 500);
    }
};

TEST_F(VciTest, IdentityFillsSerialAndFirmware) {
    Script({Identity(123456, "VCI 2.5.5"), {0x0F, 0x00}});
    EXPECT_EQ(Init(), ZARVO::OK);
    EXPECT_EQ(m_eobd->GetVCI_SN(), 123456u);
    // The serial shows as four digits, a dash and two digits: 123456 gives "1234-56", and 42 gives
    // "0000-42".
    EXPECT_STREQ(m_eobd->GetVCI_SN_Text(), "1234-56");
    EXPECT_STREQ(m_eobd->GetVCI_Firmware_Text(), "VCI 2.5.5");
    // Identity, then the configuration value 1 (little-endian).
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Bytes{0x01}));
    EXPECT_EQ(sent[1], (Bytes{0x0F, 0x01, 0x00, 0x00, 0x00}));
}

struct IdentityCase {
    const char* name;
    Bytes identity;
    Bytes configure;
    ZARVO::EOBD_RESULT_CODE expected;
    bool identityRead;
};

class IdentityTest : public VciTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, ResultAndFields) {
    // The fields keep what an earlier InitVCI left when the reading fails.
    std::strcpy(m_eobd->VCISerialText, "0001-00");
    std::vector<reqtest::Bytes> script{GetParam().identity};
    if (!GetParam().configure.empty()) {
        script.push_back(GetParam().configure);
    }
    Script(script);
    EXPECT_EQ(Init(), GetParam().expected);
    if (GetParam().identityRead) {
        EXPECT_STREQ(m_eobd->VCISerialText, "0000-42");
    } else {
        EXPECT_STREQ(m_eobd->VCISerialText, "0001-00");
        EXPECT_EQ(Sent().size(), 1u);  // no configuration after a failed identity
    }
}

// A firmware text of 99 characters is accepted and one of 100 is rejected.
const std::string k99(99, 'x');
const std::string k100(100, 'x');

// A nonzero identity status gives ERC_NOT_SUPPORTED. A short reply, a wrong echo or a missing NUL
// gives ERC_ERR. For the configuration, status 0x01 gives ERC_NOT_SUPPORTED and 0x05 gives
// ERC_ERR, and in both cases the identity has already been stored.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdentityTest,
    ::testing::Values(
        IdentityCase{"Refused", {0x01, 0x03}, {}, ZARVO::ERC_NOT_SUPPORTED, false},
        IdentityCase{"Short", {0x01, 0x00, 0x2A, 0x00}, {}, ZARVO::ERC_ERR, false},
        IdentityCase{"WrongEcho", {0x02, 0x00, 0x2A, 0, 0, 0, 0}, {}, ZARVO::ERC_ERR, false},
        IdentityCase{
            "NoTerminator", {0x01, 0x00, 0x2A, 0, 0, 0, 'A', 'B'}, {}, ZARVO::ERC_ERR, false},
        IdentityCase{"TextTooLong", Identity(42, k100), {}, ZARVO::ERC_ERR, false},
        IdentityCase{"LongestText", Identity(42, k99), {0x0F, 0x00}, ZARVO::OK, true},
        IdentityCase{"EmptyText", Identity(42, ""), {0x0F, 0x00}, ZARVO::OK, true},
        IdentityCase{"ConfigurationRefused",
                     Identity(42, "x"),
                     {0x0F, 0x01},
                     ZARVO::ERC_NOT_SUPPORTED,
                     true},
        IdentityCase{"ConfigurationFails", Identity(42, "x"), {0x0F, 0x05}, ZARVO::ERC_ERR, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Text is logged word for word, whether WriteToLog is called on the object or through the
// interface.
TEST_F(VciTest, CallerTextIsLoggedAsDataNeverAsAFormat) {
    m_eobd->WriteToLog("100%s done %n%d");
    static_cast<IEobdZARVOEmission&>(*m_eobd).WriteToLog("second line");
    const auto lines = Lines('I');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "100%s done %n%d");
    EXPECT_EQ(lines.back(), "second line");
}

Bytes Mask(std::uint16_t mask) {
    // Self-test answer: echo 0x24, then the mask high byte first. For example, 0x0102 is sent as
    // 24 01 02.
    return {0x24, static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
}

// Steps 0 to 22 are each sent as {0x24, step}, followed by the end command {0x24, 0xFF}. With
// every mask 0, failed becomes false, while step and mask keep the caller's 99 and 0x8000.
TEST_F(VciTest, SelfTestAllStepsClean) {
    std::vector<Bytes> script(23, Mask(0));
    Script(script);
    bool failed = true;
    std::uint8_t step = 99;
    std::uint16_t mask = 0x8000;
    EXPECT_EQ(m_eobd->TestHW(&failed, &step, &mask), ZARVO::OK);
    EXPECT_FALSE(failed);
    EXPECT_EQ(step, 99);
    EXPECT_EQ(mask, 0x8000);
    // Waits until the fake has recorded all 24 sends before reading them.
    m_fake->WaitFor([](auto& f) { return f.SentCountLocked() >= 24; });
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 24u);
    for (std::uint8_t s = 0; s < 23; ++s) {
        EXPECT_EQ(sent[s], (Bytes{0x24, s}));
    }
    EXPECT_EQ(sent[23], (Bytes{0x24, 0xFF}));
}

// Step 5 answers 0x0102. The test stops there and sets failed and step, and ORs the mask into the
// caller's value: 0x1000 | 0x0102 = 0x1102.
TEST_F(VciTest, SelfTestStopsAtTheFirstFaultAndOrsItsMask) {
    std::vector<Bytes> script(5, Mask(0));
    script.push_back(Mask(0x0102));
    Script(script);
    bool failed = false;
    std::uint8_t step = 0;
    std::uint16_t mask = 0x1000;
    EXPECT_EQ(m_eobd->TestHW(&failed, &step, &mask), ZARVO::OK);
    EXPECT_TRUE(failed);
    EXPECT_EQ(step, 5);
    EXPECT_EQ(mask, 0x1102);
    m_fake->WaitFor([](auto& f) { return f.SentCountLocked() >= 7; });
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 7u);  // steps 0 to 5, then the end command
    EXPECT_EQ(sent[5], (Bytes{0x24, 0x05}));
    EXPECT_EQ(sent[6], (Bytes{0x24, 0xFF}));
}

TEST_F(VciTest, SelfTestMalformedAnswerWritesNothingAndSendsNoEnd) {
    // Tries a reply one byte short and a reply with echo 0x25. Each gives ERC_ERR with the outputs
    // unchanged, and only the step-0 request is sent; counts are taken from before, since the loop
    // reuses the fixture.
    for (const Bytes& bad : {Bytes{0x24, 0x00}, Bytes{0x25, 0x00, 0x01}}) {
        m_fake->Script({reqtest::Reply::Payload(bad)});
        const std::size_t before = Sent().size();
        bool failed = true;
        std::uint8_t step = 9;
        std::uint16_t mask = 0;
        EXPECT_EQ(m_eobd->TestHW(&failed, &step, &mask), ZARVO::ERC_ERR);
        EXPECT_TRUE(failed);
        EXPECT_EQ(step, 9);
        EXPECT_EQ(mask, 0);
        EXPECT_EQ(Sent().size(), before + 1);
    }
}

TEST_F(VciTest, SelfTestFailedExchangeIsAnError) {
    // A timed-out exchange gives ERC_ERR and leaves step as the caller set it.
    ScriptReplies({reqtest::Reply::Of(reqtest::Reply::kTimeout)});
    bool failed = true;
    std::uint8_t step = 9;
    std::uint16_t mask = 0;
    EXPECT_EQ(m_eobd->TestHW(&failed, &step, &mask), ZARVO::ERC_ERR);
    EXPECT_EQ(step, 9);
}

}  // namespace
