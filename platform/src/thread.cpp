#include "vorn/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "kernel_object.h"
#include "vorn/sync.h"

namespace vorn {
namespace {

using detail::Clock;

class ThreadObject final : public detail::KernelObject {
public:
    ~ThreadObject() override {
        if (!thread_.joinable()) {
            return;
        }
        // The last owner is either the thread itself, on its way out, or a
        // closer that runs after the thread has let go of it.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    bool Signalled(Clock::time_point /*now*/) override { return finished_; }

    // Under SyncMutex().
    void Finish(DWORD exitCode) {
        exitCode_ = exitCode;
        finished_ = true;
        WakeWaiters();
    }
    DWORD ExitCode() const { return finished_ ? exitCode_ : STILL_ACTIVE; }

    std::thread thread_;

private:
    bool finished_ = false;
    DWORD exitCode_ = 0;
};

std::string CutThreadName(std::string_view name) {
    constexpr std::size_t kMax = 15;
    if (name.size() <= kMax) {
        return std::string(name);
    }
    std::size_t end = kMax;
    // Do not leave half a UTF-8 character behind.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(name.substr(0, end));
}

}  // namespace

HANDLE CreateNamedThread(std::string_view name, std::function<DWORD()> body, DWORD* threadId) {
    if (!body) {
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    const HANDLE handle = detail::InsertKernelObject(object);
    if (handle == nullptr) {
        return nullptr;
    }
    std::promise<DWORD> started;
    std::future<DWORD> startedId = started.get_future();
    try {
        object->thread_ = std::thread([self = object, name = CutThreadName(name),
                                       body = std::move(body), &started]() mutable {
            if (!name.empty()) {
                SetCurrentThreadName(name);
            }
            started.set_value(GetCurrentThreadId());
            const DWORD exitCode = body();
            body = nullptr;  // its captures go before the thread counts as ended
            // Let go of the object before anyone can see the thread ended: the
            // one who closes the last handle after a wait then joins the
            // thread, so no thread is still on its way out when that returns.
            std::lock_guard lock(detail::SyncMutex());
            self->Finish(exitCode);
            self.reset();
        });
    } catch (const std::system_error&) {
        CloseHandle(handle);
        return nullptr;
    }
    const DWORD id = startedId.get();
    if (threadId != nullptr) {
        *threadId = id;
    }
    return handle;
}

HANDLE CreateThread(const void* /*security*/, std::size_t /*stackSize*/,
                    LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags, DWORD* threadId) {
    if (start == nullptr || flags != 0) {
        return nullptr;
    }
    return CreateNamedThread(
        "", [start, parameter] { return start(parameter); }, threadId);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    const auto object = detail::FindKernelObject<ThreadObject>(thread);
    if (!object || exitCode == nullptr) {
        return 0;
    }
    std::lock_guard lock(detail::SyncMutex());
    *exitCode = object->ExitCode();
    return 1;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

bool SetCurrentThreadName(std::string_view name) {
    return pthread_setname_np(pthread_self(), CutThreadName(name).c_str()) == 0;
}

std::string GetCurrentThreadName() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) {
        return {};
    }
    return name;
}

void Sleep(DWORD ms) {
    if (ms == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vorn
