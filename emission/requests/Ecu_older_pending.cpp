/*
 * Reads pending trouble codes (service 07), clears codes (service 04) and passes raw requests
 * through to an ECU. AskPendingCodes is shared by the count reader and the list reader, and each
 * service reader runs its work inside obd::RunAttempts. OP_SendCommand makes a single exchange of
 * {kObdRequestCommand, ecu, request}. It reads the reply in two parts: a 2-byte header that echoes
 * the command and carries a status, then the ECU's bytes from offset 2.
 */
#include "requests/Ecu_older_pending.h"

#include <vector>

#include "requests/Ecu_older_dtc.h"
#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

constexpr std::uint8_t kPendingService = 0x07;
constexpr std::uint8_t kClearService = 0x04;
// The link carries commands of up to 4144 bytes; two go to 0x16 and the ECU.
constexpr std::int32_t kMaxPassThroughRequest = 4142;

// The pending codes of one attempt, or an empty list for an ECU that did not
// answer; throws EobdError for a failed attempt.
std::vector<std::uint32_t> AskPendingCodes(CComPortRaw& port, std::uint8_t ecu) {
    const std::uint8_t request[] = {kPendingService};
    const auto answer = obd::AskEcu(port, ecu, request, true);
    // An empty answer means no ECU answered. That counts as zero pending codes, not as a failed
    // attempt.
    if (answer.empty()) {
        return {};
    }
    // NrcWithRepeat maps the negative answer, so NRC 0x21 becomes ERC_REPEAT_REQUEST.
    obd::ThrowIfNegative(answer, kPendingService, obd::NrcWithRepeat);
    if (answer[0] != kPendingService + 0x40) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    // The codes are taken from the messages headed 47, in the order they appear in the answer.
    return obd::CollectMessageCodes(answer, kPendingService + 0x40);
}

EOBD_RESULT_CODE ClearResult(std::uint8_t nrc) {
    // Only NRC 0x22 is mapped here; every other NRC goes through the shared mapping.
    return nrc == 0x22 ? ZARVO::ERC_CMD_REJECTED : obd::NegativeResponseResult(nrc);
}

}  // namespace

EOBD_RESULT_CODE OP_GetPendingDTCCount(std::uint8_t ecu, std::int32_t* count) {
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        *count = static_cast<std::int32_t>(AskPendingCodes(port, ecu).size());
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE OP_GetPendingDTC(std::uint8_t ecu, std::int32_t* count, std::uint32_t* dtcs) {
    // dtcs may be null only when the stated capacity is 0 or less.
    if (count == nullptr || (dtcs == nullptr && *count > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The capacity is read once before the attempts, because *count is overwritten with the number
    // found.
    const std::int32_t capacity = *count;
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        const std::vector<std::uint32_t> codes = AskPendingCodes(port, ecu);
        const auto found = static_cast<std::int32_t>(codes.size());
        *count = found;
        // With a capacity of 2 and 3 codes found, *count becomes 3 and nothing is copied.
        if (capacity < found) {
            return ZARVO::ERC_SMALL_BUFFER;
        }
        for (std::int32_t i = 0; i < found; ++i) {
            dtcs[i] = codes[static_cast<std::size_t>(i)];
        }
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE OP_ClearAllDTCs(std::uint8_t ecu) {
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        const std::uint8_t request[] = {kClearService};
        const auto answer = obd::AskEcu(port, ecu, request);
        obd::ThrowIfNegative(answer, kClearService, ClearResult);
        if (answer[0] != kClearService + 0x40) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE OP_SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                std::int32_t requestLength, std::uint8_t* answer,
                                std::int32_t* answerLength) {
    // Checked before anything is sent: the link cannot carry such a command,
    // and the buffers must be there to read from and write to.
    if (request == nullptr || requestLength < 1 || requestLength > kMaxPassThroughRequest ||
        answerLength == nullptr || (answer == nullptr && *answerLength > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    std::vector<std::uint8_t> command{obd::kObdRequestCommand, ecu};
    command.insert(command.end(), request, request + requestLength);
    std::uint32_t replyLength = 0;
    // replyLength includes the 2 header bytes. A reply of 1 byte or less cannot hold the header.
    if (!obd::Exchange(*port, command, 0, &replyLength) || replyLength <= 1) {
        return ZARVO::ERC_ERR;
    }
    std::uint8_t header[2] = {};
    if (port->GetResponse(header, 2, 0) < 2 || header[0] != obd::kObdRequestCommand) {
        return ZARVO::ERC_ERR;
    }
    // A non-zero status in the header means the link reported a problem, not the ECU.
    if (header[1] != 0) {
        return ZARVO::ERC_ERR_COM_PROBLEM;
    }
    // A replyLength of 9 leaves n = 7 ECU bytes after the header.
    const std::uint32_t n = replyLength - 2;
    if (n == 0) {
        return ZARVO::ERC_NO_RESPONSE;
    }
    // A negative capacity counts as too small. The length needed is still reported.
    if (*answerLength < 0 || static_cast<std::uint32_t>(*answerLength) < n) {
        *answerLength = static_cast<std::int32_t>(n);
        return ZARVO::ERC_SMALL_BUFFER;
    }
    // Reads the ECU bytes from offset 2, just past the header.
    if (port->GetResponse(answer, n, 2) != n) {
        return ZARVO::ERC_ERR;
    }
    *answerLength = static_cast<std::int32_t>(n);
    return ZARVO::OK;
}
