// A port that carries the streams of several devices in its own frames.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "port.h"

namespace tethra {

class single_port;

class mux_port : public port {
public:
    mux_port(hub& owner, const char* description);

    // Turns a device's packet into the carrier's form; false when the UID
    // cannot be carried now.
    virtual bool encode(packet& data, std::uint64_t uid) = 0;
    // Turns a carrier packet into a device packet; its UID, or 0.
    virtual std::uint64_t decode(packet& data) = 0;

    std::vector<std::uint64_t> uids() const;

    // Filled before the run, read only while the threads run.
    std::map<std::uint64_t, single_port*> bound_ports;
};

}  // namespace tethra
