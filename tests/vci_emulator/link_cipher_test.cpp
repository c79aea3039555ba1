// Known answers for the emulator's cipher and frame, worked out from the
// round as defined, not from any other implementation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "LinkCipher.h"
#include "Scenario.h"

namespace vciemu {
namespace {

const LinkKey kTestKey = {0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu};

std::vector<uint8_t> Hex(const std::string& text) {
    return *FromHex(text);
}

// First round for y = 01234567, z = 89ABCDEF with the key above, by hand:
//   F(z) = (z << 4) ^ (z >> 5) = 9ABCDEF0 ^ 044D5E6F = 9EF1809F
//   y += F(z) + (z ^ 0) + k[0] = 9EF1809F + 89ABCDEF + 00010203 = 289E5091  ->  y = 29C195F8
//   sum = 9E3779B9; (sum >> 11) & 3 = 3, so k[3] = 0C0D0E0F
//   F(y) = 9C195F80 ^ 014E0CAF = 9D57532F; y ^ sum = B7F6EC41
//   z += 9D57532F + B7F6EC41 + 0C0D0E0F = 615B4D7F  ->  z = EB071B6E
// The 32 rounds end in A04B8ECE 5FC71C84.
TEST(LinkCipher, OneBlockKnownAnswerAndInverse) {
    CLinkCipher cipher(kTestKey);
    uint32_t y = 0x01234567u;
    uint32_t z = 0x89ABCDEFu;
    cipher.EncipherBlock(y, z);
    EXPECT_EQ(y, 0xA04B8ECEu);
    EXPECT_EQ(z, 0x5FC71C84u);
    cipher.DecipherBlock(y, z);
    EXPECT_EQ(y, 0x01234567u);
    EXPECT_EQ(z, 0x89ABCDEFu);
}

TEST(LinkCipher, IsNotXtea) {
    // XTEA gives 497DF3D0 72612CB5 for this key and block 41424344 45464748.
    CLinkCipher cipher(kTestKey);
    uint32_t y = 0x41424344u;
    uint32_t z = 0x45464748u;
    cipher.EncipherBlock(y, z);
    EXPECT_FALSE(y == 0x497DF3D0u && z == 0x72612CB5u);
}

struct FrameVector {
    uint32_t nonce;
    const char* payload;
    const char* plain;
    const char* cipher;
};

class FrameKnownAnswer : public ::testing::TestWithParam<FrameVector> {};

// CBC over one and three blocks; the plain frames show nonce, length, payload,
// byte sum and zero padding.
TEST_P(FrameKnownAnswer, EncodesAndDecodes) {
    const FrameVector& v = GetParam();
    CLinkCipher cipher(kTestKey);
    auto frame = EncodeFrame(cipher, v.nonce, Hex(v.payload));
    ASSERT_TRUE(frame);
    EXPECT_EQ(ToHex(*frame), v.cipher);

    std::vector<uint8_t> plain = *frame;
    cipher.DecipherCbc(plain);
    EXPECT_EQ(ToHex(plain), v.plain);

    const DecodedFrame decoded = DecodeFrame(cipher, *frame);
    EXPECT_EQ(decoded.error, FrameError::None);
    EXPECT_EQ(ToHex(decoded.payload), v.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, FrameKnownAnswer,
    ::testing::Values(FrameVector{0x11223344u, "0f01000000", "1122334400050f010000000010000000",
                                  "669685778fa9dc735b177aa042fb4fd8"},
                      FrameVector{0xCAFEBABEu, "010203040506070809",
                                  "cafebabe0009010203040506070809002d00000000000000",
                                  "ed6104b9129cea450ce616d7b1b6e232d213189207284bc3"}));

TEST(LinkFrame, LengthsAndLimits) {
    CLinkCipher cipher(kDefaultLinkKey);
    const std::vector<std::pair<size_t, size_t>> cases = {
        {0, 8}, {1, 16}, {8, 16}, {9, 24}, {4144, 4152}};
    for (const auto& [payload, frame] : cases) {
        auto encoded = EncodeFrame(cipher, 7, std::vector<uint8_t>(payload, 0xFF));
        ASSERT_TRUE(encoded) << payload;
        EXPECT_EQ(encoded->size(), frame) << payload;
    }
    EXPECT_FALSE(EncodeFrame(cipher, 7, std::vector<uint8_t>(4145, 0)));
}

TEST(LinkFrame, ByteSumIsSixteenBitsOfPayloadOnly) {
    CLinkCipher cipher(kDefaultLinkKey);
    auto frame = EncodeFrame(cipher, 0xFFFFFFFFu, std::vector<uint8_t>(4144, 0xFF));
    ASSERT_TRUE(frame);
    cipher.DecipherCbc(*frame);
    EXPECT_EQ((*frame)[6 + 4144], 0x1F);
    EXPECT_EQ((*frame)[7 + 4144], 0xD0);

    auto small = EncodeFrame(cipher, 0xFFFFFFFFu, Hex("ff00"));
    cipher.DecipherCbc(*small);
    EXPECT_EQ(ToHex(*small).substr(0, 20), "ffffffff0002ff0000ff");
}

TEST(LinkFrame, DecodeRefusesBadFrames) {
    CLinkCipher cipher(kTestKey);
    auto good = *EncodeFrame(cipher, 1, Hex("0001020304"));

    EXPECT_EQ(DecodeFrame(cipher, std::vector<uint8_t>(4160, 0)).error, FrameError::BadLength);
    EXPECT_EQ(DecodeFrame(cipher, std::vector<uint8_t>(15, 0)).error, FrameError::BadLength);
    EXPECT_EQ(DecodeFrame(cipher, {}).error, FrameError::BadLength);

    auto flipped = good;
    flipped.back() ^= 0x01;  // last block: payload tail and sum garbled
    EXPECT_NE(DecodeFrame(cipher, flipped).error, FrameError::None);

    // A length field beyond what the frame carries, enciphered properly.
    std::vector<uint8_t> plain = Hex("0000000100ff0000");
    cipher.EncipherCbc(plain);
    EXPECT_EQ(DecodeFrame(cipher, plain).error, FrameError::BadPayloadLength);

    // Right length, wrong sum.
    std::vector<uint8_t> badSum = Hex("000000010001aa0000ab000000000000");
    cipher.EncipherCbc(badSum);
    EXPECT_EQ(DecodeFrame(cipher, badSum).error, FrameError::BadSum);

    // Another key does not read the frame.
    CLinkCipher other(kDefaultLinkKey);
    EXPECT_NE(DecodeFrame(other, good).error, FrameError::None);
}

TEST(LinkFrame, SamePayloadTwiceDiffersThroughNonce) {
    CLinkCipher cipher(kTestKey);
    auto a = *EncodeFrame(cipher, 1, std::vector<uint8_t>(20, 0x42));
    auto b = *EncodeFrame(cipher, 2, std::vector<uint8_t>(20, 0x42));
    ASSERT_EQ(a.size(), b.size());
    for (size_t block = 0; block < a.size(); block += 8) {
        EXPECT_NE(std::vector<uint8_t>(a.begin() + block, a.begin() + block + 8),
                  std::vector<uint8_t>(b.begin() + block, b.begin() + block + 8))
            << block;
    }
}

TEST(LinkKeyText, ParsesBigEndianWords) {
    auto key = ParseLinkKey("000102030405060708090a0B0c0d0e0f");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, kTestKey);
    EXPECT_FALSE(ParseLinkKey("000102030405060708090a0b0c0d0e"));
    EXPECT_FALSE(ParseLinkKey("000102030405060708090a0b0c0d0e0g"));
}

}  // namespace
}  // namespace vciemu
