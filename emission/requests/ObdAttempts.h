// The pieces of the OBD request frame for readers whose attempts, negative
// answers or answer tests depart from the common frame: the identification
// and trouble-code readers. One exchange, the negative-answer test with a
// reader's own code table, the attempt loop, and heap-string growth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/Utils.h"
#include "link/ComPortRaw.h"

namespace obd {

// The link ended an exchange without a usable reply (not ready, or a reply
// under two bytes): the reader ends at once with ERC_ERR, without a repeat.
struct LinkNotReady {};

// Sends {0x16, ecu, request...} and returns the OBD answer. Throws
// LinkNotReady, or EobdError as FetchAnswer does; with allowEmpty an empty
// answer is returned instead of ERC_NO_RESPONSE.
std::vector<std::uint8_t> AskEcu(CComPortRaw& port, std::uint8_t ecu,
                                 std::span<const std::uint8_t> request, bool allowEmpty = false);

using NrcResult = ZARVO::EOBD_RESULT_CODE (*)(std::uint8_t nrc);

// 0x11 and 0x12 not supported, 0x21 repeat request, all else no response.
ZARVO::EOBD_RESULT_CODE NrcWithRepeat(std::uint8_t nrc);

// Throws for a negative answer {7F, service, NRC}: ERC_ERR when it is under
// three bytes or names another service, else the table's code for the NRC.
// Returns for any other answer.
void ThrowIfNegative(std::span<const std::uint8_t> answer, std::uint8_t service, NrcResult result);

// Throws ERC_ERR unless the answer is at least minLength bytes and starts
// with the service echo (service + 0x40) and, where given, the PID echo.
void CheckPositive(std::span<const std::uint8_t> answer, std::uint8_t service, int pid,
                   std::size_t minLength);

// One attempt: returns the reader's result (it ends the reader), or throws
// EobdError for a failed attempt, or LinkNotReady.
using Attempt = std::function<ZARVO::EOBD_RESULT_CODE(CComPortRaw& port)>;
// Which failed attempts are repeated; null repeats every one.
using RepeatTest = bool (*)(ZARVO::EOBD_RESULT_CODE code);

// Runs up to `attempts` attempts on g_pComPort, 200 ms apart. ERC_ERR at
// once without a link object or when the link is not ready; otherwise the
// result of the attempt that ended the reader, or the code of the last
// failed one. A failedAttemptLine is logged (level 4) after every failed
// attempt.
ZARVO::EOBD_RESULT_CODE RunAttempts(int attempts, RepeatTest repeated, const Attempt& attempt,
                                    const char* failedAttemptLine = nullptr);

// Grows the text buffer zero-filled on the process heap to at least n bytes;
// a buffer already that large keeps its size and contents. A size without
// a buffer counts as empty. False when the heap refuses.
bool GrowHeapString(HeapString& text, std::int32_t n);

inline constexpr std::size_t kCvnEntry = 12;

// Bytes 0x00 to 0x20 become spaces in VIN and CALID texts; the rest stays.
constexpr char TextCharacter(std::uint8_t byte) {
    return byte <= 0x20 ? ' ' : static_cast<char>(byte);
}

// Writes "%02X," for the ECU address (three characters, no NUL).
void WriteEcuPrefix(char* out, std::uint8_t ecu);

// Writes one CVN entry "%02X,%08lX" and its NUL (12 bytes) from the four CVN
// bytes, most significant first.
void WriteCvnEntry(char* out, std::uint8_t ecu, const std::uint8_t* cvn);

}  // namespace obd
