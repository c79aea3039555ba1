/*
 * Snapshots the hub's built ports for the status window: each iwrap_port gives a head line and,
 * unless it failed, a line per carried UID that has a bound port, with counters, port text,
 * channel and link text.
 */
#include "status.h"

#include "address.h"
#include "hub.h"
#include "iwrap_lines.h"
#include "iwrap_port.h"
#include "single_port.h"

namespace tethra {

// Empty when the title names no port and speed; otherwise rebuilt as "COM5 (115200 bps)".
std::string port_text_from_title(const std::string& title) {
    const auto found = iwrap_lines::find_port_speed(title);
    if (!found) {
        return {};
    }
    return std::string(found->port) + " (" + std::string(found->speed) + " bps)";
}

std::vector<status_line> collect_status(const hub& h) {
    std::vector<status_line> lines;
    h.visit_built_ports([&lines](port& p) {
        auto* module = dynamic_cast<iwrap_port*>(&p);
        if (module == nullptr) {
            return;
        }
        status_line head;
        head.is_multiplexer = true;
        head.description = module->description;
        head.failed = module->failed;
        head.port_text = port_text_from_title(module->title);
        head.received = module->received;
        head.sent = module->sent;
        lines.push_back(head);
        // A failed module keeps its head line but lists no nodes.
        if (head.failed) {
            return;
        }
        for (std::uint64_t uid : module->uids()) {
            // UID 0 and the command UID are never listed as nodes, nor is a UID with no bound
            // port.
            if (uid == 0 || uid == command_uid) {
                continue;
            }
            const auto it = module->bound_ports.find(uid);
            if (it == module->bound_ports.end() || it->second == nullptr) {
                continue;
            }
            const port& node = *it->second;
            status_line line;
            line.description = node.description;
            line.failed = node.failed;
            line.received = node.received;
            line.sent = node.sent;
            line.port_text = port_text_from_title(node.title);
            line.address = uid;
            const std::int32_t link = module->link_of(uid);
            // A negative link maps to 0xFFFFFFFF, the none value of status_line.channel; link 2
            // stays 2.
            line.channel = link >= 0 ? static_cast<std::uint32_t>(link) : 0xFFFFFFFF;
            line.state_text = module->link_text(uid);
            lines.push_back(line);
        }
    });
    return lines;
}

}  // namespace tethra
