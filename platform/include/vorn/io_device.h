// A device handle that moves bytes with deadlines: a serial port or a HID
// device. The waits stand in for overlapped I/O with a bounded wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn {

class IoDevice {
public:
    virtual ~IoDevice() = default;
    IoDevice() = default;
    IoDevice(const IoDevice&) = delete;
    IoDevice& operator=(const IoDevice&) = delete;

    // Reads into data within timeoutMs. A serial port reads until data is
    // full or the time is up; a HID device reads one report. Returns the
    // count read (0 when nothing came in time), -1 when the device failed or
    // has gone away.
    virtual std::ptrdiff_t Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs) = 0;

    // Writes data within timeoutMs (a HID device: one report). Returns the
    // count written, -1 when the device failed or has gone away.
    virtual std::ptrdiff_t Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) = 0;
};

}  // namespace vorn
