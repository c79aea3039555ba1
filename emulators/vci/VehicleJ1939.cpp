/*
 * Parses the scenario's "j1939" object and answers command 16 while a J1939 session runs. Attach
 * wraps the vehicle's OBD handler so requests are routed here only when the vehicle's running
 * protocol is J1939 (select 6). Collect picks the ECUs that answer a PGN request, orders them by
 * latency and trims them to the request's time-out window. It only reads reply positions, so
 * CollectMs, which sets the command's work time, sees the same answers that Request then sends.
 * Request builds the records and is the only step that moves each ECU's position in its reply
 * list.
 */
#include "VehicleJ1939.h"

#include <algorithm>
#include <set>

#include "CommandTable.h"
#include "Scenario.h"
#include "Vehicle.h"

namespace vciemu {

using nlohmann::json;

namespace {

constexpr uint8_t kObd = 0x16;
constexpr uint8_t kSelectJ1939 = 0x06;
constexpr size_t kRequestLength = 8;  // 16, address, mode, PGN (3), time-out (2)
constexpr uint8_t kGlobal = 0xFF;
constexpr uint8_t kModeSingle = 0x80;
constexpr uint8_t kTypeData = 0x00;
constexpr uint8_t kTypeAck = 0x02;
constexpr uint8_t kToolAddress = 0xF9;  // the VCI's own address on the bus
constexpr size_t kMaxData = 253;        // the record length byte counts two more

// A destination-specific request for a group the ECU lacks is refused.
const J1939Reply kNegativeAck{true, 1, {}};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// Only the listed keys are accepted, and the value must be an object.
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
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
        Fail(where, "must be an integer from 0 to 255");
    }
    return static_cast<uint8_t>(v.get<int64_t>());
}

// Accepts integers as well as fractions, as long as the value is not negative.
double GetNonNegative(const json& v, const std::string& where) {
    if (!v.is_number() || v.get<double>() < 0) {
        Fail(where, "must be a number of at least 0");
    }
    return v.get<double>();
}

std::vector<uint8_t> GetData(const json& v, const std::string& where) {
    const auto bytes = v.is_string() ? FromHex(v.get<std::string>()) : std::nullopt;
    if (!bytes) {
        Fail(where, "must be a string of hexadecimal bytes");
    }
    // The record length byte counts the data plus two bytes, so 253 bytes of data gives 255.
    if (bytes->size() > kMaxData) {
        Fail(where, "at most 253 bytes");
    }
    return *bytes;
}

J1939Reply ParseReply(const json& v, const std::string& where) {
    J1939Reply r;
    // A bare string is shorthand for a data reply.
    if (v.is_string()) {
        r.data = GetData(v, where);
        return r;
    }
    CheckKeys(v, where, {"data", "ack"});
    // The object must have exactly one of "data" or "ack".
    if (v.contains("data") == v.contains("ack")) {
        Fail(where, "give exactly one of data, ack");
    }
    if (v.contains("ack")) {
        r.ack = true;
        r.control = GetByte(v["ack"], where + ".ack");
    } else {
        r.data = GetData(v["data"], where + ".data");
    }
    return r;
}

uint32_t ParsePgn(const std::string& key, const std::string& where) {
    // An odd-length key gets a leading 0 so it decodes as whole bytes. For example, "FEEE" gives
    // 0xFEEE, and "1FEEE" becomes 01 FE EE, giving 0x1FEEE.
    const auto bytes = FromHex(key.size() % 2 != 0 ? "0" + key : key);
    if (!bytes || bytes->empty() || bytes->size() > 3) {
        Fail(where, "the key must be a PGN in hexadecimal (e.g. \"FEEE\")");
    }
    uint32_t pgn = 0;
    for (uint8_t b : *bytes) {
        pgn = (pgn << 8) | b;
    }
    // Three bytes can hold up to 0xFFFFFF, so an 18-bit limit is checked separately.
    if (pgn > 0x3FFFF) {
        Fail(where, "a PGN has at most 18 bits");
    }
    return pgn;
}

