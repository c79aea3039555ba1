/*
 * Serves OBD requests to one ECU over the global COM port g_pComPort: single values through
 * obd::ObdRequest with a decode callback, the supported-PID map range by range, one PID's raw
 * data, and a pass-through command. Failures inside an attempt are thrown as EobdError, by
 * obd::FetchAnswer or by this code, and caught at the attempt loop, so the last attempt's code
 * becomes the result. The map and PID reads repeat up to obd::kMaxAttempts times with
 * obd::kRetryPauseMs between attempts; the pass-through command is sent once.
 */
#include "requests/Ecu_can.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "requests/ObdDecode.h"
#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

// The output pointer is checked before any request goes out and is written only when the callback
// runs, from the decoded third answer byte.
EOBD_RESULT_CODE ReadTemperature(std::uint8_t ecu, std::uint8_t pid, std::int32_t* out) {
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::ObdRequest(ecu, {{0x01, pid}, 3, obd::RetryRule::A},
                           [out](auto answer) { *out = obd::DecodeTemperature(answer[2]); });
}

// Only these services take a supported-PID map request; any other gives ERC_BAD_PARAM.
bool IsSupportMapService(std::uint8_t service) {
    return service == 0x01 || service == 0x02 || service == 0x06 || service == 0x08 ||
           service == 0x09;
}

// Writes the flags of range base b from its mask; the last range has no
// entry for its bit 0.
void WriteRange(std::uint8_t* flags, std::uint32_t base, std::uint32_t mask) {
    // PID base + i takes mask bit 32 - i, so the most significant bit is base + 1; base 0x20 with
    // mask 0x80000001 sets only flags 0x21 and 0x40. Indexes stop at 0xFF, so flags needs 256
    // entries.
    for (std::uint32_t i = 1; i <= 0x20 && base + i <= 0xFF; ++i) {
        flags[base + i] = (mask >> (32 - i)) & 1u;
    }
}

enum class RangeOutcome { Continue, Done };

// One range of one attempt; throws EobdError for a failed attempt.
RangeOutcome ReadRange(CComPortRaw& port, std::uint8_t ecu, std::uint8_t service,
                       std::uint32_t base, std::uint8_t* flags) {
    const std::uint8_t command[] = {obd::kObdRequestCommand, ecu, service,
                                    static_cast<std::uint8_t>(base)};
    std::uint32_t replyLength = 0;
    if (!obd::Exchange(port, command, 0, &replyLength) || replyLength < 2) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::vector<std::uint8_t> answer;
    try {
        answer = obd::FetchAnswer(port, replyLength);
    } catch (const EobdError& error) {
        // A first range with no answer fails the attempt; only a later range ends the map quietly.
        if (error.code == ZARVO::ERC_NO_RESPONSE && base != 0) {
            return RangeOutcome::Done;  // the later ranges stay as they were
        }
        throw;
    }
    if (answer[0] == obd::kNegativeAnswer) {
        // A negative answer marks every PID of this range unsupported and stops.
        WriteRange(flags, base, 0);
        return RangeOutcome::Done;
    }
    if (answer.size() < 2 || answer[0] != static_cast<std::uint8_t>(service + 0x40) ||
        answer[1] != base || (base == 0 && answer.size() < 6)) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t byte = 2 + i < answer.size() ? answer[2 + i] : 0;
        mask = (mask << 8) | byte;
    }
    WriteRange(flags, base, mask);
    // The range's last flag says whether the next range exists; the range at 0xE0 is the last in
    // any case.
    if (base == 0xE0 || flags[base + 0x20] == 0) {
        return RangeOutcome::Done;
    }
    return RangeOutcome::Continue;
}

}  // namespace

EOBD_RESULT_CODE CAN_GetEngineTemp(std::uint8_t ecu, std::int32_t* temperature) {
    return ReadTemperature(ecu, 0x05, temperature);
}

EOBD_RESULT_CODE CAN_GetOBDOilTemp(std::uint8_t ecu, std::int32_t* temperature) {
    return ReadTemperature(ecu, 0x5C, temperature);
}

