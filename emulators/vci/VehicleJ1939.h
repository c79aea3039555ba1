// The J1939 side of the vehicle: parameter-group requests through the OBD
// request command 16 while a J1939 session runs. The VCI collects the ECUs'
// answers (data, or acknowledgements) over the request's answer window and
// answers busy meanwhile; then it replies with one record per answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace vciemu {

class CCommandTable;
class CVehicle;
struct Scenario;

// One answer of an ECU to a group request.
struct J1939Reply {
    bool ack = false;
    uint8_t control = 0;        // with ack: 0 positive, 1 negative, 2 denied, 3 cannot respond
    std::vector<uint8_t> data;  // without ack: the group's data bytes
};

struct J1939Ecu {
    uint8_t address = 0;
    double latencyMs = 0;  // from the request to this ECU's answer
    // Key: PGN. One reply per request; the last one repeats.
    std::map<uint32_t, std::vector<J1939Reply>> groups;
};

struct J1939Scenario {
    double windowScale = 1.0;  // share of the request's answer time-out the VCI waits
    std::vector<J1939Ecu> ecus;
};

// Throws ScenarioError naming the key under "j1939".
J1939Scenario ParseJ1939Scenario(const nlohmann::json& obj);

class CVehicleJ1939 {
public:
    explicit CVehicleJ1939(const J1939Scenario& scenario) : m_scenario(scenario) {}

    // Routes command 16 here while the vehicle runs a J1939 session, and
    // tells the link how long each such request keeps the VCI busy.
    static void Attach(CCommandTable& table, const Scenario& scenario,
                       std::shared_ptr<CVehicle> vehicle);

    // The request's collecting time in ms (0 for a malformed request).
    double CollectMs(std::span<const uint8_t> request) const;
    // The reply: 16 00 and the answer records.
    std::vector<uint8_t> Request(std::span<const uint8_t> request);

private:
    struct Answer {
        double at;
        const J1939Ecu* ecu;
        const J1939Reply* reply;
    };
    // The ECUs' answers in arrival order (the reply lists are not advanced).
    std::vector<Answer> Collect(std::span<const uint8_t> request) const;

    const J1939Scenario& m_scenario;
    std::map<std::pair<uint8_t, uint32_t>, size_t> m_replyIndex;
};

}  // namespace vciemu
