/*
 * Implements the link frame codec. EncodeFrame puts a nonce and the payload length in front of the
 * payload and appends a 16-bit byte sum. It then enciphers the padded frame block by block in CBC
 * mode. DecodeFrame reverses this and checks the length field and the sum. The key comes from the
 * LinkKey setting, read once per process by CurrentLinkKey. The nonce generator is thread_local,
 * so SeedFrameNonce affects only the calling thread's frames.
 */
#include "link/Frame.h"

#include <cstring>

#include "link/VciSetting.h"
#include "vorn/registry.h"

// "VELORUM-LINK-KEY", the value our VCIs are delivered with.
const LinkKey kBuiltInLinkKey = {0x56454C4Fu, 0x52554D2Du, 0x4C494E4Bu, 0x2D4B4559u};

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr std::uint32_t kRounds = 32;

// Per-thread generator of 15-bit values, so that each link worker draws its
// nonces from its own seed.
thread_local std::uint32_t t_nonceState = 1;

std::uint32_t NextRandom15() {
    // A linear congruential step; bits 16 to 30 of the state give a value below 32768.
    t_nonceState = t_nonceState * 214013u + 2531011u;
    return (t_nonceState >> 16) & 0x7FFFu;
}

std::uint32_t LoadBe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void StoreBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t Mix(std::uint32_t v) {
    return (v << 4) ^ (v >> 5);
}

std::uint32_t ByteSum(const std::uint8_t* data, std::uint32_t count) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        sum += data[i];
    }
    return sum & 0xFFFFu;
}

}  // namespace

LinkKey LoadLinkKey() {
    std::uint8_t data[16] = {};
    // The 16 setting bytes are parsed as four big-endian words, bytes 4i to 4i+3 forming word i.
    if (!ReadVciSetting("LinkKey", vorn::REG_BINARY, data, sizeof data)) {
        return kBuiltInLinkKey;
    }
    LinkKey result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = LoadBe32(data + 4 * i);
    }
    return result;
}

const LinkKey& CurrentLinkKey() {
    // Initialised once, on first call. Later changes to the setting are not seen by this process.
    static const LinkKey key = LoadLinkKey();
    return key;
}

void SeedFrameNonce(std::uint32_t seed) {
    t_nonceState = seed;
}

void EncipherBlock(const LinkKey& key, std::uint8_t* block) {
    std::uint32_t y = LoadBe32(block);
    std::uint32_t z = LoadBe32(block + 4);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kRounds; ++i) {
        // Each round updates y, then z. y picks its key word from sum bits 0 and 1, z from bits 11
        // and 12.
        y += Mix(z) + (z ^ sum) + key[sum & 3];
        sum += kDelta;
        z += Mix(y) + (y ^ sum) + key[(sum >> 11) & 3];
    }
    StoreBe32(block, y);
    StoreBe32(block + 4, z);
}

void DecipherBlock(const LinkKey& key, std::uint8_t* block) {
    std::uint32_t y = LoadBe32(block);
    std::uint32_t z = LoadBe32(block + 4);
    // Starts from the sum the encipher loop ends with and undoes the rounds in reverse order.
    std::uint32_t sum = kDelta * kRounds;
    for (std::uint32_t i = 0; i < kRounds; ++i) {
        z -= Mix(y) + (y ^ sum) + key[(sum >> 11) & 3];
        sum -= kDelta;
        y -= Mix(z) + (z ^ sum) + key[sum & 3];
    }
    StoreBe32(block, y);
    StoreBe32(block + 4, z);
}

bool EncodeFrame(const LinkKey& key, std::uint8_t* buffer, std::uint32_t& length) {
    const std::uint32_t payload = length;
    if (payload > kMaxPayloadLength) {
        return false;
    }
    const std::uint32_t sum = ByteSum(buffer, payload);
    // Moves the payload up 6 bytes to make room for the nonce and length. memmove is needed
    // because the ranges overlap.
    std::memmove(buffer + 6, buffer, payload);
    const std::uint32_t r1 = NextRandom15();
    const std::uint32_t r2 = NextRandom15();
    // Two 15-bit draws form the nonce: r1 in the high half, r2 in the low half.
    StoreBe32(buffer, (r1 << 16) + r2);
    buffer[4] = static_cast<std::uint8_t>(payload >> 8);
    buffer[5] = static_cast<std::uint8_t>(payload);
    // The sum bytes follow the payload. Any bytes after them up to the frame length are enciphered
    // as padding with whatever the buffer held.
    buffer[6 + payload] = static_cast<std::uint8_t>(sum >> 8);
    buffer[7 + payload] = static_cast<std::uint8_t>(sum);

    // Example: a 10-byte payload gives 10 + 15 = 25, rounded down to 24 bytes, which is three
    // blocks.
    const std::uint32_t frame = FrameLength(payload);
    std::uint8_t chain[8] = {};
    for (std::uint32_t at = 0; at < frame; at += 8) {
        for (int i = 0; i < 8; ++i) {
            // Each plain block is XORed with the previous cipher block before enciphering; the
            // first block is XORed with zero bytes.
            buffer[at + i] ^= chain[i];
        }
        EncipherBlock(key, buffer + at);
        std::memcpy(chain, buffer + at, 8);
    }
    length = frame;
    return true;
}

bool EncodeFrame(std::uint8_t* buffer, std::uint32_t& length) {
    return EncodeFrame(CurrentLinkKey(), buffer, length);
}

bool DecodeFrame(const LinkKey& key, std::uint8_t* buffer, std::uint32_t& length) {
    const std::uint32_t frame = length;
    if (frame < 8 || frame > kMaxFrameLength || frame % 8 != 0) {
        return false;
    }
    std::uint8_t chain[8] = {};
    for (std::uint32_t at = 0; at < frame; at += 8) {
        std::uint8_t cipher[8];
        // The cipher block is saved before it is deciphered in place, because it is the chain
        // value for the next block.
        std::memcpy(cipher, buffer + at, 8);
        DecipherBlock(key, buffer + at);
        for (int i = 0; i < 8; ++i) {
            buffer[at + i] ^= chain[i];
        }
        std::memcpy(chain, cipher, 8);
    }
    const std::uint32_t payload = (std::uint32_t{buffer[4]} << 8) | buffer[5];
    // A length field that claims more than the frame carries is refused here:
    // the sum test would otherwise run over stale bytes behind the frame.
    if (payload > kMaxPayloadLength || payload > frame - 8) {
        return false;
    }
    // Moves the payload and its two sum bytes down to offset 0, where the caller expects them.
    std::memmove(buffer, buffer + 6, payload + 2);
    const std::uint32_t sum = ByteSum(buffer, payload);
    // Both sum bytes must match the recomputed high and low bytes of the payload's byte sum.
    if (buffer[payload] != (sum >> 8) || buffer[payload + 1] != (sum & 0xFFu)) {
        return false;
    }
    length = payload;
    return true;
}

bool DecodeFrame(std::uint8_t* buffer, std::uint32_t& length) {
    return DecodeFrame(CurrentLinkKey(), buffer, length);
}
