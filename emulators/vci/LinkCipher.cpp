/*
 * Implements the device's side of the link: a 64-bit block cipher of 32 rounds over two 32-bit
 * words with a 128-bit key, chained in CBC mode, plus the frame that wraps each payload.
 * EncodeFrame lays out the nonce, length, payload and byte sum, then enciphers the whole frame in
 * place. DecodeFrame deciphers a copy and checks the length and sum before returning the payload.
 * ParseLinkKey turns 32 hex digits into the four key words a CLinkCipher holds.
 */
#include "LinkCipher.h"

#include <algorithm>

namespace vciemu {

// "VELORUM-LINK-KEY" as four big-endian words.
const LinkKey kDefaultLinkKey = {0x56454C4Fu, 0x52554D2Du, 0x4C494E4Bu, 0x2D4B4559u};

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecipherStart = 0xC6EF3720u;  // 32 * delta mod 2^32

uint32_t Mix(uint32_t v) {
    return (v << 4) ^ (v >> 5);
}

uint32_t LoadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<LinkKey> ParseLinkKey(std::string_view hex) {
    if (hex.size() != 32) {
        return std::nullopt;
    }
    LinkKey key{};
    for (size_t i = 0; i < 32; ++i) {
        const int d = HexDigit(hex[i]);
        if (d < 0) {
            return std::nullopt;
        }
        // Eight digits fill each word, the first digit most significant: "0123456789abcdef..."
        // gives key[0] = 0x01234567 and key[1] = 0x89abcdef.
        key[i / 8] = (key[i / 8] << 4) | static_cast<uint32_t>(d);
    }
    return key;
}

void CLinkCipher::EncipherBlock(uint32_t& y, uint32_t& z) const {
    uint32_t sum = 0;
    for (int round = 0; round < 32; ++round) {
        // The y half picks its key word with sum before the step, and the z half with sum after
        // it. In the first round y uses m_key[0] and z uses m_key[3], since (kDelta >> 11) & 3 is
        // 3.
        y += Mix(z) + (z ^ sum) + m_key[sum & 3];
        sum += kDelta;
        z += Mix(y) + (y ^ sum) + m_key[(sum >> 11) & 3];
    }
}

void CLinkCipher::DecipherBlock(uint32_t& y, uint32_t& z) const {
    uint32_t sum = kDecipherStart;
    for (int round = 0; round < 32; ++round) {
        // Runs the rounds backwards: z is restored before y, and each step sees the same sum value
        // that its enciphering step used.
        z -= Mix(y) + (y ^ sum) + m_key[(sum >> 11) & 3];
        sum -= kDelta;
        y -= Mix(z) + (z ^ sum) + m_key[sum & 3];
    }
}

void CLinkCipher::EncipherCbc(std::span<uint8_t> data) const {
    uint32_t prevY = 0;
    uint32_t prevZ = 0;
    // Only whole 8-byte blocks are processed; a tail shorter than 8 bytes is left as it is.
    for (size_t off = 0; off + 8 <= data.size(); off += 8) {
        uint32_t y = LoadBe32(&data[off]) ^ prevY;
        uint32_t z = LoadBe32(&data[off + 4]) ^ prevZ;
        EncipherBlock(y, z);
        StoreBe32(&data[off], y);
        StoreBe32(&data[off + 4], z);
        prevY = y;
        prevZ = z;
    }
}

void CLinkCipher::DecipherCbc(std::span<uint8_t> data) const {
    uint32_t prevY = 0;
    uint32_t prevZ = 0;
    for (size_t off = 0; off + 8 <= data.size(); off += 8) {
        const uint32_t cy = LoadBe32(&data[off]);
        const uint32_t cz = LoadBe32(&data[off + 4]);
        uint32_t y = cy;
        uint32_t z = cz;
        DecipherBlock(y, z);
        StoreBe32(&data[off], y ^ prevY);
        StoreBe32(&data[off + 4], z ^ prevZ);
        // The chain value is the received ciphertext, saved before the block was overwritten in
        // place.
        prevY = cy;
        prevZ = cz;
    }
}

std::optional<std::vector<uint8_t>> EncodeFrame(const CLinkCipher& cipher, uint32_t nonce,
                                                std::span<const uint8_t> payload) {
    if (payload.size() > kMaxPayload) {
        return std::nullopt;
    }
    const size_t length = payload.size();
    // Example: a 3-byte payload gives FrameLength 16, with the nonce in bytes 0-3, the length in
    // 4-5, the payload in 6-8, the sum in 9-10 and zeros in 11-15. An empty payload still gives an
    // 8-byte frame.
    std::vector<uint8_t> frame(FrameLength(length), 0);
    uint32_t sum = 0;
    for (uint8_t b : payload) {
        sum += b;
    }
    StoreBe32(frame.data(), nonce);
    frame[4] = static_cast<uint8_t>(length >> 8);
    frame[5] = static_cast<uint8_t>(length);
    std::copy(payload.begin(), payload.end(), frame.begin() + 6);
    // Only the low 16 bits of the sum are stored, so a sum above 65535 wraps.
    frame[6 + length] = static_cast<uint8_t>(sum >> 8);
    frame[7 + length] = static_cast<uint8_t>(sum);
    cipher.EncipherCbc(frame);
    return frame;
}

DecodedFrame DecodeFrame(const CLinkCipher& cipher, std::span<const uint8_t> frame) {
    DecodedFrame result;
    if (frame.empty() || frame.size() > kMaxFrame || frame.size() % 8 != 0) {
        result.error = FrameError::BadLength;
        return result;
    }
    std::vector<uint8_t> plain(frame.begin(), frame.end());
    cipher.DecipherCbc(plain);
    // The nonce in bytes 0 to 3 is neither checked nor returned.
    const size_t length = size_t{plain[4]} * 256 + plain[5];
    // The payload plus 6 header bytes and 2 sum bytes must fit, so a 16-byte frame carries at most
    // 8 payload bytes.
    if (length > kMaxPayload || length + 8 > plain.size()) {
        result.error = FrameError::BadPayloadLength;
        return result;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum += plain[6 + i];
    }
    sum &= 0xFFFF;
    if (plain[6 + length] != (sum >> 8) || plain[7 + length] != (sum & 0xFF)) {
        result.error = FrameError::BadSum;
        return result;
    }
    result.payload.assign(plain.begin() + 6,
                          plain.begin() + 6 + static_cast<std::ptrdiff_t>(length));
    return result;
}

}  // namespace vciemu
