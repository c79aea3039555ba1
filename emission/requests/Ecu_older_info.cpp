/*
 * Reads service 09 answers that arrive as rows of 7-byte messages and places each message's four
 * data bytes by its sequence number, not by its position. The name reader runs a 09 00 support
 * test, asks for 09 0A once, joins the non-zero bytes of five slots and resizes the caller's heap
 * buffer to fit. The count readers share one template: a CountsSpec names the InfoType, one scale
 * per slot and the failed-attempt text, and ReadCounts checks the outputs, then asks inside
 * obd::RunAttempts. It decodes each message as a big-endian 32-bit number, scales it, and writes
 * the outputs only once every message has passed its checks.
 */
#include "requests/Ecu_older_info.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"
#include "vorn/heap.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

constexpr std::uint8_t kService = 0x09;
constexpr std::uint8_t kPositive = 0x49;
// One message is {49, InfoType, sequence number, four data bytes}; every length test below is
// counted in these units.
constexpr std::size_t kMessage = 7;
constexpr std::uint8_t kNameInfoType = 0x0A;
// Five slots of four bytes give room for at most 20 characters.
constexpr std::size_t kNameSlots = 5;  // 20 characters

using Slot = std::array<std::uint8_t, 4>;

// The support test of the name: false only when a positive answer to 09 00
// shows InfoType 0x0A clear. Any failure of the test counts as supported;
// a link that is not ready ends the reader (LinkNotReady).
bool NameMayBeSupported(CComPortRaw& port, std::uint8_t ecu) {
    const std::uint8_t request[] = {kService, 0x00};
    std::vector<std::uint8_t> answer;
    // Only EobdError is caught here, so LinkNotReady passes through and ends the reader.
    try {
        answer = obd::AskEcu(port, ecu, request);
    } catch (const EobdError&) {
        return true;
    }
    // An answer that is too short, or that is not a positive 09 00 answer, counts as supported and
    // lets the name request go out.
    if (answer.size() < 3 || answer[0] != kPositive || answer[1] != 0x00) {
        return true;
    }
    // 49 00 01 A B C D carries the message count; 49 00 A B C D does not.
    const std::size_t second = answer[2] == 0x01 ? 4 : 3;
    if (second >= answer.size()) {
        return true;  // the test ends before the byte it needs
    }
    // answer[second] is mask byte B, which covers InfoTypes 09 to 10 from its highest bit down, so
    // InfoType 0x0A is bit 0x40. For 49 00 01 C0 40 00 00, second is 4 and 0x40 & 0x40 is set, so
    // the name is asked for.
    return (answer[second] & 0x40) != 0;
}

EOBD_RESULT_CODE ReadName(CComPortRaw& port, std::uint8_t ecu, HeapString* name) {
    if (!NameMayBeSupported(port, ecu)) {
        return ZARVO::ERC_NOT_SUPPORTED;
    }
    const std::uint8_t request[] = {kService, kNameInfoType};
    const auto answer = obd::AskEcu(port, ecu, request);
    // A negative answer is turned into an EobdError through NegativeResponseResult before the
    // layout is checked.
    obd::ThrowIfNegative(answer, kService, obd::NegativeResponseResult);
    // The answer must be whole 7-byte messages and no more than five of them. Only the first
    // message's header is checked against 49 0A.
    if (answer.size() % kMessage != 0 || answer.size() > kMessage * kNameSlots ||
        answer[0] != kPositive || answer[1] != kNameInfoType) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    // Zero-filled, so a slot that no message fills adds nothing, because zero bytes are skipped
    // below. A repeated sequence number overwrites the earlier copy.
    std::array<Slot, kNameSlots> slots{};
    for (std::size_t at = 0; at < answer.size(); at += kMessage) {
        const std::size_t s = answer[at + 2];
        if (s >= 1 && s <= kNameSlots) {  // no slot for other numbers
            std::memcpy(slots[s - 1].data(), &answer[at + 3], 4);
        }
    }
    // A zero byte is skipped wherever it stands; nothing else is filtered.
    std::string text;
    for (const Slot& slot : slots) {
        for (std::uint8_t byte : slot) {
            if (byte != 0) {
                text.push_back(static_cast<char>(byte));
            }
        }
    }
    // The size counts the terminating NUL: a name of 3 characters gives 4 bytes.
    const std::size_t size = text.size() + 1;
    // HeapReAlloc resizes to exactly this size, so a larger old buffer shrinks. Both paths ask for
    // zeroed memory.
    void* block =
        name->data == nullptr
            ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, size)
            : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, name->data, size);
    if (block == nullptr) {
        return ZARVO::ERC_ERR;  // the old name stays as it was
    }
    name->data = static_cast<char*>(block);
    // The size is stored only after the new block is in place, so a failed allocation leaves both
    // fields unchanged.
    name->size = static_cast<std::int32_t>(size);
    // c_str() ends in a NUL, so copying size bytes also copies the terminator.
    std::memcpy(name->data, text.c_str(), size);
    return ZARVO::OK;
}

// One InfoType of counts: N slots, each scaled to a double.
template <std::size_t N>
struct CountsSpec {
    // The InfoType that is both requested and expected in byte 1 of the answer.
    std::uint8_t infoType;
    // scales[i] multiplies the value of the message numbered i + 1.
    std::array<double, N> scales;
    // Text passed to RunAttempts for its log of a failed attempt.
    const char* failedAttemptLine;
};

