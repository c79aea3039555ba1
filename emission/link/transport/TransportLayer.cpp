/*
 * Maps error codes to fixed texts and copies display text into caller buffers.
 */
#include "link/transport/TransportLayer.h"

#include <cstring>

namespace nsTransportLayer {

const char* TransportErrorText(std::uint32_t code) {
    static const char* const kTexts[] = {
        "TL - OK",
        "TL - cannot open port",
        "TL - reading DCB error",
        "TL - writing DCB error",
        "TL - writing timeouts error",
        "TL - writing data error",
        "TL - reading data error",
        "TL - no response",
        "TL - reset control error",
        "TL - HID not found",
        "TL - unknown error",
        "TL - incompatible VCI",
        "TL - WinUsb device not found",
        "TL - bootloader not supported",
        "TL - device driver not loaded",
        "TL - code/decode data",
    };
    // Codes past the table's end, such as 16, fall back to the text at index 10.
    if (code >= sizeof kTexts / sizeof kTexts[0]) {
        return kTexts[TL_UNKNOWN_ERROR];
    }
    return kTexts[code];
}

std::uint32_t CopyTransportText(std::string_view text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // Leaves room for the terminator: "COM3 (USB)" has 10 characters, so size 11 copies all 10 and
    // size 8 copies 7, returning that count.
    const std::size_t count = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<std::uint32_t>(count);
}

}  // namespace nsTransportLayer