J1939Ecu ParseEcu(const json& obj, const std::string& where) {
    CheckKeys(obj, where, {"address", "latencyMs", "groups"});
    if (!obj.contains("address")) {
        Fail(where, "\"address\" is required");
    }
    J1939Ecu ecu;
    ecu.address = GetByte(obj["address"], where + ".address");
    // 0xFF addresses every ECU in requests, so no ECU may use it.
    if (ecu.address == kGlobal) {
        Fail(where + ".address", "0xFF is the global address");
    }
    if (obj.contains("latencyMs")) {
        ecu.latencyMs = GetNonNegative(obj["latencyMs"], where + ".latencyMs");
    }
    if (obj.contains("groups")) {
        const json& groups = obj["groups"];
        if (!groups.is_object()) {
            Fail(where + ".groups", "must be an object keyed by PGN in hexadecimal");
        }
        for (const auto& [key, value] : groups.items()) {
            const std::string item = where + ".groups." + key;
            const uint32_t pgn = ParsePgn(key, item);
            // Different keys can name the same PGN, such as "FEEE" and "0FEEE", so duplicates are
            // checked after parsing.
            if (ecu.groups.contains(pgn)) {
                Fail(item, "PGN given twice");
            }
            std::vector<J1939Reply> replies;
            // A list gives successive replies for repeated requests; a single value is a list of
            // one.
            if (value.is_array()) {
                if (value.empty()) {
                    Fail(item, "a list of replies must not be empty");
                }
                for (size_t i = 0; i < value.size(); ++i) {
                    replies.push_back(ParseReply(value[i], item + "[" + std::to_string(i) + "]"));
                }
            } else {
                replies.push_back(ParseReply(value, item));
            }
            ecu.groups.emplace(pgn, std::move(replies));
        }
    }
    return ecu;
}

}  // namespace

J1939Scenario ParseJ1939Scenario(const json& obj) {
    CheckKeys(obj, "j1939", {"windowScale", "ecus"});
    J1939Scenario s;
    if (obj.contains("windowScale")) {
        s.windowScale = GetNonNegative(obj["windowScale"], "j1939.windowScale");
    }
    if (obj.contains("ecus")) {
        const json& ecus = obj["ecus"];
        if (!ecus.is_array()) {
            Fail("j1939.ecus", "must be a list of ECUs");
        }
        std::set<uint8_t> seen;
        for (size_t i = 0; i < ecus.size(); ++i) {
            const std::string where = "j1939.ecus[" + std::to_string(i) + "]";
            J1939Ecu ecu = ParseEcu(ecus[i], where);
            // Addresses must be unique, because replies are addressed and their positions are
            // tracked by address.
            if (!seen.insert(ecu.address).second) {
                Fail(where + ".address", "given twice");
            }
            s.ecus.push_back(std::move(ecu));
        }
    }
    return s;
}

void CVehicleJ1939::Attach(CCommandTable& table, const Scenario& scenario,
                           std::shared_ptr<CVehicle> vehicle) {
    auto j1939 = std::make_shared<CVehicleJ1939>(scenario.j1939);
    VciState& state = table.State();
    // The state is captured by reference, so the table must outlive these handlers.
    auto routed = [vehicle, &state] {
        return state.sessionRunning && vehicle->RunningProtocol() == kSelectJ1939;
    };
    // Outside a J1939 session, command 16 goes to the vehicle's own OBD handling.
    table.Register(kObd, [vehicle, j1939, routed](auto r) {
        return routed() ? j1939->Request(r) : vehicle->Obd(r);
    });
    // The work time is the J1939 collection time, and 0 for any other OBD request.
    table.SetWorkTime(kObd,
                      [j1939, routed](auto r) { return routed() ? j1939->CollectMs(r) : 0.0; });
}

