/*
 * Base of the carrier ports; uids lists the bound UIDs in ascending order, read from bound_ports
 * without a lock because the map is fixed before the threads start.
 */
#include "mux_port.h"

namespace tethra {

mux_port::mux_port(hub& owner, const char* description) : port(owner, description) {
    title = "multiplexed port";
}

std::vector<std::uint64_t> mux_port::uids() const {
    std::vector<std::uint64_t> out;
    out.reserve(bound_ports.size());
    for (const auto& [uid, bound] : bound_ports) {
        out.push_back(uid);
    }
    return out;
}

}  // namespace tethra
