// The C runtime's pseudo-random generator as the Windows runtime has it:
// one state per thread (seed 1 until srand), the linear congruential step
// state = state * 214013 + 2531011 and results (state >> 16) & 0x7FFF. The
// link's nonces and log keys depend on these exact streams.
#pragma once

namespace vorn {

// RAND_MAX of that runtime (the name RAND_MAX is the C library's macro).
inline constexpr int CRT_RAND_MAX = 0x7FFF;

// Seeds the calling thread's generator.
void srand(unsigned int seed);
// The next value, 0 to CRT_RAND_MAX, of the calling thread's generator.
int rand();

}  // namespace vorn
