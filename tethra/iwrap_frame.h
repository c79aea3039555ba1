// The iWRAP multiplexing frame: BF, link, length (16 bits, high byte
// first), payload, check byte (link XOR FF).
#pragma once

#include <cstdint>

#include "packet.h"

namespace tethra {

inline constexpr std::uint8_t frame_start = 0xBF;
inline constexpr std::uint8_t command_link = 0xFF;
inline constexpr std::size_t frame_max_payload = 0xFFFF;

// Frames the payload in place for the link; false (packet untouched) when
// the payload does not fit the 16-bit length.
bool frame_encode(packet& data, std::uint8_t link);

// Checks a whole frame: start byte, check byte, length against the size.
bool frame_valid(const packet& data);

}  // namespace tethra
