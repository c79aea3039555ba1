#include "serial_mux.h"

namespace tethra {

serial_mux::serial_mux(serial_settings settings) : serial(std::move(settings)) {
    open();
}

serial_mux::~serial_mux() {
    close();
}

bool serial_mux::open_device() {
    vorn::SerialOpenError error = vorn::SerialOpenError::None;
    device_ = vorn::SerialPort::Open(settings_.port, settings_.baudrate, &error);
    if (device_ == nullptr) {
        return false;
    }
    device_->Purge();
    return true;
}

void serial_mux::close_device() {
    device_.reset();
}

std::ptrdiff_t serial_mux::write_device(std::span<const std::uint8_t> data,
                                        std::uint32_t timeout_ms) {
    return device_->Write(data, timeout_ms);
}

// A read without a total time-out would wait for ever; it waits in slices so
// that the port thread sees its stop flag.
std::uint32_t serial_mux::wait_ms() const {
    return settings_.total_tout != 0 ? settings_.total_tout : 250;
}

bool serial_mux::read_frame(packet& out) {
    out.clear();
    if (!is_open()) {
        return false;
    }
    std::uint8_t header[4] = {};
    const std::ptrdiff_t first = device_->Read(std::span(header, 1), wait_ms());
    if (first < 0) {
        return false;
    }
    if (first == 0 || header[0] != 0xBF) {
        return true;
    }
    // The rest of a frame that has begun comes at line speed.
    const std::uint32_t rest_ms = settings_.total_tout != 0 ? settings_.total_tout : 1000;
    const std::ptrdiff_t got = device_->Read(std::span(header + 1, 3), rest_ms);
    if (got < 0) {
        return false;
    }
    if (got != 3) {
        return true;
    }
    const std::size_t length = static_cast<std::size_t>(header[2]) * 256 + header[3];
    out.assign(length + 5, 0xCC);
    std::copy(header, header + 4, out.begin());
    const std::ptrdiff_t body = device_->Read(std::span(out.data() + 4, length + 1), rest_ms);
    return body >= 0;
}

}  // namespace tethra
