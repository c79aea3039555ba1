/*
 * Counts running port threads under a mutex. release wakes wait_zero when the count falls to zero,
 * and the predicate guards against spurious wakeups.
 */
#include "counter.h"

namespace tethra {

void counter::add() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
}

void counter::release() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--count_ == 0) {
        zero_.notify_one();
    }
}

void counter::wait_zero() {
    std::unique_lock<std::mutex> hold(mutex_);
    zero_.wait(hold, [this] { return count_ == 0; });
}

}  // namespace tethra
