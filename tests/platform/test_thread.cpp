/*
 * Checks the thread layer that mimics the Windows thread calls. CreateNamedThread runs a lambda on
 * a new thread and names that thread with the given text, cut to at most 15 bytes without
 * splitting a UTF-8 character. Its handle becomes signalled when the lambda returns and keeps the
 * return value as the exit code. The Windows-form CreateThread is checked to pass its parameter to
 * the routine, and to give a null handle for the suspended flag or a null routine. Closing a
 * handle before the thread ends does not stop the thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "vorn/sync.h"
#include "vorn/thread.h"

namespace vorn {
namespace {

// given is passed to CreateNamedThread; seen is what the new thread reads back with
// GetCurrentThreadName.
struct NameCase {
    std::string given;
    std::string seen;
};

class ThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadName, IsSetOnTheNewThreadCutTo15Bytes) {
    std::string seen;
    // The lambda writes seen before it returns, and the wait below completes before the EXPECT
    // reads it.
    const HANDLE thread = CreateNamedThread(GetParam().given, [&] {
        seen = GetCurrentThreadName();
        return DWORD{0};
    });
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen, GetParam().seen);
    CloseHandle(thread);
}

// The second case has 22 bytes, so only the first 15 remain. The third case has 14 ASCII bytes
// followed by a two-byte character at bytes 15 and 16, so only the 14 remain.
INSTANTIATE_TEST_SUITE_P(Names, ThreadName,
                         ::testing::Values(NameCase{"OBDThread", "OBDThread"},
                                           NameCase{"vci-link-worker-thread", "vci-link-worker"},
                                           // "ö" would straddle byte 15: it is left out whole.
                                           NameCase{"abcdefghijklmn\xC3\xB6xyz",
                                                    "abcdefghijklmn"}));

TEST(Thread, HandleSignalsTheEndAndKeepsTheExitCode) {
    const HANDLE go = CreateEvent(true, false);
    DWORD insideId = 0;
    DWORD reportedId = 0;
    const HANDLE thread = CreateNamedThread(
        "worker",
        [&] {
            insideId = GetCurrentThreadId();
            // The thread blocks on go so that the main thread can see it still running. The 20 s
            // limit only keeps a broken test from hanging.
            WaitForSingleObject(go, 20000);
            return DWORD{42};
        },
        &reportedId);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    // While the thread waits on go, a 50 ms wait times out and the exit code reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(insideId, reportedId);
    EXPECT_NE(insideId, GetCurrentThreadId());
    // An event handle is not a thread, so GetExitCodeThread fails for it.
    EXPECT_FALSE(GetExitCodeThread(go, &code));
    CloseHandle(thread);
    CloseHandle(go);
}

DWORD SetFlag(void* parameter) {
    static_cast<std::atomic<int>*>(parameter)->store(7);
    return 3;
}

TEST(Thread, WindowsFormRunsTheRoutineWithItsParameter) {
    std::atomic<int> flag{0};
    DWORD id = 0;
    const HANDLE thread = CreateThread(nullptr, 0, SetFlag, &flag, 0, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(flag, 7);
    EXPECT_NE(id, 0u);
    CloseHandle(thread);
    // This suspended flag is refused with a null handle, as is the null routine on the next line.
    EXPECT_EQ(CreateThread(nullptr, 0, SetFlag, &flag, 4 /* CREATE_SUSPENDED */, nullptr), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Thread, ClosingTheHandleLetsTheThreadRunToItsEnd) {
    const HANDLE go = CreateEvent(true, false);
    const HANDLE done = CreateEvent(true, false);
    const HANDLE thread = CreateNamedThread("detached", [&] {
        WaitForSingleObject(go, 20000);
        SetEvent(done);
        return DWORD{0};
    });
    ASSERT_NE(thread, nullptr);
    // Closing the only handle while the thread still waits on go must not end the thread: done is
    // still set after go fires.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(go);
    CloseHandle(done);
}

}  // namespace
}  // namespace vorn
