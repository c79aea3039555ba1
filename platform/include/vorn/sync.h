// Events, waits and critical sections, shaped like their Windows namesakes.
//
// Events, waitable timers (vorn/timer.h) and threads (vorn/thread.h) are
// kernel objects: their HANDLEs are ids in one process-wide table
// (vorn/handle_table.h), all waitable with the same wait calls and closed
// with CloseHandle. A handle closed while another thread waits on it does
// not end that wait: the object lives until the wait returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vorn/handle_table.h"
#include "vorn/wintypes.h"

namespace vorn {

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_TIMEOUT = 258u;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64u;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases exactly one waiter and resets.
// Returns null only when the handle table is full.
HANDLE CreateEvent(BOOL manualReset, BOOL initialState);
// The Windows argument list; named events are not supported (null result).
HANDLE CreateEvent(const void* security, BOOL manualReset, BOOL initialState, const char* name);
// False for a handle that is not an open event.
BOOL SetEvent(HANDLE event);
// False for a handle that is not an open event.
BOOL ResetEvent(HANDLE event);

// Closes any kernel object handle; false for an unknown or already closed one.
BOOL CloseHandle(HANDLE handle);

// Waits until the object is signalled or ms have passed (INFINITE: no limit).
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a handle that is not open.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
// waitAll false: waits for any of the objects and returns WAIT_OBJECT_0 plus
// the index of the signalled one, the lowest index when several are. waitAll
// true: waits until all are signalled at once and returns WAIT_OBJECT_0.
// WAIT_TIMEOUT when ms pass first; WAIT_FAILED for a count of 0 or above
// MAXIMUM_WAIT_OBJECTS, a handle that is not open, or (waitAll) a handle
// given twice.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

// A recursive lock: the owning thread may enter again and leaves as often as
// it entered. A Leave from a thread that does not own it is ignored.
class CRITICAL_SECTION {
public:
    CRITICAL_SECTION() = default;
    CRITICAL_SECTION(const CRITICAL_SECTION&) = delete;
    CRITICAL_SECTION& operator=(const CRITICAL_SECTION&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();
    // True when the calling thread holds the lock.
    bool IsOwnedByCurrentThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    std::uint32_t depth_ = 0;
};

// The Windows calls on it. Initialisation cannot fail here; the spin count
// is accepted and has no effect. A null pointer is ignored (false for the
// calls that return a result). Delete must not be called while it is held.
void InitializeCriticalSection(CRITICAL_SECTION* section);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Holds a critical section for a scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& section) : section_(section) {
        section_.Enter();
    }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

}  // namespace vorn
