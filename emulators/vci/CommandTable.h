// The VCI's command handlers: one entry per command byte, so that the vehicle
// commands can be added beside the session ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "Scenario.h"

namespace vciemu {

// Status bits of the VCI status reply.
constexpr uint8_t kStatus12V = 0x08;
constexpr uint8_t kStatusNoVehicle = 0x20;
// Second reply byte for a command the VCI does not support.
constexpr uint8_t kReplyNotSupported = 0x01;

struct VciState {
    bool power12V = true;
    bool vehicle = true;
    bool sessionRunning = false;
    size_t errorStateIndex = 0;
    size_t configIndex = 0;
};

class CCommandTable {
public:
    using Handler = std::function<std::vector<uint8_t>(std::span<const uint8_t> request)>;

    explicit CCommandTable(const Scenario& scenario);

    // The reply payload to one request (never empty; its first byte echoes the command).
    std::vector<uint8_t> Execute(std::span<const uint8_t> request);
    void Register(uint8_t command, Handler handler);
    bool Supports(uint8_t command) const { return m_handlers.contains(command); }
    // How long a request keeps the VCI working (answering busy) before its
    // reply is ready, in ms; 0 when no work time is registered.
    using WorkTime = std::function<double(std::span<const uint8_t> request)>;
    void SetWorkTime(uint8_t command, WorkTime workTime);
    double WorkMs(std::span<const uint8_t> request) const;

    VciState& State() { return m_state; }
    // A reset leaves the vehicle session; the scenario's flags stay.
    void OnReset();

private:
    std::vector<uint8_t> Status(std::span<const uint8_t> request);
    std::vector<uint8_t> Identity(std::span<const uint8_t> request);
    std::vector<uint8_t> Configure(std::span<const uint8_t> request);
    std::vector<uint8_t> SessionStatus(std::span<const uint8_t> request);
    std::vector<uint8_t> ErrorState(std::span<const uint8_t> request);
    std::vector<uint8_t> EndSession(std::span<const uint8_t> request);

    const Scenario& m_scenario;
    VciState m_state;
    std::map<uint8_t, Handler> m_handlers;
    std::map<uint8_t, WorkTime> m_workTimes;
};

}  // namespace vciemu
