#include "vorn/timer.h"

#include <limits>

#include "kernel_object.h"

namespace vorn {
namespace {

using detail::Clock;

// Fires lazily: a waiter sleeps until the due time (see Due) and the test
// in Signalled turns a due time that has passed into the signal.
class WaitableTimer final : public detail::KernelObject {
public:
    explicit WaitableTimer(bool manualReset) : manualReset_(manualReset) {}

    bool Signalled(Clock::time_point now) override {
        if (due_ && now >= *due_) {
            signalled_ = true;
            due_.reset();
        }
        return signalled_;
    }
    void Acquire() override {
        if (!manualReset_) {
            signalled_ = false;
        }
    }
    std::optional<Clock::time_point> Due() const override { return due_; }

    void Arm(Clock::time_point due) {
        signalled_ = false;
        due_ = due;
        WakeWaiters();  // they must sleep toward the new due time
    }
    void Cancel() { due_.reset(); }

private:
    const bool manualReset_;
    bool signalled_ = false;
    std::optional<Clock::time_point> due_;
};

// Farther than any timer this system sets; keeps the due time in range.
constexpr Clock::duration kMaxDelay = std::chrono::hours(24 * 366 * 10);

BOOL Arm(HANDLE timer, Clock::duration delay) {
    delay = std::min(delay, kMaxDelay);
    const auto object = detail::FindKernelObject<WaitableTimer>(timer);
    if (!object) {
        return 0;
    }
    std::lock_guard lock(detail::SyncMutex());
    object->Arm(Clock::now() + delay);
    return 1;
}

}  // namespace

HANDLE CreateWaitableTimer(BOOL manualReset) {
    return detail::InsertKernelObject(std::make_shared<WaitableTimer>(manualReset != 0));
}

HANDLE CreateWaitableTimer(const void* /*security*/, BOOL manualReset, const char* name) {
    if (name != nullptr) {
        return nullptr;
    }
    return CreateWaitableTimer(manualReset);
}

BOOL SetWaitableTimer(HANDLE timer, DWORD relativeMs) {
    return Arm(timer, std::chrono::milliseconds(relativeMs));
}

BOOL SetWaitableTimer(HANDLE timer, const LONGLONG* dueTime, LONG period,
                      void (*completionRoutine)(void*, DWORD, DWORD), void* /*argument*/,
                      BOOL /*resume*/) {
    if (dueTime == nullptr || *dueTime > 0 || period != 0 || completionRoutine != nullptr) {
        return 0;
    }
    // 100-ns units; 0 means "now", as on Windows. Arm caps the far end.
    constexpr LONGLONG kMaxUnits = std::numeric_limits<LONGLONG>::max() / 100;
    const LONGLONG units = *dueTime < -kMaxUnits ? kMaxUnits : -*dueTime;
    return Arm(timer,
               std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(units * 100)));
}

BOOL CancelWaitableTimer(HANDLE timer) {
    const auto object = detail::FindKernelObject<WaitableTimer>(timer);
    if (!object) {
        return 0;
    }
    std::lock_guard lock(detail::SyncMutex());
    object->Cancel();
    return 1;
}

}  // namespace vorn
