/*
 * Hand-written matchers for the module's command-link lines. Each scans forward, or backward from
 * the end, over the line without recursion. Results are string_views into the caller's line, so
 * they stay valid only while that buffer lives. first_segment cuts text at the first CR or LF,
 * which a pattern's "." cannot cross. digit_after reads a fixed prefix and one digit. address_at
 * checks a six-group address. The public readers combine these helpers.
 */
#include "iwrap_lines.h"

namespace tethra::iwrap_lines {
namespace {

constexpr std::string_view line_breaks = "\r\n";

// The text up to the first CR or LF: no "." of a pattern crosses one, so
// every match lies before it.
std::string_view first_segment(std::string_view text) {
    return text.substr(0, text.find_first_of(line_breaks));
}

// "<prefix>([0-<last>])" at the start: the digit's value, and the text after
// it in `rest`.
std::optional<std::uint32_t> digit_after(std::string_view line, std::string_view prefix, char last,
                                         std::string_view& rest) {
    // The size test also makes sure a digit position exists after the prefix, so "RING " on its
    // own fails.
    if (line.size() <= prefix.size() || !line.starts_with(prefix)) {
        return std::nullopt;
    }
    const char digit = line[prefix.size()];
    if (digit < '0' || digit > last) {
        return std::nullopt;
    }
    rest = line.substr(prefix.size() + 1);
    return static_cast<std::uint32_t>(digit - '0');
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

constexpr std::size_t address_length = 18;

// "(([0-9a-f]{2}[: ]){6})" at the start of text.
bool address_at(std::string_view text) {
    // 18 is six groups of two hex digits, each followed by a separator; the separator after the
    // last group is required too.
    if (text.size() < address_length) {
        return false;
    }
    // i takes 0, 3, ..., 15, so i + 2 reaches at most 17, inside the 18 bytes checked above.
    for (std::size_t i = 0; i < address_length; i += 3) {
        if (!is_lower_hex(text[i]) || !is_lower_hex(text[i + 1]) ||
            (text[i + 2] != ':' && text[i + 2] != ' ')) {
            return false;
        }
    }
    return true;
}

bool is_upper_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// " at ([A-Z0-9]+) [(]([0-9]+) bps[)]" at position at of text.
std::optional<port_speed> port_speed_at(std::string_view text, std::size_t at) {
    constexpr std::string_view lead = " at ";
    if (text.substr(at, lead.size()) != lead) {
        return std::nullopt;
    }
    std::size_t i = at + lead.size();
    const std::size_t port_start = i;
    while (i < text.size() && is_upper_or_digit(text[i])) {
        ++i;
    }
    const std::size_t port_end = i;
    // The port name needs at least one character and must be followed directly by " (".
    if (port_end == port_start || text.substr(i, 2) != " (") {
        return std::nullopt;
    }
    i += 2;
    const std::size_t speed_start = i;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
    }
    if (i == speed_start || text.substr(i, 5) != " bps)") {
        return std::nullopt;
    }
    return port_speed{text.substr(port_start, port_end - port_start),
                      text.substr(speed_start, i - speed_start)};
}

}  // namespace

bool is_whole_line_of(std::string_view line, std::string_view word) {
    // Searching from word.size() ignores the word's own bytes, and a line equal to the word alone
    // matches.
    return line.starts_with(word) &&
           line.find_first_of(line_breaks, word.size()) == std::string_view::npos;
}

std::optional<std::uint32_t> whole_line_number(std::string_view line, std::string_view word,
                                               char last) {
    // The size must be exactly word, space and digit: "LIST 3" is 6 bytes.
    if (line.size() != word.size() + 2 || !line.starts_with(word) || line[word.size()] != ' ') {
        return std::nullopt;
    }
    const char digit = line[word.size() + 1];
    if (digit < '0' || digit > last) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(digit - '0');
}

std::optional<list_connection> parse_list_connection(std::string_view line) {
    const std::string_view segment = first_segment(line);
    std::string_view rest;
    const auto link = digit_after(segment, "LIST ", '6', rest);
    constexpr std::string_view kind = " CONNECTED RFCOMM ";
    if (!link || !rest.starts_with(kind)) {
        return std::nullopt;
    }
    // Positions from the start of the segment: the ".*" after the kind may
    // be empty, so the space before the address is at `first` or later.
    const std::size_t first = segment.size() - rest.size() + kind.size();
    constexpr std::string_view outgoing = " OUTGOING";
    constexpr std::string_view incoming = " INCOMING";
    // The last direction in the segment, and the last address that ends
    // before it: what the greedy ".*" in front of each leave.
    const std::size_t least_direction = first + 1 + address_length;
    if (segment.size() < least_direction + outgoing.size()) {
        return std::nullopt;
    }
    std::size_t direction = segment.size() - outgoing.size();
    bool is_outgoing = false;
    // Scans backward from the last position a 9-byte word fits, so the rightmost direction wins.
    // Stopping at least_direction keeps the unsigned index from wrapping.
    for (;; --direction) {
        const std::string_view word = segment.substr(direction, outgoing.size());
        if (word == outgoing || word == incoming) {
            is_outgoing = word == outgoing;
            break;
        }
        if (direction == least_direction) {
            return std::nullopt;
        }
    }
    // The address must end before the direction, so its space is at most direction - 19. Scanning
    // down to first picks the rightmost address that fits, and since direction is at least first +
    // 19, the index never wraps.
    for (std::size_t space = direction - 1 - address_length;; --space) {
        if (segment[space] == ' ' && address_at(segment.substr(space + 1))) {
            // The link text is the single digit at index 5, right after "LIST ".
            return list_connection{*link, segment.substr(5, 1),
                                   segment.substr(space + 1, address_length), is_outgoing};
        }
        if (space == first) {
            return std::nullopt;
        }
    }
}

std::optional<std::uint32_t> parse_connect(std::string_view line) {
    std::string_view rest;
    const auto link = digit_after(line, "CONNECT ", '6', rest);
    if (!link || !rest.starts_with(" RFCOMM")) {
        return std::nullopt;
    }
    return link;
}

std::optional<ring> parse_ring(std::string_view line) {
    std::string_view rest;
    const auto link = digit_after(line, "RING ", '6', rest);
    // Exactly one space must come between the link digit and the address.
    if (!link || !rest.starts_with(' ') || !address_at(rest.substr(1))) {
        return std::nullopt;
    }
    return ring{*link, line.substr(5, 1), rest.substr(1, address_length)};
}

std::optional<no_carrier> parse_no_carrier(std::string_view line) {
    std::string_view rest;
    const auto link = digit_after(line, "NO CARRIER ", '6', rest);
    constexpr std::string_view error = " ERROR ";
    if (!link || !rest.starts_with(error)) {
        return std::nullopt;
    }
    // Index 11 is the digit after "NO CARRIER ". The reason stops at the first line break and may
    // be empty.
    return no_carrier{*link, line.substr(11, 1), first_segment(rest.substr(error.size()))};
}

std::optional<port_speed> find_port_speed(std::string_view title) {
    // The first stretch between line breaks that holds a match, and in it
    // the last " at ", as the leading greedy ".*" picks it.
    for (std::size_t start = 0; start <= title.size();) {
        const std::string_view segment = first_segment(title.substr(start));
        for (std::size_t at = segment.rfind(" at "); at != std::string_view::npos;
             at = at == 0 ? std::string_view::npos : segment.rfind(" at ", at - 1)) {
            if (const auto found = port_speed_at(segment, at)) {
                return found;
            }
        }
        // Skips the segment and one break character. After the last segment, start becomes size +
        // 1 and the loop ends, and a CR LF pair yields one empty segment in between.
        start += segment.size() + 1;
    }
    return std::nullopt;
}

std::string shortened(std::string_view line, std::size_t limit) {
    if (line.size() <= limit) {
        return std::string(line);
    }
    // A 500-byte line with the default limit of 200 logs its first 200 bytes followed by "... (500
    // bytes)".
    return std::string(line.substr(0, limit)) + "... (" + std::to_string(line.size()) + " bytes)";
}

}  // namespace tethra::iwrap_lines
