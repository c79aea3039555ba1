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
    join();
}

bool ser_single_port::recover(std::atomic<bool>& stop) {
    return reopen_until_stopped(
        *this, serial_, stop, [this](auto wait) { return acquire(wait); }, [this] { release(); });
}

}  // namespace tethra
