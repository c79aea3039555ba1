// The millisecond tick: a 32-bit count of a monotonic clock that wraps
// after about 49.7 days, as GetTickCount and timeGetTime do. Elapsed times
// are unsigned differences (now - start), which stay right across the wrap.
#pragma once

#include "vorn/wintypes.h"

namespace vorn {

// Milliseconds of the monotonic clock plus the tick offset, modulo 2^32.
DWORD GetTickCount();
// The same tick as GetTickCount (the multimedia timer's time).
DWORD timeGetTime();
// The unwrapped 64-bit tick (with the same offset added).
QWORD GetTickCount64();

// Test hook: shifts the tick so that GetTickCount() returns now at this
// moment and counts on from there (for example just below the wrap). It
// affects every thread of the process; nothing but tests calls it.
void SetTickCountForTest(DWORD now);

}  // namespace vorn
