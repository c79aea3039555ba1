// The device registration's request body, request identifier and reply.
#pragma once

#include <string>
#include <string_view>

// The fixed station location sent as gps: latitude, then longitude.
inline constexpr double kStationLatitude = 50.087465;
inline constexpr double kStationLongitude = 14.421254;

// A new request identifier: a random (version 4) GUID as 36 lowercase
// characters in the groups 8-4-4-4-12, without braces.
std::string NewRequestId();

// text as the inside of a JSON string: quotation mark, backslash and control
// characters escaped, bytes that are not UTF-8 replaced by U+FFFD, all other
// characters kept as UTF-8.
std::string JsonStringContent(std::string_view text);

// The one-line request body, members in the order appName, appManufacturer,
// platform, versionOS, deviceType, requestID, deviceToken, gps.
std::string BuildRegistrationBody(std::string_view versionOS, std::string_view requestId,
                                  std::string_view deviceToken);

// true exactly when the reply is a JSON object whose object "result" holds
// the boolean isSuccess true.
bool IsRegistrationAccepted(std::string_view reply);
