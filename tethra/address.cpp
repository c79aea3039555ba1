/*
 * Converts between a UID packed into the low 48 bits of a 64-bit value and its colon-separated
 * hexadecimal text, most significant byte first, so parse_address undoes format_address for any
 * value below 2^48.
 */
#include "address.h"

#include <cstdio>

namespace tethra {

std::uint64_t parse_address(const std::string& text) {
    unsigned char b[6] = {};
    if (std::sscanf(text.c_str(), "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5]) != 6) {
        return 0;
    }
    std::uint64_t uid = 0;
    for (unsigned char byte : b) {
        // Each byte shifts the earlier ones up 8 bits, so "00:11:22:33:44:55" yields
        // 0x001122334455.
        uid = (uid << 8) | byte;
    }
    return uid;
}

std::string format_address(std::uint64_t uid) {
    char text[32];
    std::snprintf(
        text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
        static_cast<unsigned>((uid >> 40) & 0xFF), static_cast<unsigned>((uid >> 32) & 0xFF),
        static_cast<unsigned>((uid >> 24) & 0xFF), static_cast<unsigned>((uid >> 16) & 0xFF),
        static_cast<unsigned>((uid >> 8) & 0xFF), static_cast<unsigned>(uid & 0xFF));
    return text;
}

}  // namespace tethra
