#include "iwrap_handlers.h"

#include <memory>
#include <regex>

#include "address.h"
#include "command_queue.h"
#include "delay_generator.h"
#include "iwrap_port.h"
#include "logger_func.h"

namespace tethra {
namespace {

// Compiled once when the program loads: compiling a pattern writes the
// locale's shared character cache, which threads must not do at once.

const std::regex any_list_re("^LIST.*");
const std::regex& any_list() {
    return any_list_re;
}
const std::regex list_header_re("^LIST ([0-7])");
const std::regex& list_header() {
    return list_header_re;
}
const std::regex list_connection_re(
    "^LIST ([0-6]) CONNECTED RFCOMM .* (([0-9a-f]{2}[: ]){6}).* (OUTGOING|INCOMING)");
const std::regex& list_connection() {
    return list_connection_re;
}
const std::regex any_call_re("^CALL.*");
const std::regex& any_call() {
    return any_call_re;
}
const std::regex call_link_re("^CALL ([0-6])");
const std::regex& call_link() {
    return call_link_re;
}
const std::regex connect_event_re("^CONNECT ([0-6]) RFCOMM");
const std::regex& connect_event() {
    return connect_event_re;
}
const std::regex ring_event_re("^RING ([0-6]) (([0-9a-f]{2}[: ]){6})");
const std::regex& ring_event() {
    return ring_event_re;
}
const std::regex no_carrier_event_re("^NO CARRIER ([0-6]) ERROR (.*)");
const std::regex& no_carrier_event() {
    return no_carrier_event_re;
}

// A search anchored at the start of the line, with exactly the groups given.
bool at_start(const std::string& line, const std::regex& re, std::smatch& m, std::size_t groups) {
    return std::regex_search(line, m, re, std::regex_constants::match_continuous) &&
           m.size() == groups + 1;
}

std::uint32_t number(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text));
}

// Schedules a command one redial pause after everything already scheduled.
void schedule_after_redial_pause(iwrap_port& port, std::string text,
                                 std::unique_ptr<handler_base> handler) {
    const std::int64_t base = port.commands.empty() ? schedule_now() : port.commands.latest_due();
    port.commands.schedule(
        command{std::move(text), std::move(handler), base + redial_delay().draw() * units_per_ms});
}

}  // namespace

std::string call_command(std::uint64_t uid) {
    return "CALL " + format_address(uid) + " 1101 RFCOMM";
}

void handler_base::log(const std::string& text) const {
    if (!text.empty()) {
        port->log(text, log_basic);
    }
}

bool handler_base::is_active(std::uint64_t uid) const {
    const auto it = port->devices.find(uid);
    return it != port->devices.end() && it->second;
}

bool handler_list::handle(const std::string& line, bool& done) {
    if (!std::regex_match(line, any_list())) {
        return false;
    }
    std::smatch m;
    if (seen_ == 0) {
        port->links.reset();
        if (std::regex_match(line, m, list_header()) && m.size() == 2) {
            log("LIST handler: " + m[1].str() + " connected device(s)");
            expected_ = number(m[1].str());
        }
    } else if (at_start(line, list_connection(), m, 4)) {
        std::string text = "LIST handler: device " + m[2].str() + "connected on channel " +
                           m[1].str() + (m[4].str() == "OUTGOING" ? " (outbound)" : " (inbound)");
        const std::uint32_t link = number(m[1].str());
        const std::uint64_t uid = parse_address(m[2].str());
        if (!port->links.has(uid)) {
            port->commands.schedule(command{"CLOSE " + m[1].str(), nullptr, schedule_now()});
            text += ", refusing";
        } else {
            port->links.set_connecting(link, uid);
            port->links.set_connected(link);
        }
        log(text);
    }
    if (seen_ == expected_) {
        std::int64_t due = schedule_now() + 2500 * units_per_ms;
        for (std::uint64_t uid : port->links.uids()) {
            if (uid == 0 || uid == command_uid) {
                continue;
            }
            link_entry entry;
            port->links.entry_of(uid, entry);
            if (entry.link == -1 && is_active(uid)) {
                port->commands.schedule(
                    command{call_command(uid), std::make_unique<handler_call>(port, uid), due});
                due += 3119 * units_per_ms;
            }
        }
        done = true;
    }
    ++seen_;
    return true;
}

bool handler_call::handle(const std::string& line, bool& done) {
    if (!std::regex_match(line, any_call())) {
        return false;
    }
    std::smatch m;
    if (std::regex_match(line, m, call_link()) && m.size() == 2) {
        log("CALL handler: starting connection to device " + format_address(uid_) + " on channel " +
            m[1].str());
        port->links.set_connecting(number(m[1].str()), uid_);
        done = true;
    }
    return true;
}

void handler_call::on_timeout() {
    link_entry entry;
    if (port->links.entry_of(uid_, entry) && entry.link == -1 && is_active(uid_)) {
        log("CALL handler: no reply to the call of device " + format_address(uid_) +
            ", calling again later");
        schedule_after_redial_pause(*port, call_command(uid_),
                                    std::make_unique<handler_call>(port, uid_));
    }
}

void handler_list::on_timeout() {
    log("LIST handler: no complete reply, listing again later");
    schedule_after_redial_pause(*port, "LIST", std::make_unique<handler_list>(port));
}

bool handler_events::handle(const std::string& line, bool& /*done*/) {
    std::smatch m;
    if (at_start(line, connect_event(), m, 1)) {
        log("Event handler: outbound connection on channel " + m[1].str() + " established");
        port->links.set_connected(number(m[1].str()));
    } else if (at_start(line, ring_event(), m, 3)) {
        std::string text = "Event handler: inbound connection from device " + m[2].str() +
                           "on channel " + m[1].str();
        const std::uint32_t link = number(m[1].str());
        const std::uint64_t uid = parse_address(m[2].str());
        if (!port->links.has(uid) || is_active(uid)) {
            text += ", refusing";
            port->commands.schedule(command{"CLOSE " + m[1].str(), nullptr, schedule_now()});
        } else {
            text += " accepted";
            port->links.set_connecting(link, uid);
            port->links.set_connected(link);
        }
        log(text);
    } else if (at_start(line, no_carrier_event(), m, 2)) {
        log("Event handler: connection on channel " + m[1].str() + " failed/dropped");
        const std::uint64_t uid = port->links.set_dropped(number(m[1].str()), m[2].str());
        if (uid != 0 && is_active(uid)) {
            schedule_after_redial_pause(*port, call_command(uid),
                                        std::make_unique<handler_call>(port, uid));
        }
    }
    return true;
}

}  // namespace tethra
