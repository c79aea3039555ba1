// Trouble codes kept by an ECU of the vehicle: stored, pending and
// permanent codes and the MIL, answered for 01 01, 03, 07 and 0A in the form
// of the running protocol, and cleared by 04.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vciemu {

struct VehicleDtcs {
    bool present = false;  // false: the ECU has no "dtcs" key
    std::vector<uint16_t> stored;
    std::vector<uint16_t> pending;
    std::vector<uint16_t> permanent;
    std::optional<bool> mil;                  // default: on while codes are stored
    std::vector<uint8_t> readiness{0, 0, 0};  // bytes B, C, D of 01 01
};

// Throws ScenarioError naming the key.
VehicleDtcs ParseVehicleDtcs(const nlohmann::json& obj, const std::string& where);

// The codes as the session changes them: a clear (04) empties an ECU's
// stored and pending codes and puts its MIL out until the emulator ends.
class CVehicleDtcs {
public:
    // The OBD answer for the ECU's codes, or nothing when the ECU keeps no
    // codes or the request is not one of 01 01, 03, 04, 07, 0A. Over CAN a
    // list is {service + 40, count, codes}; over the older protocols 7-byte
    // messages {service + 40, three codes}, 00 00 filling the last one.
    std::optional<std::vector<uint8_t>> Answer(uint8_t address, const VehicleDtcs& dtcs,
                                               std::span<const uint8_t> request, bool can);

private:
    std::set<uint8_t> m_cleared;
};

}  // namespace vciemu
