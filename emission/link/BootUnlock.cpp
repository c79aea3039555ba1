/*
 * Loads the four 32-bit unlock constants from the VCI setting BootUnlock, using the built-in set
 * when the read fails, and computes the answer to a boot loader challenge from them and the
 * challenge.
 */
#include "link/BootUnlock.h"

#include <bit>

#include "link/VciSetting.h"
#include "vorn/registry.h"

// "VORN-BOOT-UNLOCK", the constants our boot loaders are delivered with.
const BootUnlockKey kBuiltInBootUnlock = {0x564F524Eu, 0x2D424F4Fu, 0x542D554Eu, 0x4C4F434Bu};

BootUnlockKey LoadBootUnlock() {
    std::uint8_t data[16] = {};
    // A failed read returns the built-in constants.
    if (!ReadVciSetting("BootUnlock", vorn::REG_BINARY, data, sizeof data)) {
        return kBuiltInBootUnlock;
    }
    BootUnlockKey result{};
    for (std::size_t i = 0; i < result.size(); ++i) {
        // Big-endian: bytes 01 02 03 04 give 0x01020304.
        result[i] = (std::uint32_t{data[4 * i]} << 24) | (std::uint32_t{data[4 * i + 1]} << 16) |
                    (std::uint32_t{data[4 * i + 2]} << 8) | std::uint32_t{data[4 * i + 3]};
    }
    return result;
}

std::uint32_t BootUnlockAnswer(const BootUnlockKey& key, std::uint32_t challenge) {
    std::uint32_t x = challenge + key[0];
    // OR-ing with 1 makes the multiplier odd, so multiplying modulo 2^32 is one-to-one and loses
    // no bits.
    x = std::rotl(x, 7) * (key[1] | 1u);
    x += std::rotr(x, 13);
    x = std::rotl(x, 11) * (key[2] | 1u) + key[3];
    x += std::rotr(x, 17) * 0x9E3779B1u;
    return x;
}
