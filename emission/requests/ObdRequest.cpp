/*
 * Runs one OBD request through the VCI's command 0x16. Exchange sends the frame and waits for the
 * link's done event. FetchAnswer strips the two-byte reply header (echo and VCI status) and turns
 * a bad header into an EobdError. ObdRequestOn wraps both in up to kMaxAttempts tries, with the
 * answer checks in between. Within an attempt, every failure except a lost link becomes an
 * EobdError caught at the bottom of the loop, so a failing request returns the code of its last
 * attempt. FetchAnswer must follow Exchange on the same port, because it reads the reply that the
 * last command left.
 */
#include "requests/ObdRequest.h"

#include "shared/SessionGlobals.h"
#include "vorn/thread.h"

namespace obd {

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

// One failed exchange must not fail the rest of the session: a link left in
// its error state by anything but a lost connection is cleared.
void ClearTransientFailure(CComPortRaw& port) {
    // Only a link in LS_ERROR is touched; a lost connection is left as it is, so LinkUsable keeps
    // reporting it and the caller stops.
    if (port.GetState() == LS_ERROR && port.GetLastError() != LR_CONNECTION_LOST) {
        port.Clear();
    }
}

}  // namespace

bool LinkUsable(CComPortRaw& port) {
    return port.GetState() == LS_READY;
}

bool Exchange(CComPortRaw& port, std::span<const std::uint8_t> request, std::uint32_t extraTimeout,
              std::uint32_t* replyLength) {
    if (replyLength != nullptr) {
        *replyLength = 0;
    }
    const auto length = static_cast<std::uint32_t>(request.size());
    if (length == 0) {
        return false;
    }
    // Command returns how many bytes it took; anything short of the whole frame counts as refused,
    // and there is no wait for the done event.
    if (port.Command(request.data(), length, extraTimeout) != length) {
        ClearTransientFailure(port);
        return false;
    }
    // No time limit here: the wait ends only when the link signals the end of the command.
    vorn::WaitForSingleObject(port.GetDoneEvent(), vorn::INFINITE);
    std::uint32_t responseLength = 0;
    // GetState also returns the length of the reply that the finished command left.
    if (port.GetState(&responseLength) != LS_READY) {
        ClearTransientFailure(port);
        return false;
    }
    if (replyLength != nullptr) {
        *replyLength = responseLength;
    }
    return true;
}

EOBD_RESULT_CODE NegativeResponseResult(std::uint8_t nrc) {
    // Example: 7F 01 12 gives ERC_NOT_SUPPORTED, while 7F 01 22 gives ERC_NO_RESPONSE.
    return nrc == 0x11 || nrc == 0x12 ? ZARVO::ERC_NOT_SUPPORTED : ZARVO::ERC_NO_RESPONSE;
}

std::vector<std::uint8_t> FetchAnswer(CComPortRaw& port, std::uint32_t replyLength) {
    std::vector<std::uint8_t> reply(replyLength);
    const std::uint32_t copied = port.GetResponse(reply.data(), replyLength, 0);
    // The reply is the echo of 0x16, a VCI status byte, then the answer; e.g. 16 00 41 0C 1A F8
    // returns 41 0C 1A F8.
    if (copied < 2 || reply[0] != kObdRequestCommand) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    if (reply[1] != 0) {
        throw EobdError{ZARVO::ERC_ERR_COM_PROBLEM};
    }
    // A header with nothing behind it means the VCI got no answer from the ECU.
    if (replyLength == 2) {
        throw EobdError{ZARVO::ERC_NO_RESPONSE};
    }
    if (copied < replyLength) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    return std::vector<std::uint8_t>(reply.begin() + 2, reply.end());
}

EOBD_RESULT_CODE ObdRequest(std::uint8_t ecu, const ObdRequestSpec& spec,
                            const AnswerDecoder& decode) {
    return ObdRequestOn(g_pComPort, ecu, spec, decode);
}

EOBD_RESULT_CODE ObdRequestOn(CComPortRaw* port, std::uint8_t ecu, const ObdRequestSpec& spec,
                              const AnswerDecoder& decode) {
    if (port == nullptr || spec.request.empty()) {
        return ZARVO::ERC_ERR;
    }
    // The frame is 0x16, the ECU address, then the J1979 bytes; e.g. ECU 0x10 asking 01 0C sends
    // 16 10 01 0C.
    std::vector<std::uint8_t> command{kObdRequestCommand, ecu};
    command.insert(command.end(), spec.request.begin(), spec.request.end());
    const std::uint8_t service = spec.request[0];
    const bool hasPid = spec.request.size() >= 2;

    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (attempt > 0) {
            // The pause falls only between attempts, so three failed attempts spend 400 ms asleep.
            vorn::Sleep(kRetryPauseMs);
        }
        std::uint32_t replyLength = 0;
        try {
            const bool exchanged = Exchange(*port, command, 0, &replyLength);
            if (!exchanged || replyLength < 2) {
                if (exchanged || !LinkUsable(*port)) {
                    return ZARVO::ERC_ERR;  // the link is lost: no use asking again
                }
                // A transient failure is a failed attempt like any other.
                throw EobdError{ZARVO::ERC_ERR};
            }
            const std::vector<std::uint8_t> answer = FetchAnswer(*port, replyLength);
            // answer[0] exists because FetchAnswer returns only when more than the two header
            // bytes arrived. A negative answer 7F service NRC must name this request's service, or
            // it counts as a wrong answer.
            if (answer[0] == kNegativeAnswer) {
                if (answer.size() < 3 || answer[1] != service) {
                    throw EobdError{ZARVO::ERC_ERR};
                }
                throw EobdError{NegativeResponseResult(answer[2])};
            }
            // A positive answer carries service + 0x40 and, when a PID was asked, the same PID: 01
            // 0C expects 41 0C with at least minAnswerLength bytes.
            if (answer.size() < spec.minAnswerLength || answer.size() < (hasPid ? 2u : 1u) ||
                answer[0] != static_cast<std::uint8_t>(service + 0x40) ||
                (hasPid && answer[1] != spec.request[1])) {
                throw EobdError{ZARVO::ERC_ERR};
            }
            decode(answer);
            return ZARVO::OK;
        } catch (const EobdError& error) {
            result = error.code;
            // Rule A stops on a non-zero VCI status; under rule B the loop goes on, and after the
            // last attempt the last caught code is returned.
            if (spec.rule == RetryRule::A && result == ZARVO::ERC_ERR_COM_PROBLEM) {
                return result;
            }
        }
    }
    return result;
}

}  // namespace obd
