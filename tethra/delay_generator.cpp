/*
 * Draws random whole-millisecond delays, uniform between the rounded bounds inclusive, from a
 * mutex-guarded engine. Two process-wide generators give redial delays of 5 to 9 s and postpone
 * delays of 1.5 to 3.2 s.
 */
#include "delay_generator.h"

#include <cmath>

namespace tethra {

delay_generator::delay_generator(double min_ms, double max_ms)
    : engine_(std::random_device{}()),
      min_(static_cast<std::int32_t>(std::lround(min_ms))),
      max_(static_cast<std::int32_t>(std::lround(max_ms))) {}

std::int32_t delay_generator::draw() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::uniform_int_distribution<std::int32_t> pick(min_, max_);
    return pick(engine_);
}

delay_generator& redial_delay() {
    static delay_generator generator(5000, 9000);
    return generator;
}

delay_generator& postpone_delay() {
    static delay_generator generator(1500, 3200);
    return generator;
}

}  // namespace tethra
