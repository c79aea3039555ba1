// Text forms of a device's UID: its 48-bit Bluetooth address.
#pragma once

#include <cstdint>
#include <string>

namespace tethra {

// The module's command channel.
inline constexpr std::uint64_t command_uid = ~std::uint64_t{0};

// Six hexadecimal fields separated by colons, first field most significant,
// either letter case, text after the sixth field ignored; 0 when fewer than
// six fields can be read.
std::uint64_t parse_address(const std::string& text);

// "00:11:22:33:44:55".
std::string format_address(std::uint64_t uid);

}  // namespace tethra
