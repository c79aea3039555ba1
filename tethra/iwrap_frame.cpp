/*
 * Wraps and checks iWRAP multiplexing frames: encode prepends the four-byte header in place and
 * appends the check byte, and valid recomputes the total size from the header's length bytes.
 */
#include "iwrap_frame.h"

namespace tethra {

bool frame_encode(packet& data, std::uint8_t link) {
    const std::size_t size = data.size();
    if (size > frame_max_payload) {
        return false;
    }
    const std::uint8_t header[4] = {frame_start, link, static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size & 0xFF)};
    data.insert(data.begin(), header, header + 4);
    data.push_back(static_cast<std::uint8_t>(link ^ 0xFF));
    return true;
}

bool frame_valid(const packet& data) {
    if (data.size() < 5 || data[0] != frame_start ||
        data[1] != static_cast<std::uint8_t>(data.back() ^ 0xFF)) {
        return false;
    }
    // For example, a 300-byte payload has length bytes 01 2C, and 44 + 5 + 256 = 305, the size of
    // the whole frame.
    return static_cast<std::size_t>(data[3]) + 5 + 256 * static_cast<std::size_t>(data[2]) ==
           data.size();
}

}  // namespace tethra
