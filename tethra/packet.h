// The unit the multiplexer moves between ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tethra {

using packet = std::vector<std::uint8_t>;

// The log's view of a packet: the first 16 bytes as "%02x ", then
// "... (+ N B)" for the bytes not shown.
std::string dump(const packet& data);

}  // namespace tethra
