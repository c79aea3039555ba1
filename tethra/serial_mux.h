// The module's COM port, read one multiplexing frame at a time.
#pragma once

#include <memory>

#include "serial.h"
#include "vorn/serial_port.h"

namespace tethra {

class serial_mux final : public serial {
public:
    // Opens the port at once; a port that cannot be opened stays closed.
    explicit serial_mux(serial_settings settings);
    ~serial_mux() override;

    bool is_open() const override { return device_ != nullptr; }

    // Drops bytes up to a start byte 0xBF, then reads the header and length
    // + 1 further bytes; delivers the frame (bytes that did not arrive are
    // 0xCC) or nothing. False when the port is closed or has failed.
    bool read_frame(packet& out);

protected:
    bool open_device() override;
    void close_device() override;
    std::ptrdiff_t write_device(std::span<const std::uint8_t> data,
                                std::uint32_t timeout_ms) override;

private:
    std::uint32_t wait_ms() const;

    std::unique_ptr<vorn::SerialPort> device_;
};

}  // namespace tethra
