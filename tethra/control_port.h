// The in-memory port through which the controller's command texts enter the
// hub's routing and the module's lines come back.
#pragma once

#include "packet_queue.h"
#include "single_port.h"

namespace tethra {

class control_port final : public single_port {
public:
    control_port(hub& owner, packet_queue* source, packet_queue* sink);

    // The next queued command text, or nothing after a 100 ms pause.
    bool receive(packet& data) override;
    bool send(packet& data) override;

private:
    packet_queue* source_;
    packet_queue* sink_;
};

}  // namespace tethra
