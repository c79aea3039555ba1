// Window messages between threads: a process-wide table of registered
// message targets. A target is a handler that takes a posted message and
// queues it for its own thread (a Qt window posts itself a QEvent); the
// handler runs on the posting thread and must not block.
#pragma once

#include <cstdint>
#include <functional>

#include "vorn/wintypes.h"

namespace vorn {

using HWND = std::uint32_t;  // 0 is no window
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using UINT = std::uint32_t;

inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

using MessageHandler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

// Registers a target; 0 when the handler is empty.
HWND RegisterMessageTarget(MessageHandler handler);
// Removes a target. When it returns, its handler runs no more and will not
// be called again. Unregistering from inside the handler itself is allowed.
void UnregisterMessageTarget(HWND window);
// Hands the message to the target's handler. False, like an invalid window,
// when the target is unknown or already removed.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);

// Window classes by (module, name), for code that needs a class name not
// yet taken in a module.
BOOL RegisterWindowClass(const void* module, const char* className);
BOOL UnregisterWindowClass(const void* module, const char* className);
BOOL IsWindowClassRegistered(const void* module, const char* className);

// A message-only window of a registered class: a target without a handler
// of its own (messages to it are dropped, as the default window procedure
// would). 0 when the class is not registered.
HWND CreateMessageOnlyWindow(const void* module, const char* className);
BOOL DestroyWindow(HWND window);

}  // namespace vorn
