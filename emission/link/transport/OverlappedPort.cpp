/*
 * Bounded I/O on the attached device handle: writes go out in a single call within kWriteTimeout,
 * and reads loop on one shared deadline until the exact count has arrived.
 */
#include "link/transport/OverlappedPort.h"

#include <chrono>

namespace nsTransportLayer {

bool OverlappedPort::WriteAll(const std::uint8_t* data, std::uint32_t count) {
    if (m_handle == nullptr) {
        return false;
    }
    const auto written = m_handle->Write({data, count}, kWriteTimeout);
    // A short write counts as a failure, like an error.
    return written == static_cast<std::ptrdiff_t>(count);
}

bool OverlappedPort::ReadAll(std::uint8_t* destination, std::uint32_t count,
                             std::uint32_t timeout) {
    if (count == 0) {
        return true;
    }
    if (m_handle == nullptr) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    std::uint32_t done = 0;
    while (done < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto wait = left > 0 ? static_cast<std::uint32_t>(left) : 0u;
        const auto n = m_handle->Read({destination + done, count - done}, wait);
        if (n < 0) {
            return false;
        }
        done += static_cast<std::uint32_t>(n);
        // After the deadline one zero-wait read still runs, so bytes already pending are taken
        // before giving up.
        if (done < count && wait == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace nsTransportLayer
