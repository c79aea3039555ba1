#include "vorn/heap.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>

namespace vorn {
namespace {

// Each block carries a header with the size asked for, so that a
// reallocation knows how much to zero-fill. The live blocks are kept in a set:
// a foreign or already freed pointer is refused without reading it.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
};

int g_processHeap;  // its address is the heap's handle

struct LiveBlocks {
    std::mutex lock;
    std::unordered_set<const void*> blocks;
};

LiveBlocks& Live() {
    static LiveBlocks* live = new LiveBlocks;  // used until the process ends
    return *live;
}

bool IsLive(const void* block) {
    std::lock_guard guard(Live().lock);
    return Live().blocks.count(block) != 0;
}

BlockHeader* HeaderOf(const void* block) {
    return const_cast<BlockHeader*>(reinterpret_cast<const BlockHeader*>(block) - 1);
}

bool IsOurHeap(HANDLE heap) {
    return heap == &g_processHeap;
}

bool TooLarge(std::size_t size) {
    return size > std::numeric_limits<std::size_t>::max() / 2 - sizeof(BlockHeader);
}

}  // namespace

HANDLE GetProcessHeap() {
    return &g_processHeap;
}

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
    std::lock_guard guard(Live().lock);
    try {
        Live().blocks.insert(header + 1);
    } catch (const std::bad_alloc&) {
        std::free(raw);
        return nullptr;
    }
    return header + 1;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t size) {
    if (!IsOurHeap(heap) || block == nullptr || TooLarge(size)) {
        return nullptr;
    }
    // The lock is held across realloc so that no other thread sees the block
    // half moved.
    std::lock_guard guard(Live().lock);
    auto it = Live().blocks.find(block);
    if (it == Live().blocks.end()) {
        return nullptr;
    }
    BlockHeader* header = HeaderOf(block);
    const std::size_t oldSize = header->size;
    const std::size_t total = sizeof(BlockHeader) + (size == 0 ? 1 : size);
    void* raw = std::realloc(header, total);
    if (raw == nullptr) {
        return nullptr;
    }
    Live().blocks.erase(it);
    header = static_cast<BlockHeader*>(raw);
    Live().blocks.insert(header + 1);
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
    {
        std::lock_guard guard(Live().lock);
        if (Live().blocks.erase(block) == 0) {
            return 0;
        }
    }
    std::free(HeaderOf(block));
    return 1;
}

std::size_t HeapSize(HANDLE heap, DWORD /*flags*/, const void* block) {
    if (!IsOurHeap(heap) || block == nullptr || !IsLive(block)) {
        return static_cast<std::size_t>(-1);
    }
    return HeaderOf(block)->size;
}

}  // namespace vorn
