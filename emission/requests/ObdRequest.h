// The exchange every request function makes with the VCI, and the OBD
// request frame (VCI command 0x16) shared by the CAN and the older-protocol
// readers: up to three attempts 200 ms apart, the reply checks and the two
// retry rules.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/Utils.h"
#include "link/ComPortRaw.h"

namespace obd {

inline constexpr std::uint8_t kObdRequestCommand = 0x16;
inline constexpr std::uint8_t kNegativeAnswer = 0x7F;
inline constexpr int kMaxAttempts = 3;
inline constexpr std::uint32_t kRetryPauseMs = 200;

// Queues one command on the link, waits for its end and reports whether the
// link is ready with a reply; *replyLength (optional) gets the reply's
// length. A command the link refuses is a failed exchange: judging the reply
// it left would read the previous command's answer.
// A failure for a transient reason (time-out, bad frame, NACK: anything but
// a lost connection) leaves the link in its error state, which refuses every
// later command; such a failure is cleared here, so that the caller's next
// attempt can go out. A lost connection stays lost.
bool Exchange(CComPortRaw& port, std::span<const std::uint8_t> request, std::uint32_t extraTimeout,
              std::uint32_t* replyLength = nullptr);

// After a failed exchange: whether the link can take the next attempt
// (false after a lost connection or a stopped link).
bool LinkUsable(CComPortRaw& port);

// Which failed attempts are tried again.
enum class RetryRule {
    A,  // a non-zero VCI status ends the reader at once; all else is retried
    B,  // every failed attempt is retried
};

// The result of a negative answer's response code: 0x11 and 0x12 mean
// not supported, everything else no response.
ZARVO::EOBD_RESULT_CODE NegativeResponseResult(std::uint8_t nrc);

// Reads the OBD answer out of a reply of command 0x16 (echo, VCI status,
// answer). Throws EobdError: ERC_ERR for a missing header, a wrong echo or
// fewer bytes than announced, ERC_ERR_COM_PROBLEM for a VCI status other
// than 0, ERC_NO_RESPONSE for an empty answer.
std::vector<std::uint8_t> FetchAnswer(CComPortRaw& port, std::uint32_t replyLength);

struct ObdRequestSpec {
    std::vector<std::uint8_t> request;  // the J1979 bytes: service, PID where it has one
    std::size_t minAnswerLength;        // of a positive answer, service and echo included
    RetryRule rule;
};

// Called with a positive answer that passed the frame's tests; it may throw
// EobdError for its own tests (the attempt then fails) and writes the
// reader's outputs only once nothing can fail any more.
using AnswerDecoder = std::function<void(std::span<const std::uint8_t> answer)>;

// Runs the frame for one ECU on g_pComPort. ERC_ERR at once without a link
// object, and after one exchange when the link is not ready or the reply is
// under two bytes; otherwise OK from the decoder, or the code of the last
// failed attempt (after three, or after the first one a rule ends).
ZARVO::EOBD_RESULT_CODE ObdRequest(std::uint8_t ecu, const ObdRequestSpec& spec,
                                   const AnswerDecoder& decode);

// The same on a given link (null: ERC_ERR).
ZARVO::EOBD_RESULT_CODE ObdRequestOn(CComPortRaw* port, std::uint8_t ecu,
                                     const ObdRequestSpec& spec, const AnswerDecoder& decode);

}  // namespace obd
