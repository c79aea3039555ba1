// The ISTP measurement reply parser on any body a server may send.
#include <cstdint>
#include <string>

#include "core/Istp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::string text = "earlier";
    ParseMeasurementReply(reply, text);
    return 0;
}
