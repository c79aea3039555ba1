// The Bluegiga module in iWRAP multiplexing mode on one COM port: device
// streams in frames on their link numbers, commands and the module's lines
// on the command link, and the controller that talks to the module.
#pragma once

#include <atomic>
#include <cstdint>

#include "cmux_port.h"
#include "command_queue.h"
#include "serial_mux.h"

namespace tethra {

class iwrap_port final : public cmux_port {
public:
    // Opens the module's port at once (a port that is missing is opened by
    // the recovery later). description null gives "Bluegiga module".
    iwrap_port(hub& owner, const serial_settings& settings, const char* description);
    ~iwrap_port() override;

    bool receive(packet& data) override { return module_port.read_frame(data); }
    bool send(packet& data) override { return module_port.write(data); }
    bool recover(std::atomic<bool>& stop) override;
    // Device data is framed and unframed only after the controller has acted
    // on every module line received before it, so a link's events (call,
    // connection, drop) take effect in the module stream's order: a link
    // number the module gives to another node never carries the old node's
    // bytes either way.
    bool encode(packet& data, std::uint64_t uid) override;
    std::uint64_t decode(packet& data) override;
    void controller_loop(std::atomic<bool>& stop) override;

    serial_mux module_port;
    // Used by the controller thread and its handlers only.
    command_queue commands;

private:
    // Waits until the controller has acted on every line received so far.
    void settle_link_events();
};

}  // namespace tethra
