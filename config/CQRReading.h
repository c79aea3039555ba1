// The four registration texts read from a QR code's JSON text.
//
// The text must be one JSON object; of its members "scheme", "host", "port"
// and "deviceToken" (exact case) the first member of each name counts.
// scheme, host and deviceToken take a string, or a number as its text; port
// takes only a number, whose whole value becomes its decimal text. A member
// that is missing or of another type leaves its text as it was, so the texts
// keep what earlier readings found.
#pragma once

#include <string>
#include <string_view>

class CQRReading {
public:
    enum class Result {
        Read,         // the text was an object; what it held was taken
        NotAnObject,  // not JSON, or JSON that is not an object: nothing taken
        BadPort,      // port is a number that is no whole number in the int range
    };

    // Takes the members in the order scheme, host, port, deviceToken. With
    // BadPort, scheme and host are already taken and deviceToken is not.
    Result Read(std::string_view qrText);

    std::string Scheme;
    std::string Host;
    std::string Port;
    std::string DeviceToken;
};
