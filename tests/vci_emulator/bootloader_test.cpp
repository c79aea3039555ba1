/*
 * Tests the emulator's bootloader commands and the parsing of a scenario's boot section. Each
 * request is a byte vector, and every reply shown echoes its first byte followed by a status: 0
 * accepted, 1 refused, 2 a bad block. The fixture fixes the challenge, so Unlock can answer it
 * with BootUnlockAnswer on the scenario's key. Only after that are 256-byte blocks at 256-aligned
 * addresses from 0x8000 stored. Locking again refuses writes, while the stored flash stays across
 * a restart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bootloader.h"
#include "Scenario.h"

namespace vciemu {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

class BootLoaderTest : public ::testing::Test {
protected:
    BootLoaderTest() { scenario.challenge = 0x11223344u; }

    // The After value is discarded here. Only the version test inspects it.
    Bytes Run(const Bytes& request) {
        CBootLoader::After ignored;
        return boot.Execute(request, ignored);
    }

    // The challenge reply carries the challenge as four big-endian bytes after the status. The
    // answer goes back the same way after 0x22 0x01.
    void Unlock() {
        ASSERT_EQ(Run({0x04}), (Bytes{0x04, 0x00, 0x11, 0x22, 0x33, 0x44}));
        const uint32_t a = BootUnlockAnswer(scenario.unlockKey, 0x11223344u);
        ASSERT_EQ(Run({0x22, 0x01, static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                       static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}),
                  (Bytes{0x22, 0x00}));
    }

    // Builds 0x08, the address in big-endian order, and then size fill bytes. For example,
    // Block(0x8000, 0xBB) is 5 + 256 = 261 bytes.
    static Bytes Block(uint32_t address, uint8_t fill, size_t size = 256) {
        Bytes b = {0x08, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                   static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
        b.resize(5 + size, fill);
        return b;
    }

    BootScenario scenario;
    // Declared after scenario, so the scenario exists when the loader is built from it.
    CBootLoader boot{scenario, 1};
};

TEST_F(BootLoaderTest, LockedLoaderRefusesWritesAndData) {
    EXPECT_EQ(Run(Block(0x8000, 1)), (Bytes{0x08, 0x01}));
    EXPECT_EQ(Run({0x0B, 0x01}), (Bytes{0x0B, 0x01}));
    EXPECT_TRUE(boot.Flash().empty());
}

// After a wrong answer the challenge is used up, so even the correct answer is refused.
TEST_F(BootLoaderTest, WrongAnswerRefusedAndChallengeUsedUp) {
    ASSERT_EQ(Run({0x04}).size(), 6u);
    EXPECT_EQ(Run({0x22, 0x01, 0, 0, 0, 0}), (Bytes{0x22, 0x01}));
    const uint32_t a = BootUnlockAnswer(scenario.unlockKey, 0x11223344u);
    // The right answer after a wrong one needs a new challenge.
    EXPECT_EQ(Run({0x22, 0x01, static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                   static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}),
              (Bytes{0x22, 0x01}));
    EXPECT_FALSE(boot.Unlocked());
}

TEST_F(BootLoaderTest, UnlockedLoaderStoresBlocksUntilLocked) {
    Unlock();
    EXPECT_EQ(Run({0x0B, 0x05, 0x06}), (Bytes{0x0B, 0x00}));
    EXPECT_EQ(Run(Block(0x8100, 0xAA)), (Bytes{0x08, 0x00}));
    EXPECT_EQ(Run(Block(0x8000, 0xBB)), (Bytes{0x08, 0x00}));
    EXPECT_EQ(Run(Block(0x7F00, 0xCC)), (Bytes{0x08, 0x02}));       // below the flash
    EXPECT_EQ(Run(Block(0x8080, 0xCC)), (Bytes{0x08, 0x02}));       // not on a block
    EXPECT_EQ(Run(Block(0x8200, 0xCC, 255)), (Bytes{0x08, 0x02}));  // short block
    // The image is ordered by address, not by write order. 0x8000 (0xBB) comes first although
    // 0x8100 (0xAA) was written earlier.
    Bytes image(512, 0xBB);
    std::fill(image.begin() + 256, image.end(), 0xAA);
    EXPECT_EQ(boot.FlashImage(), image);
    EXPECT_EQ(boot.InitCount(), 1);

    // 0x22 0x00 locks again, after which writes get status 1.
    EXPECT_EQ(Run({0x22, 0x00}), (Bytes{0x22, 0x00}));
    EXPECT_EQ(Run(Block(0x8200, 1)), (Bytes{0x08, 0x01}));
    boot.OnRestart();
    EXPECT_EQ(boot.Flash().size(), 2u);  // flash survives a restart
}

// The version bytes start at kVersionOffset, so the reply length is that offset plus the version's
// size.
TEST_F(BootLoaderTest, VersionStartsAtByte21AndStartRestarts) {
    const Bytes reply = Run({0x02, 0x05});
    ASSERT_EQ(reply.size(), kVersionOffset + scenario.version.size());
    EXPECT_EQ(Bytes(reply.begin() + kVersionOffset, reply.end()), scenario.version);
    EXPECT_EQ(reply[1], 0x00);

    // After says what follows the reply: 0x09 starts the application, 0x20 0x01 restarts the
    // loader, 0x00 does nothing, and 0x16 0x01 is refused with status 1.
    CBootLoader::After after;
    EXPECT_EQ(boot.Execute(Bytes{0x09}, after), (Bytes{0x09, 0x00}));
    EXPECT_EQ(after, CBootLoader::After::StartApplication);
    EXPECT_EQ(boot.Execute(Bytes{0x20, 0x01}, after), (Bytes{0x20, 0x00}));
    EXPECT_EQ(after, CBootLoader::After::RestartBootLoader);
    EXPECT_EQ(boot.Execute(Bytes{0x00}, after), (Bytes{0x00, 0x00}));
    EXPECT_EQ(after, CBootLoader::After::Nothing);
    EXPECT_EQ(boot.Execute(Bytes{0x16, 0x01}, after), (Bytes{0x16, 0x01}));
}

// The hex key is read as four big-endian 32-bit words. A boot section is rejected without the hid
// transport, and also with an unknown key, a short unlockKey, or a startStatus above 255.
TEST(BootScenarioTest, KeysParsedAndOnlyForTheHidVci) {
    const Scenario s = ParseScenario(json::parse(R"({
        "transport": "hid",
        "boot": {"unlockKey": "000102030405060708090a0b0c0d0e0f", "version": "0102",
                 "challenge": 4294967295, "reenumerateMs": 50, "startStatus": 3,
                 "startApplication": false}})"));
    EXPECT_EQ(s.transport, Transport::Hid);
    EXPECT_EQ(s.boot.unlockKey,
              (BootUnlockKey{0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu}));
    EXPECT_EQ(s.boot.version, (Bytes{1, 2}));
    EXPECT_EQ(s.boot.challenge, 0xFFFFFFFFu);
    EXPECT_EQ(s.boot.reenumerateMs, 50);
    EXPECT_EQ(s.boot.startStatus, 3);
    EXPECT_FALSE(s.boot.startApplication);

    for (const char* bad : {R"({"boot": {}})", R"({"transport": "hid", "boot": {"x": 1}})",
                            R"({"transport": "hid", "boot": {"unlockKey": "00"}})",
                            R"({"transport": "hid", "boot": {"startStatus": 256}})"}) {
        EXPECT_THROW(ParseScenario(json::parse(bad)), ScenarioError) << bad;
    }
}

}  // namespace
}  // namespace vciemu
