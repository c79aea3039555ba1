// Registering the station PC as a device with the ISTP StationClient: the
// four values and the base URL are stored below the ISTP key, then one POST
// announces the device.
#pragma once

#include <functional>
#include <string>

// The four texts of the registration dialog, UTF-16 as the dialog holds them.
struct RegistrationFields {
    std::u16string scheme;
    std::u16string host;
    std::u16string port;
    std::u16string deviceToken;
};

class CSCRegistration {
public:
    // Sends one POST: the transfer result (0 when the exchange completed,
    // whatever the HTTP status), the status and the reply's bytes.
    using Poster = std::function<int(const std::string& url, const std::string& body,
                                     long& httpStatus, std::string& reply)>;

    enum class Outcome {
        Registered,  // the StationClient answered isSuccess true
        Failed,      // transfer failed, reply unreadable, or a refusal
        NotStored,   // a registry write was refused; nothing was sent
    };

    explicit CSCRegistration(Poster poster) : poster_(std::move(poster)) {}

    // Writes scheme, host, port, URL and deviceToken (in this order), then
    // posts the registration body to URL + "/api/device/registration". When
    // a write is refused the device is not announced: a StationClient that
    // knows the device while this station lacks its URL or token would have
    // to be registered again anyway.
    Outcome Register(const RegistrationFields& fields, const std::string& versionOS,
                     const std::string& requestId);

    // What the last Register sent, for the caller's own checks.
    const std::string& LastUrl() const { return lastUrl_; }

private:
    Poster poster_;
    std::string lastUrl_;
};
