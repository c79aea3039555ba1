#include "serial.h"

namespace tethra {
namespace {

// Writes have no time-out of their own; a peer that takes nothing for this
// long counts as failed, so the sending thread is never held for ever.
constexpr std::uint32_t write_limit_ms = 5000;

}  // namespace

bool serial::open() {
    if (!open_device()) {
        return false;
    }
    if (!on_open()) {
        close_device();
        return false;
    }
    return true;
}

void serial::close() {
    if (is_open()) {
        on_close();
        close_device();
    }
}

std::string serial::describe() const {
    return settings_.port + " (" + std::to_string(settings_.baudrate) + " bps)";
}

bool serial::write(const packet& data) {
    if (!is_open()) {
        return false;
    }
    if (data.empty()) {
        return true;
    }
    return write_device(data, write_limit_ms) == static_cast<std::ptrdiff_t>(data.size());
}

}  // namespace tethra
