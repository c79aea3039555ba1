// A port that carries one device's byte stream, bound to the multiplexed
// port that carries it on to the device.
#pragma once

#include <cstdint>

#include "port.h"

namespace tethra {

class mux_port;

class single_port : public port {
public:
    single_port(hub& owner, const char* description);

    // Records the carrier and the UID and names them in the title.
    void bind(mux_port* carrier, std::uint64_t uid);

    mux_port* bound = nullptr;
    std::uint64_t uid = 0;
};

}  // namespace tethra
