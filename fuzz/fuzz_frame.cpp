// The link frame decoder on any bytes the VCI may send.
#include <cstdlib>
#include <cstring>

#include "link/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxFrameLength) {
        return -1;
    }
    std::uint8_t buffer[kMaxFrameLength] = {};
    std::memcpy(buffer, data, size);
    std::uint32_t length = static_cast<std::uint32_t>(size);
    if (DecodeFrame(kBuiltInLinkKey, buffer, length)) {
        // Surplus padding blocks are let pass; a payload longer than the
        // frame is not.
        if (length > kMaxPayloadLength || FrameLength(length) > size) {
            std::abort();
        }
        // What decodes must encode again.
        std::uint32_t again = length;
        if (!EncodeFrame(kBuiltInLinkKey, buffer, again) || again != FrameLength(length)) {
            std::abort();
        }
    }
    return 0;
}
