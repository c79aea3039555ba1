// The vehicle's side of the VCI: protocol select (11) and start (12) with the
// ECU addresses, and the OBD request command (16) answered from the ECUs'
// tables, with the supported-PID bitmaps derived from them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "CommandTable.h"
#include "Scenario.h"

namespace vciemu {

// VCI status byte of command 16 while no vehicle session runs.
constexpr uint8_t kObdStatusNoSession = 0x03;
// Start status when no ECU answered on the selected protocol.
constexpr uint8_t kStartStatusNoAnswer = 0x01;
constexpr uint8_t kStartStatusNoVehicle = 0x0B;

class CVehicle {
public:
    CVehicle(const VehicleScenario& scenario, VciState& state);

    // Registers 11, 12 and 16 with the table; the handlers keep the vehicle.
    static void Attach(CCommandTable& table, const Scenario& scenario);

    std::vector<uint8_t> Select(std::span<const uint8_t> request);
    std::vector<uint8_t> Start(std::span<const uint8_t> request);
    std::vector<uint8_t> Obd(std::span<const uint8_t> request);
    // Select byte of the running session's protocol (0 before any start).
    uint8_t RunningProtocol() const { return m_running; }

private:
    const StartOverride* NextStart(uint8_t select, bool consume);
    const VehicleEcu* FindEcu(uint8_t address) const;
    std::vector<uint8_t> Derived(const VehicleEcu& ecu, std::span<const uint8_t> request) const;

    const VehicleScenario& m_scenario;
    VciState& m_state;
    uint8_t m_selected = 0;
    uint8_t m_running = 0;  // the protocol of the running session
    std::map<uint8_t, size_t> m_startIndex;
    std::map<std::pair<uint8_t, std::vector<uint8_t>>, size_t> m_answerIndex;
    CVehicleDtcs m_dtcs;
    CVehicleWwhObd m_wwhobd;
};

}  // namespace vciemu
