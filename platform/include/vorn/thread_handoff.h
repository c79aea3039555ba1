// An object handed from one thread to another through a queue whose locking
// ThreadSanitizer cannot see (Qt's event queue: its locks are futexes inside
// libraries not built for it). The sender marks the object just before the
// queue takes it, the receiver just after it takes it out, which tells
// ThreadSanitizer what the queue's lock guarantees: all the sender did before
// the handoff happens before all the receiver does after it. A race beside
// the handoff stays visible. Outside a ThreadSanitizer build both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VORN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_THREAD_SANITIZER 1
#endif
#endif

#ifdef VORN_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace vorn {

// Before the object goes into the queue; the sender must not touch it after.
inline void HandoffSend(const void* object) noexcept {
#ifdef VORN_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// On the receiving thread, before the object's content is read.
inline void HandoffTake(const void* object) noexcept {
#ifdef VORN_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

}  // namespace vorn
