/*
 * Provides Windows-style events, handle waits and critical sections. Events are KernelObjects kept
 * in a process-wide handle table, and each HANDLE carries its table id. SetEvent, ResetEvent and
 * the wait test and change signalled state only while holding the single SyncMutex. SetEvent wakes
 * the waiters registered with the event. WaitForMultipleObjects resolves its handles to shared
 * pointers and tests them. If they are not ready, it registers one waiter with each and sleeps on
 * the waiter's condition variable until it is woken, an object's due time arrives or its own
 * deadline passes. CRITICAL_SECTION is a separate recursive lock with its own mutex and condition
 * variable.
 */
#include "vorn/sync.h"

#include <vector>

#include "kernel_object.h"

namespace vorn {
namespace detail {

std::mutex& SyncMutex() {
    // Never destroyed: threads may still wait while the process exits.
    static auto* mutex = new std::mutex;
    return *mutex;
}

HandleTable<KernelObject>& KernelObjects() {
    // Allocated once and never freed, like the mutex.
    static auto* table = new HandleTable<KernelObject>;
    return *table;
}

HANDLE InsertKernelObject(std::shared_ptr<KernelObject> object) {
    return HandleFromId(KernelObjects().Insert(std::move(object)));
}

}  // namespace detail

namespace {

using detail::Clock;
using detail::KernelObject;

// Signalled and Acquire are called from TryTake with SyncMutex held. An auto-reset event is
// cleared by the first wait it satisfies, while a manual-reset one stays set until ResetEvent.
class Event final : public KernelObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    bool Signalled(Clock::time_point /*now*/) override { return signalled_; }
    void Acquire() override {
        if (!manualReset_) {
            signalled_ = false;
        }
    }
    void Set() {
        signalled_ = true;
        // Runs under SyncMutex, taken by SetEvent, so a waiter cannot test the event and go to
        // sleep between the set and the wake.
        WakeWaiters();
    }
    // Wakes nobody, since waiters only wait for the signalled state.
    void Reset() { signalled_ = false; }

private:
    const bool manualReset_;
    bool signalled_;
};

// Registers a waiter with every object for the length of a wait.
class WaiterRegistration {
public:
    // Keeps a reference to objects, so the vector must outlive the registration. In
    // WaitForMultipleObjects it is declared before the registration.
    WaiterRegistration(const std::vector<std::shared_ptr<KernelObject>>& objects,
                       detail::Waiter* waiter)
        : objects_(objects), waiter_(waiter) {
        for (const auto& object : objects_) {
            object->AddWaiter(waiter_);
        }
    }
    // Runs on each return from the wait loop while SyncMutex is still held, because the
    // registration is declared after the lock.
    ~WaiterRegistration() {
        for (const auto& object : objects_) {
            object->RemoveWaiter(waiter_);
        }
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

private:
    const std::vector<std::shared_ptr<KernelObject>>& objects_;
    detail::Waiter* waiter_;
};

// Tests the objects once; the result when the wait is satisfied.
std::optional<DWORD> TryTake(const std::vector<std::shared_ptr<KernelObject>>& objects,
                             bool waitAll, Clock::time_point now) {
    // The first signalled object in handle order wins and only that one is acquired. For example,
    // the second of three gives WAIT_OBJECT_0 + 1.
    if (!waitAll) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Signalled(now)) {
                objects[i]->Acquire();
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            }
        }
        return std::nullopt;
    }
    // Every object is checked before any is acquired, so an auto-reset event is not consumed while
    // the whole set is not yet ready.
    for (const auto& object : objects) {
        if (!object->Signalled(now)) {
            return std::nullopt;
        }
    }
    for (const auto& object : objects) {
        object->Acquire();
    }
    return WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateEvent(BOOL manualReset, BOOL initialState) {
    return detail::InsertKernelObject(std::make_shared<Event>(manualReset != 0, initialState != 0));
}

HANDLE CreateEvent(const void* /*security*/, BOOL manualReset, BOOL initialState,
                   const char* name) {
    // Any non-null name gets a null handle; only unnamed events are created.
    if (name != nullptr) {
        return nullptr;
    }
    return CreateEvent(manualReset, initialState);
}

