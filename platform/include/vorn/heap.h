// The process heap: one allocator in libvornplatform.so shared by the
// emission library and the main program, so a block allocated on one side
// can be grown or freed on the other (HeapString and the request block).
#pragma once

#include "vorn/wintypes.h"

namespace vorn {

using HANDLE = void*;

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The one process heap.
HANDLE GetProcessHeap();

// Allocates size bytes (at least one byte is reserved for size 0); with
// HEAP_ZERO_MEMORY every byte is 0. Null on failure or an unknown heap.
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t size);
// Grows or shrinks a block; with HEAP_ZERO_MEMORY the grown part is 0. On
// failure the old block is left intact and null is returned.
void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t size);
// Frees a block; a null block is accepted. False for a foreign block.
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
// The size last asked for the block, or (size_t)-1 for null.
std::size_t HeapSize(HANDLE heap, DWORD flags, const void* block);

}  // namespace vorn
