/*
 * Reads stored trouble codes over the older protocols: OP_GetDTC reads their count (01 01), then
 * the codes (03), and CollectMessageCodes splits the 03 answer. Both requests sit in one attempt
 * given to obd::RunAttempts, so each new attempt reads the count again.
 */
#include "requests/Ecu_older_dtc.h"

#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

constexpr std::uint8_t kService = 0x03;
constexpr std::uint8_t kPositive = 0x43;
constexpr std::size_t kMessage = 7;

}  // namespace

namespace obd {

std::vector<std::uint32_t> CollectMessageCodes(std::span<const std::uint8_t> answer,
                                               std::uint8_t positive) {
    std::vector<std::uint32_t> codes;
    std::size_t i = 0;
    while (i + 1 < answer.size()) {
        // Headers sit at offsets 0, 7, 14 and so on, and the code pairs fill offsets 1 to 6, so no
        // pair crosses a header.
        if (i % kMessage == 0) {
            if (answer[i] != positive) {
                throw EobdError{ZARVO::ERC_ERR};
            }
            ++i;
            continue;
        }
        // Example: message {43, 01, 33, 00, 00, 00, 00} gives 0x0133 once; the two 00 00 fillers
        // are skipped.
        const std::uint32_t code = (std::uint32_t{answer[i]} << 8) | answer[i + 1];
        if (code != 0) {
            codes.push_back(code);
        }
        i += 2;
    }
    return codes;
}

}  // namespace obd

EOBD_RESULT_CODE OP_GetDTCCount(std::uint8_t ecu, std::int32_t* count) {
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Bit 7 of byte A is the MIL, so A = 0x83 means three stored codes.
    return obd::ObdRequest(ecu, {{0x01, 0x01}, 3, obd::RetryRule::B},
                           [count](auto answer) { *count = answer[2] & 0x7F; });
}

EOBD_RESULT_CODE OP_GetDTC(std::uint8_t ecu, std::int32_t* count, std::uint32_t* dtcs) {
    if (count == nullptr || (dtcs == nullptr && *count > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    const std::int32_t capacity = *count;
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        std::int32_t expected = 0;
        const EOBD_RESULT_CODE counted = OP_GetDTCCount(ecu, &expected);
        if (counted != ZARVO::OK) {
            return counted;
        }
        vorn::Sleep(obd::kRetryPauseMs);
        const std::uint8_t request[] = {kService};
        const auto answer = obd::AskEcu(port, ecu, request, true);
        if (answer.empty()) {
            // An empty answer is accepted as no codes only when the count just read is also 0;
            // otherwise the attempt fails with no response.
            if (expected != 0) {
                throw EobdError{ZARVO::ERC_NO_RESPONSE};
            }
            *count = 0;
            return ZARVO::OK;
        }
        obd::ThrowIfNegative(answer, kService, obd::NrcWithRepeat);
        if (answer[0] != kPositive) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        const std::vector<std::uint32_t> codes = obd::CollectMessageCodes(answer, kPositive);
        const auto found = static_cast<std::int32_t>(codes.size());
        *count = found;
        if (capacity < found) {
            return ZARVO::ERC_SMALL_BUFFER;
        }
        for (std::int32_t i = 0; i < found; ++i) {
            dtcs[i] = codes[static_cast<std::size_t>(i)];
        }
        return found == expected ? ZARVO::OK : ZARVO::ERC_DTC_DIFFERENCE;
    });
}
