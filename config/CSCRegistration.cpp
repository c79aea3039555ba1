/*
 * Stores the dialog's registration values below the ISTP key and, only when every store succeeded,
 * posts the body from BuildRegistrationBody and judges the reply with IsRegistrationAccepted.
 */
#include "CSCRegistration.h"

#include "CRegistrationRequest.h"
#include "CStationSettings.h"
#include "core/CRegistry.h"
#include "core/TextConvert.h"

CSCRegistration::Outcome CSCRegistration::Register(const RegistrationFields& fields,
                                                   const std::string& versionOS,
                                                   const std::string& requestId) {
    CRegistry registry;
    const auto write = [&](const char16_t* name, const std::u16string& text) {
        return registry.WriteString(vorn::HKEY_LOCAL_MACHINE, ConfigKeys::kIstp, name,
                                    text.c_str()) == CRegistry::kDone;
    };
    bool allWritten = true;
    std::u16string baseUrl;
    if (write(ConfigKeys::kScheme, fields.scheme)) {
        baseUrl += fields.scheme;
    } else {
        allWritten = false;
    }
    if (write(ConfigKeys::kHost, fields.host)) {
        baseUrl += u"://" + fields.host;
    } else {
        allWritten = false;
    }
    if (write(ConfigKeys::kPort, fields.port)) {
        baseUrl += u":" + fields.port;
    } else {
        allWritten = false;
    }
    // The write stands before allWritten, so the URL and the token are still written after an
    // earlier refusal.
    allWritten = write(ConfigKeys::kUrl, baseUrl) && allWritten;
    // lastUrl_ is set before the store check, so LastUrl also reports it after NotStored.
    lastUrl_ = TextConvert::Utf16ToUtf8Lossy(baseUrl) + "/api/device/registration";
    allWritten = write(ConfigKeys::kDeviceToken, fields.deviceToken) && allWritten;
    if (!allWritten) {
        return Outcome::NotStored;
    }

    const std::string body = BuildRegistrationBody(
        versionOS, requestId, TextConvert::Utf16ToUtf8Lossy(fields.deviceToken));
    long status = 0;
    std::string reply;
    // The HTTP status is not inspected; a completed transfer is judged by the reply alone.
    if (poster_(lastUrl_, body, status, reply) != 0) {
        return Outcome::Failed;
    }
    return IsRegistrationAccepted(reply) ? Outcome::Registered : Outcome::Failed;
}