EOBD_RESULT_CODE CAN_GetEngineSpeed(std::uint8_t ecu, std::int32_t* speed) {
    if (speed == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::ObdRequest(ecu, {{0x01, 0x0C}, 4, obd::RetryRule::B}, [speed](auto answer) {
        *speed = obd::DecodeEngineSpeed(answer[2], answer[3]);
    });
}

EOBD_RESULT_CODE CAN_GetSupportedPIDs(std::uint8_t ecu, std::uint8_t service, std::uint8_t* flags) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (!IsSupportMapService(service) || flags == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    for (int attempt = 0; attempt < obd::kMaxAttempts; ++attempt) {
        if (attempt > 0) {
            vorn::Sleep(obd::kRetryPauseMs);
        }
        try {
            // Each attempt starts again at base 0, so flags written by a failed attempt are
            // rewritten.
            for (std::uint32_t base = 0;; base += 0x20) {
                if (ReadRange(*port, ecu, service, base, flags) == RangeOutcome::Done) {
                    return ZARVO::OK;
                }
            }
        } catch (const EobdError& error) {
            result = error.code;
        }
    }
    return result;
}

EOBD_RESULT_CODE CAN_GetPIDData(std::uint8_t ecu, std::uint8_t pid, std::uint8_t* data,
                                int* length) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (length == nullptr || *length < 0 || (data == nullptr && *length > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    const std::uint8_t command[] = {obd::kObdRequestCommand, ecu, 0x01, pid};
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    for (int attempt = 0; attempt < obd::kMaxAttempts; ++attempt) {
        if (attempt > 0) {
            vorn::Sleep(obd::kRetryPauseMs);
        }
        std::uint32_t replyLength = 0;
        try {
            const bool exchanged = obd::Exchange(*port, command, 0, &replyLength);
            if (!exchanged || replyLength < 2) {
                // Only a send that failed while the link still looks usable is retried; a short
                // reply or a lost link ends at once with ERC_ERR.
                if (exchanged || !obd::LinkUsable(*port)) {
                    return ZARVO::ERC_ERR;
                }
                throw EobdError{ZARVO::ERC_ERR};  // transient: a failed attempt
            }
            const std::vector<std::uint8_t> answer = obd::FetchAnswer(*port, replyLength);
            // The positive answer to service 0x01 is 0x41, followed by the PID asked for.
            if (answer.size() < 2 || answer[0] != 0x41 || answer[1] != pid) {
                throw EobdError{ZARVO::ERC_ERR};
            }
            const int dataLength = static_cast<int>(answer.size() - 2);
            // Returns the needed size without retrying: a 2-byte payload with *length 1 sets
            // *length to 2 and gives ERC_SMALL_BUFFER.
            if (*length < dataLength) {
                *length = dataLength;
                return ZARVO::ERC_SMALL_BUFFER;
            }
            if (dataLength > 0) {
                std::memcpy(data, answer.data() + 2, static_cast<std::size_t>(dataLength));
            }
            *length = dataLength;
            return ZARVO::OK;
        } catch (const EobdError& error) {
            result = error.code;
        }
    }
    return result;
}

EOBD_RESULT_CODE CAN_SendCommand(std::uint8_t ecu, const std::uint8_t* request, int requestLength,
                                 std::uint8_t* response, int* responseLength) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (requestLength < 0 || requestLength > kMaxPassThroughRequest ||
        (request == nullptr && requestLength > 0) || responseLength == nullptr ||
        *responseLength < 0 || (response == nullptr && *responseLength > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::vector<std::uint8_t> command{obd::kObdRequestCommand, ecu};
    if (requestLength > 0) {
        // The request bytes follow the command byte and the ECU unchanged.
        command.insert(command.end(), request, request + requestLength);
    }
    std::uint32_t replyLength = 0;
    const bool ready = obd::Exchange(*port, command, 0, &replyLength);
    command = {};
    if (!ready || replyLength < 2) {
        return ZARVO::ERC_ERR;
    }
    std::vector<std::uint8_t> answer;
    try {
        answer = obd::FetchAnswer(*port, replyLength);
    } catch (const EobdError& error) {
        // FetchAnswer's code is returned as is, with no retry.
        return error.code;
    }
    const int answerLength = static_cast<int>(answer.size());
    if (*responseLength < answerLength) {
        *responseLength = answerLength;
        return ZARVO::ERC_SMALL_BUFFER;
    }
    // Unlike CAN_GetPIDData, the whole answer is copied, including its first two bytes.
    std::memcpy(response, answer.data(), answer.size());
    *responseLength = answerLength;
    return ZARVO::OK;
}
