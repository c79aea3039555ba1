// The link frame: a payload wrapped with a nonce, its length and a byte sum,
// padded to whole 8-byte blocks and enciphered in CBC mode with the link's
// 64-bit block cipher under the 128-bit link key.
//
// Plain frame, big-endian: nonce (4), payload length L (2), payload (L),
// byte sum of the payload (2), padding to a multiple of 8 (never read).
#pragma once

#include <array>
#include <cstdint>

// Largest payload and largest frame; every frame buffer is kMaxFrameLength long.
inline constexpr std::uint32_t kMaxPayloadLength = 4144;
inline constexpr std::uint32_t kMaxFrameLength = 4152;

// Four key words; word i is the big-endian value of key bytes 4i to 4i+3.
using LinkKey = std::array<std::uint32_t, 4>;

// The key a VCI has unless the LinkKey setting names another.
extern const LinkKey kBuiltInLinkKey;

// Reads the setting LinkKey (HKLM Software\Vorn\Velorum\VCI, REG_BINARY of
// 16 bytes); a missing or malformed value gives kBuiltInLinkKey.
LinkKey LoadLinkKey();

// The key of this process: LoadLinkKey on first use, then kept.
const LinkKey& CurrentLinkKey();

// Frame length for a payload of `length` bytes: L + 8 rounded up to 8.
constexpr std::uint32_t FrameLength(std::uint32_t length) {
    return (length + 15) & 0xFFF8u;
}

// Seeds this thread's nonce generator (the worker seeds it with the tick count).
void SeedFrameNonce(std::uint32_t seed);

// One block of the cipher, in place.
void EncipherBlock(const LinkKey& key, std::uint8_t* block);
void DecipherBlock(const LinkKey& key, std::uint8_t* block);

// buffer (kMaxFrameLength bytes) holds the payload of `length` bytes at 0. On
// success it holds the enciphered frame and length is the frame length. False,
// with buffer and length untouched, when the payload is above kMaxPayloadLength.
bool EncodeFrame(const LinkKey& key, std::uint8_t* buffer, std::uint32_t& length);
bool EncodeFrame(std::uint8_t* buffer, std::uint32_t& length);

// buffer (kMaxFrameLength bytes) holds an enciphered frame of `length` bytes.
// On success the payload stands at 0 followed by its two sum bytes and length
// is the payload length. False, with length untouched (the buffer may hold
// partly deciphered bytes), when the frame length is not a multiple of 8 or
// above kMaxFrameLength, or when the length field or byte sum is wrong.
bool DecodeFrame(const LinkKey& key, std::uint8_t* buffer, std::uint32_t& length);
bool DecodeFrame(std::uint8_t* buffer, std::uint32_t& length);
