/*
 * Plays the vehicle behind the VCI for commands 11, 12 and 16. Select records a protocol, Start
 * opens a session on it, and Obd answers ECU requests only while that session runs. Select and
 * Start replies can be overridden per protocol by scenario lists, whose position is kept in
 * m_startIndex. OBD answers are tried in order: WWH-OBD pending answers, the ECU's scripted table,
 * WWH-OBD answers, the trouble-code model, and finally bitmaps and names derived from the table.
 * Whether a session runs is written into the table's shared VciState.
 */
#include "Vehicle.h"

#include <algorithm>
#include <memory>

#include "VehicleJ1939.h"

namespace vciemu {

namespace {

constexpr uint8_t kSelect = 0x11;
constexpr uint8_t kStart = 0x12;
constexpr uint8_t kObd = 0x16;
// Select bytes used here: 1 is K-line, 5 is CAN and 7 is WWH-OBD; values 1 to 4 count as the older
// protocols.
constexpr uint8_t kKLine = 1;
constexpr uint8_t kCan = 5;
constexpr uint8_t kWwhObd = 7;
// ECU names are padded with zero bytes to this length.
constexpr size_t kEcuNameLength = 20;

// K-line and J1850 carry long service 09 answers as 7-byte messages.
bool IsOlderProtocol(uint8_t protocol) {
    return protocol >= kKLine && protocol < kCan;
}

// These services report supported PIDs as bitmaps at PIDs 00, 20, 40 and so on.
bool IsSupportMapService(uint8_t service) {
    return service == 0x01 || service == 0x02 || service == 0x06 || service == 0x08 ||
           service == 0x09;
}

}  // namespace

CVehicle::CVehicle(const VehicleScenario& scenario, VciState& state)
    : m_scenario(scenario), m_state(state) {}

void CVehicle::Attach(CCommandTable& table, const Scenario& scenario) {
    // One shared vehicle is captured by all three handlers, so they see the same selection and
    // session.
    auto vehicle = std::make_shared<CVehicle>(scenario.vehicleScenario, table.State());
    table.Register(kSelect, [vehicle](auto r) { return vehicle->Select(r); });
    table.Register(kStart, [vehicle](auto r) { return vehicle->Start(r); });
    table.Register(kObd, [vehicle](auto r) { return vehicle->Obd(r); });
    // Registers command 16 again, with a handler that sends requests to this vehicle's Obd unless
    // a J1939 session is running.
    CVehicleJ1939::Attach(table, scenario, vehicle);
}

// Returns the override for this select byte at the current list position. The last entry repeats
// once the list is used up. For example, with two entries, successive consuming calls give entry
// 0, then 1, then 1 again, and the index stops at 2.
const StartOverride* CVehicle::NextStart(uint8_t select, bool consume) {
    const auto it = m_scenario.starts.find(select);
    if (it == m_scenario.starts.end()) {
        return nullptr;
    }
    size_t& index = m_startIndex[select];
    const StartOverride* entry = &it->second[std::min(index, it->second.size() - 1)];
    if (consume && index < it->second.size()) {
        ++index;
    }
    return entry;
}

std::vector<uint8_t> CVehicle::Select(std::span<const uint8_t> request) {
    // A valid select is 11 01 p 01 with p from 1 to 7. Anything else clears the selection, so a
    // following Start fails.
    if (request.size() != 4 || request[1] != 0x01 || request[3] != 0x01 || request[2] < 1 ||
        request[2] > 7) {
        m_selected = 0;
        return {kSelect, 0x01, 0x00, 0x00};
    }
    m_selected = request[2];
    // Select only peeks at the override, so repeated selects stay on the same entry; Start moves
    // on to the next.
    const StartOverride* over = NextStart(m_selected, false);
    std::vector<uint8_t> reply{kSelect};
    const std::vector<uint8_t> ok = {0, 0, 0};
    const auto& bytes = over != nullptr ? over->select : ok;
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    // Any nonzero byte in the three-byte answer means the protocol was refused, and Start will
    // then answer no-answer.
    if (reply[1] != 0 || reply[2] != 0 || reply[3] != 0) {
        m_selected = 0;  // refused
    }
    return reply;
}

std::vector<uint8_t> CVehicle::Start(std::span<const uint8_t> request) {
    const std::vector<uint8_t> expected{kStart, 0x00, 0x00, 0x33};
    // Start needs an accepted select and a request of exactly 12 00 00 33.
    if (m_selected == 0 ||
        !std::equal(request.begin(), request.end(), expected.begin(), expected.end())) {
        return {kStart, kStartStatusNoAnswer, 0x00, 0x00};
    }
    const uint8_t select = m_selected;
    // A start ends whatever session ran before it.
    m_state.sessionRunning = false;
    m_running = 0;
    const StartOverride* over = NextStart(select, true);
    // A raw override is returned as is. It still opens the session when its status byte is 0 or 7.
    if (over != nullptr && over->reply) {
        const auto& raw = *over->reply;
        if (raw.size() >= 2 && (raw[1] == 0 || raw[1] == 7)) {
            m_state.sessionRunning = true;
            m_running = select;
        }
        return raw;
    }
    // A car answers only if one is present and its protocol is the selected one.
    const bool carHere = m_scenario.present && m_scenario.protocol == select;
    uint8_t status = kStartStatusNoAnswer;
    // A missing vehicle or missing 12 V takes precedence over a present car, and an override
    // status takes precedence over both.
    if (!m_state.vehicle || !m_state.power12V) {
        status = kStartStatusNoVehicle;
    } else if (carHere) {
        status = 0;
    }
    if (over != nullptr && over->status) {
        status = *over->status;
    }
    std::vector<uint8_t> info;
    if (over != nullptr && over->info) {
        info = *over->info;
    } else if (select == kKLine) {
        info = {0x00, 0x00, carHere ? m_scenario.kLineKind : uint8_t{0}};
    }
    std::vector<uint8_t> addresses;
    // Both status 0 and status 7 count as success and open the session.
    const bool success = status == 0 || status == 7;
    if (over != nullptr && over->addresses) {
        addresses = *over->addresses;
    } else if (success && carHere) {
        for (const auto& ecu : m_scenario.ecus) {
            addresses.push_back(ecu.address);
        }
    }
    // The reply is 12, status, info length, info, address count, addresses. For example, CAN with
    // ECUs 0x10 and 0x18 gives 12 00 00 02 10 18.
    std::vector<uint8_t> reply{kStart, status, static_cast<uint8_t>(info.size())};
    reply.insert(reply.end(), info.begin(), info.end());
    reply.push_back(static_cast<uint8_t>(addresses.size()));
    reply.insert(reply.end(), addresses.begin(), addresses.end());
    if (success) {
        m_state.sessionRunning = true;
        m_running = select;
    }
    return reply;
}

const VehicleEcu* CVehicle::FindEcu(uint8_t address) const {
    for (const auto& ecu : m_scenario.ecus) {
        if (ecu.address == address) {
            return &ecu;
        }
    }
    return nullptr;
}

std::vector<uint8_t> CVehicle::Obd(std::span<const uint8_t> request) {
    if (!m_state.sessionRunning || m_running == 0) {
        return {kObd, kObdStatusNoSession};
    }
    if (request.size() < 3) {
        return {kObd, 0x00};  // nothing to send to an ECU: nobody answers
    }
    // ECUs answer only when the running protocol is the vehicle's own protocol; otherwise the
    // request is answered 16 00 with no data.
    const VehicleEcu* ecu = m_running == m_scenario.protocol ? FindEcu(request[1]) : nullptr;
    if (ecu == nullptr) {
        return {kObd, 0x00};
    }
    // The key is the service and PID bytes that follow the ECU address.
    std::vector<uint8_t> key(request.begin() + 2, request.end());
    if (m_running == kWwhObd) {
        // A pending WWH-OBD answer takes precedence over the scripted table.
        if (auto pending = m_wwhobd.Pending(*ecu, key)) {
            pending->insert(pending->begin(), {kObd, 0x00});
            return *pending;
        }
    }
    const auto it = ecu->answers.find(key);
    if (it != ecu->answers.end()) {
        // The reply position is kept per ECU address and request, and the last reply repeats. A
        // list of two gives the first reply, then the second, then the second again.
        size_t& index = m_answerIndex[{ecu->address, key}];
        const ObdReply& r = it->second[std::min(index, it->second.size() - 1)];
        if (index < it->second.size()) {
            ++index;
        }
        // Raw replies are sent whole, without the 16 and status prefix.
        if (r.raw) {
            return r.bytes;
        }
        std::vector<uint8_t> reply{kObd, r.status};
        reply.insert(reply.end(), r.bytes.begin(), r.bytes.end());
        return reply;
    }
    std::vector<uint8_t> reply{kObd, 0x00};
    if (m_running == kWwhObd) {
        const auto answer = m_wwhobd.Answer(*ecu, key);
        reply.insert(reply.end(), answer.begin(), answer.end());
        return reply;
    }
    // The can flag selects the counted CAN list instead of the 7-byte message form.
    if (const auto codes = m_dtcs.Answer(ecu->address, ecu->dtcs, key, m_running == kCan)) {
        reply.insert(reply.end(), codes->begin(), codes->end());
        return reply;
    }
    // This is the last source of answers. An empty result leaves the bare 16 00.
    const auto derived = Derived(*ecu, key);
    reply.insert(reply.end(), derived.begin(), derived.end());
    return reply;
}

// Answers the table does not give: the supported-PID bitmaps of the services
// that have them, and the ECU name (in one message over CAN, in five numbered
// messages over K-line and J1850). Anything else goes unanswered.
std::vector<uint8_t> CVehicle::Derived(const VehicleEcu& ecu,
                                       std::span<const uint8_t> request) const {
    // The request has at least one byte here, because Obd rejects requests shorter than three
    // bytes.
    const uint8_t service = request[0];
    const bool older = IsOlderProtocol(m_running);
    const bool named = (m_running == kCan || older) && !ecu.name.empty();
    if (service == 0x09 && request.size() == 2 && request[1] == 0x0A && named) {
        std::vector<uint8_t> name(ecu.name.begin(), ecu.name.end());
        // The name is padded to 20 bytes. A longer name is sent whole over CAN, but the older form
        // sends only its first 20 bytes.
        name.resize(std::max(name.size(), kEcuNameLength), 0x00);
        if (!older) {
            name.insert(name.begin(), {0x49, 0x0A, 0x01});
            return name;
        }
        std::vector<uint8_t> answer;
        // Five messages are built, each 49 0A n followed by four name bytes, with n running from 1
        // to 5.
        for (size_t s = 0; s * 4 < kEcuNameLength; ++s) {
            answer.insert(answer.end(), {0x49, 0x0A, static_cast<uint8_t>(s + 1)});
            answer.insert(answer.end(), name.begin() + static_cast<std::ptrdiff_t>(4 * s),
                          name.begin() + static_cast<std::ptrdiff_t>(4 * s + 4));
        }
        return answer;
    }
    // A bitmap is only given for a range start such as 00 or 20; any other PID with no table entry
    // gets an empty answer.
    if (!IsSupportMapService(service) || request.size() != 2 || request[1] % 0x20 != 0) {
        return {};
    }
    std::vector<bool> supported(256, false);
    for (const auto& [key, replies] : ecu.answers) {
        // Table keys that are range starts are skipped, because they are themselves answered by
        // bitmaps.
        if (key.size() >= 2 && key[0] == service && key[1] % 0x20 != 0) {
            supported[key[1]] = true;
        }
    }
    if (service == 0x09 && named) {
        supported[0x0A] = true;
    }
    if (service == 0x01 && ecu.dtcs.present) {
        supported[0x01] = true;
    }
    const unsigned base = request[1];
    uint32_t mask = 0;
    for (unsigned i = 1; i < 0x20; ++i) {
        if (base + i <= 0xFF && supported[base + i]) {
            // PID base+i sets bit 32-i. With base 00, PID 0C sets bit 20, giving mask 00 10 00 00.
            mask |= 1u << (32 - i);
        }
    }
    // Bit 0 is set when any PID past this range is supported. The scan starts at base+0x21 because
    // base+0x20 is the next range start.
    for (unsigned pid = base + 0x21; pid <= 0xFF; ++pid) {
        if (supported[pid]) {
            mask |= 1u;  // announces the next range
            break;
        }
    }
    std::vector<uint8_t> answer{static_cast<uint8_t>(service + 0x40), static_cast<uint8_t>(base)};
    // For service 09 on the older protocols, a message count byte is inserted before the mask.
    if (service == 0x09 && older) {
        answer.push_back(0x01);  // the message count of the K-line and J1850 form
    }
    answer.insert(answer.end(), {static_cast<uint8_t>(mask >> 24), static_cast<uint8_t>(mask >> 16),
                                 static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)});
    return answer;
}

}  // namespace vciemu
