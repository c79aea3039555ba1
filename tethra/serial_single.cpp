#include "serial_single.h"

#include <algorithm>
#include <chrono>

namespace tethra {
namespace {

using clock_type = std::chrono::steady_clock;

// A read that may wait for ever waits in slices, so the port thread sees its
// stop flag.
constexpr std::uint32_t slice_ms = 250;

std::uint32_t left_ms(clock_type::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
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
        std::uint32_t wait = slice_ms;
        if (have > 0 && inter != 0) {
            wait = inter;
        }
        if (total != 0) {
            const std::uint32_t left = left_ms(deadline);
            if (left == 0) {
                break;
            }
            wait = (have > 0 && inter != 0) ? std::min(inter, left) : left;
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
        if (total != 0 && have == 0 && left_ms(deadline) > 0) {
            continue;
        }
        break;
    }
    return give_back(true);
}

}  // namespace tethra
