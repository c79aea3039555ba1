// The inside of the waitable kernel objects (events, timers, threads): one
// process-wide lock guards every signal state, so a wait on several objects
// can test and take them as one step.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vorn/handle_table.h"

namespace vorn::detail {

using Clock = std::chrono::steady_clock;

// The lock over all signal states and waiter lists.
std::mutex& SyncMutex();

struct Waiter {
    std::condition_variable wake;
};

class KernelObject {
public:
    virtual ~KernelObject() = default;

    // All of these run with SyncMutex() held.
    // Whether a wait would be satisfied now (a due timer fires here).
    virtual bool Signalled(Clock::time_point now) = 0;
    // Takes the object for a satisfied wait (auto-reset objects reset).
    virtual void Acquire() {}
    // When the object will signal by itself, if it will.
    virtual std::optional<Clock::time_point> Due() const { return std::nullopt; }

    void AddWaiter(Waiter* waiter) { waiters_.push_back(waiter); }
    void RemoveWaiter(Waiter* waiter) { std::erase(waiters_, waiter); }
    // Wakes every thread waiting on this object to test it again.
    void WakeWaiters() {
        for (Waiter* waiter : waiters_) {
            waiter->wake.notify_one();
        }
    }

private:
    std::vector<Waiter*> waiters_;
};

// The one table of kernel object handles.
HandleTable<KernelObject>& KernelObjects();

// Adds an object to the table; null handle when the table is full.
HANDLE InsertKernelObject(std::shared_ptr<KernelObject> object);

// The open object behind a handle, if it is of type T.
template <typename T>
std::shared_ptr<T> FindKernelObject(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(KernelObjects().Find(IdFromHandle(handle)));
}

}  // namespace vorn::detail
