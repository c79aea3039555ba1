/*
 * Emulates the boot loader's request handling. Execute dispatches on the first request byte and
 * returns a reply that echoes it, while the object keeps an issued challenge, an unlock flag, a
 * count of accepted 0x0B requests and a map of written flash blocks. A 0x04 challenge must be
 * answered with 0x22 sub-function 0x01 before 0x0B and 0x08 are accepted. OnRestart relocks and
 * drops the challenge, and FlashImage flattens the block map into one contiguous image.
 */
#include "Bootloader.h"

#include <bit>

namespace vciemu {

namespace {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kRefused = 0x01;     // locked, or a request it does not know
constexpr uint8_t kBadRequest = 0x02;  // wrong length or address
constexpr size_t kMaxInitData = 499;

// Reads four bytes big-endian, most significant first; both callers pass a subspan whose request
// length was already checked to hold at least four bytes.
uint32_t Be32(std::span<const uint8_t> p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

const BootUnlockKey kDefaultBootUnlock = {0x564F524Eu, 0x2D424F4Fu, 0x542D554Eu, 0x4C4F434Bu};

// Mixes the challenge through additions, rotations and multiplications that all wrap modulo 2^32;
// the |1u forces each multiplier odd, and the same key and challenge always give the same answer.
uint32_t BootUnlockAnswer(const BootUnlockKey& key, uint32_t challenge) {
    uint32_t value = challenge + key[0];
    value = std::rotl(value, 7) * (key[1] | 1u);
    value = value + std::rotr(value, 13);
    value = std::rotl(value, 11) * (key[2] | 1u) + key[3];
    value = value + std::rotr(value, 17) * 0x9E3779B1u;
    return value;
}

CBootLoader::CBootLoader(const BootScenario& scenario, uint32_t seed)
    : m_scenario(scenario), m_random(seed) {}

void CBootLoader::OnRestart() {
    m_unlocked = false;
    m_challenge.reset();
}

std::vector<uint8_t> CBootLoader::Execute(std::span<const uint8_t> request, After& after) {
    after = After::Nothing;
    const uint8_t cmd = request[0];
    switch (cmd) {
        case 0x00:  // status: bit 0 clear, the application is not running
            return {0x00, 0x00};
        case 0x04: {
            // A scenario's fixed challenge makes the exchange repeatable; otherwise each request
            // draws a fresh value from the seeded generator, and either way it replaces any
            // earlier unanswered challenge.
            const uint32_t c = m_scenario.challenge ? *m_scenario.challenge : m_random();
            m_challenge = c;
            return {0x04,
                    kOk,
                    static_cast<uint8_t>(c >> 24),
                    static_cast<uint8_t>(c >> 16),
                    static_cast<uint8_t>(c >> 8),
                    static_cast<uint8_t>(c)};
        }
        // Sub-function 0x00 locks without touching the challenge; 0x01 plus four big-endian bytes
        // unlocks only if they equal BootUnlockAnswer for the outstanding challenge.
        case 0x22:
            if (request.size() == 2 && request[1] == 0x00) {
                m_unlocked = false;
                return {0x22, kOk};
            }
            if (request.size() == 6 && request[1] == 0x01 && m_challenge &&
                Be32(request.subspan(2)) == BootUnlockAnswer(m_scenario.unlockKey, *m_challenge)) {
                m_unlocked = true;
                m_challenge.reset();  // one answer per challenge
                return {0x22, kOk};
            }
            // A wrong answer, a malformed request, or an answer with no challenge outstanding all
            // discard the challenge, so a retry needs a new 0x04 first.
            m_challenge.reset();
            return {0x22, kRefused};
        case 0x02: {
            if (request.size() != 2 || request[1] != 0x05) {
                return {0x02, kBadRequest};
            }
            // Bytes 0 and 1 are the echo and status, bytes 2 to 20 stay zero, and the scenario's
            // version bytes follow from byte 21.
            std::vector<uint8_t> reply(kVersionOffset, 0);
            reply[0] = 0x02;
            reply[1] = kOk;
            reply.insert(reply.end(), m_scenario.version.begin(), m_scenario.version.end());
            return reply;
        }
        case 0x0B:
            if (!m_unlocked) {
                return {0x0B, kRefused};
            }
            // Between 1 and kMaxInitData data bytes must follow the command, a total size of 2 to
            // 500; the data is only counted, not kept.
            if (request.size() < 2 || request.size() > 1 + kMaxInitData) {
                return {0x0B, kBadRequest};
            }
            ++m_initCount;
            return {0x0B, kOk};
        case 0x08: {
            if (!m_unlocked) {
                return {0x08, kRefused};
            }
            if (request.size() != 5 + kFlashBlock) {
                return {0x08, kBadRequest};
            }
            // The four bytes after the command give the address, and the 256 data bytes follow.
            // The address must be a whole number of blocks at or above kFlashBase: 0x8100 is block
            // 1, but 0x8180 is refused. Writing an address again replaces that block.
            const uint32_t address = Be32(request.subspan(1));
            if (address < kFlashBase || (address - kFlashBase) % kFlashBlock != 0 ||
                address > 0x7FFFFF00u) {
                return {0x08, kBadRequest};
            }
            m_flash[address].assign(request.begin() + 5, request.end());
            return {0x08, kOk};
        }
        case 0x09:
            // The reply always carries the scenario's status, but only status 0 asks the caller to
            // leave the boot loader once it is sent.
            if (m_scenario.startStatus == kOk) {
                after = After::StartApplication;
            }
            return {0x09, m_scenario.startStatus};
        case 0x20:
            // Only 0x20 0x01 restarts, and the caller performs the restart after the reply is out.
            if (request.size() == 2 && request[1] == 0x01) {
                after = After::RestartBootLoader;
                return {0x20, kOk};
            }
            return {0x20, kBadRequest};
        default:
            return {cmd, kRefused};
    }
}

std::vector<uint8_t> CBootLoader::FlashImage() const {
    if (m_flash.empty()) {
        return {};
    }
    // The map is ordered by address, so its last entry is the highest block. Blocks at 0x8000 and
    // 0x8200 give a 0x300-byte image with 0x8100..0x81FF left at 0xFF.
    const uint32_t end = m_flash.rbegin()->first + kFlashBlock;
    std::vector<uint8_t> image(end - kFlashBase, 0xFF);
    for (const auto& [address, block] : m_flash) {
        std::copy(block.begin(), block.end(), image.begin() + (address - kFlashBase));
    }
    return image;
}

}  // namespace vciemu
