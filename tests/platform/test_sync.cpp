/*
 * Exercises the event, wait and critical-section calls from vorn/sync.h and the handle ids from
 * vorn/thread.h. Events are created as manual- or auto-reset and are waited on one at a time or as
 * a group, with zero, short and long timeouts, including handles that are closed or bad. Events
 * owns a set of handles for one test and closes them when it goes out of scope. WaiterThreads
 * starts blocked waiters in its constructor and joins them in its destructor, so the end of its
 * scope waits for them. Eventually polls a condition so that cross-thread checks do not depend on
 * exact timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vorn/sync.h"
#include "vorn/thread.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Polls until cond holds or a generous limit passes.
template <typename Cond>
bool Eventually(Cond cond, std::chrono::milliseconds limit = 10s) {
    // Checks every 5 ms. It returns false only once the deadline has passed and the condition
    // still fails.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Owns count events, all created unsignalled with the given reset mode, and closes every one of
// them on destruction.
class Events {
public:
    Events(int count, bool manualReset) {
        for (int i = 0; i < count; ++i) {
            handles.push_back(CreateEvent(manualReset, false));
        }
    }
    ~Events() {
        for (HANDLE h : handles) {
            CloseHandle(h);
        }
    }
    std::vector<HANDLE> handles;
};

struct PriorityCase {
    std::vector<int> signalled;
    DWORD expected;
};

class WaitPriority : public ::testing::TestWithParam<PriorityCase> {};

// Each case runs once per reset mode. A wait-any with zero timeout reports the lowest signalled
// index, e.g. {1, 3} gives WAIT_OBJECT_0 + 1; with nothing signalled it gives WAIT_TIMEOUT.
TEST_P(WaitPriority, LowestSignalledIndexWins) {
    for (const bool manual : {true, false}) {
        Events events(4, manual);
        for (int i : GetParam().signalled) {
            ASSERT_TRUE(SetEvent(events.handles[i]));
        }
        EXPECT_EQ(WaitForMultipleObjects(4, events.handles.data(), false, 0), GetParam().expected)
            << "manual reset " << manual;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, WaitPriority,
                         ::testing::Values(PriorityCase{{3}, WAIT_OBJECT_0 + 3},
                                           PriorityCase{{1, 3}, WAIT_OBJECT_0 + 1},
                                           PriorityCase{{2, 3}, WAIT_OBJECT_0 + 2},
                                           PriorityCase{{3, 2, 1, 0}, WAIT_OBJECT_0},
                                           PriorityCase{{}, WAIT_TIMEOUT}));

TEST(Wait, AutoResetTakesOnlyTheReportedObject) {
    Events events(3, false);
    SetEvent(events.handles[0]);
    SetEvent(events.handles[2]);
    // A successful wait-any resets only the reported auto-reset event, so the next wait sees index
    // 2 and the third wait finds nothing.
    EXPECT_EQ(WaitForMultipleObjects(3, events.handles.data(), false, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, events.handles.data(), false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events.handles.data(), false, 0), WAIT_TIMEOUT);
}

TEST(Wait, ManualResetStaysSignalledUntilReset) {
    const HANDLE event = CreateEvent(true, true);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Wait, TimesOutNoEarlierThanAsked) {
    Events events(2, false);
    for (const DWORD count : {1u, 2u}) {
        const auto start = std::chrono::steady_clock::now();
        // The 60 ms timeout must not end early, checked for both one and two handles.
        EXPECT_EQ(WaitForMultipleObjects(count, events.handles.data(), false, 60), WAIT_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    }
}

TEST(Wait, WaitAllNeedsEveryObjectAndTakesNoneUntilThen) {
    Events events(2, false);
    SetEvent(events.handles[0]);
    // A wait-all that times out consumes nothing, which is why event 0 still counts for the later
    // wait-all. The successful wait-all then resets both auto-reset events.
    EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), true, 20), WAIT_TIMEOUT);
    SetEvent(events.handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), true, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events.handles[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events.handles[1], 0), WAIT_TIMEOUT);
}

TEST(Wait, BadArgumentsFail) {
    Events events(1, true);
    const HANDLE closed = CreateEvent(true, true);
    ASSERT_TRUE(CloseHandle(closed));
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    // Null, INVALID_HANDLE_VALUE and closed handles fail, as does a count of 0, a count above
    // MAXIMUM_WAIT_OBJECTS, or any closed handle in the array.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, events.handles.data(), false, 0), WAIT_FAILED);
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, events.handles[0]);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(tooMany.size()), tooMany.data(), false, 0),
              WAIT_FAILED);
    HANDLE mixed[2] = {events.handles[0], closed};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, false, 0), WAIT_FAILED);
    HANDLE twice[2] = {events.handles[0], events.handles[0]};
    SetEvent(events.handles[0]);
    // The same handle twice is rejected for wait-all but accepted for wait-any.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, true, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, false, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_FALSE(ResetEvent(closed));
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_FALSE(CloseHandle(nullptr));
    // Asking for a named event returns nullptr.
    EXPECT_EQ(CreateEvent(nullptr, true, false, "named"), nullptr);
}

// Runs count threads that each wait once on the handle and count a success.
class WaiterThreads {
public:
    // Each thread waits once for up to 20 s and counts in released only a successful wait.
    WaiterThreads(HANDLE handle, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, handle] {
                if (WaitForSingleObject(handle, 20000) == WAIT_OBJECT_0) {
                    ++released;
                }
            });
        }
    }
    // Joining here means leaving the scope blocks until every waiter has been released or has
    // timed out.
    ~WaiterThreads() {
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    std::atomic<int> released{0};

private:
    std::vector<std::thread> threads_;
};

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSet) {
    const HANDLE event = CreateEvent(false, false);
    {
        WaiterThreads waiters(event, 3);
        std::this_thread::sleep_for(100ms);  // let them block (not needed for correctness)
        // Each SetEvent must release exactly one waiter. The 100 ms pause after the count is
        // reached checks that no second waiter woke; after three rounds the event is unsignalled
        // again.
        for (int round = 1; round <= 3; ++round) {
            ASSERT_TRUE(SetEvent(event));
            ASSERT_TRUE(Eventually([&] { return waiters.released == round; }));
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(waiters.released, round);
        }
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    const HANDLE event = CreateEvent(true, false);
    {
        WaiterThreads waiters(event, 3);
        std::this_thread::sleep_for(100ms);
        // A single SetEvent releases all three waiters, and the event stays signalled afterwards.
        ASSERT_TRUE(SetEvent(event));
        EXPECT_TRUE(Eventually([&] { return waiters.released == 3; }));
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Event, SetWakesAWaitOnSeveralObjects) {
    Events events(3, false);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter(
        [&] { result = WaitForMultipleObjects(3, events.handles.data(), false, 20000); });
    std::this_thread::sleep_for(50ms);
    SetEvent(events.handles[2]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 2);
}

TEST(Event, HandleClosedDuringAWaitDoesNotEndOrBreakIt) {
    const HANDLE closing = CreateEvent(false, false);
    const HANDLE other = CreateEvent(false, false);
    std::atomic<DWORD> single{WAIT_FAILED};
    std::atomic<DWORD> multiple{WAIT_FAILED};
    // Closing a handle mid-wait does not end the wait. The single wait runs to its 300 ms timeout,
    // and the group wait still returns index 1 when the other event is set.
    std::thread singleWaiter([&] { single = WaitForSingleObject(closing, 300); });
    std::thread multipleWaiter([&] {
        HANDLE handles[2] = {closing, other};
        multiple = WaitForMultipleObjects(2, handles, false, 20000);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(CloseHandle(closing));
    std::this_thread::sleep_for(50ms);
    SetEvent(other);
    singleWaiter.join();
    multipleWaiter.join();
    EXPECT_EQ(single, WAIT_TIMEOUT);
    EXPECT_EQ(multiple, WAIT_OBJECT_0 + 1);
    CloseHandle(other);
}

TEST(Event, HandleIdsFitIn32BitsAndAreNotReusedAtOnce) {
    const HANDLE first = CreateEvent(true, false);
    ASSERT_NE(first, nullptr);
    // Ids are nonzero 32-bit values that map back to the same handle. After a close the id is not
    // reused at once, so SetEvent on the stale handle fails.
    const std::uint32_t firstId = IdFromHandle(first);
    EXPECT_NE(firstId, 0u);
    EXPECT_EQ(HandleFromId(firstId), first);
    CloseHandle(first);
    const HANDLE second = CreateEvent(true, false);
    EXPECT_NE(second, first);
    EXPECT_EQ(SetEvent(first), 0);  // the stale id names nothing
    CloseHandle(second);
}

TEST(CriticalSection, IsRecursiveForItsOwnerOnly) {
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 1024));
    auto otherCanEnter = [&] {
        bool entered = false;
        std::thread([&] {
            entered = TryEnterCriticalSection(&section) != 0;
            if (entered) {
                LeaveCriticalSection(&section);
            }
        }).join();
        return entered;
    };
    // The owner's count rises to 2 here. After one Leave it is still owned, and a Leave from
    // another thread is ignored. Only the second owner Leave frees the section.
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherCanEnter());
    EXPECT_TRUE(section.IsOwnedByCurrentThread());
    std::thread([&] { LeaveCriticalSection(&section); }).join();  // not the owner: ignored
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(section.IsOwnedByCurrentThread());
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&section);
}

TEST(CriticalSection, ExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;  // deliberately not atomic
    // Both threads take the section twice per iteration around a non-atomic read-modify-write. The
    // counter reaches 40000 only if the section excludes the other thread and allows its owner to
    // re-enter.
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CriticalSectionLock outer(section);
            CriticalSectionLock inner(section);
            const long seen = counter;
            counter = seen + 1;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace vorn
