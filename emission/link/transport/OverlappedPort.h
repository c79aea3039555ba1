// A transport's device handle with its bounded reads and writes.
#pragma once

#include <cstdint>
#include <memory>

#include "vorn/io_device.h"

namespace nsTransportLayer {

class OverlappedPort {
public:
    // Bound of every write.
    static constexpr std::uint32_t kWriteTimeout = 500;

    bool IsOpen() const { return m_handle != nullptr; }
    vorn::IoDevice* Handle() const { return m_handle.get(); }
    void Attach(std::unique_ptr<vorn::IoDevice> handle) { m_handle = std::move(handle); }
    // Closes the handle (also when there is none).
    void CloseHandle() { m_handle.reset(); }

    // Writes all count bytes within kWriteTimeout; false on an error, a
    // time-out or a short write, or without a handle.
    bool WriteAll(const std::uint8_t* data, std::uint32_t count);

    // Reads exactly count bytes within timeout milliseconds; true at once for
    // count 0, false on an error or when the time ran out first.
    bool ReadAll(std::uint8_t* destination, std::uint32_t count, std::uint32_t timeout);

    // Cleared for a Bluetooth stack that must not see its timed-out I/O
    // cancelled. Waits here are poll deadlines, so nothing is left pending
    // after a failure either way; the flag records the port's kind.
    bool m_cancelOnFailure = true;

private:
    std::unique_ptr<vorn::IoDevice> m_handle;
};

}  // namespace nsTransportLayer
