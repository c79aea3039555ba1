/*
 * Builds the support bitmaps of services 01, 02 and 09 and reads raw PID data. Scan walks the
 * ranges 0x00, 0x20 and so on, one request each. It uses a MaskOf function to check the answer and
 * take out the 32-bit mask, and WriteRange to spread that mask over the flags. RunScan puts the
 * whole walk inside obd::RunAttempts, so every retry starts again from range 0x00. OP_GetPIDData
 * sends a single 01 request and copies the bytes that follow the echoed PID.
 */
#include "requests/Ecu_older_support.h"

#include <cstring>
#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

constexpr unsigned kRangeSize = 0x20;
constexpr unsigned kLastRange = 0xE0;

// Up to four mask bytes from `from` on, most significant first; the bytes the
// answer does not reach count as 0.
std::uint32_t MaskFrom(const std::vector<std::uint8_t>& answer, std::size_t from) {
    // For bytes BE 1F and nothing after them, the mask is 0xBE1F0000.
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = from + i;
        mask = (mask << 8) | (at < answer.size() ? answer[at] : 0u);
    }
    return mask;
}

// Entry p of range r takes bit (r + 32 - p) of the mask.
void WriteRange(std::uint8_t* flags, unsigned r, std::uint32_t mask) {
    // The highest bit goes to entry r + 1. p <= 0xFF stops range 0xE0 at entry 255, so flags needs
    // only 256 entries.
    for (unsigned p = r + 1; p <= r + kRangeSize && p <= 0xFF; ++p) {
        flags[p] = static_cast<std::uint8_t>((mask >> (r + kRangeSize - p)) & 1u);
    }
}

void ClearRange(std::uint8_t* flags, unsigned r) {
    WriteRange(flags, r, 0);
}

// The mask of one positive answer, or ERC_ERR.
using MaskOf = std::uint32_t (*)(const std::vector<std::uint8_t>& answer, std::uint8_t service,
                                 unsigned r);

std::uint32_t PidMask(const std::vector<std::uint8_t>& answer, std::uint8_t service, unsigned r) {
    // Range 0x00 needs all four mask bytes. A later range accepts a short mask, and its missing
    // bytes count as 0.
    const std::size_t minimum = r == 0 ? 6 : 2;
    if (answer.size() < minimum || answer[0] != static_cast<std::uint8_t>(service + 0x40) ||
        answer[1] != r) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    return MaskFrom(answer, 2);
}

std::uint32_t InfoTypeMask(const std::vector<std::uint8_t>& answer, std::uint8_t, unsigned r) {
    if (answer.size() < 3 || answer[0] != 0x49 || answer[1] != r) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    // K-line and J1850 put the message count 01 before the mask.
    const std::size_t from = answer[2] == 0x01 ? 3 : 2;
    // Only range 0x00 demands the full four mask bytes after the optional count.
    if (r == 0 && answer.size() < from + 4) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    return MaskFrom(answer, from);
}

// One scan from range 0x00; a link that is not ready fails the attempt, and
// the scan is tried again like after any other failure.
EOBD_RESULT_CODE Scan(CComPortRaw& port, std::uint8_t ecu, std::uint8_t service,
                      std::uint8_t* flags, MaskOf maskOf) {
    for (unsigned r = 0;; r += kRangeSize) {
        const std::uint8_t request[] = {service, static_cast<std::uint8_t>(r)};
        std::vector<std::uint8_t> answer;
        try {
            answer = obd::AskEcu(port, ecu, request, true);
        } catch (const obd::LinkNotReady&) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        if (answer.empty()) {
            // Silence to the first range means no ECU answered. Silence to a later range ends the
            // scan and leaves that range untouched.
            if (r == 0) {
                throw EobdError{ZARVO::ERC_NO_RESPONSE};
            }
            return ZARVO::OK;
        }
        // A negative answer clears the 32 entries of its range and ends the scan with OK.
        if (answer[0] == obd::kNegativeAnswer) {
            ClearRange(flags, r);
            return ZARVO::OK;
        }
        const std::uint32_t mask = maskOf(answer, service, r);
        WriteRange(flags, r, mask);
        // Bit 0 is entry r + 32, the next range's own support entry. When it is clear the scan
        // stops, and 0xE0 is the last range.
        if (r == kLastRange || (mask & 1u) == 0) {
            return ZARVO::OK;
        }
    }
}

EOBD_RESULT_CODE RunScan(std::uint8_t ecu, std::uint8_t service, std::uint8_t* flags,
                         MaskOf maskOf) {
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        return Scan(port, ecu, service, flags, maskOf);
    });
}

}  // namespace

EOBD_RESULT_CODE OP_GetSupportedPIDs(std::uint8_t ecu, std::uint8_t service, std::uint8_t* flags) {
    if (g_pComPort == nullptr) {
        return ZARVO::ERC_ERR;
    }
    // Only services 01 and 02 are scanned through PidMask.
    if ((service != 1 && service != 2) || flags == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return RunScan(ecu, service, flags, PidMask);
}

EOBD_RESULT_CODE OP_GetSupportedInfoTypes(std::uint8_t ecu, std::uint8_t* flags) {
    if (g_pComPort == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (flags == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // InfoTypes are scanned through service 09, whose masks may carry the message count first.
    return RunScan(ecu, 0x09, flags, InfoTypeMask);
}

EOBD_RESULT_CODE OP_GetPIDData(std::uint8_t ecu, std::uint8_t pid, std::uint8_t* data,
                               std::int32_t* length) {
    if (g_pComPort == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (length == nullptr || (data == nullptr && *length > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Captured before the attempts, because *length is overwritten with the number of bytes found.
    const std::int32_t capacity = *length;
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        const std::uint8_t request[] = {0x01, pid};
        const auto answer = obd::AskEcu(port, ecu, request);
        // No negative branch: 7F fails the echo test.
        if (answer.size() < 2 || answer[0] != 0x41 || answer[1] != pid) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        const auto bytes = static_cast<std::int32_t>(answer.size() - 2);
        *length = bytes;
        if (capacity < bytes) {
            return ZARVO::ERC_SMALL_BUFFER;
        }
        // Skipping memcpy when there are no bytes keeps a null data pointer, which a capacity of 0
        // allows, out of the copy.
        if (bytes > 0) {
            std::memcpy(data, answer.data() + 2, static_cast<std::size_t>(bytes));
        }
        return ZARVO::OK;
    });
}
