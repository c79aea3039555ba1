/*
 * Maps each command byte to a handler and runs the one matching a request's first byte, answering
 * with the echo plus a not-supported status when none is registered. The constructor copies the
 * scenario's initial flags into the mutable VciState and registers the session handlers. It then
 * hands itself to CVehicle::Attach and AttachSelfTest, and only afterwards erases the scenario's
 * unsupported commands. Optional per-command work-time callbacks tell the link layer how long a
 * request keeps the VCI busy.
 */
#include "CommandTable.h"

#include <algorithm>

#include "SelfTest.h"
#include "Vehicle.h"

namespace vciemu {

namespace {

// One answer per request from a list; the last one repeats.
uint8_t NextFromList(const std::vector<uint8_t>& list, size_t& index) {
    // The index clamps to the last entry and stops growing past the end, so the list {1, 2} yields
    // 1, 2, 2, 2 and so on; the list is expected to be non-empty.
    const uint8_t value = list[std::min(index, list.size() - 1)];
    if (index < list.size()) {
        ++index;
    }
    return value;
}

}  // namespace

CCommandTable::CCommandTable(const Scenario& scenario) : m_scenario(scenario) {
    m_state.power12V = scenario.power12V;
    m_state.vehicle = scenario.vehicle;
    m_state.sessionRunning = scenario.sessionRunning;
    Register(0x00, [this](auto r) { return Status(r); });
    Register(0x01, [this](auto r) { return Identity(r); });
    Register(0x0F, [this](auto r) { return Configure(r); });
    Register(0x10, [this](auto r) { return SessionStatus(r); });
    Register(0x13, [this](auto r) { return ErrorState(r); });
    Register(0x14, [this](auto r) { return EndSession(r); });
    CVehicle::Attach(*this, scenario);
    AttachSelfTest(*this, scenario);
    // Because this runs after the attach calls, an unsupported entry also removes any handler
    // registered there, and Execute then answers that command as not supported.
    for (uint8_t cmd : scenario.unsupported) {
        m_handlers.erase(cmd);
    }
}

void CCommandTable::Register(uint8_t command, Handler handler) {
    m_handlers[command] = std::move(handler);
}

void CCommandTable::SetWorkTime(uint8_t command, WorkTime workTime) {
    m_workTimes[command] = std::move(workTime);
}

double CCommandTable::WorkMs(std::span<const uint8_t> request) const {
    // A command without a handler gets no work time even if one was registered, so the link
    // answers it at once rather than busy.
    if (request.empty() || !m_handlers.contains(request[0])) {
        return 0;
    }
    const auto it = m_workTimes.find(request[0]);
    return it == m_workTimes.end() ? 0 : it->second(request);
}

// Only the session flag is cleared; 12 V, vehicle presence and the positions in the configure and
// error-state reply lists all carry over.
void CCommandTable::OnReset() {
    m_state.sessionRunning = false;
}

std::vector<uint8_t> CCommandTable::Execute(std::span<const uint8_t> request) {
    // An empty request has no command byte to echo, so 0x00 takes its place.
    if (request.empty()) {
        return {0x00, kReplyNotSupported};
    }
    const auto it = m_handlers.find(request[0]);
    if (it == m_handlers.end()) {
        return {request[0], kReplyNotSupported};
    }
    return it->second(request);
}

// 12 V present with no vehicle gives 0x08 | 0x20 = 0x28.
std::vector<uint8_t> CCommandTable::Status(std::span<const uint8_t>) {
    uint8_t bits = 0;
    if (m_state.power12V) {
        bits |= kStatus12V;
    }
    if (!m_state.vehicle) {
        bits |= kStatusNoVehicle;
    }
    return {0x00, bits};
}

// A nonzero scenario status replaces the whole identity. Otherwise the reply is echo, 0, the
// serial least significant byte first, the firmware bytes and a terminating 0; serial 0x12345678
// is sent as 78 56 34 12.
std::vector<uint8_t> CCommandTable::Identity(std::span<const uint8_t>) {
    if (m_scenario.identityStatus != 0) {
        return {0x01, m_scenario.identityStatus};
    }
    std::vector<uint8_t> reply = {0x01, 0x00};
    for (int shift = 0; shift < 32; shift += 8) {
        reply.push_back(static_cast<uint8_t>(m_scenario.serial >> shift));
    }
    reply.insert(reply.end(), m_scenario.firmware.begin(), m_scenario.firmware.end());
    reply.push_back(0x00);
    return reply;
}

std::vector<uint8_t> CCommandTable::Configure(std::span<const uint8_t> request) {
    if (request.size() != 5) {
        // Not the 32-bit value the command carries: refuse it with a status that
        // is neither "accepted" nor "not supported".
        return {0x0F, 0x02};
    }
    // Each well-formed request takes the next scripted status; malformed ones do not advance the
    // list.
    return {0x0F, NextFromList(m_scenario.configReplies, m_state.configIndex)};
}

// Reports 1 while a session runs; EndSession and OnReset clear it.
std::vector<uint8_t> CCommandTable::SessionStatus(std::span<const uint8_t>) {
    return {0x10, static_cast<uint8_t>(m_state.sessionRunning ? 0x01 : 0x00)};
}

std::vector<uint8_t> CCommandTable::ErrorState(std::span<const uint8_t>) {
    return {0x13, NextFromList(m_scenario.errorStates, m_state.errorStateIndex)};
}

std::vector<uint8_t> CCommandTable::EndSession(std::span<const uint8_t>) {
    m_state.sessionRunning = false;
    return {0x14, 0x00};
}

}  // namespace vciemu
