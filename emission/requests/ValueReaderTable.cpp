#include "requests/ValueReaderTable.h"

#include <cstring>

#include "vorn/heap.h"

namespace obd {

bool StoreName(HeapString* target, const char* name) {
    const std::size_t length = std::strlen(name);
    const auto need = static_cast<std::int32_t>(length + 1);
    // A record without a block cannot be written whatever size it claims.
    if (target->data == nullptr || target->size < need) {
        void* block =
            target->data == nullptr
                ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, length + 1)
                : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, target->data,
                                    length + 1);
        if (block == nullptr) {
            return false;
        }
        target->data = static_cast<char*>(block);
        target->size = need;
    }
    std::memset(target->data, 0, static_cast<std::size_t>(target->size));
    std::memcpy(target->data, name, length);
    return true;
}

ZARVO::EOBD_RESULT_CODE ReadNamedCode(std::uint8_t ecu, const ValueSpec<std::uint8_t>& spec,
                                      const char* (*nameOf)(std::uint8_t), std::uint8_t* code,
                                      HeapString* name) {
    if (code == nullptr || name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::uint8_t value = 0;
    const ZARVO::EOBD_RESULT_CODE result = ReadValue(ecu, spec, &value);
    if (result != ZARVO::OK) {
        return result;
    }
    if (!StoreName(name, nameOf(value))) {
        return ZARVO::ERC_ERR;
    }
    *code = value;
    return ZARVO::OK;
}

}  // namespace obd