BOOL SetEvent(HANDLE event) {
    // An unknown handle, or one that FindKernelObject does not give back as an Event, fails with 0
    // before the lock is taken.
    const auto object = detail::FindKernelObject<Event>(event);
    if (!object) {
        return 0;
    }
    std::lock_guard lock(detail::SyncMutex());
    object->Set();
    return 1;
}

BOOL ResetEvent(HANDLE event) {
    const auto object = detail::FindKernelObject<Event>(event);
    if (!object) {
        return 0;
    }
    std::lock_guard lock(detail::SyncMutex());
    object->Reset();
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    const std::uint32_t id = IdFromHandle(handle);
    // Id 0 fails without touching the table.
    if (id == 0) {
        return 0;
    }
    // The object itself is released outside the table's lock, when its last
    // waiter lets it go.
    return detail::KernelObjects().Remove(id) ? 1 : 0;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
    return WaitForMultipleObjects(1, &handle, 0, ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    // Objects are held by shared_ptr, so a handle closed during the wait keeps its object alive
    // until this call returns. Any unresolvable handle fails the whole wait.
    for (DWORD i = 0; i < count; ++i) {
        auto object = detail::KernelObjects().Find(IdFromHandle(handles[i]));
        if (!object) {
            return WAIT_FAILED;
        }
        // In a wait-all, the same object given twice, for example one event passed as both
        // handles, fails.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    const Clock::time_point start = Clock::now();
    // INFINITE means no deadline. ms = 0 sets the deadline to start, so the loop tests once and
    // returns WAIT_TIMEOUT.
    const std::optional<Clock::time_point> deadline =
        ms == INFINITE ? std::nullopt
                       : std::optional<Clock::time_point>(start + std::chrono::milliseconds(ms));

    std::unique_lock lock(detail::SyncMutex());
    detail::Waiter waiter;
    std::optional<WaiterRegistration> registration;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (const auto result = TryTake(objects, waitAll != 0, now)) {
            return *result;
        }
        if (deadline && now >= *deadline) {
            return WAIT_TIMEOUT;
        }
        // Registers only after the first failed test and only once. The lock is held from the test
        // until wait releases it, so no SetEvent in between goes unseen.
        if (!registration) {
            registration.emplace(objects, &waiter);
        }
        // Wake at the time limit or when the first timer among the objects
        // falls due, whichever is sooner.
        std::optional<Clock::time_point> wakeAt = deadline;
        for (const auto& object : objects) {
            if (const auto due = object->Due(); due && (!wakeAt || *due < *wakeAt)) {
                wakeAt = due;
            }
        }
        if (wakeAt) {
            // Every wake, spurious or not, leads back to another TryTake.
            waiter.wake.wait_until(lock, *wakeAt);
        } else {
            waiter.wake.wait(lock);
        }
    }
}

// A thread that already owns the section only raises depth_. Others wait until depth_ returns to
// 0.
void CRITICAL_SECTION::Enter() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (owner_ != self) {
        released_.wait(lock, [this] { return depth_ == 0; });
        owner_ = self;
    }
    ++depth_;
}

bool CRITICAL_SECTION::TryEnter() {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    // Succeeds when the section is free or already held by the caller, and then nests like Enter.
    if (depth_ != 0 && owner_ != self) {
        return false;
    }
    owner_ = self;
    ++depth_;
    return true;
}

void CRITICAL_SECTION::Leave() {
    std::lock_guard lock(mutex_);
    // A Leave from a thread that does not own the section is ignored.
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        return;
    }
    // Only the outermost Leave clears the owner and wakes one thread waiting in Enter.
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        released_.notify_one();
    }
}

bool CRITICAL_SECTION::IsOwnedByCurrentThread() const {
    std::lock_guard lock(mutex_);
    return depth_ != 0 && owner_ == std::this_thread::get_id();
}

// Does nothing. Enter, TryEnter and Leave need no setup call.
void InitializeCriticalSection(CRITICAL_SECTION* /*section*/) {}

// Succeeds for any non-null section; the spin count is not used.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD /*spinCount*/) {
    return section != nullptr ? 1 : 0;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (section != nullptr) {
        section->Enter();
    }
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    return section != nullptr && section->TryEnter() ? 1 : 0;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section != nullptr) {
        section->Leave();
    }
}

void DeleteCriticalSection(CRITICAL_SECTION* /*section*/) {}

}  // namespace vorn
