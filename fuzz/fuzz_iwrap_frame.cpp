// The iWRAP multiplexing frame check on any bytes the module may send: a
// frame it accepts must be what encoding its payload for its link gives.
#include <cstdlib>

#include "iwrap_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tethra::packet frame(data, data + size);
    if (tethra::frame_valid(frame)) {
        if (frame.size() < 5) {
            std::abort();
        }
        tethra::packet payload(frame.begin() + 4, frame.end() - 1);
        if (!tethra::frame_encode(payload, frame[1]) || payload != frame) {
            std::abort();
        }
    }
    return 0;
}
