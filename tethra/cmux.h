// The multiplexer hub that gives every multiplexed port with controller its
// control port.
#pragma once

#include <memory>

#include "cmux_port.h"
#include "mux.h"

namespace tethra {

class cmux : public mux {
public:
    explicit cmux(std::shared_ptr<logger_func> logger) : mux(std::move(logger)) {}

    // Adds the carrier's control port, then the carrier.
    void attach(std::unique_ptr<cmux_port> carrier);
    using mux::attach;
};

}  // namespace tethra
