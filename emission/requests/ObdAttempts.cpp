/*
 * Shared steps for the OBD readers that run their own attempts. AskEcu performs one exchange,
 * ThrowIfNegative and CheckPositive test the answer, and RunAttempts repeats an attempt on
 * g_pComPort. Failures travel as exceptions: EobdError marks a failed attempt that RunAttempts may
 * repeat, while LinkNotReady ends the reader at once. GrowHeapString and the two writers build the
 * text outputs.
 */
#include "requests/ObdAttempts.h"

#include <cstdio>
#include <cstring>

#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"
#include "vorn/heap.h"
#include "vorn/thread.h"

namespace obd {

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

std::vector<std::uint8_t> AskEcu(CComPortRaw& port, std::uint8_t ecu,
                                 std::span<const std::uint8_t> request, bool allowEmpty) {
    std::vector<std::uint8_t> command{kObdRequestCommand, ecu};
    command.insert(command.end(), request.begin(), request.end());
    std::uint32_t replyLength = 0;
    const bool exchanged = Exchange(port, command, 0, &replyLength);
    if (!exchanged || replyLength < 2) {
        // A reply under two bytes, or a failed exchange on a link that is no longer usable, ends
        // the reader. Only a failed exchange on a usable link is a repeatable failure.
        if (exchanged || !LinkUsable(port)) {
            throw LinkNotReady{};
        }
        // A transient failure is a failed attempt like any other.
        throw EobdError{ZARVO::ERC_ERR};
    }
    try {
        return FetchAnswer(port, replyLength);
    } catch (const EobdError& error) {
        // FetchAnswer gives no response only for an empty answer.
        if (allowEmpty && error.code == ZARVO::ERC_NO_RESPONSE) {
            return {};
        }
        throw;
    }
}

EOBD_RESULT_CODE NrcWithRepeat(std::uint8_t nrc) {
    return nrc == 0x21 ? ZARVO::ERC_REPEAT_REQUEST : NegativeResponseResult(nrc);
}

void ThrowIfNegative(std::span<const std::uint8_t> answer, std::uint8_t service, NrcResult result) {
    if (answer.empty() || answer[0] != kNegativeAnswer) {
        return;
    }
    if (answer.size() < 3 || answer[1] != service) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    throw EobdError{result(answer[2])};
}

void CheckPositive(std::span<const std::uint8_t> answer, std::uint8_t service, int pid,
                   std::size_t minLength) {
    // Example: service 0x09 with PID 0x02 needs an answer starting 49 02, and a negative pid
    // checks only the service byte. The length tests come first, so no byte is read past the end.
    const std::size_t echoes = pid >= 0 ? 2 : 1;
    if (answer.size() < minLength || answer.size() < echoes ||
        answer[0] != static_cast<std::uint8_t>(service + 0x40) ||
        (pid >= 0 && answer[1] != static_cast<std::uint8_t>(pid))) {
        throw EobdError{ZARVO::ERC_ERR};
    }
}

EOBD_RESULT_CODE RunAttempts(int attempts, RepeatTest repeated, const Attempt& attempt,
                             const char* failedAttemptLine) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    // With attempts at zero or less, no attempt runs and the result is ERC_ERR.
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) {
            vorn::Sleep(kRetryPauseMs);
        }
        try {
            return attempt(*port);
        } catch (const LinkNotReady&) {
            return ZARVO::ERC_ERR;
        } catch (const EobdError& error) {
            result = error.code;
            if (failedAttemptLine != nullptr) {
                if (CComPort* log = g_pComPort) {
                    log->LogLine(failedAttemptLine, 4);
                }
            }
            // When the test says no, the reader ends with this attempt's code.
            if (repeated != nullptr && !repeated(result)) {
                return result;
            }
        }
    }
    return result;
}

bool GrowHeapString(HeapString& text, std::int32_t n) {
    // With no buffer and n at zero or less, the call returns true and data stays null.
    if (text.data == nullptr) {
        text.size = 0;
    }
    if (text.size >= n) {
        return true;
    }
    const auto bytes = static_cast<std::size_t>(n);
    void* grown =
        text.data == nullptr
            ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, bytes)
            : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, text.data, bytes);
    if (grown == nullptr) {
        return false;
    }
    text.data = static_cast<char*>(grown);
    text.size = n;
    return true;
}

void WriteEcuPrefix(char* out, std::uint8_t ecu) {
    char text[4];
    // snprintf needs a fourth byte for its NUL; only the three characters are copied.
    std::snprintf(text, sizeof text, "%02X,", static_cast<unsigned>(ecu));
    std::memcpy(out, text, 3);
}

void WriteCvnEntry(char* out, std::uint8_t ecu, const std::uint8_t* cvn) {
    const unsigned long value = (static_cast<unsigned long>(cvn[0]) << 24) |
                                (static_cast<unsigned long>(cvn[1]) << 16) |
                                (static_cast<unsigned long>(cvn[2]) << 8) | cvn[3];
    // Example: ECU 0x10 with CVN bytes 12 34 AB CD writes "10,1234ABCD" and its NUL, 12 bytes in
    // all.
    std::snprintf(out, kCvnEntry, "%02X,%08lX", static_cast<unsigned>(ecu), value);
}

}  // namespace obd
