/*
 * Parses an ECU's "wwhobd" scenario object and answers WWH-OBD requests for that ECU: read data by
 * identifier, the emission-group DTC report and the emission-group clear. Answer dispatches on the
 * service byte to ReadDid, DtcReport or Clear; Pending is a separate entry point that hands out a
 * set number of response-pending negatives per ECU and request. ReadDid builds supported-DID range
 * masks from the ECU's answers table and name. Clear and DtcReport share m_cleared, so a
 * successful clear empties that ECU's later reports, and m_pendingSent keeps Pending's counts
 * across calls.
 */
#include "VehicleWwhObd.h"

#include <algorithm>

#include "Scenario.h"
#include "VehicleScenario.h"

namespace vciemu {

using nlohmann::json;

namespace {

// A positive answer's service byte is the request's plus 0x40, e.g. 22 answers as 62 and 14 as 54.
constexpr uint8_t kReadById = 0x22;
constexpr uint8_t kReadDtcInformation = 0x19;
constexpr uint8_t kClearDiagnosticInformation = 0x14;
constexpr uint8_t kWwhObdDtcByMask = 0x42;
constexpr uint8_t kEmissionGroup = 0x33;
constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kNrcServiceNotSupported = 0x11;
constexpr uint8_t kNrcSubFunctionNotSupported = 0x12;
constexpr uint8_t kNrcIncorrectLength = 0x13;
constexpr uint8_t kNrcOutOfRange = 0x31;
constexpr uint8_t kNrcResponsePending = 0x78;
// F4 and F8 are the two DID pages ReadDid reports ranges for; F80A is the ECU name, padded to 20
// bytes.
constexpr uint8_t kPageData = 0xF4;
constexpr uint8_t kPageInfo = 0xF8;
constexpr uint8_t kEcuNameDid = 0x0A;
constexpr size_t kEcuNameLength = 20;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

uint8_t GetByte(const json& v, const std::string& where) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
        Fail(where, "must be an integer from 0 to 255");
    }
    return static_cast<uint8_t>(v.get<int64_t>());
}

std::vector<uint8_t> GetHex(const json& v, const std::string& where) {
    // Non-strings and invalid hex yield the same message.
    const auto bytes = v.is_string() ? FromHex(v.get<std::string>()) : std::nullopt;
    if (!bytes) {
        Fail(where, "must be a string of hexadecimal bytes");
    }
    return *bytes;
}

void CheckKeys(const json& obj, const std::string& where, std::initializer_list<const char*> keys) {
    if (!obj.is_object()) {
        Fail(where, "must be an object");
    }
    for (const auto& [key, value] : obj.items()) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
            Fail(where, "unknown key \"" + key + "\"");
        }
    }
}

// dtc is required and must be exactly 3 bytes; status and severity keep the WwhObdDtc defaults
// when absent.
WwhObdDtc ParseDtc(const json& obj, const std::string& where) {
    CheckKeys(obj, where, {"dtc", "status", "severity"});
    if (!obj.contains("dtc")) {
        Fail(where, "\"dtc\" is required");
    }
    const auto bytes = GetHex(obj["dtc"], where + ".dtc");
    if (bytes.size() != 3) {
        Fail(where + ".dtc", "must be exactly 3 bytes (e.g. \"042000\")");
    }
    WwhObdDtc dtc;
    std::copy(bytes.begin(), bytes.end(), dtc.bytes);
    if (obj.contains("status")) {
        dtc.status = GetByte(obj["status"], where + ".status");
    }
    if (obj.contains("severity")) {
        dtc.severity = GetByte(obj["severity"], where + ".severity");
    }
    return dtc;
}

std::vector<uint8_t> Negative(uint8_t service, uint8_t nrc) {
    return {kNegative, service, nrc};
}

// DIDs of one page the ECU answers: the table's 22 page xx keys, and F80A
// when the ECU has a name.
std::vector<bool> SupportedDids(const VehicleEcu& ecu, uint8_t page) {
    // One flag per low byte 00 to FF of the page.
    std::vector<bool> supported(256, false);
    for (const auto& [key, replies] : ecu.answers) {
        // Low bytes that are multiples of 0x20 are the range DIDs ReadDid computes itself, so they
        // are not flagged; key 22 F4 05 flags index 05.
        if (key.size() == 3 && key[0] == kReadById && key[1] == page && key[2] % 0x20 != 0) {
            supported[key[2]] = true;
        }
    }
    // F80A comes from the name, not the table, so the F8 page lists it once a name is set.
    if (page == kPageInfo && !ecu.name.empty()) {
        supported[kEcuNameDid] = true;
    }
    return supported;
}

}  // namespace

