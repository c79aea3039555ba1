// The pieces of one ISTP measurement request: the data set read whole, its
// Base64 form, a fresh request identifier and the request text.
#pragma once

#include <cstddef>
#include <string>

// The largest OBFCM data set sent. A scan writes some hundred bytes; a file
// beyond this bound is no measurement and is refused like an unreadable one.
inline constexpr std::size_t kObfcmFileMax = 1024 * 1024;

// The OBFCM data set at path, whole and byte for byte (no change of line
// ends). False, content empty, when it cannot be opened or read, is no
// regular file, or is longer than kObfcmFileMax.
bool ReadObfcmFile(const std::string& path, std::string* content);

// The OBFCM data set as ReadObfcmFile reads it. Throws std::runtime_error
// "Nelze otevřít soubor: <path>" where that fails.
std::string ReadFileToString(const std::string& path);

// Standard Base64 (RFC 4648 alphabet) padded with "=", no line breaks.
std::string Base64Encode(const std::string& bytes);

// A random (version 4) UUID as 36 lowercase characters, 8-4-4-4-12, without
// braces. Throws std::runtime_error "Chyba při generování GUID." when the
// system has no randomness to give.
std::string NewGuidString();

// The fixed coordinate pair sent with every request (latitude, longitude).
inline constexpr double kIstpGpsLatitude = 50.0755;
inline constexpr double kIstpGpsLongitude = 14.4378;

// The measurement request: one JSON object of seven members in ascending key
// order, pretty-printed with four spaces, bytes above 127 copied as they are.
// Every text must be UTF-8; one that is not throws the JSON library's error
// (whose text names the byte, never the text).
std::string BuildMeasurementRequest(const std::string& inspectionCode, const std::string& userCode,
                                    const std::string& base64, const std::string& requestId,
                                    const std::string& deviceToken);

// What a measurement reply says.
enum class IstpReply {
    Accepted,    // result.isSuccess is true
    Rejected,    // result.isSuccess is false
    Unreadable,  // not strict JSON, or not of the expected shape
};

// Reads a measurement reply strictly. The reply must be a JSON object whose
// "result" is an object with a boolean "isSuccess". When that is false, the
// "message" of each element of an "outputs" array ("N/A" when missing) is
// appended to text with nothing between; an element that is no object, or a
// "code" or "message" of another type than text, makes the reply unreadable.
// text is emptied once "isSuccess" has been read; an unreadable reply leaves
// it as it stood at the fault (earlier text, or the messages appended so far).
IstpReply ParseMeasurementReply(const std::string& reply, std::string& text);
