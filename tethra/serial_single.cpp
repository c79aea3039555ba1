#include "serial_single.h"

#include <algorithm>
#include <chrono>

namespace tethra {
namespace {

using clock_type = std::chrono::steady_clock;

// A read that may wait for ever waits in slices, so the port thread sees its
// stop flag.
constexpr std::chrono::nanoseconds slice = std::chrono::milliseconds(250);

// Kept exact: a remainder cut to whole milliseconds ends the wait early.
std::chrono::nanoseconds left_of(clock_type::time_point deadline) {
    const auto left = deadline - clock_type::now();
    return left > clock_type::duration::zero()
               ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
               : std::chrono::nanoseconds::zero();
}

}  // namespace

serial_single::serial_single(serial_settings settings, std::uint32_t block_size,
                             std::string ports_dir,
                             std::function<void(const std::string&)> on_control)
    : serial(std::move(settings)),
      block_size_(block_size == 0 ? 1 : block_size),
      pty_(std::move(ports_dir), settings_.port),
      on_control_(std::move(on_control)) {
    open();
}

serial_single::~serial_single() {
    close();
}

bool serial_single::read_block(packet& out) {
    out.clear();
    if (!is_open()) {
        return false;
    }
    const std::uint32_t total = settings_.total_tout;
    const std::uint32_t inter = settings_.inter_tout;
    const std::chrono::nanoseconds inter_wait = std::chrono::milliseconds(inter);
    const auto start = clock_type::now();
    const auto deadline = start + std::chrono::milliseconds(total);
    std::size_t have = pending_.size();
    pending_.resize(block_size_);
    auto give_back = [&](bool ok) {
        pending_.resize(have);
        if (ok && !(total == 0 && inter == 0 && have < block_size_)) {
            out.swap(pending_);
            pending_.clear();
        }
        return ok;
    };
    while (have < block_size_) {
        std::chrono::nanoseconds wait = slice;
        if (have > 0 && inter != 0) {
            wait = inter_wait;
        }
        if (total != 0) {
            const auto left = left_of(deadline);
            if (left == std::chrono::nanoseconds::zero()) {
                break;
            }
            wait = (have > 0 && inter != 0) ? std::min(inter_wait, left) : left;
        }
        const std::ptrdiff_t n = pty_.read_some(
            std::span(pending_.data() + have, block_size_ - have), wait, on_control_);
        if (n < 0) {
            return give_back(false);
        }
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        // Nothing came within the wait. Without any time-out a begun block
        // waits here for the next call; otherwise the read ends unless only
        // a slice of an unlimited first wait has passed with a total limit.
        if (total != 0 && have == 0 && left_of(deadline) > std::chrono::nanoseconds::zero()) {
            continue;
        }
        break;
    }
    return give_back(true);
}

std::ptrdiff_t serial_single::write_device(std::span<const std::uint8_t> data,
                                           std::uint32_t /*timeout_ms*/) {
    const std::ptrdiff_t lost = pty_.write(data);
    if (lost < 0) {
        return -1;
    }
    dropped_ += static_cast<std::uint64_t>(lost);
    return static_cast<std::ptrdiff_t>(data.size());
}

}  // namespace tethra
