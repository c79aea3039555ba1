// Threads with names, waitable through their handle like Windows threads:
// the handle is signalled when the thread has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "vorn/handle_table.h"
#include "vorn/wintypes.h"

namespace vorn {

inline constexpr DWORD STILL_ACTIVE = 259;

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Starts body on a new thread named name (cut to the 15 bytes Linux keeps).
// The handle is signalled when body has returned; closing it does not stop
// the thread. *threadId (optional) receives the thread's id. Null when the
// thread cannot be started or the handle table is full (then no thread runs).
HANDLE CreateNamedThread(std::string_view name, std::function<DWORD()> body,
                         DWORD* threadId = nullptr);
// The Windows argument list; the stack size is a hint, flags must be 0
// (threads cannot be created suspended): null otherwise.
HANDLE CreateThread(const void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId);

// STILL_ACTIVE while the thread runs, then the value its body returned.
// False for a handle that is not an open thread or a null code pointer.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// The kernel's id of the calling thread.
DWORD GetCurrentThreadId();

// Names the calling thread (cut to 15 bytes, never inside a UTF-8
// character); false when the system refuses.
bool SetCurrentThreadName(std::string_view name);
// The calling thread's name; empty when it cannot be read.
std::string GetCurrentThreadName();

// Suspends the calling thread for ms milliseconds (INFINITE: for ever).
void Sleep(DWORD ms);

}  // namespace vorn