WwhObdEcu ParseWwhObdEcu(const json& obj, const std::string& where) {
    CheckKeys(obj, where, {"dtcFormat", "dtcs", "clearNrc", "responsePending"});
    WwhObdEcu ecu;
    if (obj.contains("dtcFormat")) {
        ecu.dtcFormat = GetByte(obj["dtcFormat"], where + ".dtcFormat");
        // The byte goes out as the last header byte of DtcReport's answer.
        if (ecu.dtcFormat != 0x02 && ecu.dtcFormat != 0x04) {
            Fail(where + ".dtcFormat", "must be 2 (J1939 layout) or 4 (3-byte DTC)");
        }
    }
    if (obj.contains("dtcs")) {
        const json& list = obj["dtcs"];
        if (!list.is_array()) {
            Fail(where + ".dtcs", "must be a list of {dtc, status, severity}");
        }
        for (size_t i = 0; i < list.size(); ++i) {
            ecu.dtcs.push_back(ParseDtc(list[i], where + ".dtcs[" + std::to_string(i) + "]"));
        }
        // The count is checked after all entries are parsed, so a bad entry is reported before an
        // overlong list.
        if (ecu.dtcs.size() > 800) {
            Fail(where + ".dtcs", "at most 800 codes");  // one reply stays under the frame limit
        }
    }
    if (obj.contains("clearNrc")) {
        ecu.clearNrc = GetByte(obj["clearNrc"], where + ".clearNrc");
    }
    if (obj.contains("responsePending")) {
        const json& pending = obj["responsePending"];
        if (!pending.is_object()) {
            Fail(where + ".responsePending", "must map request bytes in hex to a count");
        }
        for (const auto& [key, value] : pending.items()) {
            const std::string item = where + ".responsePending." + key;
            const auto request = FromHex(key);
            if (!request || request->empty()) {
                Fail(item, "the key must be the request bytes in hexadecimal");
            }
            // The value is how many response-pending answers precede the real one, 0 to 255; a
            // repeated decoded key overwrites the earlier count.
            ecu.responsePending[*request] = GetByte(value, item);
        }
    }
    return ecu;
}

// Returns 7F, service, 78 while the ECU's count for this exact request is not used up, and no
// value afterwards: with a count of 2 the first two calls get 7F 22 78 and the third gets none.
// Counts are kept in m_pendingSent per ECU address and request bytes.
std::optional<std::vector<uint8_t>> CVehicleWwhObd::Pending(const VehicleEcu& ecu,
                                                            std::span<const uint8_t> request) {
    const std::vector<uint8_t> key(request.begin(), request.end());
    const auto it = ecu.wwhobd.responsePending.find(key);
    if (key.empty() || it == ecu.wwhobd.responsePending.end()) {
        return std::nullopt;
    }
    // operator[] starts a new pair at 0.
    int& sent = m_pendingSent[{ecu.address, key}];
    if (sent >= it->second) {
        return std::nullopt;
    }
    ++sent;
    return Negative(key[0], kNrcResponsePending);
}

std::vector<uint8_t> CVehicleWwhObd::Answer(const VehicleEcu& ecu,
                                            std::span<const uint8_t> request) {
    // request[0] is read unchecked, so the request must hold at least one byte; services other
    // than 22, 19 and 14 get NRC 11.
    switch (request[0]) {
        case kReadById:
            return ReadDid(ecu, request);
        case kReadDtcInformation:
            return DtcReport(ecu, request);
        case kClearDiagnosticInformation:
            return Clear(ecu, request);
        default:
            return Negative(request[0], kNrcServiceNotSupported);
    }
}

