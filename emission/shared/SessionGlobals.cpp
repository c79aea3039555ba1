/*
 * ECUInfo owns its name as a block in the process heap, and g_pComPort holds the session's port,
 * null at start. Copying allocates a fresh zero-filled block through CopyName, moving hands the
 * block over and leaves the source empty, and the destructor and assignments release the old block
 * through FreeName. CopyName throws std::bad_alloc when the heap refuses, and the copy paths let
 * it out.
 */
#include "shared/SessionGlobals.h"

#include <cstring>
#include <new>
#include <utility>

#include "vorn/heap.h"

CComPort* g_pComPort = nullptr;

namespace {

// A zero-filled copy of the source's buffer. A size without data, or no size,
// is an empty name: a buffer of size 0 that nobody writes through.
HeapString CopyName(const HeapString& source) {
    const bool hasBytes = source.data != nullptr && source.size > 0;
    const std::size_t size = hasBytes ? static_cast<std::size_t>(source.size) : 0;
    // A size of 0 still asks for a block; only a refusal ends in bad_alloc.
    void* block = vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (hasBytes) {
        std::memcpy(block, source.data, size);
    }
    return HeapString{static_cast<char*>(block), static_cast<std::int32_t>(size)};
}

}  // namespace

ECUInfo::ECUInfo(const ECUInfo& other)
    : address(other.address), name(CopyName(other.name)), protocol(other.protocol) {}

ECUInfo::ECUInfo(ECUInfo&& other) noexcept
    : address(other.address), name(other.name), protocol(other.protocol) {
    other.name = HeapString{nullptr, 0};
}

ECUInfo& ECUInfo::operator=(const ECUInfo& other) {
    if (this != &other) {
        // The copy is made before the old name is freed, so a throwing CopyName leaves this entry
        // unchanged.
        HeapString copy = CopyName(other.name);
        FreeName();
        name = copy;
        address = other.address;
        protocol = other.protocol;
    }
    return *this;
}

ECUInfo& ECUInfo::operator=(ECUInfo&& other) noexcept {
    if (this != &other) {
        FreeName();
        name = std::exchange(other.name, HeapString{nullptr, 0});
        address = other.address;
        protocol = other.protocol;
    }
    return *this;
}

ECUInfo::~ECUInfo() {
    FreeName();
}

void ECUInfo::SetName(const char* text) {
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    // The size counts the terminator, so "ECM" is stored in 4 bytes; a null text is stored as the
    // one-byte empty string.
    HeapString source{const_cast<char*>(text), static_cast<std::int32_t>(length + 1)};
    if (text == nullptr) {
        source = HeapString{const_cast<char*>(""), 1};
    }
    HeapString copy = CopyName(source);
    FreeName();
    name = copy;
}

std::string ECUInfo::NameText() const {
    if (name.data == nullptr || name.size <= 0) {
        return {};
    }
    // strnlen stops at size, so a block without a terminator is not read past its end.
    return std::string(name.data, ::strnlen(name.data, static_cast<std::size_t>(name.size)));
}

void ECUInfo::FreeName() noexcept {
    if (name.data != nullptr) {
        vorn::HeapFree(vorn::GetProcessHeap(), 0, name.data);
    }
    // Reset after freeing, so a later call, as from the destructor of a moved-from entry, frees
    // nothing.
    name = HeapString{nullptr, 0};
}
