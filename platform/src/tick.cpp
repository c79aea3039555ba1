#include "vorn/tick.h"

#include <atomic>
#include <chrono>

namespace vorn {
namespace {

std::atomic<QWORD> g_tickOffset{0};

QWORD ClockMs() {
    using namespace std::chrono;
    return static_cast<QWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

QWORD GetTickCount64() {
    return ClockMs() + g_tickOffset.load(std::memory_order_relaxed);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

DWORD timeGetTime() {
    return GetTickCount();
}

void SetTickCountForTest(DWORD now) {
    // Unsigned arithmetic: the offset may "wrap" the 64-bit tick as well,
    // and the low 32 bits come out as asked.
    g_tickOffset.store(QWORD{now} - ClockMs(), std::memory_order_relaxed);
}

}  // namespace vorn
