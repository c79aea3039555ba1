/*
 * Locates and reads the configuration file and turns its text values into numbers, log levels,
 * serial settings and a file logger. load_file_bytes yields a zero-terminated buffer that rapidxml
 * can parse in place. parse_decimal and read_serial_settings throw config_error on bad values,
 * which bt_mux::configure reports. logger_from_config catches every std::exception and answers
 * null instead.
 */
#include "config_file.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include <rapidxml/rapidxml.hpp>

#include "logger_file.h"

namespace tethra {

std::string resolve_config_path(int argc, const char* const* argv) {
    if (argc >= 2 && argv != nullptr && argv[1] != nullptr) {
        return argv[1];
    }
    std::error_code ec;
    // /proc/self/exe links to the running executable; when it cannot be read, the bare name
    // resolves against the working directory.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) {
        return "tethra.xml";
    }
    return (exe.parent_path() / "tethra.xml").string();
}

std::vector<char> load_file_bytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {};
    }
    std::vector<char> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            // One extra zero byte terminates the text for the parser, so an empty file gives a
            // single zero byte rather than an empty vector.
            bytes.resize(static_cast<std::size_t>(size) + 1, '\0');
            if (std::fread(bytes.data(), 1, static_cast<std::size_t>(size), file) !=
                static_cast<std::size_t>(size)) {
                // A short read discards everything, so callers see the same empty result as for a
                // missing file.
                bytes.clear();
            }
        }
    }
    std::fclose(file);
    return bytes;
}

std::uint32_t parse_decimal(const char* text) {
    const char* p = text;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        throw config_error(std::string("not a number: \"") + text + "\"");
    }
    std::uint64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        // The check runs after each digit, so "4294967296" throws at its last digit, long before
        // the 64-bit value could overflow.
        if (value > 0xFFFFFFFFull) {
            throw config_error(std::string("number too large: \"") + text + "\"");
        }
        ++p;
    }
    const auto result = static_cast<std::uint32_t>(value);
    // Minus negates modulo 2^32, so "-1" gives 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

int level_from_text(const std::string& word) {
    if (word == "basic") {
        return log_basic;
    }
    if (word == "extended") {
        return log_extended;
    }
    if (word == "full") {
        return log_full;
    }
    // Unknown words, including other letter cases such as "Basic", mean no logging.
    return log_none;
}

namespace {

const char* attribute(const rapidxml::xml_node<char>* node, const char* name) {
    const auto* a = node->first_attribute(name);
    if (a == nullptr) {
        throw config_error(std::string("missing attribute ") + name + " of " + node->name());
    }
    return a->value();
}

}  // namespace

serial_settings read_serial_settings(const rapidxml::xml_node<char>* port) {
    if (port == nullptr) {
        throw config_error("missing element port");
    }
    serial_settings s;
    s.port = port->value();
    s.baudrate = parse_decimal(attribute(port, "baudrate"));
    s.total_tout = parse_decimal(attribute(port, "total_tout"));
    s.inter_tout = parse_decimal(attribute(port, "inter_tout"));
    return s;
}

std::shared_ptr<logger_func> logger_from_config(const std::string& path) {
    std::vector<char> bytes = load_file_bytes(path);
    if (bytes.empty()) {
        return nullptr;
    }
    try {
        rapidxml::xml_document<char> doc;
        doc.parse<0>(bytes.data());
        const auto* config = doc.first_node("config");
        const auto* log = config != nullptr ? config->first_node("log") : nullptr;
        const auto* level = log != nullptr ? log->first_attribute("level") : nullptr;
        if (level == nullptr) {
            // A missing config element, log element or level attribute means no logger rather than
            // an error.
            return nullptr;
        }
        return std::make_shared<logger_file>(log->value(), level_from_text(level->value()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace tethra
