/*
 * Builds the device-registration request and judges its reply. A fresh version-4 UUID serves as
 * the request ID. The JSON body is assembled by hand, and its texts are escaped by
 * JsonStringContent, which also replaces invalid UTF-8. IsRegistrationAccepted parses the reply
 * without exceptions and accepts it only when result.isSuccess is the boolean true.
 */
#include "CRegistrationRequest.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

namespace {

// The length of the UTF-8 sequence at text[i], 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong and rejected.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// Six decimals in fixed notation without a locale, for example 49.5 gives "49.500000".
std::string Fixed6(double value) {
    std::array<char, 64> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    return std::string(text.data(), result.ptr);
}

}  // namespace

std::string NewRequestId() {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    // Four 32-bit draws fill the 16 bytes, lowest byte first.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The dashes give the 8-4-4-4-12 hex-digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string JsonStringContent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned int>(c));
            out += escaped;
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        // Each byte that does not start a valid sequence is replaced by a fixed three-byte
        // sequence. Scanning then resumes at the next byte.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// The members are written in a fixed order. Only versionOS, requestID and deviceToken come from
// the caller, and each is escaped.
std::string BuildRegistrationBody(std::string_view versionOS, std::string_view requestId,
                                  std::string_view deviceToken) {
    std::string body = "{";
    body += "\"appName\":\"Velorum\",";
    body += "\"appManufacturer\":\"Vorn s.r.o.\",";
    body += "\"platform\":\"Windows\",";
    body += "\"versionOS\":\"" + JsonStringContent(versionOS) + "\",";
    body += "\"deviceType\":\"PC\",";
    body += "\"requestID\":\"" + JsonStringContent(requestId) + "\",";
    body += "\"deviceToken\":\"" + JsonStringContent(deviceToken) + "\",";
    body += "\"gps\":[" + Fixed6(kStationLatitude) + ", " + Fixed6(kStationLongitude) + "]";
    body += "}";
    return body;
}

bool IsRegistrationAccepted(std::string_view reply) {
    // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
    const auto json = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return false;
    }
    const auto result = json.find("result");
    if (result == json.end() || !result->is_object()) {
        return false;
    }
    const auto isSuccess = result->find("isSuccess");
    // Only a real boolean true counts; a string "true" or the number 1 means not accepted.
    return isSuccess != result->end() && isSuccess->is_boolean() && isSuccess->get<bool>();
}
