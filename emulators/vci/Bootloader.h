// The VCI's boot loader: challenge and unlock, the version reply, the 0x0B
// data, 256-byte block writes into flash from 0x8000 up, lock, and the start
// of the application. Pure logic; the HID side carries its frames.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace vciemu {

using BootUnlockKey = std::array<uint32_t, 4>;

// "VORN-BOOT-UNLOCK": the constants a boot loader is delivered with.
extern const BootUnlockKey kDefaultBootUnlock;

// The answer the boot loader expects to its challenge.
uint32_t BootUnlockAnswer(const BootUnlockKey& key, uint32_t challenge);

constexpr uint32_t kFlashBase = 0x8000;
constexpr size_t kFlashBlock = 256;
// The version query's reply carries the version data from this byte on.
constexpr size_t kVersionOffset = 21;

struct BootScenario {
    BootUnlockKey unlockKey = kDefaultBootUnlock;
    std::vector<uint8_t> version = {'V', 'C', 'I', ' ', 'E', 'M', 'U', ' ', '1', '.', '0', '0'};
    std::optional<uint32_t> challenge;  // fixed challenge; else a random one per request
    double reenumerateMs = 1200;        // how long the device is away when it restarts
    uint8_t startStatus = 0;            // status byte of the 09 reply
    bool startApplication = true;       // false: after 09 the device does not come back
};

class CBootLoader {
public:
    enum class After { Nothing, StartApplication, RestartBootLoader };

    CBootLoader(const BootScenario& scenario, uint32_t seed);

    // The reply to one request (first byte the echo); `after` says whether
    // the device restarts once the reply is out.
    std::vector<uint8_t> Execute(std::span<const uint8_t> request, After& after);

    // A restart locks the boot loader and forgets the challenge; flash stays.
    void OnRestart();
    bool Unlocked() const { return m_unlocked; }
    // Written blocks by address.
    const std::map<uint32_t, std::vector<uint8_t>>& Flash() const { return m_flash; }
    // Flash from kFlashBase to the end of the highest block, 0xFF unwritten.
    std::vector<uint8_t> FlashImage() const;
    int InitCount() const { return m_initCount; }

private:
    const BootScenario& m_scenario;
    std::mt19937 m_random;
    std::optional<uint32_t> m_challenge;
    bool m_unlocked = false;
    int m_initCount = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_flash;
};

}  // namespace vciemu
