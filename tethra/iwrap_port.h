// The Bluegiga module in iWRAP multiplexing mode on one COM port: device
// streams in frames on their link numbers, commands and the module's lines
// on the command link, and the controller that talks to the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "cmux_port.h"
#include "command_queue.h"
#include "iwrap_handlers.h"
#include "serial_mux.h"

namespace tethra {

// What the controller keeps from one pass to the next.
struct controller_state {
    explicit controller_state(iwrap_port* port) : events(port) {}
    std::unique_ptr<handler_base> current;  // the handler of the reply awaited
    std::int64_t deadline = 0;              // of that reply
    handler_events events;
};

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

    // The controller's two steps of a pass, at the pass's time `now`.
    // Gives up a reply overdue, then, unless a reply is still awaited, sends
    // the earliest command due (or postpones a call while a link connects).
    void send_due_command(controller_state& state, std::int64_t now);
    // Acts on one packet of the module's command link: to the handler of the
    // reply awaited, else to the event handler. An empty packet is no line.
    void handle_line(controller_state& state, const packet& bytes, std::int64_t now);

    serial_mux module_port;
    // Used by the controller thread and its handlers only.
    command_queue commands;

private:
    // Waits until the controller has acted on every line received so far.
    void settle_link_events();
};

}  // namespace tethra
