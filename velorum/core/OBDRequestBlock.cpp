#include "core/OBDRequestBlock.h"

#include <new>

#include "vorn/heap.h"

OBDRequestBlock* CreateOBDRequestBlock(std::uint32_t commPort, std::uint32_t commType,
                                       std::uint32_t serialNumber) {
    void* memory =
        vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, sizeof(OBDRequestBlock));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* block = new (memory) OBDRequestBlock{};
    block->TempPollRounds = 30;
    block->CommPort = commPort;
    block->CommType = commType;
    block->SerialNumber = serialNumber;
    return block;
}

void FreeOBDRequestBlock(OBDRequestBlock* block) {
    if (block == nullptr) {
        return;
    }
    block->~OBDRequestBlock();
    vorn::HeapFree(vorn::GetProcessHeap(), 0, block);
}
