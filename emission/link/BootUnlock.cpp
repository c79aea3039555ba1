#include "link/BootUnlock.h"

#include <bit>

#include "vorn/registry.h"

// "VORN-BOOT-UNLOCK", the constants our boot loaders are delivered with.
const BootUnlockKey kBuiltInBootUnlock = {0x564F524Eu, 0x2D424F4Fu, 0x542D554Eu, 0x4C4F434Bu};

BootUnlockKey LoadBootUnlock() {
    using namespace vorn;
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\VCI", 0,
                     KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return kBuiltInBootUnlock;
    }
    BYTE data[16] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    const LONG rc = RegQueryValueEx(key, "BootUnlock", nullptr, &type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_BINARY || size != sizeof data) {
        return kBuiltInBootUnlock;
    }
    BootUnlockKey result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = (std::uint32_t{data[4 * i]} << 24) | (std::uint32_t{data[4 * i + 1]} << 16) |
                    (std::uint32_t{data[4 * i + 2]} << 8) | std::uint32_t{data[4 * i + 3]};
    }
    return result;
}

std::uint32_t BootUnlockAnswer(const BootUnlockKey& key, std::uint32_t challenge) {
    std::uint32_t x = challenge + key[0];
    x = std::rotl(x, 7) * (key[1] | 1u);
    x += std::rotr(x, 13);
    x = std::rotl(x, 11) * (key[2] | 1u) + key[3];
    x += std::rotr(x, 17) * 0x9E3779B1u;
    return x;
}
