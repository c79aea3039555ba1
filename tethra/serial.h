// A COM port as the multiplexer uses it: opened with its settings, written
// whole, reopened by the owner's recovery. The two variants differ in how
// they read and in where their port comes from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "packet.h"

namespace tethra {

struct serial_settings {
    std::string port;              // "COM5"
    std::uint32_t baudrate = 0;    // bit/s
    std::uint32_t total_tout = 0;  // ms a read waits in all; 0: no limit
    std::uint32_t inter_tout = 0;  // ms between two bytes of a read; 0: no limit
};

class serial {
public:
    explicit serial(serial_settings settings) : settings_(std::move(settings)) {}
    virtual ~serial() = default;
    serial(const serial&) = delete;
    serial& operator=(const serial&) = delete;

    virtual bool on_open() { return true; }
    virtual void on_close() {}
    // Forgets what a read or write had under way; called before a reopen.
    virtual void reset() {}

    // Opens and configures the port; false leaves it closed.
    bool open();
    void close();
    virtual bool is_open() const = 0;
    // "COM12 (9600 bps)".
    std::string describe() const;
    // Writes the whole packet; false when the port is closed or the write
    // fails or ends short. An empty packet is true on an open port.
    bool write(const packet& data);

    const serial_settings& settings() const { return settings_; }

protected:
    virtual bool open_device() = 0;
    virtual void close_device() = 0;
    // Bytes written before the deadline, -1 on a device failure.
    virtual std::ptrdiff_t write_device(std::span<const std::uint8_t> data,
                                        std::uint32_t timeout_ms) = 0;

    serial_settings settings_;
};

}  // namespace tethra
