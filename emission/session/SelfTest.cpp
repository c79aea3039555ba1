// The VCI's hardware self-test: 23 steps, each answering a 16-bit fault mask,
// then the end command.
#include <array>

#include "session/EobdEmission.h"
#include "vorn/sync.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

constexpr std::uint8_t kSelfTestCommand = 0x24;
constexpr std::uint8_t kSelfTestSteps = 23;
constexpr std::uint8_t kSelfTestEnd = 0xFF;

}  // namespace

// Steps 0 to 22 run in order and stop at the first nonzero mask; step and faultMask are written
// only then, the mask ORed into what the caller put there, and failed ends false when every step
// passed. An early ERC_ERR skips the end command.
EOBD_RESULT_CODE CEobdEmission::TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) {
    if (failed == nullptr || step == nullptr || faultMask == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    CComPort* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    try {
        const vorn::HANDLE done = port->GetDoneEvent();
        bool found = false;
        for (std::uint8_t s = 0; s < kSelfTestSteps && !found; ++s) {
            const std::array<std::uint8_t, 2> command{kSelfTestCommand, s};
            // Extra time-out 0: the link's base time-out applies.
            if (port->Command(command.data(), command.size(), 0) == 0) {
                return ZARVO::ERC_ERR;
            }
            // Blocks with no time-out until the port signals that the command is done.
            vorn::WaitForSingleObject(done, vorn::INFINITE);
            if (port->GetState() != LS_READY) {
                return ZARVO::ERC_ERR;
            }
            std::array<std::uint8_t, 3> answer{};
            if (port->GetResponse(answer.data(), answer.size(), 0) < answer.size() ||
                answer[0] != kSelfTestCommand) {
                return ZARVO::ERC_ERR;
            }
            // The answer echoes the command and then gives the mask high byte first: {0x24, 0x01,
            // 0x02} yields 0x0102.
            const std::uint16_t mask = static_cast<std::uint16_t>((answer[1] << 8) | answer[2]);
            if (mask != 0) {
                *step = s;
                *faultMask = static_cast<std::uint16_t>(*faultMask | mask);
                *failed = true;
                found = true;
            }
        }
        if (!found) {
            *failed = false;
        }
        // The end command completes after we return; its answer is not read.
        const std::array<std::uint8_t, 2> end{kSelfTestCommand, kSelfTestEnd};
        return port->Command(end.data(), end.size(), 0) == 0 ? ZARVO::ERC_ERR : ZARVO::OK;
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}
