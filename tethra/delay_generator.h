// Random delays in milliseconds, shared by every controller thread: draws
// are serialised, as the engine's state changes with each.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace tethra {

class delay_generator {
public:
    delay_generator(double min_ms, double max_ms);

    // A whole number of ms from min to max, both included.
    std::int32_t draw();
    std::int32_t min() const { return min_; }
    std::int32_t max() const { return max_; }

private:
    std::mutex mutex_;
    std::mt19937 engine_;
    std::int32_t min_;
    std::int32_t max_;
};

// Before calling a device again after its link failed or dropped.
delay_generator& redial_delay();
// By which a CALL is put off while another link is connecting.
delay_generator& postpone_delay();

}  // namespace tethra
