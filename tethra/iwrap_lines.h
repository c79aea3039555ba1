// The module's lines on the command link, taken apart by plain prefix and
// field checks. A line can be as long as a frame allows (line noise makes
// such lines), so nothing here may cost more than a pass over it or any
// stack that grows with it. Each reader accepts exactly what the matching
// pattern in its comment accepts, in ECMAScript regular expression terms:
// "." is any character but CR and LF; "whole line" means the pattern must
// cover the line, "at start" that it may be followed by more text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tethra::iwrap_lines {

// "^<word>.*", whole line: the word, then no CR or LF.
bool is_whole_line_of(std::string_view line, std::string_view word);

// "^<word> ([0-<last>])", whole line: the link (or count) digit.
std::optional<std::uint32_t> whole_line_number(std::string_view line, std::string_view word,
                                               char last);

// "^LIST ([0-6]) CONNECTED RFCOMM .* (([0-9a-f]{2}[: ]){6}).* (OUTGOING|INCOMING)",
// at start. With more than one candidate the last address and the last
// direction after it count, as the pattern's greedy ".*" take them.
struct list_connection {
    std::uint32_t link;
    std::string_view link_text;
    std::string_view address;  // with its trailing separator
    bool outgoing;
};
std::optional<list_connection> parse_list_connection(std::string_view line);

// "^CONNECT ([0-6]) RFCOMM", at start: the link.
std::optional<std::uint32_t> parse_connect(std::string_view line);

// "^RING ([0-6]) (([0-9a-f]{2}[: ]){6})", at start.
struct ring {
    std::uint32_t link;
    std::string_view link_text;
    std::string_view address;  // with its trailing separator
};
std::optional<ring> parse_ring(std::string_view line);

// "^NO CARRIER ([0-6]) ERROR (.*)", at start: the reason runs to the first
// CR or LF.
struct no_carrier {
    std::uint32_t link;
    std::string_view link_text;
    std::string_view reason;
};
std::optional<no_carrier> parse_no_carrier(std::string_view line);

// ".* at ([A-Z0-9]+) [(]([0-9]+) bps[)]", searched: the port and its speed
// at the end of a port's title ("... at COM3 (115200 bps)").
struct port_speed {
    std::string_view port;
    std::string_view speed;
};
std::optional<port_speed> find_port_speed(std::string_view title);

// A line for the log: whole up to `limit` bytes, else its start and its
// length.
std::string shortened(std::string_view line, std::size_t limit = 200);

}  // namespace tethra::iwrap_lines
