// The hub that routes between single ports and multiplexed ports by UID.
#pragma once

#include <cstdint>
#include <memory>

#include "hub.h"
#include "mux_port.h"
#include "single_port.h"

namespace tethra {

class mux : public hub {
public:
    explicit mux(std::shared_ptr<logger_func> logger);

    port* route(port& from, packet& data) override;

    // Binds the single port to the carrier under the UID and takes it over.
    void attach(std::unique_ptr<single_port> device, mux_port* carrier, std::uint64_t uid);
};

}  // namespace tethra