// The 0.1 scale turns a raw 12345 into 1234.5 and the 0.01 scale turns it into 123.45.
constexpr CountsSpec<4> kVodDistanceAndFuel{
    0x17, {0.1, 0.1, 0.01, 0.01}, "OP_GetVOD_DistanceAndFuel catch branch"};
constexpr CountsSpec<6> kPhevDistance{
    0x1A, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, "OP_GetPlugInHybridVehicleDistanceData catch branch"};
constexpr CountsSpec<4> kPhevFuel{
    0x1B, {0.01, 0.01, 0.01, 0.01}, "OP_GetPlugInHybridVehicleFuelData catch branch"};
constexpr CountsSpec<6> kPhevGrid{
    0x1C, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, "OP_GetPlugInHybridVehicleGridData catch branch"};

template <std::size_t N>
EOBD_RESULT_CODE ReadCounts(std::uint8_t ecu, const CountsSpec<N>& spec,
                            const std::array<double*, N>& outputs) {
    // The pointers are all checked before anything is sent, so a missing one returns ERC_BAD_PARAM
    // without any traffic.
    for (double* out : outputs) {
        if (out == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    const std::uint8_t request[] = {kService, spec.infoType};
    return obd::RunAttempts(
        obd::kMaxAttempts, nullptr,
        [&](CComPortRaw& port) {
            const auto answer = obd::AskEcu(port, ecu, request);
            obd::ThrowIfNegative(answer, kService, obd::NegativeResponseResult);
            // The answer must be exactly N messages. Only the first message's header is checked
            // against 49 and the InfoType.
            if (answer.size() != kMessage * N || answer[0] != kPositive ||
                answer[1] != spec.infoType) {
                throw EobdError{ZARVO::ERC_ERR};
            }
            // Zero-filled, so a number that no message carries stays 0. A repeated number keeps
            // the later message.
            std::array<std::uint32_t, N> slots{};
            for (std::size_t at = 0; at < answer.size(); at += kMessage) {
                const std::size_t s = answer[at + 2];
                // A sequence number outside 1 to N fails the whole attempt, so RunAttempts tries
                // again.
                if (s < 1 || s > N) {
                    throw EobdError{ZARVO::ERC_ERR};
                }
                // Data bytes 00 00 30 39 give 12345, and a scale of 0.1 turns that into 1234.5.
                slots[s - 1] = (std::uint32_t{answer[at + 3]} << 24) |
                               (std::uint32_t{answer[at + 4]} << 16) |
                               (std::uint32_t{answer[at + 5]} << 8) | answer[at + 6];
            }
            // The outputs are written only after the loop has accepted every message, so a failed
            // attempt leaves them as they were.
            for (std::size_t i = 0; i < N; ++i) {
                *outputs[i] = static_cast<double>(slots[i]) * spec.scales[i];
            }
            return ZARVO::OK;
        },
        spec.failedAttemptLine);
}

}  // namespace

EOBD_RESULT_CODE OP_GetECUName(std::uint8_t ecu, HeapString* name) {
    // Without a link object the reader returns before any request is sent.
    if (g_pComPort == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // A single attempt with no failed-attempt text. The support test and the name request share
    // the port of that attempt.
    return obd::RunAttempts(1, nullptr,
                            [ecu, name](CComPortRaw& port) { return ReadName(port, ecu, name); });
}

EOBD_RESULT_CODE OP_GetVOD_DistanceAndFuel(std::uint8_t ecu, double* distanceRecent,
                                           double* distanceLifetime, double* fuelRecent,
                                           double* fuelLifetime) {
    // The pointers are passed in slot order, so distanceRecent receives the message numbered 1.
    return ReadCounts<4>(ecu, kVodDistanceAndFuel,
                         {distanceRecent, distanceLifetime, fuelRecent, fuelLifetime});
}

EOBD_RESULT_CODE OP_GetPlugInHybridVehicleDistanceData(std::uint8_t ecu, double* engineOffRecent,
                                                       double* engineOffLifetime,
                                                       double* engineRunningRecent,
                                                       double* engineRunningLifetime,
                                                       double* chargeIncreasingRecent,
                                                       double* chargeIncreasingLifetime) {
    return ReadCounts<6>(ecu, kPhevDistance,
                         {engineOffRecent, engineOffLifetime, engineRunningRecent,
                          engineRunningLifetime, chargeIncreasingRecent, chargeIncreasingLifetime});
}

EOBD_RESULT_CODE OP_GetPlugInHybridVehicleFuelData(std::uint8_t ecu, double* chargeDepletingRecent,
                                                   double* chargeDepletingLifetime,
                                                   double* chargeIncreasingRecent,
                                                   double* chargeIncreasingLifetime) {
    return ReadCounts<4>(ecu, kPhevFuel,
                         {chargeDepletingRecent, chargeDepletingLifetime, chargeIncreasingRecent,
                          chargeIncreasingLifetime});
}

EOBD_RESULT_CODE OP_GetPlugInHybridVehicleGridData(std::uint8_t ecu, double* engineOffRecent,
                                                   double* engineOffLifetime,
                                                   double* engineRunningRecent,
                                                   double* engineRunningLifetime,
                                                   double* intoBatteryRecent,
                                                   double* intoBatteryLifetime) {
    return ReadCounts<6>(ecu, kPhevGrid,
                         {engineOffRecent, engineOffLifetime, engineRunningRecent,
                          engineRunningLifetime, intoBatteryRecent, intoBatteryLifetime});
}
