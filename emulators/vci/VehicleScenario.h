// The vehicle behind the VCI, as a scenario describes it: the protocol its
// ECUs speak, the ECUs with their names and request -> answer tables, and
// overrides of the VCI's protocol start replies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VehicleDtc.h"
#include "VehicleWwhObd.h"

namespace vciemu {

// One reply to the OBD request command 16.
struct ObdReply {
    bool raw = false;            // bytes are the whole reply payload, as given
    std::vector<uint8_t> bytes;  // else: the OBD answer behind 16 and the status
    uint8_t status = 0;          // VCI status byte (not with raw)
};

struct VehicleEcu {
    uint8_t address = 0;
    std::string name;
    // Key: the request bytes after 16 and the ECU address. A list gives one
    // reply per request; its last entry repeats.
    std::map<std::vector<uint8_t>, std::vector<ObdReply>> answers;
    VehicleDtcs dtcs;  // trouble codes; the answers table takes precedence
    WwhObdEcu wwhobd;  // WWH-OBD trouble codes and answer behaviour
};

// An override of one protocol start (select 11 and start 12).
struct StartOverride {
    std::optional<std::vector<uint8_t>> reply;  // the whole start reply, as given
    std::optional<uint8_t> status;              // start status
    std::optional<std::vector<uint8_t>> info;   // information block
    std::optional<std::vector<uint8_t>> addresses;
    std::vector<uint8_t> select = {0, 0, 0};  // select reply bytes 1 to 3
};

struct VehicleScenario {
    bool present = false;   // false: no "vehicle" key; every start finds no ECU
    uint8_t protocol = 0;   // select byte of the protocol the ECUs answer on; 0 none
    uint8_t kLineKind = 0;  // with protocol 1: 0 ISO 9141-2, 1 ISO 14230
    std::vector<VehicleEcu> ecus;
    // Key: select byte 1 to 7. One entry per start; the last one repeats.
    std::map<uint8_t, std::vector<StartOverride>> starts;
};

// Throws ScenarioError naming the key under "vehicle".
VehicleScenario ParseVehicleScenario(const nlohmann::json& obj);

}  // namespace vciemu
