/*
 * Routes each packet by the kind of port it came from: a single port's packet is encoded into its
 * carrier under its UID, and a carrier's packet is decoded and goes to the single port bound under
 * the UID it names. attach sets both directions of that binding before the hub takes over the
 * port.
 */
#include "mux.h"

namespace tethra {

mux::mux(std::shared_ptr<logger_func> logger) : hub(std::move(logger)) {
    description = "port multiplexer";
}

void mux::attach(std::unique_ptr<single_port> device, mux_port* carrier, std::uint64_t uid) {
    device->bind(carrier, uid);
    if (carrier != nullptr) {
        // try_emplace keeps the first port bound under a UID on this carrier.
        carrier->bound_ports.try_emplace(uid, device.get());
    }
    add_port(std::move(device));
}

port* mux::route(port& from, packet& data) {
    if (auto* device = dynamic_cast<single_port*>(&from)) {
        if (device->bound == nullptr) {
            return nullptr;
        }
        // When encode refuses the UID, the packet goes nowhere.
        return device->bound->encode(data, device->uid) ? device->bound : nullptr;
    }
    if (auto* carrier = dynamic_cast<mux_port*>(&from)) {
        const std::uint64_t uid = carrier->decode(data);
        // UID 0 means decode found no device, and the packet is dropped.
        if (uid == 0) {
            return nullptr;
        }
        const auto it = carrier->bound_ports.find(uid);
        return it == carrier->bound_ports.end() ? nullptr : it->second;
    }
    return nullptr;
}

}  // namespace tethra
