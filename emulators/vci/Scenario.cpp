/*
 * Turns a JSON scenario document into a Scenario, checking every key and value. It throws
 * ScenarioError with a dotted path such as "faults[2].kind" for the first problem found.
 * ParseScenario checks the top-level keys, then fills fields in an order where later checks depend
 * on earlier ones: transport comes before the manufacturer default and before boot. It hands
 * sections to ParseVci, ParseBoot, ParseCommands and ParseFault, which build on the small Get
 * helpers. ToHex and FromHex convert between bytes and hexadecimal text, and LoadScenarioFile
 * reads a file and puts its path in front of any error.
 */
#include "Scenario.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

namespace vciemu {

using nlohmann::json;

namespace {

// The text is exactly 24 characters, so it fills the identification with no zero padding.
constexpr const char* kDefaultIdentification = "ZARVO5 Vorn 0010  EMU001";

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// Rejects any key not in allowed, so a misspelt option fails instead of being ignored. A
// non-object fails as well, while an empty object passes.
void CheckKeys(const json& obj, const std::string& where,
               std::initializer_list<const char*> allowed) {
    if (!obj.is_object()) {
        Fail(where, "must be an object");
    }
    const std::set<std::string> names(allowed.begin(), allowed.end());
    for (const auto& [key, value] : obj.items()) {
        if (!names.contains(key)) {
            Fail(where, "unknown key \"" + key + "\"");
        }
    }
}

std::string GetString(const json& v, const std::string& where) {
    if (!v.is_string()) {
        Fail(where, "must be a string");
    }
    return v.get<std::string>();
}

bool GetBool(const json& v, const std::string& where) {
    if (!v.is_boolean()) {
        Fail(where, "must be true or false");
    }
    return v.get<bool>();
}

// The type check comes first, so a number with a fraction such as 2.5 fails as not an integer
// instead of being truncated.
int64_t GetInt(const json& v, const std::string& where, int64_t lo, int64_t hi) {
    if (!v.is_number_integer()) {
        Fail(where, "must be an integer");
    }
    const int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) {
        Fail(where, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    }
    return n;
}

// Both integers and fractions are accepted, from 0 up to 3600000, which is one hour.
double GetMs(const json& v, const std::string& where) {
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 3600000) {
        Fail(where, "must be a number of milliseconds from 0 to 3600000");
    }
    return v.get<double>();
}

std::vector<uint8_t> GetHex(const json& v, const std::string& where) {
    auto bytes = FromHex(GetString(v, where));
    if (!bytes) {
        Fail(where, "must be hexadecimal bytes");
    }
    return *bytes;
}

// FromHex skips spaces, so "13" and " 1 3 " both give 0x13. An empty string gives no byte and
// fails here, just like the two-byte "1337".
uint8_t ParseCommandByte(const std::string& text, const std::string& where) {
    auto bytes = FromHex(text);
    if (!bytes || bytes->size() != 1) {
        Fail(where, "\"" + text + "\" is not one command byte in hexadecimal (e.g. \"13\")");
    }
    return (*bytes)[0];
}

// Unlike GetCommandList, an empty list is refused. Each element's error names its index, such as
// vci.errorStates[3].
std::vector<uint8_t> GetByteList(const json& v, const std::string& where) {
    if (!v.is_array() || v.empty()) {
        Fail(where, "must be a non-empty list of numbers 0 to 255");
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < v.size(); ++i) {
        out.push_back(
            static_cast<uint8_t>(GetInt(v[i], where + "[" + std::to_string(i) + "]", 0, 255)));
    }
    return out;
}

// An empty list is accepted and yields no commands.
std::vector<uint8_t> GetCommandList(const json& v, const std::string& where) {
    if (!v.is_array()) {
        Fail(where, "must be a list of command bytes in hexadecimal");
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string item = where + "[" + std::to_string(i) + "]";
        out.push_back(ParseCommandByte(GetString(v[i], item), item));
    }
    return out;
}

void ParseVci(const json& obj, Scenario& s) {
    CheckKeys(obj, "vci",
              {"serial", "firmware", "identityStatus", "power12V", "vehicle", "errorStates",
               "configReplies", "sessionRunning"});
    if (obj.contains("serial")) {
        // The range 0 to 0xFFFFFFFF fits uint32_t, so the cast keeps the value.
        s.serial = static_cast<uint32_t>(GetInt(obj["serial"], "vci.serial", 0, 0xFFFFFFFFLL));
    }
    if (obj.contains("firmware")) {
        s.firmware = GetString(obj["firmware"], "vci.firmware");
        if (s.firmware.size() > 99 || s.firmware.find('\0') != std::string::npos) {
            Fail("vci.firmware", "at most 99 characters, no zero byte");
        }
    }
    if (obj.contains("identityStatus")) {
        s.identityStatus =
            static_cast<uint8_t>(GetInt(obj["identityStatus"], "vci.identityStatus", 0, 255));
    }
    if (obj.contains("power12V")) {
        s.power12V = GetBool(obj["power12V"], "vci.power12V");
    }
    if (obj.contains("vehicle")) {
        s.vehicle = GetBool(obj["vehicle"], "vci.vehicle");
    }
    if (obj.contains("errorStates")) {
        s.errorStates = GetByteList(obj["errorStates"], "vci.errorStates");
    }
    if (obj.contains("configReplies")) {
        s.configReplies = GetByteList(obj["configReplies"], "vci.configReplies");
    }
    if (obj.contains("sessionRunning")) {
        s.sessionRunning = GetBool(obj["sessionRunning"], "vci.sessionRunning");
    }
}

void ParseBoot(const json& obj, BootScenario& boot) {
    CheckKeys(
        obj, "boot",
        {"unlockKey", "version", "challenge", "reenumerateMs", "startStatus", "startApplication"});
    if (obj.contains("unlockKey")) {
        // Same layout as the link key: four big-endian words.
        auto key = ParseLinkKey(GetString(obj["unlockKey"], "boot.unlockKey"));
        if (!key) {
            Fail("boot.unlockKey", "must be 32 hexadecimal digits");
        }
        boot.unlockKey = *key;
    }
    if (obj.contains("version")) {
        boot.version = GetHex(obj["version"], "boot.version");
        if (boot.version.size() > 500) {
            Fail("boot.version", "at most 500 bytes");
        }
    }
    if (obj.contains("challenge")) {
        boot.challenge =
            static_cast<uint32_t>(GetInt(obj["challenge"], "boot.challenge", 0, 0xFFFFFFFFll));
    }
    if (obj.contains("reenumerateMs")) {
        boot.reenumerateMs = GetMs(obj["reenumerateMs"], "boot.reenumerateMs");
    }
    if (obj.contains("startStatus")) {
        boot.startStatus =
            static_cast<uint8_t>(GetInt(obj["startStatus"], "boot.startStatus", 0, 255));
    }
    if (obj.contains("startApplication")) {
        boot.startApplication = GetBool(obj["startApplication"], "boot.startApplication");
    }
}

void ParseCommands(const json& obj, Scenario& s) {
    if (!obj.is_object()) {
        Fail("commands", "must be an object keyed by command byte");
    }
    for (const auto& [key, value] : obj.items()) {
        const std::string where = "commands." + key;
        // Each key must be one command byte in hex. Two keys naming the same byte, such as "13"
        // and " 13", both pass, and the one processed later overwrites the other in s.timing.
        const uint8_t cmd = ParseCommandByte(key, where);
        CheckKeys(value, where, {"latencyMs", "busyPolls", "busyMs"});
        // Any field not given keeps CommandTiming's default.
        CommandTiming t;
        if (value.contains("latencyMs")) {
            t.latencyMs = GetMs(value["latencyMs"], where + ".latencyMs");
        }
        if (value.contains("busyPolls")) {
            t.busyPolls =
                static_cast<int>(GetInt(value["busyPolls"], where + ".busyPolls", 0, 100000));
        }
        if (value.contains("busyMs")) {
            t.busyMs = GetMs(value["busyMs"], where + ".busyMs");
        }
        s.timing[cmd] = t;
    }
}

FaultRule ParseFault(const json& obj, const std::string& where) {
    CheckKeys(obj, where,
              {"kind", "on", "commands", "after", "count", "code", "bytes", "length", "offset",
               "xor", "durationMs", "replugAfterMs", "status"});
    FaultRule r;
    if (!obj.contains("kind")) {
        Fail(where, "\"kind\" is required");
    }
    static const std::map<std::string, FaultKind> kinds = {
        {"drop", FaultKind::Drop},         {"corrupt", FaultKind::Corrupt},
        {"nack", FaultKind::Nack},         {"garbage", FaultKind::Garbage},
        {"overlong", FaultKind::Overlong}, {"stream", FaultKind::Stream},
        {"unplug", FaultKind::Unplug},     {"busy", FaultKind::Busy},
        {"silent", FaultKind::Silent}};
    const std::string kind = GetString(obj["kind"], where + ".kind");
    if (!kinds.contains(kind)) {
        Fail(where + ".kind",
             "\"" + kind +
                 "\" is none of drop, corrupt, nack, garbage, overlong, stream, unplug, busy, "
                 "silent");
    }
    r.kind = kinds.at(kind);
    if (obj.contains("on")) {
        const std::string on = GetString(obj["on"], where + ".on");
        if (on == "frame") {
            r.on = FaultTrigger::Frame;
        } else if (on == "ping") {
            r.on = FaultTrigger::Ping;
        } else if (on == "sync") {
            r.on = FaultTrigger::Sync;
        } else {
            Fail(where + ".on", "\"" + on + "\" is none of frame, ping, sync");
        }
    }
    // These four kinds are refused unless r.on, whether given or left at its default, is
    // FaultTrigger::Frame.
    const bool frameOnly = r.kind == FaultKind::Nack || r.kind == FaultKind::Overlong ||
                           r.kind == FaultKind::Busy || r.kind == FaultKind::Silent;
    if (frameOnly && r.on != FaultTrigger::Frame) {
        Fail(where, "kind \"" + kind + "\" applies to frames only");
    }
    // A command filter needs the trigger to be a frame, which is why "on" is read before this.
    if (obj.contains("commands")) {
        if (r.on != FaultTrigger::Frame) {
            Fail(where + ".commands", "only frames carry a command");
        }
        r.commands = GetCommandList(obj["commands"], where + ".commands");
    }
    // The vehicle's silence shows only in the answers to OBD requests.
    if (r.kind == FaultKind::Silent &&
        std::any_of(r.commands.begin(), r.commands.end(), [](uint8_t c) { return c != 0x16; })) {
        Fail(where + ".commands", "kind \"silent\" applies to command 16 only");
    }
    if (obj.contains("after")) {
        r.after = static_cast<int>(GetInt(obj["after"], where + ".after", 0, 1000000));
    }
    if (obj.contains("count")) {
        // Accepted values are -1 and 1 to 1000000, with 0 refused just below.
        r.count = static_cast<int>(GetInt(obj["count"], where + ".count", -1, 1000000));
        if (r.count == 0) {
            Fail(where + ".count", "must be at least 1, or -1 for every time");
        }
    }
    if (obj.contains("code")) {
        r.nackCode = static_cast<uint8_t>(GetInt(obj["code"], where + ".code", 0, 255));
    }
    if (obj.contains("bytes")) {
        r.bytes = GetHex(obj["bytes"], where + ".bytes");
    }
    // An explicit empty "bytes" string gets the default too, since only emptiness is tested. After
    // this, bytes is never empty for garbage and stream rules.
    if ((r.kind == FaultKind::Garbage || r.kind == FaultKind::Stream) && r.bytes.empty()) {
        r.bytes = r.kind == FaultKind::Garbage ? std::vector<uint8_t>{0x13, 0x37, 0xC0, 0xDE}
                                               : std::vector<uint8_t>{0x00};
    }
    if (obj.contains("length")) {
        r.length = static_cast<uint16_t>(GetInt(obj["length"], where + ".length", 0, 0xFFFF));
    }
    if (obj.contains("offset")) {
        r.offset = static_cast<int>(GetInt(obj["offset"], where + ".offset", -1, 0xFFFF));
    }
    if (obj.contains("xor")) {
        // A mask of 0 is refused, since XOR with 0 would change no byte.
        r.xorMask = static_cast<uint8_t>(GetInt(obj["xor"], where + ".xor", 1, 255));
    }
    if (obj.contains("durationMs")) {
        r.durationMs = GetMs(obj["durationMs"], where + ".durationMs");
    }
    if (obj.contains("status")) {
        r.status = static_cast<uint8_t>(GetInt(obj["status"], where + ".status", 0, 255));
    }
    if (obj.contains("replugAfterMs")) {
        r.replugAfterMs = GetMs(obj["replugAfterMs"], where + ".replugAfterMs");
    }
    return r;
}

bool IsComName(const std::string& name) {
    // Accepts COM followed only by digits: "COM7" and "COM255" pass, while "COM", "COM07",
    // "COM256" and "COM1234" fail.
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) {
        return false;
    }
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    // At most four digits are converted, which keeps stoi from overflowing on a long digit string;
    // such a name then fails the size check.
    const int n = std::stoi(name.substr(3, 4));
    return name.size() <= 6 && n >= 1 && n <= 255 && name[3] != '0';
}

}  // namespace

