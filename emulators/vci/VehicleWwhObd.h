// The ISO 27145 (WWH-OBD) side of a vehicle ECU: UDS answers the ECU's
// request table does not give. Read by identifier 22 gets the supported-DID
// bitmaps of pages F4 and F8 (derived from the table's 22 F4xx / 22 F8xx
// keys) and the ECU name (F80A); ReadDTCInformation 19 42 33 reports the
// ECU's trouble codes by status and severity mask; 14 FF FF 33 clears them.
// Anything else is refused with a negative answer, as a UDS ECU would.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vciemu {

struct VehicleEcu;

struct WwhObdDtc {
    uint8_t bytes[3] = {0, 0, 0};  // the DTC as sent (3-byte DTC, or the J1939 layout)
    uint8_t status = 0x08;         // DTC status byte: 0x04 pending, 0x08 confirmed
    uint8_t severity = 0x02;       // WWH-OBD class bit: 02 A, 04 B1, 08 B2, 10 C
};

struct WwhObdEcu {
    uint8_t dtcFormat = 0x04;  // format identifier of the report: 04 or 02
    std::vector<WwhObdDtc> dtcs;
    uint8_t clearNrc = 0;  // non-zero: 14 FF FF 33 is refused with this code
    // Requests (the bytes after the ECU address) that the ECU first answers
    // 7F sid 78 ("response pending") before it answers them for real.
    std::map<std::vector<uint8_t>, int> responsePending;
};

// Throws ScenarioError naming the key.
WwhObdEcu ParseWwhObdEcu(const nlohmann::json& obj, const std::string& where);

class CVehicleWwhObd {
public:
    // The UDS answer of the ECU to a request its table does not hold (never
    // empty: a request the ECU does not know gets a negative answer).
    std::vector<uint8_t> Answer(const VehicleEcu& ecu, std::span<const uint8_t> request);
    // 7F sid 78 while the ECU still owes this request a "response pending"
    // (checked before the request table, so table answers can be delayed too).
    std::optional<std::vector<uint8_t>> Pending(const VehicleEcu& ecu,
                                                std::span<const uint8_t> request);

private:
    std::vector<uint8_t> ReadDid(const VehicleEcu& ecu, std::span<const uint8_t> request) const;
    std::vector<uint8_t> DtcReport(const VehicleEcu& ecu, std::span<const uint8_t> request) const;
    std::vector<uint8_t> Clear(const VehicleEcu& ecu, std::span<const uint8_t> request);

    std::set<uint8_t> m_cleared;  // ECUs whose codes a clear removed
    std::map<std::pair<uint8_t, std::vector<uint8_t>>, int> m_pendingSent;
};

}  // namespace vciemu