std::vector<uint8_t> CVehicleWwhObd::ReadDid(const VehicleEcu& ecu,
                                             std::span<const uint8_t> request) const {
    if (request.size() != 3) {
        return Negative(kReadById, kNrcIncorrectLength);
    }
    const uint8_t page = request[1];
    const uint8_t low = request[2];
    std::vector<uint8_t> answer{kReadById + kPositive, page, low};
    // The name DID is tested before the range check, since 0A is not a multiple of 0x20. A
    // 3-character name gives 62 F8 0A, the 3 bytes and 17 zero bytes; a name over 20 characters is
    // sent whole.
    if (page == kPageInfo && low == kEcuNameDid && !ecu.name.empty()) {
        answer.insert(answer.end(), ecu.name.begin(), ecu.name.end());
        answer.resize(std::max(answer.size(), size_t{3} + kEcuNameLength), 0x00);
        return answer;
    }
    // Only range DIDs such as F400, F420 or F8E0 are answered here; any other DID gets NRC 31.
    if ((page != kPageData && page != kPageInfo) || low % 0x20 != 0) {
        return Negative(kReadById, kNrcOutOfRange);
    }
    const std::vector<bool> supported = SupportedDids(ecu, page);
    // Only the first range of an empty page is refused; a later range of it gets a zero mask.
    if (low == 0 && std::none_of(supported.begin(), supported.end(), [](bool b) { return b; })) {
        return Negative(kReadById, kNrcOutOfRange);  // nothing on this page
    }
    uint32_t mask = 0;
    // DID low+i sets bit 32-i, so the top bit stands for low+1: with low 00 and DID 05 supported
    // the mask is 08 00 00 00. low+i never passes FF, since low is at most E0.
    for (unsigned i = 1; i < 0x20; ++i) {
        if (low + i <= 0xFF && supported[low + i]) {
            mask |= 1u << (32 - i);
        }
    }
    // Bit 0 announces the next range when anything lies beyond this one.
    if (std::any_of(supported.begin() + std::min(0x100, low + 0x20), supported.end(),
                    [](bool b) { return b; })) {
        // For the last range, E0, the search starts at the end and finds nothing, so the bit stays
        // clear.
        mask |= 1u;
    }
    // The mask goes out as four bytes, most significant first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        answer.push_back(static_cast<uint8_t>(mask >> shift));
    }
    return answer;
}

std::vector<uint8_t> CVehicleWwhObd::DtcReport(const VehicleEcu& ecu,
                                               std::span<const uint8_t> request) const {
    // The sub-function is checked before the length, so 19 43 of any length gets NRC 12, while 19
    // 42 of the wrong length gets NRC 13.
    if (request.size() < 2 || request[1] != kWwhObdDtcByMask) {
        return Negative(kReadDtcInformation, kNrcSubFunctionNotSupported);
    }
    if (request.size() != 5) {
        return Negative(kReadDtcInformation, kNrcIncorrectLength);
    }
    if (request[2] != kEmissionGroup) {
        return Negative(kReadDtcInformation, kNrcOutOfRange);
    }
    const uint8_t statusMask = request[3];
    const uint8_t severityMask = request[4];
    // Header: 59 42 33, two fixed bytes, then the ECU's DTC format; records follow.
    std::vector<uint8_t> answer{kReadDtcInformation + kPositive,
                                kWwhObdDtcByMask,
                                kEmissionGroup,
                                0xFF,
                                0x1E,
                                ecu.wwhobd.dtcFormat};
    // After a successful Clear for this ECU address only the header goes out.
    if (m_cleared.contains(ecu.address)) {
        return answer;
    }
    for (const WwhObdDtc& dtc : ecu.wwhobd.dtcs) {
        // A code is listed when its status shares a bit with the status mask and its severity
        // shares a bit with the severity mask: status 08 under mask 08 with severity 20 under mask
        // FF qualifies, and a zero mask lists nothing. Each record is severity, the 3 DTC bytes,
        // then status.
        if ((dtc.status & statusMask) != 0 && (dtc.severity & severityMask) != 0) {
            answer.insert(answer.end(),
                          {dtc.severity, dtc.bytes[0], dtc.bytes[1], dtc.bytes[2], dtc.status});
        }
    }
    return answer;
}

std::vector<uint8_t> CVehicleWwhObd::Clear(const VehicleEcu& ecu,
                                           std::span<const uint8_t> request) {
    const std::vector<uint8_t> emissionGroup{kClearDiagnosticInformation, 0xFF, 0xFF,
                                             kEmissionGroup};
    // Only the exact request 14 FF FF 33 clears; shorter or longer requests or other groups get
    // NRC 31.
    if (!std::equal(request.begin(), request.end(), emissionGroup.begin(), emissionGroup.end())) {
        return Negative(kClearDiagnosticInformation, kNrcOutOfRange);
    }
    // A configured clearNrc refuses the clear and leaves m_cleared untouched, so later reports
    // keep listing the codes.
    if (ecu.wwhobd.clearNrc != 0) {
        return Negative(kClearDiagnosticInformation, ecu.wwhobd.clearNrc);
    }
    m_cleared.insert(ecu.address);
    return {kClearDiagnosticInformation + kPositive};
}

}  // namespace vciemu