std::string ToHex(const std::vector<uint8_t>& bytes) {
    // Lowercase, two digits per byte with no separator: {0x0A, 0xFF} gives "0aff", and an empty
    // vector gives an empty string.
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    // high holds the first digit of a pair until the second arrives; -1 means no digit is pending.
    int high = -1;
    for (char c : text) {
        // Spaces are dropped anywhere, even between the two digits of one byte.
        if (c == ' ') {
            continue;
        }
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // An odd number of digits leaves half a byte and fails. A string with no digits gives an empty
    // vector, not nullopt.
    if (high >= 0) {
        return std::nullopt;
    }
    return out;
}

Scenario ParseScenario(const json& doc) {
    CheckKeys(doc, "scenario",
              {"transport", "port", "manufacturer", "friendly", "linkKey", "identification",
               "identificationHex", "resetDelayMs", "hid", "vci", "commands", "unsupported",
               "faults", "boot", "vehicle", "j1939", "selfTest"});
    Scenario s;
    if (doc.contains("transport")) {
        const std::string t = GetString(doc["transport"], "transport");
        if (t == "usb") {
            s.transport = Transport::Usb;
        } else if (t == "bluetooth") {
            s.transport = Transport::Bluetooth;
        } else if (t == "hid") {
            s.transport = Transport::Hid;
        } else {
            Fail("transport", "\"" + t + "\" is not usb, bluetooth or hid");
        }
    }
    if (doc.contains("port")) {
        s.port = GetString(doc["port"], "port");
        if (!IsComName(s.port)) {
            Fail("port", "\"" + s.port + "\" is not COM1 to COM255");
        }
    }
    // Every transport except bluetooth counts as USB for the manufacturer default, hid included.
    const bool usb = s.transport != Transport::Bluetooth;
    s.manufacturer = doc.contains("manufacturer")
                         ? GetString(doc["manufacturer"], "manufacturer")
                         : (usb ? "Microchip Technology, Inc." : "Generic Bluetooth Serial");
    if (doc.contains("friendly")) {
        s.friendly = GetString(doc["friendly"], "friendly");
    }
    for (const char* key : {"manufacturer", "friendly"}) {
        // The values are checked after defaults are applied, so the default manufacturer is
        // checked as well.
        const std::string& v = std::string(key) == "manufacturer" ? s.manufacturer : s.friendly;
        if (v.find('\n') != std::string::npos) {
            Fail(key, "must be one line");
        }
    }
    if (doc.contains("linkKey")) {
        auto key = ParseLinkKey(GetString(doc["linkKey"], "linkKey"));
        if (!key) {
            Fail("linkKey", "must be 32 hexadecimal digits");
        }
        s.linkKey = *key;
    }
    // Giving both keys is refused before either one is read.
    if (doc.contains("identification") && doc.contains("identificationHex")) {
        Fail("identification", "give either identification or identificationHex, not both");
    }
    if (doc.contains("identificationHex")) {
        s.identification = GetHex(doc["identificationHex"], "identificationHex");
        if (s.identification.size() != 24) {
            Fail("identificationHex", "must be exactly 24 bytes");
        }
    } else {
        const std::string text = doc.contains("identification")
                                     ? GetString(doc["identification"], "identification")
                                     : kDefaultIdentification;
        if (text.size() > 24) {
            Fail("identification", "at most 24 characters");
        }
        // Text shorter than 24 characters is padded with zero bytes: "ABC" becomes 41 42 43
        // followed by 21 zeros.
        s.identification.assign(text.begin(), text.end());
        s.identification.resize(24, 0);
    }
    if (doc.contains("resetDelayMs")) {
        s.resetDelayMs = GetMs(doc["resetDelayMs"], "resetDelayMs");
    }
    if (doc.contains("hid")) {
        const json& hid = doc["hid"];
        CheckKeys(hid, "hid", {"socket", "bridge"});
        if (hid.contains("socket")) {
            s.hidSocket = GetString(hid["socket"], "hid.socket");
        }
        if (hid.contains("bridge")) {
            s.bridge = GetBool(hid["bridge"], "hid.bridge");
        }
    }
    if (doc.contains("boot")) {
        // Relies on transport having been read above, so a boot section is refused unless the
        // resulting transport is hid.
        if (s.transport != Transport::Hid) {
            Fail("boot", "only with \"transport\": \"hid\"");
        }
        ParseBoot(doc["boot"], s.boot);
    }
    if (doc.contains("vci")) {
        ParseVci(doc["vci"], s);
    }
    if (doc.contains("commands")) {
        ParseCommands(doc["commands"], s);
    }
    if (doc.contains("unsupported")) {
        s.unsupported = GetCommandList(doc["unsupported"], "unsupported");
    }
    if (doc.contains("faults")) {
        const json& faults = doc["faults"];
        if (!faults.is_array()) {
            Fail("faults", "must be a list of fault rules");
        }
        // Rules keep their file order, and each error names its index, such as faults[0].kind.
        for (size_t i = 0; i < faults.size(); ++i) {
            s.faults.push_back(ParseFault(faults[i], "faults[" + std::to_string(i) + "]"));
        }
    }
    if (doc.contains("vehicle")) {
        // The vehicle, j1939 and selfTest sections are handed whole to their own parsers.
        s.vehicleScenario = ParseVehicleScenario(doc["vehicle"]);
    }
    if (doc.contains("j1939")) {
        s.j1939 = ParseJ1939Scenario(doc["j1939"]);
    }
    if (doc.contains("selfTest")) {
        s.selfTest = ParseSelfTestScenario(doc["selfTest"]);
    }
    return s;
}

Scenario LoadScenarioFile(const std::string& path) {
    std::ifstream in(path);
    // A missing or unreadable file is reported before any JSON parsing.
    if (!in) {
        throw ScenarioError(path + ": cannot be read");
    }
    std::stringstream text;
    text << in.rdbuf();
    json doc;
    try {
        doc = json::parse(text.str());
    } catch (const json::parse_error& e) {
        throw ScenarioError(path + ": not valid JSON: " + e.what());
    }
    // Errors from parsing already read "where: what", and the path is put in front, for example
    // "s.json: vci.serial: must be an integer".
    try {
        return ParseScenario(doc);
    } catch (const ScenarioError& e) {
        throw ScenarioError(path + ": " + e.what());
    }
}

}  // namespace vciemu