std::vector<CVehicleJ1939::Answer> CVehicleJ1939::Collect(std::span<const uint8_t> request) const {
    std::vector<Answer> answers;
    if (request.size() != kRequestLength) {
        return answers;
    }
    const uint8_t address = request[1];
    // The PGN is sent high byte first in request bytes 3 to 5.
    const uint32_t pgn = (uint32_t{request[3]} << 16) | (uint32_t{request[4]} << 8) | request[5];
    for (const J1939Ecu& ecu : m_scenario.ecus) {
        // The global address 0xFF asks every ECU.
        if (address != kGlobal && address != ecu.address) {
            continue;
        }
        const auto it = ecu.groups.find(pgn);
        if (it == ecu.groups.end()) {
            // Only a request addressed to the ECU itself is refused; a global
            // one for a group it lacks goes unanswered.
            if (address != kGlobal) {
                answers.push_back({ecu.latencyMs, &ecu, &kNegativeAck});
            }
            continue;
        }
        // The position is only read here. Collect is const, so CollectMs and Request agree on
        // which reply is chosen.
        const auto index = m_replyIndex.find({ecu.address, pgn});
        const size_t i = index == m_replyIndex.end() ? 0 : index->second;
        answers.push_back({ecu.latencyMs, &ecu, &it->second[std::min(i, it->second.size() - 1)]});
    }
    // A stable sort keeps scenario order among ECUs with the same latency.
    std::stable_sort(answers.begin(), answers.end(),
                     [](const Answer& a, const Answer& b) { return a.at < b.at; });
    // The time-out is bytes 6 and 7, high byte first, scaled by windowScale. For example, 00 64
    // with a scale of 1 gives 100 ms, and an ECU with 150 ms latency is dropped.
    const double window = ((uint32_t{request[6]} << 8) | request[7]) * m_scenario.windowScale;
    std::erase_if(answers, [window](const Answer& a) { return a.at > window; });
    // In single-answer mode the VCI forwards the first answer and stops.
    if (request[2] == kModeSingle && answers.size() > 1) {
        answers.resize(1);
    }
    return answers;
}

double CVehicleJ1939::CollectMs(std::span<const uint8_t> request) const {
    if (request.size() != kRequestLength) {
        return 0;
    }
    const double window = ((uint32_t{request[6]} << 8) | request[7]) * m_scenario.windowScale;
    // In single mode, collection ends at the first answer, so its latency is the work time; with
    // no answer, the whole window passes.
    if (request[2] == kModeSingle) {
        const auto answers = Collect(request);
        if (!answers.empty()) {
            return answers.front().at;
        }
    }
    return window;
}

std::vector<uint8_t> CVehicleJ1939::Request(std::span<const uint8_t> request) {
    std::vector<uint8_t> reply{kObd, 0x00};
    const auto answers = Collect(request);
    // With a wrong length, Collect returns no answers, so this 0 is never used.
    const uint32_t pgn =
        request.size() == kRequestLength
            ? (uint32_t{request[3]} << 16) | (uint32_t{request[4]} << 8) | request[5]
            : 0;
    for (const Answer& a : answers) {
        std::vector<uint8_t> data = a.reply->data;
        if (a.reply->ack) {
            // An acknowledgement carries the control byte, three FF bytes, the tool address and
            // the requested PGN low byte first.
            data = {a.reply->control,
                    0xFF,
                    0xFF,
                    0xFF,
                    kToolAddress,
                    static_cast<uint8_t>(pgn),
                    static_cast<uint8_t>(pgn >> 8),
                    static_cast<uint8_t>(pgn >> 16)};
        }
        // Each record is length (data + 2), ECU address, type, then data. For example, three data
        // bytes from ECU 0x00 give 05 00 00 followed by the data.
        reply.push_back(static_cast<uint8_t>(data.size() + 2));
        reply.push_back(a.ecu->address);
        reply.push_back(a.reply->ack ? kTypeAck : kTypeData);
        reply.insert(reply.end(), data.begin(), data.end());
        // The shared negative acknowledgement has no list position. Any other reply moves its
        // position forward, stopping at the last reply, which then repeats.
        if (a.reply != &kNegativeAck) {
            size_t& index = m_replyIndex[{a.ecu->address, pgn}];
            if (index + 1 < a.ecu->groups.at(pgn).size()) {
                ++index;
            }
        }
    }
    return reply;
}

}  // namespace vciemu
