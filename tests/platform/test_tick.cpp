/*
 * Checks the 32-bit millisecond tick, which tests can move with SetTickCountForTest. Differences
 * taken as DWORD stay right across the wrap. timeGetTime and the low 32 bits of GetTickCount64
 * follow the same tick, and successive reads never step back.
 */
#include <gtest/gtest.h>

#include "vorn/thread.h"
#include "vorn/tick.h"

namespace vorn {
namespace {

class Tick : public ::testing::Test {
protected:
    // Leave the tick near where the clock had it, for the tests after these.
    void TearDown() override { SetTickCountForTest(saved_ + 1000); }
    // Read when the fixture is constructed, before the test body moves the tick.
    DWORD saved_ = GetTickCount();
};

TEST_F(Tick, ElapsedTimeStaysRightAcrossTheWrap) {
    // The tick starts 16 ms before the wrap. After Sleep(64) it reads about 48, which is below
    // start, yet now - start taken as a DWORD is about 64.
    SetTickCountForTest(0xFFFFFFF0u);
    const DWORD start = GetTickCount();
    EXPECT_GE(start, 0xFFFFFFF0u);
    Sleep(64);
    const DWORD now = GetTickCount();
    EXPECT_LT(now, start) << "the tick should have wrapped";
    EXPECT_GE(static_cast<DWORD>(now - start), 64u);
    EXPECT_LT(static_cast<DWORD>(now - start), 60000u);
}

TEST_F(Tick, MultimediaTimeIsTheSameTick) {
    SetTickCountForTest(123456);
    const DWORD tick = GetTickCount();
    const DWORD media = timeGetTime();
    EXPECT_LT(static_cast<DWORD>(media - tick), 1000u);
    EXPECT_GE(tick, 123456u);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount64()) - tick < 1000u, true);
}

TEST_F(Tick, NeverGoesBackwards) {
    DWORD previous = GetTickCount();
    for (int i = 0; i < 10000; ++i) {
        const DWORD now = GetTickCount();
        // A step backwards would show up as a DWORD difference of 2^31 or more.
        ASSERT_LT(static_cast<DWORD>(now - previous), 0x80000000u);
        previous = now;
    }
}

}  // namespace
}  // namespace vorn
