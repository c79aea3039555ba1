/*
 * Checks the Windows-style heap calls on the process heap. HeapReAlloc with HEAP_ZERO_MEMORY must
 * keep the old bytes and zero only the added tail, and HeapSize must report exactly the size
 * requested. HeapFree, HeapReAlloc and HeapSize must refuse pointers the heap did not hand out,
 * blocks already freed, and handles that are not a heap. Refusal shows as false, nullptr, or a
 * size of -1 cast to size_t.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vorn/heap.h"

namespace vorn {
namespace {

// Returns true when every byte in [from, to) equals value; an empty range returns true.
bool AllBytes(const void* data, std::size_t from, std::size_t to, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

TEST(Heap, ZeroFilledGrowthKeepsTheOldBytes) {
    const HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, 0, 16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 16);
    // Growing from 16 to 100000 bytes must keep the first 16 as 0xAB and zero all 99984 added
    // bytes.
    block = HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 100000);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 0, 16, 0xAB));
    EXPECT_TRUE(AllBytes(block, 16, 100000, 0x00));
    EXPECT_EQ(HeapSize(heap, 0, block), 100000u);
    EXPECT_TRUE(HeapFree(heap, 0, block));
}

TEST(Heap, ShrinkThenGrowZeroFillsWhatWasCutOff) {
    const HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 0, 64, 0x00));
    std::memset(block, 0xCD, 64);
    // After the shrink, bytes 8 to 63 may still hold 0xCD in memory; the zero-filled growth that
    // follows must not expose them.
    block = HeapReAlloc(heap, 0, block, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, block), 8u);
    block = HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 0, 8, 0xCD));
    EXPECT_TRUE(AllBytes(block, 8, 64, 0x00)) << "old bytes came back after the shrink";
    EXPECT_TRUE(HeapFree(heap, 0, block));
}

TEST(Heap, ForeignPointersAndHeapsAreRefused) {
    const HANDLE heap = GetProcessHeap();
    // A pointer into some other memory: its "header" is ordinary data.
    std::vector<unsigned char> other(256, 0x5A);
    // Sixty-four bytes into the vector, so everything in front of the pointer is 0x5A filler that
    // no heap call wrote.
    void* foreign = other.data() + 64;
    EXPECT_FALSE(HeapFree(heap, 0, foreign));
    EXPECT_EQ(HeapReAlloc(heap, 0, foreign, 32), nullptr);
    EXPECT_EQ(HeapSize(heap, 0, foreign), static_cast<std::size_t>(-1));

    int notAHeap = 0;
    void* block = HeapAlloc(heap, 0, 10);
    ASSERT_NE(block, nullptr);
    // The address of an int is not a heap handle: allocation through it fails, and a real block is
    // still refused when named through it.
    EXPECT_EQ(HeapAlloc(&notAHeap, 0, 10), nullptr);
    EXPECT_FALSE(HeapFree(&notAHeap, 0, block));
    EXPECT_EQ(HeapSize(&notAHeap, 0, block), static_cast<std::size_t>(-1));
    EXPECT_TRUE(HeapFree(heap, 0, block));

    // Freeing null succeeds and does nothing, while asking the size of null or reallocating it
    // fails; a request for SIZE_MAX bytes returns null.
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_EQ(HeapSize(heap, 0, nullptr), static_cast<std::size_t>(-1));
    EXPECT_EQ(HeapReAlloc(heap, 0, nullptr, 8), nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, static_cast<std::size_t>(-1)), nullptr);
}

TEST(Heap, FreedBlockIsRefused) {
    const HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, 0, 48);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(HeapFree(heap, 0, block));
    EXPECT_FALSE(HeapFree(heap, 0, block));
    EXPECT_EQ(HeapReAlloc(heap, 0, block, 96), nullptr);
    EXPECT_EQ(HeapSize(heap, 0, block), static_cast<std::size_t>(-1));
}

TEST(Heap, SizeIsWhatWasAskedForEvenZero) {
    const HANDLE heap = GetProcessHeap();
    // A zero-byte request still returns a non-null block, and its size reads back as 0, not as any
    // rounded-up amount.
    void* empty = HeapAlloc(heap, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, empty), 0u);
    void* block = HeapAlloc(heap, 0, 1234);
    EXPECT_EQ(HeapSize(heap, 0, block), 1234u);
    HeapFree(heap, 0, empty);
    HeapFree(heap, 0, block);
}

}  // namespace
}  // namespace vorn
