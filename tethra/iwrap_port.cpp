#include "iwrap_port.h"

#include <chrono>
#include <memory>
#include <thread>

#include "address.h"
#include "delay_generator.h"
#include "hub.h"
#include "iwrap_frame.h"
#include "iwrap_handlers.h"
#include "iwrap_lines.h"
#include "logger_func.h"
#include "recovery.h"

namespace tethra {
namespace {

constexpr std::int64_t reply_timeout = 10'000 * units_per_ms;

// The controller acts on a module line in microseconds; the bound only keeps
// a routing thread from waiting on a controller that has gone.
constexpr std::chrono::milliseconds settle_limit{1000};

}  // namespace

iwrap_port::iwrap_port(hub& owner, const serial_settings& settings, const char* description)
    : cmux_port(owner, description != nullptr ? description : "Bluegiga module"),
      module_port(settings) {
    title += " (Bluegiga iWRAP) at " + module_port.describe();
}

iwrap_port::~iwrap_port() {
    // The controller runs this object's code: it ends before the members go.
    stop_controller();
    commands.clear();
}

void iwrap_port::settle_link_events() {
    from_module.wait_settled(settle_limit);
}

bool iwrap_port::encode(packet& data, std::uint64_t uid) {
    if (uid != command_uid) {
        // A failed carrier drops the packet anyway; its controller is waiting
        // for the recovery and reads no lines meanwhile.
        if (failed) {
            return false;
        }
        settle_link_events();
    }
    const std::int32_t link = links.link_of(uid);
    if (link < 0) {
        return false;
    }
    return frame_encode(data, static_cast<std::uint8_t>(link));
}

std::uint64_t iwrap_port::decode(packet& data) {
    if (!frame_valid(data)) {
        return 0;
    }
    if (data[1] != command_link) {
        settle_link_events();
    }
    const std::uint64_t uid = links.uid_of(data[1]);
    if (uid == 0) {
        return 0;
    }
    data.pop_back();
    data.erase(data.begin(), data.begin() + 4);
    return uid;
}

bool iwrap_port::recover(std::atomic<bool>& stop) {
    return reopen_until_stopped(
        *this, module_port, stop, [this](auto wait) { return acquire(wait); },
        [this] { release(); });
}

void iwrap_port::send_due_command(controller_state& state, std::int64_t now) {
    if (state.current && now > state.deadline) {
        state.current->on_timeout();
        state.current.reset();
    }
    if (state.current || commands.empty() || commands.earliest_due() > now) {
        return;
    }
    command next = commands.pop();
    if (links.any_connecting() && iwrap_lines::is_whole_line_of(next.text, "CALL ")) {
        next.due = now + postpone_delay().draw() * units_per_ms;
        log("Command rescheduled: " + next.text, log_extended);
        commands.schedule(std::move(next));
        return;
    }
    log("Sending command: " + next.text, log_extended);
    to_module.push(packet(next.text.begin(), next.text.end()));
    state.current = std::move(next.handler);
    if (state.current) {
        state.deadline = now + reply_timeout;
    }
}

void iwrap_port::handle_line(controller_state& state, const packet& bytes, std::int64_t now) {
    if (bytes.empty()) {
        return;
    }
    std::size_t length = bytes.size();
    if (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n') {
        length -= 2;
    }
    const std::string_view line(reinterpret_cast<const char*>(bytes.data()), length);
    if (owner().log_level() >= log_extended) {
        // Noise can make a line as long as a frame; the log keeps its start.
        log("Command received: " + iwrap_lines::shortened(line), log_extended);
    }
    bool taken = false;
    if (state.current) {
        bool done = false;
        taken = state.current->handle(line, done);
        if (taken) {
            if (done) {
                state.current.reset();
            } else {
                state.deadline = now + reply_timeout;
            }
        }
    }
    if (!taken) {
        bool ignored = false;
        state.events.handle(line, ignored);
    }
}

void iwrap_port::controller_loop(std::atomic<bool>& stop) {
    using namespace std::chrono_literals;
    links.open_command_link();
    commands.schedule(command{"LIST", std::make_unique<handler_list>(this), schedule_now()});
    controller_state state(this);
    for (;;) {
        if (stop) {
            commands.clear();
            links.reset();
            // Nobody acts on these any more; routing threads must not wait.
            from_module.clear();
            return;
        }
        if (failed) {
            while (!stop && failed) {
                std::this_thread::sleep_for(250ms);
            }
            if (!failed) {
                commands.clear();
                links.reset();
                commands.schedule(command{"LIST", std::make_unique<handler_list>(this),
                                          schedule_now() + 300 * units_per_ms});
            }
            state.current.reset();
            continue;
        }
        const std::int64_t now = schedule_now();
        send_due_command(state, now);
        // Waiting on the queue rather than sleeping: a line is acted on as
        // soon as it comes, since routing waits for it (see decode). Every
        // packet taken is settled, whatever it holds.
        const std::optional<packet> line = from_module.take(250ms);
        if (line) {
            handle_line(state, *line, now);
            from_module.done();
        }
    }
}

}  // namespace tethra
