// Scalings shared by the CAN and the older-protocol readers.
#pragma once

#include <cstdint>

namespace obd {

// A temperature byte: A - 40 degrees Celsius.
constexpr std::int32_t DecodeTemperature(std::uint8_t a) {
    return static_cast<std::int32_t>(a) - 40;
}

// Engine speed from A and B: (256 A + B) / 4, rounded half up (0 to 16384).
constexpr std::int32_t DecodeEngineSpeed(std::uint8_t a, std::uint8_t b) {
    const std::uint32_t raw = (std::uint32_t{a} << 8) | b;
    return static_cast<std::int32_t>((raw + 2) / 4);
}

}  // namespace obd
