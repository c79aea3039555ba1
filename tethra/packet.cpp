/*
 * Renders a packet as a short hex dump for the log.
 */
#include "packet.h"

#include <cstdio>

namespace tethra {

std::string dump(const packet& data) {
    std::string text;
    // A 20-byte packet shows 16 groups and then "... (+ 4 B)".
    const std::size_t shown = data.size() < 16 ? data.size() : 16;
    for (std::size_t i = 0; i < shown; ++i) {
        char group[8];
        std::snprintf(group, sizeof group, "%02x ", static_cast<unsigned>(data[i]));
        text += group;
    }
    if (data.size() > 16) {
        text += "... (+ " + std::to_string(data.size() - 16) + " B)";
    }
    return text;
}

}  // namespace tethra
