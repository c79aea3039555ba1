// The common frame of the reading operations: entry line, dispatch on the
// session's protocol, one reconnection after a link failure, the result
// codes thrown inside the attempt caught, exit line.
#pragma once

#include <cstdio>
#include <new>

#include "common/Utils.h"
#include "session/EobdEmission.h"

// The request-function family of a protocol.
enum class RequestFamily { None, Older, Can, J1939, WwhObd };

RequestFamily FamilyOf(EOBD_PROTOCOL protocol);

// Throws ERC_ERR_COM_PROBLEM out of an attempt when a request function
// reported it, so the frame can reconnect; any other code is returned.
inline ZARVO::EOBD_RESULT_CODE PassComProblem(ZARVO::EOBD_RESULT_CODE code) {
    if (code == ZARVO::ERC_ERR_COM_PROBLEM) {
        throw ZARVO::EobdError{code};
    }
    return code;
}

// True when any of the output pointers is null.
template <typename... Outputs>
bool AnyNull(const Outputs*... outputs) {
    return ((outputs == nullptr) || ...);
}

// A call with an output the caller did not give: refused before anything is
// sent, with the entry and result lines only, with or without a session.
ZARVO::EOBD_RESULT_CODE RefuseBadParam(CEobdEmission& self, const char* entryLine);

struct FrameOptions {
    // The stored trouble-code operations report a failed reconnection as
    // ERC_ERR_COM_PROBLEM instead of the reconnection's code.
    bool comProblemAfterFailedReconnect = false;
};

// True when the link object can carry no request any more: left in its
// error state by a lost connection, or stopped after it.
bool LinkLost();

// Runs attempt (EOBD_RESULT_CODE(RequestFamily), may throw EobdError) at
// most twice; without a protocol it ends at once with ERC_ERR. exitLine
// (void(EOBD_RESULT_CODE)) writes the closing line. No exception leaves.
template <typename Attempt, typename ExitLine>
ZARVO::EOBD_RESULT_CODE RunOperation(CEobdEmission& self, const char* entryLine, Attempt&& attempt,
                                     ExitLine&& exitLine, FrameOptions options = {}) {
    ZARVO::EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    try {
        self.WriteToLog(entryLine);
        int allowance = 1;
        for (;;) {
            try {
                const RequestFamily family = FamilyOf(self.CurrentProtocol);
                result = family == RequestFamily::None ? ZARVO::ERC_ERR : attempt(family);
            } catch (const ZARVO::EobdError& e) {
                result = e.code;
            }
            if (result != ZARVO::ERC_ERR_COM_PROBLEM) {
                break;
            }
            if (allowance == 0) {
                break;
            }
            allowance = 0;
            const ZARVO::EOBD_RESULT_CODE r = self.ReconnectECU();
            if (r != ZARVO::OK) {
                result = options.comProblemAfterFailedReconnect ? ZARVO::ERC_ERR_COM_PROBLEM : r;
                break;
            }
        }
        // With the link lost, an ECU walk would end on the result of an ECU
        // that was never asked ("not supported"): the operation failed.
        if (result != ZARVO::OK && LinkLost()) {
            result = ZARVO::ERC_ERR;
        }
        exitLine(result);
    } catch (...) {
        // Out of memory or anything unforeseen: a failure, never a crash
        // across the interface.
        result = ZARVO::ERC_ERR;
    }
    return result;
}

// The frame with the plain exit line "ResCode: %s".
template <typename Attempt>
ZARVO::EOBD_RESULT_CODE RunOperation(CEobdEmission& self, const char* entryLine, Attempt&& attempt,
                                     FrameOptions options = {}) {
    return RunOperation(
        self, entryLine, std::forward<Attempt>(attempt),
        [&self](ZARVO::EOBD_RESULT_CODE r) {
            char line[128];
            std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(r));
            self.WriteToLog(line);
        },
        options);
}
