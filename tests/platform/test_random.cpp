/*
 * Checks that rand and srand keep their state per thread and reproduce the runtime's known
 * streams. A new thread starts as if seeded with 1, and threads seeded alike draw identical
 * sequences while running at the same time.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vorn/random.h"

namespace vorn {
namespace {

std::vector<int> Draw(int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(rand());
    }
    return values;
}

// Runs Draw on a fresh thread, seeding it first only when seed is given, and joins before
// returning so that values is fully filled.
std::vector<int> DrawOnNewThread(int count, const unsigned* seed) {
    std::vector<int> values;
    std::thread([&] {
        if (seed != nullptr) {
            srand(*seed);
        }
        values = Draw(count);
    }).join();
    return values;
}

// These are the first five values after srand(1), and also the expected start of any thread that
// never calls srand.
const std::vector<int> kSeedOne = {41, 18467, 6334, 26500, 19169};

TEST(Random, EveryThreadStartsWithSeedOne) {
    srand(777);  // this thread's seed does not reach the new one
    EXPECT_EQ(DrawOnNewThread(5, nullptr), kSeedOne);
}

TEST(Random, KnownStreamsOfTheRuntime) {
    srand(1);
    EXPECT_EQ(Draw(5), kSeedOne);
    srand(0);
    EXPECT_EQ(rand(), 38);
}

TEST(Random, ThreadsSeededAlikeDrawIdenticalStreamsSideBySide) {
    const unsigned seed = 0xC0FFEEu;
    const std::vector<int> reference = DrawOnNewThread(20000, &seed);
    std::vector<int> a;
    std::vector<int> b;
    std::thread ta([&] {
        srand(seed);
        a = Draw(20000);
    });
    std::thread tb([&] {
        srand(seed);
        b = Draw(20000);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(a, reference);
    EXPECT_EQ(b, reference);
    // Every value must fall in 0..CRT_RAND_MAX.
    for (int value : reference) {
        ASSERT_GE(value, 0);
        ASSERT_LE(value, CRT_RAND_MAX);
    }
}

}  // namespace
}  // namespace vorn
