/*
 * Acts on the module's command-link lines for the controller. handler_list rebuilds the link table
 * from a LIST reply and schedules CALLs for active devices that have no link. handler_call records
 * the link that a CALL starts. handler_events reacts to CONNECT, RING and NO CARRIER lines. Every
 * handler writes into its port's link table and command queue. A call that times out, or a link
 * that drops, is retried one redial pause after the last queued command.
 */
#include "iwrap_handlers.h"

#include <memory>

#include "address.h"
#include "command_queue.h"
#include "delay_generator.h"
#include "iwrap_lines.h"
#include "iwrap_port.h"
#include "logger_func.h"

namespace tethra {
namespace {

namespace lines = iwrap_lines;

// Schedules a command one redial pause after everything already scheduled.
void schedule_after_redial_pause(iwrap_port& port, std::string text,
                                 std::unique_ptr<handler_base> handler) {
    // Basing the time on latest_due keeps retries behind every pending command: with the last
    // command due at T and a draw of 2000 ms, the retry falls due at T + 2000 ms.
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
    // A device counts as active only when it is in the port's device map with a true value; an
    // unknown device is inactive.
    return it != port->devices.end() && it->second;
}

bool handler_list::handle(std::string_view line, bool& done) {
    if (!lines::is_whole_line_of(line, "LIST")) {
        return false;
    }
    // The first line is the count line. The link table is reset there, before any connection line
    // refills it. If the count does not parse, expected_ stays 0.
    if (seen_ == 0) {
        port->links.reset();
        if (const auto count = lines::whole_line_number(line, "LIST", '7')) {
            log("LIST handler: " + std::to_string(*count) + " connected device(s)");
            expected_ = *count;
        }
    } else if (const auto listed = lines::parse_list_connection(line)) {
        const std::string link_text(listed->link_text);
        const std::string address(listed->address);
        std::string text = "LIST handler: device " + address + "connected on channel " + link_text +
                           (listed->outgoing ? " (outbound)" : " (inbound)");
        const std::uint64_t uid = parse_address(address);
        // A listed connection to a device missing from the link table is closed at once. A known
        // device is marked connecting and then connected, which records its link number.
        if (!port->links.has(uid)) {
            port->commands.schedule(command{"CLOSE " + link_text, nullptr, schedule_now()});
            text += ", refusing";
        } else {
            port->links.set_connecting(listed->link, uid);
            port->links.set_connected(listed->link);
        }
        log(text);
    }
    // seen_ also counts the count line, so with expected_ = 2 the second connection line (seen_ =
    // 2) completes the list. With a count of 0, the count line itself completes it.
    if (seen_ == expected_) {
        // Calls start 2500 ms out and are spaced 3119 ms apart, so three devices fall due at
        // +2500, +5619 and +8738 ms.
        std::int64_t due = schedule_now() + 2500 * units_per_ms;
        for (std::uint64_t uid : port->links.uids()) {
            if (uid == 0 || uid == command_uid) {
                continue;
            }
            link_entry entry;
            port->links.entry_of(uid, entry);
            // Only active devices whose entry has link -1 are called; uid 0 and command_uid are
            // skipped above.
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

bool handler_call::handle(std::string_view line, bool& done) {
    if (!lines::is_whole_line_of(line, "CALL")) {
        return false;
    }
    // Only a "CALL n" line with n from 0 to 6 ends the wait. Any other line starting with CALL is
    // still taken, which makes handle_line push the reply deadline out again.
    if (const auto link = lines::whole_line_number(line, "CALL", '6')) {
        log("CALL handler: starting connection to device " + format_address(uid_) + " on channel " +
            std::to_string(*link));
        port->links.set_connecting(*link, uid_);
        done = true;
    }
    return true;
}

void handler_call::on_timeout() {
    link_entry entry;
    // Retries only while the device still has no link and is still active, so a link made in the
    // meantime, or a deactivated device, ends the retrying.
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

// Returns true for every line. It only receives lines that no awaited handler took, and lines
// matching none of its three patterns change nothing.
bool handler_events::handle(std::string_view line, bool& /*done*/) {
    if (const auto link = lines::parse_connect(line)) {
        log("Event handler: outbound connection on channel " + std::to_string(*link) +
            " established");
        port->links.set_connected(*link);
    } else if (const auto ring = lines::parse_ring(line)) {
        const std::string link_text(ring->link_text);
        const std::string address(ring->address);
        std::string text =
            "Event handler: inbound connection from device " + address + "on channel " + link_text;
        const std::uint64_t uid = parse_address(address);
        // An inbound link is refused from devices missing from the link table and from active
        // devices; only known, inactive devices are accepted.
        if (!port->links.has(uid) || is_active(uid)) {
            text += ", refusing";
            port->commands.schedule(command{"CLOSE " + link_text, nullptr, schedule_now()});
        } else {
            text += " accepted";
            port->links.set_connecting(ring->link, uid);
            port->links.set_connected(ring->link);
        }
        log(text);
    } else if (const auto dropped = lines::parse_no_carrier(line)) {
        log("Event handler: connection on channel " + std::to_string(dropped->link) +
            " failed/dropped");
        // set_dropped gives the uid that was on the link, or 0 when there was none; only an active
        // device is called again.
        const std::uint64_t uid =
            port->links.set_dropped(dropped->link, std::string(dropped->reason));
        if (uid != 0 && is_active(uid)) {
            schedule_after_redial_pause(*port, call_command(uid),
                                        std::make_unique<handler_call>(port, uid));
        }
    }
    return true;
}

}  // namespace tethra
