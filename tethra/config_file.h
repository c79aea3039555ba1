// The multiplexer's configuration file: where it is, how its values read,
// and the log sink it names. The ports are built by bt_mux::configure.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "logger_func.h"
#include "serial.h"

namespace rapidxml {
template <class Ch>
class xml_node;
}

namespace tethra {

// An error of the file: the configuration is not used.
class config_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first argument when there is one (unchanged, even when empty), else
// "tethra.xml" beside the executable.
std::string resolve_config_path(int argc, const char* const* argv);

// The whole file followed by one zero byte; empty when it cannot be read.
std::vector<char> load_file_bytes(const std::string& path);

// An unsigned 32-bit decimal: leading white space skipped, a sign accepted
// (minus negates modulo 2^32), reading stops at the first non-digit. No
// digit at the start, or a value beyond 4294967295, throws config_error.
std::uint32_t parse_decimal(const char* text);

// The log level of a `level` word: "basic" 1, "extended" 2, "full" 3, else 0.
int level_from_text(const std::string& word);

// The port name (the element's text) and its three attributes.
serial_settings read_serial_settings(const rapidxml::xml_node<char>* port);

// The sink the file's `log` element names, or null when the file, the
// element or its level attribute is missing, the XML is bad or the path is
// not valid UTF-8.
std::shared_ptr<logger_func> logger_from_config(const std::string& path);

}  // namespace tethra
