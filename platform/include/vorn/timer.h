// One-shot relative waitable timers, waited on with the calls of vorn/sync.h
// and closed with CloseHandle.
#pragma once

#include <cstdint>

#include "vorn/handle_table.h"
#include "vorn/wintypes.h"

namespace vorn {

using LONGLONG = std::int64_t;

// A manual-reset (notification) timer stays signalled once it has fired; an
// auto-reset (synchronization) timer releases one waiter and resets. A new
// timer is not signalled and not armed. Null only when the handle table is
// full.
HANDLE CreateWaitableTimer(BOOL manualReset);
// The Windows argument list; named timers are not supported (null result).
HANDLE CreateWaitableTimer(const void* security, BOOL manualReset, const char* name);

// Arms the timer to fire once, relativeMs from now, and clears its signal
// (re-arming replaces the earlier due time). False for a handle that is not
// an open timer.
BOOL SetWaitableTimer(HANDLE timer, DWORD relativeMs);
// The Windows argument list: *dueTime negative is a time relative to now in
// 100-nanosecond units (a positive, absolute time is refused); period must be
// 0 and no completion routine is supported. False when any of that is not
// met or the handle is not an open timer.
BOOL SetWaitableTimer(HANDLE timer, const LONGLONG* dueTime, LONG period,
                      void (*completionRoutine)(void*, DWORD, DWORD), void* argument, BOOL resume);
// Disarms the timer; a signal it has already given stays. False for a handle
// that is not an open timer.
BOOL CancelWaitableTimer(HANDLE timer);

}  // namespace vorn
