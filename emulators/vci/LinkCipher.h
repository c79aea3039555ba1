// The device's half of the link frame: the 64-bit block cipher in CBC mode and
// the framing around a payload. Written apart from the library's own code on
// purpose, so that a mistake on one side shows up against the other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vciemu {

using LinkKey = std::array<uint32_t, 4>;

// The key both sides use unless a scenario gives another one.
extern const LinkKey kDefaultLinkKey;

constexpr size_t kMaxPayload = 4144;
constexpr size_t kMaxFrame = 4152;

// Parses 32 hexadecimal digits; word k[i] is the big-endian value of bytes 4i..4i+3.
std::optional<LinkKey> ParseLinkKey(std::string_view hex);

class CLinkCipher {
public:
    explicit CLinkCipher(const LinkKey& key) : m_key(key) {}

    void EncipherBlock(uint32_t& y, uint32_t& z) const;
    void DecipherBlock(uint32_t& y, uint32_t& z) const;

    // CBC with an all-zero initial vector; data.size() must be a multiple of 8.
    void EncipherCbc(std::span<uint8_t> data) const;
    void DecipherCbc(std::span<uint8_t> data) const;

private:
    LinkKey m_key;
};

// Frame length for a payload of `payloadLength` bytes: payload + 8 rounded up to 8.
constexpr size_t FrameLength(size_t payloadLength) {
    return (payloadLength + 15) & ~size_t{7};
}

// Builds the enciphered frame for a reply payload (at most kMaxPayload bytes,
// else nullopt). Padding bytes are zero.
std::optional<std::vector<uint8_t>> EncodeFrame(const CLinkCipher& cipher, uint32_t nonce,
                                                std::span<const uint8_t> payload);

enum class FrameError { None, BadLength, BadPayloadLength, BadSum };

struct DecodedFrame {
    FrameError error = FrameError::None;
    std::vector<uint8_t> payload;
};

// Deciphers a received frame and checks its length field and byte sum. A length
// field claiming more payload than the frame carries is refused outright.
DecodedFrame DecodeFrame(const CLinkCipher& cipher, std::span<const uint8_t> frame);

}  // namespace vciemu
