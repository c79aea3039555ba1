// What the status window shows: a line per module port and per node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tethra {

class hub;

struct status_line {
    bool is_multiplexer = false;
    std::string description;  // UTF-8
    std::string port_text;    // "COM5 (115200 bps)", or empty
    bool failed = false;
    std::uint64_t address = 0;
    std::uint32_t channel = 0xFFFFFFFF;  // none
    std::uint32_t received = 0;
    std::uint32_t sent = 0;
    std::string state_text;
};

// "COM5 (115200 bps)" out of a title that ends "at COM5 (115200 bps)".
std::string port_text_from_title(const std::string& title);

// A line per iWRAP port and, unless it failed, a line per node it carries;
// empty while the hub has no built ports.
std::vector<status_line> collect_status(const hub& h);

}  // namespace tethra
