/*
 * Checks the link block cipher and the frame codec that wraps each VCI payload in place.
 * EncodeFrame builds the frame in one buffer: four leading bytes taken from the nonce, a
 * big-endian length, the payload and a big-endian 16-bit byte sum, padded to a multiple of eight.
 * It then enciphers the frame block by block in CBC order from a zero chain. DecodeFrame reverses
 * this, leaves the payload at the start with its sum after it, and refuses bad frame lengths,
 * length fields and sums without changing the length or, for bad lengths, the buffer.
 * SeedFrameNonce fixes the nonce sequence, so encodings can be compared byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "link/Frame.h"

namespace {

const LinkKey kTestKey = {0x00112233u, 0x44556677u, 0x8899AABBu, 0xCCDDEEFFu};

using Block = std::array<std::uint8_t, 8>;

// A key, a plain block and the ciphertext EncipherBlock must make from it; deciphering must give
// the plain block back.
struct BlockCase {
    LinkKey key;
    Block plain;
    Block cipher;
};

// Values worked out by hand from the round definition, apart from this code.
const BlockCase kBlockCases[] = {
    {kTestKey, {}, {0x8C, 0xAE, 0x3B, 0x2D, 0x8A, 0x0F, 0x7D, 0x37}},
    {kTestKey,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
     {0x9F, 0xB8, 0x34, 0x28, 0x96, 0x12, 0xD7, 0x99}},
    {kBuiltInLinkKey, {}, {0x27, 0x93, 0xD4, 0x5C, 0x1F, 0x91, 0x48, 0x6B}},
};

TEST(LinkCipher, BlockKnownAnswers) {
    for (const BlockCase& c : kBlockCases) {
        Block b = c.plain;
        EncipherBlock(c.key, b.data());
        EXPECT_EQ(b, c.cipher);
        DecipherBlock(c.key, b.data());
        EXPECT_EQ(b, c.plain);
    }
}

TEST(LinkCipher, BuiltInKeyIsTheDeliveredOne) {
    const LinkKey expected = {0x56454C4Fu, 0x52554D2Du, 0x4C494E4Bu, 0x2D4B4559u};
    EXPECT_EQ(kBuiltInLinkKey, expected);
}

// A frame buffer as the exchange holds it: zero-filled, payload at 0.
struct FrameBuffer {
    // The buffer is zero-filled to the full frame size, so any byte a test reads past the payload
    // has a known value.
    std::array<std::uint8_t, kMaxFrameLength> bytes{};
    explicit FrameBuffer(const std::vector<std::uint8_t>& payload = {}) {
        std::copy(payload.begin(), payload.end(), bytes.begin());
    }
    std::uint8_t* data() { return bytes.data(); }
};

// Enciphers a plain frame in CBC order, for frames the encoder never makes.
std::vector<std::uint8_t> EncipherCbc(const LinkKey& key, std::vector<std::uint8_t> plain) {
    // Each plain block is XORed with the previous cipher block, the first with zeros, and then
    // enciphered in place. The input length must be a multiple of eight.
    Block chain{};
    for (std::size_t at = 0; at < plain.size(); at += 8) {
        for (int i = 0; i < 8; ++i) {
            plain[at + i] ^= chain[i];
        }
        EncipherBlock(key, plain.data() + at);
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(at), 8, chain.begin());
    }
    return plain;
}

struct FrameCase {
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> frame;
};

// Nonce 0x1DA04ADC: the first two draws after seeding the generator with 12345.
const FrameCase kFrameCases[] = {
    {{0x16, 0x7E, 0x01, 0x00},
     {0x06, 0x7A, 0xDF, 0x0F, 0xED, 0xAA, 0x26, 0xDC, 0x8C, 0x4A, 0xF8, 0xBC, 0x37, 0x50, 0xCC,
      0x78}},
    {{1, 2, 3, 4, 5, 6, 7, 8, 9},
     {0xD7, 0x2B, 0x77, 0x39, 0xF4, 0x1E, 0xAA, 0x3A, 0x6B, 0x9A, 0x77, 0xAB,
      0x77, 0x72, 0xF9, 0xCF, 0xA7, 0x61, 0xB4, 0xD5, 0x46, 0x79, 0x61, 0x96}},
};

TEST(LinkFrame, EncodeKnownAnswers) {
    for (const FrameCase& c : kFrameCases) {
        FrameBuffer buffer(c.payload);
        std::uint32_t length = static_cast<std::uint32_t>(c.payload.size());
        // Seeding again before every case gives both frames the same nonce, so the expected bytes
        // stay fixed.
        SeedFrameNonce(12345);
        ASSERT_TRUE(EncodeFrame(kTestKey, buffer.data(), length));
        // 4 payload bytes plus 8 make 12, padded to 16; 9 plus 8 make 17, padded to 24.
        ASSERT_EQ(length, c.frame.size());
        EXPECT_TRUE(std::equal(c.frame.begin(), c.frame.end(), buffer.bytes.begin()));
    }
}

TEST(LinkFrame, DecodeKnownAnswers) {
    for (const FrameCase& c : kFrameCases) {
        FrameBuffer buffer(c.frame);
        std::uint32_t length = static_cast<std::uint32_t>(c.frame.size());
        ASSERT_TRUE(DecodeFrame(kTestKey, buffer.data(), length));
        ASSERT_EQ(length, c.payload.size());
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), buffer.bytes.begin()));
        // The sum follows the payload.
        std::uint32_t sum = 0;
        // For the first case 0x16 + 0x7E + 0x01 + 0x00 = 0x95, so the two bytes after the payload
        // must be 0x00 and 0x95.
        for (auto b : c.payload) {
            sum += b;
        }
        EXPECT_EQ(buffer.bytes[length], sum >> 8);
        EXPECT_EQ(buffer.bytes[length + 1], sum & 0xFF);
    }
}

class FrameLengthTest : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(FrameLengthTest, EncodesToTheTableLengthAndRoundTrips) {
    // Each pair is a payload length and its frame length, payload plus 8 rounded up to eight: 8
    // gives 16 but 9 gives 24, and 4144, the largest payload, gives 4152.
    const auto [payloadLength, frameLength] = GetParam();
    std::vector<std::uint8_t> payload(payloadLength);
    for (std::uint32_t i = 0; i < payloadLength; ++i) {
        // The bytes vary from one to the next, so a shifted or truncated round trip would show.
        payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    FrameBuffer buffer(payload);
    std::uint32_t length = payloadLength;
    ASSERT_TRUE(EncodeFrame(kTestKey, buffer.data(), length));
    EXPECT_EQ(length, frameLength);
    EXPECT_EQ(FrameLength(payloadLength), frameLength);
    ASSERT_TRUE(DecodeFrame(kTestKey, buffer.data(), length));
    EXPECT_EQ(length, payloadLength);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.bytes.begin()));
}

INSTANTIATE_TEST_SUITE_P(LinkFrame, FrameLengthTest,
                         ::testing::Values(std::pair{0u, 8u}, std::pair{1u, 16u},
                                           std::pair{8u, 16u}, std::pair{9u, 24u},
                                           std::pair{16u, 24u}, std::pair{17u, 32u},
                                           std::pair{4143u, 4152u}, std::pair{4144u, 4152u}));

TEST(LinkFrame, EmptyPayloadIsNonceLengthAndZeroSum) {
    FrameBuffer buffer;
    std::uint32_t length = 0;
    ASSERT_TRUE(EncodeFrame(kTestKey, buffer.data(), length));
    ASSERT_EQ(length, 8u);
    // The first block is enciphered against a zero chain, so deciphering it alone gives its plain
    // bytes: bytes 4 and 5 hold length 0 and bytes 6 and 7 hold sum 0.
    DecipherBlock(kTestKey, buffer.data());
    EXPECT_EQ(buffer.bytes[4], 0);
    EXPECT_EQ(buffer.bytes[5], 0);
    EXPECT_EQ(buffer.bytes[6], 0);
    EXPECT_EQ(buffer.bytes[7], 0);
}

TEST(LinkFrame, OverlongPayloadLeavesBufferAndLengthUntouched) {
    FrameBuffer buffer(std::vector<std::uint8_t>(kMaxFrameLength, 0x5A));
    const auto before = buffer.bytes;
    // One above the 4144-byte limit, so the call is refused with nothing written.
    std::uint32_t length = 4145;
    EXPECT_FALSE(EncodeFrame(kTestKey, buffer.data(), length));
    EXPECT_EQ(length, 4145u);
    EXPECT_EQ(buffer.bytes, before);
}

TEST(LinkFrame, SameEncodingTwiceDiffersThroughTheNonce) {
    const std::vector<std::uint8_t> payload(40, 0x11);
    FrameBuffer a(payload);
    FrameBuffer b(payload);
    std::uint32_t la = 40;
    std::uint32_t lb = 40;
    // The generator is seeded only once, so the second encoding draws the next nonce.
    SeedFrameNonce(777);
    ASSERT_TRUE(EncodeFrame(kTestKey, a.data(), la));
    ASSERT_TRUE(EncodeFrame(kTestKey, b.data(), lb));
    ASSERT_EQ(la, lb);
    // CBC carries the nonce into every block.
    for (std::uint32_t at = 0; at < la; at += 8) {
        EXPECT_FALSE(
            std::equal(a.bytes.begin() + at, a.bytes.begin() + at + 8, b.bytes.begin() + at))
            << "block at " << at;
    }
}

TEST(LinkFrame, ByteSums) {
    struct Case {
        std::vector<std::uint8_t> payload;
        std::uint16_t sum;
    };
    // 4144 × 0xFF = 1,056,720, which modulo 65536 is 0x1FD0. 257 × 0xFF is exactly 0xFFFF, and one
    // more 0xFF wraps the sum to 0x00FE.
    const Case cases[] = {
        {{0xFF, 0x00}, 0x00FF},
        {std::vector<std::uint8_t>(4144, 0xFF), 0x1FD0},
        {std::vector<std::uint8_t>(257, 0xFF), 0xFFFF},
        {std::vector<std::uint8_t>(258, 0xFF), 0x00FE},  // wraps modulo 65536
    };
    for (const Case& c : cases) {
        FrameBuffer buffer(c.payload);
        std::uint32_t length = static_cast<std::uint32_t>(c.payload.size());
        ASSERT_TRUE(EncodeFrame(kTestKey, buffer.data(), length));
        std::vector<std::uint8_t> frame(buffer.bytes.begin(), buffer.bytes.begin() + length);
        // Decipher by hand to read the sum field where the frame puts it.
        Block chain{};
        for (std::uint32_t at = 0; at < length; at += 8) {
            // The cipher block is saved before it is deciphered in place, since it is the chain
            // for the next block.
            Block cipher;
            std::copy_n(frame.begin() + at, 8, cipher.begin());
            DecipherBlock(kTestKey, frame.data() + at);
            for (int i = 0; i < 8; ++i) {
                frame[at + i] ^= chain[i];
            }
            chain = cipher;
        }
        const std::size_t l = c.payload.size();
        // Before any decoding moves the bytes, the sum sits after the six header bytes and the
        // payload.
        EXPECT_EQ(frame[6 + l], c.sum >> 8) << "payload of " << l;
        EXPECT_EQ(frame[7 + l], c.sum & 0xFF) << "payload of " << l;
    }
}

TEST(LinkFrame, BadFrameLengthsAreRefusedBeforeDeciphering) {
    // The lengths tried are zero, lengths that are not multiples of eight, 4160 (above the longest
    // frame, 4152) and the largest 32-bit value.
    for (std::uint32_t frameLength : {0u, 4160u, 4153u, 15u, 17u, 4151u, 0xFFFFFFFFu}) {
        FrameBuffer buffer(std::vector<std::uint8_t>(kMaxFrameLength, 0xA5));
        const auto before = buffer.bytes;
        std::uint32_t length = frameLength;
        EXPECT_FALSE(DecodeFrame(kTestKey, buffer.data(), length)) << frameLength;
        EXPECT_EQ(length, frameLength);
        EXPECT_EQ(buffer.bytes, before) << frameLength;
    }
}

// Plain frame with the given length field and payload, its sum correct for
// the payload bytes it carries unless told otherwise.
std::vector<std::uint8_t> PlainFrame(std::uint16_t lengthField,
                                     const std::vector<std::uint8_t>& payload,
                                     std::uint32_t frameLength, int sumDelta = 0) {
    std::vector<std::uint8_t> plain(frameLength, 0);
    plain[0] = 0x12;
    // Bytes 4 and 5 carry lengthField big-endian whatever the payload's real size, so the length
    // field can disagree with the content.
    plain[4] = static_cast<std::uint8_t>(lengthField >> 8);
    plain[5] = static_cast<std::uint8_t>(lengthField);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        plain[6 + i] = payload[i];
        sum += payload[i];
    }
    // A nonzero sumDelta makes the stored sum differ from the payload's own sum, kept to 16 bits
    // like the real one.
    sum = (sum + static_cast<std::uint32_t>(sumDelta)) & 0xFFFF;
    // The sum is written only where it fits inside the frame.
    if (6 + payload.size() + 2 <= frameLength) {
        plain[6 + payload.size()] = static_cast<std::uint8_t>(sum >> 8);
        plain[7 + payload.size()] = static_cast<std::uint8_t>(sum);
    }
    return plain;
}

TEST(LinkFrame, MalformedContentIsRefusedWithLengthUnchanged) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> plain;
    };
    const std::vector<std::uint8_t> three = {0x01, 0x02, 0x03};
    // A length field of 9 in a 16-byte frame needs 6 + 9 + 2 = 17 bytes. 4145 and 0xFFFF exceed
    // the 4144-byte payload limit.
    const Case cases[] = {
        {"sum off by one", PlainFrame(3, three, 16, 1)},
        {"length field above the largest payload", PlainFrame(4145, three, 16)},
        {"length field 0xFFFF", PlainFrame(0xFFFF, three, 16)},
        {"length field beyond the frame", PlainFrame(9, three, 16)},
    };
    for (const Case& c : cases) {
        const auto cipher = EncipherCbc(kTestKey, c.plain);
        FrameBuffer buffer(cipher);
        std::uint32_t length = static_cast<std::uint32_t>(cipher.size());
        EXPECT_FALSE(DecodeFrame(kTestKey, buffer.data(), length)) << c.what;
        EXPECT_EQ(length, cipher.size()) << c.what;
    }
}

TEST(LinkFrame, LengthFieldBeyondTheFrameIsRefusedEvenWhenStaleBytesWouldSumRight) {
    // Length field 12 in a 16-byte frame: payload and sum would reach 4 bytes
    // past the frame, into what an earlier reply left in the buffer.
    std::vector<std::uint8_t> plain = PlainFrame(12, {}, 16);
    // Bytes 6 to 15 are zero, so the ten payload bytes inside the frame sum to zero.
    for (int i = 0; i < 10; ++i) {
        plain[6 + i] = 0;
    }
    const auto cipher = EncipherCbc(kTestKey, plain);
    FrameBuffer buffer(cipher);
    // Stale bytes at 16..19 make payload bytes 10 and 11 zero and the sum 0.
    std::uint32_t length = 16;
    EXPECT_FALSE(DecodeFrame(kTestKey, buffer.data(), length));
    EXPECT_EQ(length, 16u);
}

TEST(LinkFrame, GarbageNeverDecodesOrCrashes) {
    // A linear congruential generator with a fixed seed, so every run tries the same frames.
    std::uint32_t state = 99;
    int accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        FrameBuffer buffer;
        state = state * 1103515245u + 12345u;
        // Frame lengths run from 8 to 4160, all multiples of eight.
        const std::uint32_t length = ((state >> 8) % 520 + 1) * 8;
        for (std::uint32_t i = 0; i < kMaxFrameLength; ++i) {
            state = state * 1103515245u + 12345u;
            buffer.bytes[i] = static_cast<std::uint8_t>(state >> 16);
        }
        std::uint32_t l = length;
        if (DecodeFrame(kTestKey, buffer.data(), l)) {
            ++accepted;
            // A decoded payload is always at least eight bytes shorter than its frame.
            EXPECT_LE(l, length - 8);
        }
    }
    // Random frames pass the length and sum tests only by rare chance.
    EXPECT_LT(accepted, 5);
}

TEST(LinkFrame, WrongKeyIsRefused) {
    FrameBuffer buffer(std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03, 0x04});
    std::uint32_t length = 5;
    ASSERT_TRUE(EncodeFrame(kTestKey, buffer.data(), length));
    // Under the other key the deciphered length or sum does not match, so the frame is refused.
    EXPECT_FALSE(DecodeFrame(kBuiltInLinkKey, buffer.data(), length));
}

}  // namespace
