/*
 * Turns the "vehicle" object of a scenario into a VehicleScenario, checking keys and values at
 * each level and throwing ScenarioError at the first fault with a dotted path such as
 * vehicle.ecus[2].answers.0105 and a reason. ParseVehicleScenario reads the protocol name, then
 * the ECUs through ParseEcu, which hands trouble codes and WWH-OBD data to their own parsers, then
 * the start overrides through ParseStart. Answer values pass through ParseReply, and ParseReplyFor
 * fills the nrc form from the service byte of the request key. Any key not allowed at its level
 * fails, so a misspelt key is reported instead of ignored.
 */
#include "VehicleScenario.h"

#include <set>

#include "Scenario.h"

namespace vciemu {

using nlohmann::json;

namespace {

// Every parse error goes through here, so all messages share the form "path: reason".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// Missing keys pass here; each caller checks its own required keys. Any key outside the allowed
// set fails with the object's path.
void CheckKeys(const json& obj, const std::string& where, const std::set<std::string>& allowed) {
    if (!obj.is_object()) {
        Fail(where, "must be an object");
    }
    for (const auto& [key, value] : obj.items()) {
        if (!allowed.contains(key)) {
            Fail(where, "unknown key \"" + key + "\"");
        }
    }
}

uint8_t GetByte(const json& v, const std::string& where) {
    // Rejects floats, strings and booleans as well as integers outside 0..255, so 256 or -1 fail
    // instead of wrapping into a byte.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
        Fail(where, "must be an integer from 0 to 255");
    }
    return static_cast<uint8_t>(v.get<int64_t>());
}

std::vector<uint8_t> GetHex(const json& v, const std::string& where) {
    if (!v.is_string()) {
        Fail(where, "must be a string of hexadecimal bytes");
    }
    // A failed conversion yields no value, which becomes the error below.
    auto bytes = FromHex(v.get<std::string>());
    if (!bytes) {
        Fail(where, "must be hexadecimal bytes");
    }
    return *bytes;
}

std::vector<uint8_t> GetByteList(const json& v, const std::string& where) {
    if (!v.is_array()) {
        Fail(where, "must be a list of numbers 0 to 255");
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < v.size(); ++i) {
        // Each element gets its own index in the path, e.g. vehicle.starts.can.addresses[3].
        out.push_back(GetByte(v[i], where + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// Older protocols deliver one answer as several messages of seven bytes.
constexpr size_t kMessageLength = 7;

// A bare string is the answer bytes with status 0; an object picks at most one form among answer,
// messages, nrc and reply, optionally with a status. An object with only status, or with nrc,
// leaves bytes empty here; ParseReplyFor fills the nrc form.
ObdReply ParseReply(const json& v, const std::string& where) {
    ObdReply r;
    if (v.is_string()) {
        r.bytes = GetHex(v, where);
        return r;
    }
    CheckKeys(v, where, {"answer", "messages", "nrc", "reply", "status"});
    int forms = 0;
    // Counting the forms present catches combinations such as answer together with reply.
    for (const char* k : {"answer", "messages", "nrc", "reply"}) {
        forms += v.contains(k) ? 1 : 0;
    }
    if (forms > 1) {
        Fail(where, "give at most one of answer, messages, nrc, reply");
    }
    if (v.contains("status")) {
        // A raw reply is the whole payload as given, so a separate status byte has no place in it.
        if (v.contains("reply")) {
            Fail(where, "\"status\" does not go with \"reply\"");
        }
        r.status = GetByte(v["status"], where + ".status");
    }
    if (v.contains("answer")) {
        r.bytes = GetHex(v["answer"], where + ".answer");
    } else if (v.contains("messages")) {
        const json& list = v["messages"];
        if (!list.is_array() || list.empty()) {
            Fail(where + ".messages", "must be a non-empty list of 7-byte messages");
        }
        // Messages are concatenated in order: two 7-byte messages give a 14-byte answer.
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string item = where + ".messages[" + std::to_string(i) + "]";
            const auto message = GetHex(list[i], item);
            if (message.size() != kMessageLength) {
                Fail(item, "must be exactly 7 bytes");
            }
            r.bytes.insert(r.bytes.end(), message.begin(), message.end());
        }
    } else if (v.contains("reply")) {
        // raw makes bytes the entire reply payload; an empty raw reply is refused just below.
        r.raw = true;
        r.bytes = GetHex(v["reply"], where + ".reply");
        if (r.bytes.empty()) {
            Fail(where + ".reply", "must hold at least one byte");
        }
    }
    return r;
}

// "nrc" needs the request's service, so it is resolved per key.
ObdReply ParseReplyFor(const json& v, const std::string& where, uint8_t service) {
    ObdReply r = ParseReply(v, where);
    // The nrc form becomes the negative answer 7F, service, code: under key "0105" with nrc 18
    // (0x12) it is 7F 01 12. A status given beside nrc is kept.
    if (v.is_object() && v.contains("nrc")) {
        r.bytes = {0x7F, service, GetByte(v["nrc"], where + ".nrc")};
    }
    return r;
}

// Only address is required; name, dtcs, wwhobd and answers keep their defaults when absent.
VehicleEcu ParseEcu(const json& obj, const std::string& where) {
    CheckKeys(obj, where, {"address", "name", "answers", "dtcs", "wwhobd"});
    VehicleEcu ecu;
    if (!obj.contains("address")) {
        Fail(where, "\"address\" is required");
    }
    ecu.address = GetByte(obj["address"], where + ".address");
    if (obj.contains("name")) {
        if (!obj["name"].is_string()) {
            Fail(where + ".name", "must be a string");
        }
        ecu.name = obj["name"].get<std::string>();
        // The limit counts bytes of the string, so multi-byte characters use up more of it.
        if (ecu.name.size() > 200) {
            Fail(where + ".name", "at most 200 characters");
        }
    }
    if (obj.contains("dtcs")) {
        ecu.dtcs = ParseVehicleDtcs(obj["dtcs"], where + ".dtcs");
    }
    if (obj.contains("wwhobd")) {
        ecu.wwhobd = ParseWwhObdEcu(obj["wwhobd"], where + ".wwhobd");
    }
    if (obj.contains("answers")) {
        const json& answers = obj["answers"];
        if (!answers.is_object()) {
            Fail(where + ".answers", "must be an object keyed by request bytes in hexadecimal");
        }
        for (const auto& [key, value] : answers.items()) {
            const std::string item = where + ".answers." + key;
            // The key's first byte is the service handed to ParseReplyFor; an empty key is refused
            // because it has no such byte.
            auto request = FromHex(key);
            if (!request || request->empty()) {
                Fail(item, "the key must be the request bytes in hexadecimal (e.g. \"0105\")");
            }
            std::vector<ObdReply> replies;
            if (value.is_array()) {
                if (value.empty()) {
                    Fail(item, "a list of answers must not be empty");
                }
                for (size_t i = 0; i < value.size(); ++i) {
                    replies.push_back(ParseReplyFor(value[i], item + "[" + std::to_string(i) + "]",
                                                    (*request)[0]));
                }
            } else {
                // A single value is stored as a one-entry list.
                replies.push_back(ParseReplyFor(value, item, (*request)[0]));
            }
            // Two keys that decode to the same bytes collapse into one entry; the one iterated
            // later wins.
            ecu.answers[*request] = std::move(replies);
        }
    }
    return ecu;
}

// Every field is optional; select keeps its 00 00 00 default unless given as exactly 3 bytes.
StartOverride ParseStart(const json& obj, const std::string& where) {
    CheckKeys(obj, where, {"reply", "status", "info", "addresses", "select"});
    StartOverride s;
    if (obj.contains("reply")) {
        s.reply = GetHex(obj["reply"], where + ".reply");
        if (s.reply->empty()) {
            Fail(where + ".reply", "must hold at least one byte");
        }
    }
    if (obj.contains("status")) {
        s.status = GetByte(obj["status"], where + ".status");
    }
    if (obj.contains("info")) {
        s.info = GetHex(obj["info"], where + ".info");
        if (s.info->size() > 255) {
            Fail(where + ".info", "at most 255 bytes");
        }
    }
    if (obj.contains("addresses")) {
        s.addresses = GetByteList(obj["addresses"], where + ".addresses");
        if (s.addresses->size() > 255) {
            Fail(where + ".addresses", "at most 255 addresses");
        }
    }
    if (obj.contains("select")) {
        s.select = GetHex(obj["select"], where + ".select");
        if (s.select.size() != 3) {
            Fail(where + ".select", "must be exactly 3 bytes");
        }
    }
    return s;
}

struct ProtocolName {
    const char* name;
    uint8_t select;
    uint8_t kind;
};

// iso9141 and iso14230-slow share select byte 1 and differ only in kind, which lands in kLineKind;
// none selects 0, so the ECUs answer on no protocol.
constexpr ProtocolName kVehicleProtocols[] = {
    {"iso9141", 1, 0},   {"iso14230-slow", 1, 1}, {"kwp-fast", 2, 0},
    {"j1850-pwm", 3, 0}, {"j1850-vpw", 4, 0},     {"can", 5, 0},
    {"j1939", 6, 0},     {"wwh-obd", 7, 0},       {"none", 0, 0}};

// Start overrides are keyed by select byte, so both K-Line variants share the one name kline, and
// none is left out because select 0 marks an unknown name below.
constexpr ProtocolName kStartNames[] = {
    {"kline", 1, 0}, {"kwp-fast", 2, 0}, {"j1850-pwm", 3, 0}, {"j1850-vpw", 4, 0},
    {"can", 5, 0},   {"j1939", 6, 0},    {"wwh-obd", 7, 0}};

}  // namespace

// present is set even for an empty object; without a protocol key the protocol is select 5 (can)
// with kLineKind 0.
VehicleScenario ParseVehicleScenario(const json& obj) {
    CheckKeys(obj, "vehicle", {"protocol", "ecus", "starts"});
    VehicleScenario v;
    v.present = true;
    v.protocol = 5;
    if (obj.contains("protocol")) {
        if (!obj["protocol"].is_string()) {
            Fail("vehicle.protocol", "must be a string");
        }
        const std::string name = obj["protocol"].get<std::string>();
        bool found = false;
        // Names are unique, so at most one entry matches although the loop runs on after a hit.
        for (const auto& p : kVehicleProtocols) {
            if (name == p.name) {
                v.protocol = p.select;
                v.kLineKind = p.kind;
                found = true;
            }
        }
        if (!found) {
            Fail("vehicle.protocol",
                 "\"" + name +
                     "\" is none of iso9141, iso14230-slow, kwp-fast, j1850-pwm, j1850-vpw, can, "
                     "j1939, wwh-obd, none");
        }
    }
    if (obj.contains("ecus")) {
        const json& ecus = obj["ecus"];
        if (!ecus.is_array()) {
            Fail("vehicle.ecus", "must be a list of ECUs");
        }
        std::set<uint8_t> seen;
        for (size_t i = 0; i < ecus.size(); ++i) {
            const std::string where = "vehicle.ecus[" + std::to_string(i) + "]";
            v.ecus.push_back(ParseEcu(ecus[i], where));
            // The duplicate check runs after the ECU is parsed, so the error names the later ECU
            // that repeats the address.
            if (!seen.insert(v.ecus.back().address).second) {
                Fail(where + ".address", "given twice");
            }
        }
    }
    if (obj.contains("starts")) {
        const json& starts = obj["starts"];
        if (!starts.is_object()) {
            Fail("vehicle.starts", "must be an object keyed by protocol");
        }
        for (const auto& [key, value] : starts.items()) {
            const std::string where = "vehicle.starts." + key;
            uint8_t select = 0;
            for (const auto& p : kStartNames) {
                if (key == p.name) {
                    select = p.select;
                }
            }
            // No entry of kStartNames has select 0, so 0 left here means the key matched no name.
            if (select == 0) {
                Fail(where,
                     "unknown protocol; use kline, kwp-fast, j1850-pwm, j1850-vpw, can, j1939, "
                     "wwh-obd");
            }
            std::vector<StartOverride> list;
            if (value.is_array()) {
                if (value.empty()) {
                    Fail(where, "a list of starts must not be empty");
                }
                for (size_t i = 0; i < value.size(); ++i) {
                    list.push_back(ParseStart(value[i], where + "[" + std::to_string(i) + "]"));
                }
            } else {
                list.push_back(ParseStart(value, where));
            }
            // Each name maps to a distinct select byte 1 to 7, so two keys never land on the same
            // entry.
            v.starts[select] = std::move(list);
        }
    }
    return v;
}

}  // namespace vciemu
