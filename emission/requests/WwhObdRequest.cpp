/*
 * Builds and runs the WWH-OBD requests. DidRead turns a DID into a request and its expected echo.
 * WWHOBD_Request sends the request through obd::Exchange and obd::FetchAnswer, checks the reply
 * with CheckAnswer and hands it to the decoder. After each failed attempt, Retried decides from
 * the request's Retry value whether another attempt is made, and the request's catch line may be
 * logged. The heap helpers size the HeapString buffers that the name and text readers fill.
 */
#include "requests/WwhObdRequest.h"

#include <algorithm>
#include <cstring>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"
#include "vorn/heap.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace wwhobd {

namespace {

bool Retried(Retry rule, EOBD_RESULT_CODE code) {
    switch (rule) {
        case Retry::AnyFailure:
            return true;
        case Retry::NotSmallBuffer:
            return code != ZARVO::ERC_SMALL_BUFFER;
        case Retry::NotEcuRefusal:
            // Relies on the numeric order of the result codes: under NotEcuRefusal, codes up to
            // ERC_NOT_SUPPORTED end the loop, except ERC_ERR.
            return code == ZARVO::ERC_ERR || code > ZARVO::ERC_NOT_SUPPORTED;
    }
    // Reached only for a value outside the enum, which is then retried.
    return true;
}

void CheckAnswer(const RequestSpec& spec, std::span<const std::uint8_t> answer) {
    if (answer[0] == obd::kNegativeAnswer) {
        // A negative answer must name the request's first byte as its service; with
        // negativeIsError, any negative answer is a plain ERC_ERR.
        if (spec.negativeIsError || answer.size() < 3 || answer[1] != spec.request[0]) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        throw EobdError{obd::NegativeResponseResult(answer[2])};
    }
    // Taking the larger of the two lengths keeps std::equal inside the answer even when
    // minAnswerLength is below the echo's size.
    if (answer.size() < std::max(spec.minAnswerLength, spec.echo.size()) ||
        !std::equal(spec.echo.begin(), spec.echo.end(), answer.begin())) {
        throw EobdError{ZARVO::ERC_ERR};
    }
}

bool SetHeapBlock(HeapString& text, std::int32_t size) {
    // A size of zero or less is refused before any heap call, so the record stays as it was.
    if (size < 1) {
        return false;
    }
    const auto bytes = static_cast<std::size_t>(size);
    // A missing block is allocated and an existing one reallocated to exactly size bytes, which
    // may shrink it.
    void* block =
        text.data == nullptr
            ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, bytes)
            : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, text.data, bytes);
    if (block == nullptr) {
        return false;
    }
    text.data = static_cast<char*>(block);
    text.size = size;
    return true;
}

}  // namespace

RequestSpec DidRead(std::uint16_t did, std::size_t minAnswerLength) {
    const auto hi = static_cast<std::uint8_t>(did >> 8);
    const auto lo = static_cast<std::uint8_t>(did & 0xFF);
    // Example: DID 0xF40C gives the request 22 F4 0C and the echo 62 F4 0C.
    return RequestSpec{{kReadDataByIdentifier, hi, lo},
                       {kReadDataByIdentifier + kPositiveOffset, hi, lo},
                       minAnswerLength};
}

void WriteNameText(HeapString& name, const char* text) {
    const std::size_t length = std::strlen(text);
    if (!obd::GrowHeapString(name, static_cast<std::int32_t>(length + 1))) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::memcpy(name.data, text, length);
    // Zeroes from the end of the text through the buffer's size, so the first zero byte ends the
    // name.
    std::memset(name.data + length, 0, static_cast<std::size_t>(name.size) - length);
}

bool ResizeHeapString(HeapString& text, std::int32_t size) {
    // An existing block of the right size is kept with its contents, and no heap call is made.
    if (text.data != nullptr && text.size == size) {
        return true;
    }
    return SetHeapBlock(text, size);
}

}  // namespace wwhobd

EOBD_RESULT_CODE WWHOBD_Request(std::uint8_t ecu, const wwhobd::RequestSpec& spec,
                                const wwhobd::Decoder& decode) {
    CComPort* port = g_pComPort;
    if (port == nullptr || spec.request.empty()) {
        return ZARVO::ERC_ERR;
    }
    // The same frame as the OBD readers: 0x16, the ECU address, then the UDS bytes.
    std::vector<std::uint8_t> command{obd::kObdRequestCommand, ecu};
    command.insert(command.end(), spec.request.begin(), spec.request.end());

    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    for (int attempt = 0; attempt < obd::kMaxAttempts; ++attempt) {
        if (attempt > 0) {
            vorn::Sleep(obd::kRetryPauseMs);
        }
        std::uint32_t replyLength = 0;
        try {
            const bool exchanged = obd::Exchange(*port, command, 0, &replyLength);
            if (!exchanged || replyLength < 2) {
                // A reply under two bytes after a successful exchange ends the request at once, as
                // does a link that is no longer ready.
                if (exchanged || !obd::LinkUsable(*port)) {
                    return ZARVO::ERC_ERR;  // the link is lost: no use asking again
                }
                // A transient failure is a failed attempt like any other.
                throw EobdError{ZARVO::ERC_ERR};
            }
            const std::vector<std::uint8_t> answer = obd::FetchAnswer(*port, replyLength);
            // Negative answers and wrong echoes throw here, so the decoder only ever sees positive
            // answers of at least the minimum length.
            wwhobd::CheckAnswer(spec, answer);
            decode(answer);
            return ZARVO::OK;
        } catch (const EobdError& error) {
            result = error.code;
        }
        // Reached only after a caught failure, since a successful attempt returns; the line is
        // logged once per failed attempt, before the retry decision.
        if (spec.catchLine != nullptr && g_pComPort != nullptr) {
            g_pComPort->LogLine(spec.catchLine, LOG_INFO);
        }
        // For example, with Retry::NotSmallBuffer an ERC_SMALL_BUFFER ends the loop and becomes
        // the result.
        if (!wwhobd::Retried(spec.retry, result)) {
            break;
        }
    }
    return result;
}

namespace wwhobd {

EOBD_RESULT_CODE ReadDataBytes(std::uint8_t ecu, std::uint16_t did, std::size_t count,
                               std::uint8_t* out) {
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The answer is 62, the two DID bytes, then the data, hence 3 + count; e.g. count 4 needs 7
    // bytes and copies answer[3] to answer[6].
    return WWHOBD_Request(ecu, DidRead(did, 3 + count),
                          [count, out](std::span<const std::uint8_t> answer) {
                              std::memcpy(out, &answer[3], count);
                          });
}

}  // namespace wwhobd
