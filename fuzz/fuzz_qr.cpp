// The registration QR text parser on any text a scanner may deliver. Beyond
// not crashing: a text that is not an object takes nothing, and a port it
// takes is always plain decimal text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CQRReading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CQRReading reading;
    reading.Scheme = "s";
    reading.Host = "h";
    reading.Port = "1";
    reading.DeviceToken = "t";
    const CQRReading::Result result = reading.Read(text);
    if (result == CQRReading::Result::NotAnObject &&
        (reading.Scheme != "s" || reading.Host != "h" || reading.Port != "1" ||
         reading.DeviceToken != "t")) {
        std::abort();
    }
    const std::string& port = reading.Port;
    for (std::size_t i = 0; i < port.size(); ++i) {
        const char c = port[i];
        if (!((c >= '0' && c <= '9') || (c == '-' && i == 0 && port.size() > 1))) {
            std::abort();
        }
    }
    return 0;
}
