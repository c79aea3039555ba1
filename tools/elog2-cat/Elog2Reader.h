// Decodes an .elog2 communication log: gzip members whose content is a
// header ("elog2" and key bytes b1, b2) followed by scrambled lines. A
// member that begins with a header starts a new key (a log reopened by the
// same session appends one). Every line ends its member, so a file cut
// after any line decodes up to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elog2 {

struct DecodeResult {
    std::string text;   // the lines as written, line feeds included
    std::string error;  // empty when the whole file decoded
};

// Decodes the raw bytes of a file. On damage (not gzip, no header, a member
// cut short) text holds everything before the damaged member.
DecodeResult Decode(const std::vector<std::uint8_t>& file);

}  // namespace elog2
