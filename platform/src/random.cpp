/*
 * Per-thread linear congruential generator: srand sets the calling thread's state and rand
 * advances it, returning 15 bits.
 */
#include "vorn/random.h"

#include <cstdint>

namespace vorn {
namespace {

// Starts at 1 in every thread, so threads that never call srand all get the same sequence.
thread_local std::uint32_t t_state = 1;

}  // namespace

void srand(unsigned int seed) {
    t_state = seed;
}

int rand() {
    // Unsigned arithmetic wraps modulo 2^32. From state 1: 1*214013+2531011 = 2745024, shifted
    // right by 16 is 41, so the first rand() is 41.
    t_state = t_state * 214013u + 2531011u;
    // Bits 16 to 30 of the state, giving 0 to 32767.
    return static_cast<int>((t_state >> 16) & 0x7FFFu);
}

}  // namespace vorn
