/*
 * Turns a serial_single on a published pty into a hub port: reads go straight to read_block,
 * writes never wait for the client, and the log names a stall of dropped output at its start and
 * again with its byte total once a write gets through. Recovery reopens the pty under this port's
 * delivery lock.
 */
#include "ser_single_port.h"

#include "hub.h"
#include "recovery.h"
#include "vorn/serial_port.h"

namespace tethra {

ser_single_port::ser_single_port(hub& owner, const serial_settings& settings,
                                 std::uint32_t block_size, const char* description)
    : single_port(owner, description),
      serial_(settings, block_size, vorn::SerialPortDirectory(), [this](const std::string& line) {
          log("Modem lines: " + line + " (not carried by the Bluetooth link)", log_extended);
      }) {
    title = "single port at " + serial_.describe();
}

ser_single_port::~ser_single_port() {
    // Joining first ends the port thread before the last stall total is logged and serial_ is
    // destroyed.
    join();
    log_dropped();
}

bool ser_single_port::send(packet& data) {
    const std::uint64_t before = serial_.dropped();
    const bool ok = serial_.write(data);
    // The losses of this write alone: dropped 100 before and 140 after gives lost 40.
    const std::uint64_t lost = serial_.dropped() - before;
    if (lost > 0) {
        if (dropped_in_stall_ == 0) {
            log("Output backlog full: the client is not reading, its data is dropped", log_basic);
        }
        dropped_in_stall_ += lost;
    } else if (ok && !data.empty()) {
        log_dropped();
    }
    return ok;
}

void ser_single_port::log_dropped() {
    if (dropped_in_stall_ != 0) {
        log("Output backlog full: " + std::to_string(dropped_in_stall_) +
                " byte(s) dropped for the client",
            log_basic);
        dropped_in_stall_ = 0;
    }
}

bool ser_single_port::recover(std::atomic<bool>& stop) {
    return reopen_until_stopped(
        *this, serial_, stop, [this](auto wait) { return acquire(wait); }, [this] { release(); });
}

}  // namespace tethra
