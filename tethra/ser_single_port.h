// A hub port on a node's COM port, reopened after an I/O error.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "serial_single.h"
#include "single_port.h"

namespace tethra {

class ser_single_port final : public single_port {
public:
    // The port is published from the port directory in use ($VORN_PORTS_DIR).
    ser_single_port(hub& owner, const serial_settings& settings, std::uint32_t block_size,
                    const char* description);
    ~ser_single_port() override;

    bool receive(packet& data) override { return serial_.read_block(data); }
    // Never waits for the client; see serial_single. Bytes dropped for a
    // client that stopped reading are counted in the log.
    bool send(packet& data) override;
    // Reopens the port every 3 s until it opens or stop is set.
    bool recover(std::atomic<bool>& stop) override;

    const serial_single& com() const { return serial_; }

private:
    void log_dropped();

    serial_single serial_;
    // Bytes dropped since the backlog last had room; sending thread only.
    std::uint64_t dropped_in_stall_ = 0;
};

}  // namespace tethra
