/*
 * Reads an OBFCM data set whole within a size bound, turns it into Base64, makes a random version
 * 4 UUID and builds the pretty-printed JSON measurement request from such texts and the caller's
 * codes. ParseMeasurementReply sorts the server's answer into accepted, rejected with its
 * messages, or unreadable. The functions share no state. ReadObfcmFile and ParseMeasurementReply
 * report failure through their result, while ReadFileToString, NewGuidString and
 * BuildMeasurementRequest throw.
 */
#include "Istp.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "GuardedFile.h"

bool ReadObfcmFile(const std::string& path, std::string* content) {
    // Only a regular file is a data set: a folder, a pipe or a device is not.
    // One byte past the bound tells a file that is too long from one that
    // just fits, without reading the rest.
    if (!ReadRegularFile(path, content, kObfcmFileMax + 1)) {
        return false;
    }
    // Only a file longer than kObfcmFileMax gets here. With the bound of 1048576 bytes, a file of
    // exactly that size passes, and a longer one arrives as 1048577 bytes and is refused. Clearing
    // keeps content empty on every false.
    if (content->size() > kObfcmFileMax) {
        content->clear();
        return false;
    }
    return true;
}

std::string ReadFileToString(const std::string& path) {
    std::string content;
    if (!ReadObfcmFile(path, &content)) {
        throw std::runtime_error("Nelze otevřít soubor: " + path);
    }
    return content;
}

std::string Base64Encode(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // the exact padded length.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, so inputs of 0 or 1 byte cannot wrap the
    // unsigned subtraction. Only whole three-byte groups are taken here.
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into
        // the upper bits of v.
        const std::uint32_t v =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // left is 0, 1 or 2. Example "M" (0x4D): v = 0x4D0000, whose slices 19 and 16 give "TQ", and
    // two '=' follow.
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2) {
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string NewGuidString() {
    unsigned char bytes[16];
    std::size_t have = 0;
    // getrandom may deliver fewer bytes than asked or fail with EINTR, so the loop runs until all
    // 16 are filled. A result of 0 would never advance and is treated as failure.
    while (have < sizeof bytes) {
        const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("Chyba při generování GUID.");
        }
        have += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string BuildMeasurementRequest(const std::string& inspectionCode, const std::string& userCode,
                                    const std::string& base64, const std::string& requestId,
                                    const std::string& deviceToken) {
    // nlohmann::json keeps members sorted by key: the order on the wire is
    // base64, deviceToken, gps, inspectionCode, measurementType, requestID, userCode.
    nlohmann::json request;
    request["base64"] = base64;
    request["deviceToken"] = deviceToken;
    request["gps"] = {kIstpGpsLatitude, kIstpGpsLongitude};
    request["inspectionCode"] = inspectionCode;
    request["measurementType"] = "obfcm";
    request["requestID"] = requestId;
    request["userCode"] = userCode;
    // Indent of four spaces. ensure_ascii false copies UTF-8 bytes as they are, and the strict
    // handler throws on invalid UTF-8 instead of replacing it.
    return request.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
}

IstpReply ParseMeasurementReply(const std::string& reply, std::string& text) {
    using nlohmann::json;
    // With allow_exceptions false, bad input yields a discarded value instead of an exception.
    // With ignore_comments false, a reply holding comments is unreadable.
    const json root = json::parse(reply, nullptr, false, false);
    if (root.is_discarded() || !root.is_object()) {
        return IstpReply::Unreadable;
    }
    const auto result = root.find("result");
    if (result == root.end() || !result->is_object()) {
        return IstpReply::Unreadable;
    }
    const auto isSuccess = result->find("isSuccess");
    if (isSuccess == result->end() || !isSuccess->is_boolean()) {
        return IstpReply::Unreadable;
    }
    text.clear();
    if (isSuccess->get<bool>()) {
        return IstpReply::Accepted;
    }
    const auto outputs = result->find("outputs");
    if (outputs == result->end() || !outputs->is_array()) {
        // A missing or non-array "outputs" is still a rejection, with text left empty.
        return IstpReply::Rejected;
    }
    for (const json& output : *outputs) {
        if (!output.is_object()) {
            return IstpReply::Unreadable;
        }
        const auto code = output.find("code");
        const auto message = output.find("message");
        if ((code != output.end() && !code->is_string()) ||
            (message != output.end() && !message->is_string())) {
            return IstpReply::Unreadable;
        }
        // "code" is only checked for its type; its value never reaches text.
        text += message != output.end() ? message->get<std::string>() : std::string("N/A");
    }
    return IstpReply::Rejected;
}
