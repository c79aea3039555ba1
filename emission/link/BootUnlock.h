// The answer to the VCI boot loader's unlock challenge. Its four constants
// are the setting BootUnlock (HKLM Software\Vorn\Velorum\VCI, REG_BINARY of
// 16 bytes, constant i the big-endian value of bytes 4i to 4i+3); a missing
// or malformed value gives the built-in ones. Never logged.
#pragma once

#include <array>
#include <cstdint>

using BootUnlockKey = std::array<std::uint32_t, 4>;

extern const BootUnlockKey kBuiltInBootUnlock;

BootUnlockKey LoadBootUnlock();

// Rotations, multiplications and additions; the boot loader computes the
// same from its challenge.
std::uint32_t BootUnlockAnswer(const BootUnlockKey& key, std::uint32_t challenge);
