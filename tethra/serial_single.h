// A node's COM port, read in blocks of up to the configured size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "node_pty.h"
#include "serial.h"

namespace tethra {

class serial_single final : public serial {
public:
    // Publishes the port at once; a port that cannot be published stays
    // closed. on_control receives the client's modem-line datagrams.
    serial_single(serial_settings settings, std::uint32_t block_size, std::string ports_dir,
                  std::function<void(const std::string&)> on_control);
    ~serial_single() override;

    bool is_open() const override { return pty_.published(); }
    void reset() override { pending_.clear(); }

    // Delivers the bytes of one read: up to a block, ended by the interval
    // time-out between bytes or the total time-out. With both time-outs 0 a
    // read ends only when a whole block has arrived (bytes wait here until
    // then). False when the port is closed or has failed.
    bool read_block(packet& out);

    std::uint32_t block_size() const { return block_size_; }
    const node_pty& pty() const { return pty_; }
    // Bytes dropped so far because the client did not take them and the
    // backlog was full. Read on the sending thread.
    std::uint64_t dropped() const { return dropped_; }

protected:
    bool open_device() override { return pty_.publish(); }
    void close_device() override { pty_.unpublish(); }
    // Never waits for the client: what it does not take now waits in the
    // pty's backlog, and what the full backlog cannot hold is dropped and
    // counted. Only a failure of the pty fails the write.
    std::ptrdiff_t write_device(std::span<const std::uint8_t> data,
                                std::uint32_t timeout_ms) override;

private:
    std::uint32_t block_size_;
    node_pty pty_;
    std::function<void(const std::string&)> on_control_;
    packet pending_;
    std::uint64_t dropped_ = 0;
};

}  // namespace tethra
