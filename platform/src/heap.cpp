#include "vorn/heap.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace vorn {
namespace {

// Each block carries a header with the size asked for and a tag, so that a
// reallocation knows how much to zero-fill and a foreign pointer is refused
// rather than handed to free().
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
    std::uint64_t tag;
};

constexpr std::uint64_t kLiveTag = 0x564f524e48454150ull;  // "VORNHEAP"
constexpr std::uint64_t kFreedTag = 0x4652454544424c4bull;

int g_processHeap;  // its address is the heap's handle

BlockHeader* HeaderOf(const void* block) {
    return const_cast<BlockHeader*>(reinterpret_cast<const BlockHeader*>(block) - 1);
}

bool IsOurHeap(HANDLE heap) { return heap == &g_processHeap; }

bool TooLarge(std::size_t size) {
    return size > std::numeric_limits<std::size_t>::max() / 2 - sizeof(BlockHeader);
}

}  // namespace

HANDLE GetProcessHeap() { return &g_processHeap; }

void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t size) {
    if (!IsOurHeap(heap) || TooLarge(size)) {
        return nullptr;
    }
    const std::size_t total = sizeof(BlockHeader) + (size == 0 ? 1 : size);
    void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->tag = kLiveTag;
    return header + 1;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t size) {
    if (!IsOurHeap(heap) || block == nullptr || TooLarge(size)) {
        return nullptr;
    }
    BlockHeader* header = HeaderOf(block);
    if (header->tag != kLiveTag) {
        return nullptr;
    }
    const std::size_t oldSize = header->size;
    const std::size_t total = sizeof(BlockHeader) + (size == 0 ? 1 : size);
    void* raw = std::realloc(header, total);
    if (raw == nullptr) {
        return nullptr;
    }
    header = static_cast<BlockHeader*>(raw);
    header->size = size;
    auto* data = reinterpret_cast<unsigned char*>(header + 1);
    if ((flags & HEAP_ZERO_MEMORY) && size > oldSize) {
        std::memset(data + oldSize, 0, size - oldSize);
    }
    return data;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, void* block) {
    if (!IsOurHeap(heap)) {
        return 0;
    }
    if (block == nullptr) {
        return 1;
    }
    BlockHeader* header = HeaderOf(block);
    if (header->tag != kLiveTag) {
        return 0;
    }
    header->tag = kFreedTag;
    std::free(header);
    return 1;
}

std::size_t HeapSize(HANDLE heap, DWORD /*flags*/, const void* block) {
    if (!IsOurHeap(heap) || block == nullptr || HeaderOf(block)->tag != kLiveTag) {
        return static_cast<std::size_t>(-1);
    }
    return HeaderOf(block)->size;
}

}  // namespace vorn
