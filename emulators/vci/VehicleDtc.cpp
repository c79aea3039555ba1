/*
 * Parses an ECU's "dtcs" object into 16-bit code lists and answers the trouble-code services from
 * them. ParseCode packs one code, ParseCodes checks a list of them, and ParseVehicleDtcs checks
 * keys and limits. At run time, CVehicleDtcs::Answer builds the 01 01, 03, 07 and 0A replies
 * through CodeList. It records 04 clears per ECU address in m_cleared, which from then on hides
 * that ECU's stored and pending codes and its MIL.
 */
#include "VehicleDtc.h"

#include <algorithm>

#include "Scenario.h"

namespace vciemu {

using nlohmann::json;

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// "P0133", "C1156", "B0001", "U0100", or four hexadecimal digits "0133".
std::optional<uint16_t> ParseCode(const std::string& text) {
    // The letter's position in this string becomes the top two bits of the code.
    static const std::string kLetters = "PCBU";
    std::string digits = text;
    uint16_t letter = 0;
    if (text.size() == 5) {
        const auto pos = kLetters.find(static_cast<char>(std::toupper(text[0])));
        // The first digit must be 0 to 3 because it fills only bits 12 and 13 below the letter.
        // For example, "C1156" gives 0x4000 | 0x1156 = 0x5156, and "U0100" gives 0xC100.
        if (pos == std::string::npos || text[1] < '0' || text[1] > '3') {
            return std::nullopt;
        }
        letter = static_cast<uint16_t>(pos << 14);
        digits = text.substr(1);
    }
    if (digits.size() != 4) {
        return std::nullopt;
    }
    // The four digits must decode to exactly two bytes. The four-digit form is used as is, so
    // "0133" is 0x0133.
    const auto bytes = FromHex(digits);
    if (!bytes || bytes->size() != 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(letter | ((*bytes)[0] << 8) | (*bytes)[1]);
}

std::vector<uint16_t> ParseCodes(const json& v, const std::string& where) {
    if (!v.is_array()) {
        Fail(where, "must be a list of trouble codes (e.g. \"P0133\" or \"0133\")");
    }
    std::vector<uint16_t> out;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string item = where + "[" + std::to_string(i) + "]";
        const auto code = v[i].is_string() ? ParseCode(v[i].get<std::string>()) : std::nullopt;
        // Code 0 is refused because 00 00 is the filler for empty slots in the older-protocol
        // messages.
        if (!code || *code == 0) {
            Fail(item, "must be a trouble code other than P0000 (e.g. \"P0133\" or \"0133\")");
        }
        out.push_back(*code);
    }
    // The CAN list carries its count in a single byte.
    if (out.size() > 255) {
        Fail(where, "at most 255 codes");
    }
    return out;
}

std::vector<uint8_t> CodeList(uint8_t positive, const std::vector<uint16_t>& codes, bool can) {
    std::vector<uint8_t> out;
    if (can) {
        // For example, codes 0x0133 and 0xC100 over CAN give 43 02 01 33 C1 00.
        out = {positive, static_cast<uint8_t>(codes.size())};
        for (uint16_t code : codes) {
            out.push_back(static_cast<uint8_t>(code >> 8));
            out.push_back(static_cast<uint8_t>(code));
        }
        return out;
    }
    // Three codes a message; an ECU without codes still sends one message.
    const size_t messages = std::max<size_t>(1, (codes.size() + 2) / 3);
    for (size_t m = 0; m < messages; ++m) {
        out.push_back(positive);
        for (size_t i = 3 * m; i < 3 * m + 3; ++i) {
            const uint16_t code = i < codes.size() ? codes[i] : 0;
            out.push_back(static_cast<uint8_t>(code >> 8));
            out.push_back(static_cast<uint8_t>(code));
        }
    }
    return out;
}

}  // namespace

VehicleDtcs ParseVehicleDtcs(const json& obj, const std::string& where) {
    if (!obj.is_object()) {
        Fail(where, "must be an object");
    }
    // All keys are checked before any value is read.
    for (const auto& [key, value] : obj.items()) {
        if (key != "stored" && key != "pending" && key != "permanent" && key != "mil" &&
            key != "readiness") {
            Fail(where, "unknown key \"" + key + "\"");
        }
    }
    VehicleDtcs dtcs;
    dtcs.present = true;
    // Each operator[] lookup on the const object is guarded by contains.
    if (obj.contains("stored")) {
        dtcs.stored = ParseCodes(obj["stored"], where + ".stored");
    }
    if (dtcs.stored.size() > 127) {
        Fail(where + ".stored", "at most 127 codes (the count of 01 01 has 7 bits)");
    }
    if (obj.contains("pending")) {
        dtcs.pending = ParseCodes(obj["pending"], where + ".pending");
    }
    if (obj.contains("permanent")) {
        dtcs.permanent = ParseCodes(obj["permanent"], where + ".permanent");
    }
    if (obj.contains("mil")) {
        if (!obj["mil"].is_boolean()) {
            Fail(where + ".mil", "must be true or false");
        }
        dtcs.mil = obj["mil"].get<bool>();
    }
    if (obj.contains("readiness")) {
        const json& v = obj["readiness"];
        const auto bytes = v.is_string() ? FromHex(v.get<std::string>()) : std::nullopt;
        if (!bytes || bytes->size() != 3) {
            Fail(where + ".readiness", "must be 3 bytes in hexadecimal (B, C, D of 01 01)");
        }
        dtcs.readiness = *bytes;
    }
    return dtcs;
}

std::optional<std::vector<uint8_t>> CVehicleDtcs::Answer(uint8_t address, const VehicleDtcs& dtcs,
                                                         std::span<const uint8_t> request,
                                                         bool can) {
    if (!dtcs.present || request.empty()) {
        return std::nullopt;
    }
    static const std::vector<uint16_t> kNone;
    // A clear hides this ECU's stored and pending codes from every later request.
    const bool cleared = m_cleared.contains(address);
    const auto& stored = cleared ? kNone : dtcs.stored;
    const auto& pending = cleared ? kNone : dtcs.pending;
    const uint8_t service = request[0];
    if (request.size() == 2 && service == 0x01 && request[1] == 0x01) {
        // The MIL is the scenario's value, or on while stored codes exist, and always off after a
        // clear. For example, two stored codes with no "mil" key give 41 01 82, then the readiness
        // bytes.
        const bool mil = !cleared && dtcs.mil.value_or(!dtcs.stored.empty());
        return std::vector<uint8_t>{0x41,
                                    0x01,
                                    static_cast<uint8_t>((mil ? 0x80 : 0x00) | stored.size()),
                                    dtcs.readiness[0],
                                    dtcs.readiness[1],
                                    dtcs.readiness[2]};
    }
    // Every other handled service is a single service byte.
    if (request.size() != 1) {
        return std::nullopt;
    }
    switch (service) {
        case 0x03:
            return CodeList(0x43, stored, can);
        case 0x07:
            return CodeList(0x47, pending, can);
        case 0x0A:
            // Permanent codes are not affected by a clear.
            return CodeList(0x4A, dtcs.permanent, can);
        case 0x04:
            // Clearing again leaves the set unchanged, and each clear still answers 44.
            m_cleared.insert(address);
            return std::vector<uint8_t>{0x44};
        default:
            return std::nullopt;
    }
}

}  // namespace vciemu
