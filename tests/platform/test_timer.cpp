/*
 * Checks the waitable timers. CreateWaitableTimer makes a timer, SetWaitableTimer arms it with a
 * delay in milliseconds, the timer becomes signalled once the delay passes, and
 * CancelWaitableTimer disarms it. Each parametrised test runs once with a manual-reset timer and
 * once with an auto-reset timer; with the auto-reset timer a satisfied wait takes the signal.
 * Further tests cover timers inside WaitForMultipleObjects, waits on a closed handle, the
 * Windows-form SetWaitableTimer with a negative due time in units of 100 ns, and event calls
 * applied to timers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vorn/sync.h"
#include "vorn/timer.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TimerTest : public ::testing::TestWithParam<bool> {
protected:
    // GetParam() true gives a manual-reset timer and false an auto-reset one, matching the Manual
    // and Auto suite names below.
    void SetUp() override { timer_ = CreateWaitableTimer(GetParam()); }
    void TearDown() override { CloseHandle(timer_); }
    HANDLE timer_ = nullptr;
};

TEST_P(TimerTest, FiresAfterItsDelayAndNotBefore) {
    ASSERT_NE(timer_, nullptr);
    // A new timer starts unsignalled.
    EXPECT_EQ(WaitForSingleObject(timer_, 0), WAIT_TIMEOUT);  // not armed yet
    const auto start = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(timer_, 500));
    EXPECT_EQ(WaitForSingleObject(timer_, 0), WAIT_TIMEOUT);
    // The 2500 ms limit leaves 2 s of slack over the 500 ms delay for a slow machine.
    EXPECT_EQ(WaitForSingleObject(timer_, 2500), WAIT_OBJECT_0);
    EXPECT_GE(Clock::now() - start, 500ms);
    // A notification timer stays signalled; a synchronization timer was taken.
    EXPECT_EQ(WaitForSingleObject(timer_, 0), GetParam() ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
}

TEST_P(TimerTest, CancelledTimerDoesNotFire) {
    ASSERT_TRUE(SetWaitableTimer(timer_, 100));
    ASSERT_TRUE(CancelWaitableTimer(timer_));
    EXPECT_EQ(WaitForSingleObject(timer_, 400), WAIT_TIMEOUT);
}

TEST_P(TimerTest, ReArmingReplacesTheDueTimeAndClearsTheSignal) {
    // A zero delay fires at once. The manual timer is waited on so that the next arming starts
    // from a signalled state and must clear it.
    ASSERT_TRUE(SetWaitableTimer(timer_, 0));
    if (GetParam()) {
        ASSERT_EQ(WaitForSingleObject(timer_, 2000), WAIT_OBJECT_0);
    }
    // A delay of one hour: a zero wait timing out shows that re-arming dropped any earlier signal
    // or due time.
    ASSERT_TRUE(SetWaitableTimer(timer_, 3600000));
    EXPECT_EQ(WaitForSingleObject(timer_, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetWaitableTimer(timer_, 50));
    EXPECT_EQ(WaitForSingleObject(timer_, 2050), WAIT_OBJECT_0);
}

TEST_P(TimerTest, ArmingWakesAThreadAlreadyWaiting) {
    std::atomic<DWORD> result{WAIT_FAILED};
    const auto start = Clock::now();
    std::thread waiter([&] { result = WaitForSingleObject(timer_, 30000); });
    // The sleep lets the waiter block before the timer is armed, so its wake must come from the
    // timer firing.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(SetWaitableTimer(timer_, 100));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - start, 15s);  // woke for the timer, not for the time limit
}

TEST_P(TimerTest, WindowsDueTimeIsRelativeIn100Nanoseconds) {
    // A negative due time is relative: -1,000,000 units of 100 ns is 100 ms.
    const LONGLONG due = -100 * 10000;  // 100 ms
    ASSERT_TRUE(SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, false));
    EXPECT_EQ(WaitForSingleObject(timer_, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(timer_, 2100), WAIT_OBJECT_0);
    const LONGLONG absolute = 1;
    // A positive (absolute) due time, a nonzero period and a null due time are each refused.
    EXPECT_FALSE(SetWaitableTimer(timer_, &absolute, 0, nullptr, nullptr, false));
    EXPECT_FALSE(SetWaitableTimer(timer_, &due, 100, nullptr, nullptr, false));
    EXPECT_FALSE(SetWaitableTimer(timer_, nullptr, 0, nullptr, nullptr, false));
}

INSTANTIATE_TEST_SUITE_P(ResetKinds, TimerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Manual" : "Auto"; });

TEST(Timer, YieldsToALowerIndexInAWaitOnSeveral) {
    const HANDLE stop = CreateEvent(true, false);
    const HANDLE timer = CreateWaitableTimer(false);
    HANDLE handles[2] = {stop, timer};
    ASSERT_TRUE(SetWaitableTimer(timer, 50));
    // Only the timer fires here, so index 1 is reported.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, false, 2050), WAIT_OBJECT_0 + 1);
    // Now both objects get signalled. With both ready, the lower index, the stop event, is
    // reported.
    ASSERT_TRUE(SetWaitableTimer(timer, 0));
    SetEvent(stop);
    // The 20 ms sleep gives the zero-delay timer time to fire, so both objects are ready when
    // polled.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, false, 0), WAIT_OBJECT_0);
    CloseHandle(stop);
    CloseHandle(timer);
}

TEST(Timer, StillFiresForAWaiterWhenItsHandleIsClosed) {
    const HANDLE timer = CreateWaitableTimer(false);
    ASSERT_TRUE(SetWaitableTimer(timer, 200));
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(timer, 20000); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(CloseHandle(timer));
    waiter.join();
    // Either the wait began before the close and saw the timer fire, or it
    // began after and found no such handle; it never hangs or crashes.
    EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_FAILED) << result;
    // The closed handle no longer names a timer, so arming it fails.
    EXPECT_FALSE(SetWaitableTimer(timer, 10));
}

TEST(Timer, CallsRefuseOtherObjects) {
    const HANDLE event = CreateEvent(true, false);
    const HANDLE timer = CreateWaitableTimer(true);
    EXPECT_FALSE(SetWaitableTimer(event, 10));
    EXPECT_FALSE(CancelWaitableTimer(event));
    // SetEvent and ResetEvent fail on a timer handle, just as the timer calls fail on an event.
    EXPECT_FALSE(SetEvent(timer));
    EXPECT_FALSE(ResetEvent(timer));
    // A named timer is refused with a null handle.
    EXPECT_EQ(CreateWaitableTimer(nullptr, true, "named"), nullptr);
    CloseHandle(event);
    CloseHandle(timer);
}

}  // namespace
}  // namespace vorn
