// The exchange of the ISO 27145 WWH-OBD request functions: one UDS request to
// one ECU through the VCI's OBD request command on g_pComPort, up to three
// attempts 200 ms apart, the reply checks and the per-reader retry rule; and
// the table-driven form of the readers that read one DID into one value.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/Utils.h"

namespace wwhobd {

inline constexpr std::uint8_t kReadDataByIdentifier = 0x22;
inline constexpr std::uint8_t kPositiveOffset = 0x40;

// Which failed attempts are tried again.
enum class Retry {
    AnyFailure,      // every code but OK
    NotSmallBuffer,  // every code but OK and ERC_SMALL_BUFFER
    // Only ERC_ERR and the codes above ERC_NOT_SUPPORTED: an ECU that said
    // "no" or nothing is not asked again.
    NotEcuRefusal,
};

struct RequestSpec {
    std::vector<std::uint8_t> request;  // the UDS bytes behind 16 and the ECU address
    std::vector<std::uint8_t> echo;     // the first bytes of a positive answer
    std::size_t minAnswerLength = 0;    // of a positive answer, echo included
    Retry retry = Retry::AnyFailure;
    // Raw reads do not tell a negative answer apart: it is a wrong answer.
    bool negativeIsError = false;
    // Written to the link's log (level 4) for every failed attempt.
    const char* catchLine = nullptr;
};

// The read-by-identifier request of one DID: 22 hi lo, echo 62 hi lo.
RequestSpec DidRead(std::uint16_t did, std::size_t minAnswerLength);

// Called with a positive answer that passed the checks (its first byte the
// positive service, minAnswerLength bytes at least). It may throw EobdError
// for its own tests (the attempt then fails with that code) and writes the
// reader's outputs only once nothing can fail any more.
using Decoder = std::function<void(std::span<const std::uint8_t> answer)>;

// Makes a HeapString exactly `size` bytes (at least 1), shrinking or growing
// it zero-filled on the process heap. False when the heap refuses; the
// record is then as it was.
bool ResizeHeapString(HeapString& text, std::int32_t size);

// Copies `count` data bytes of one DID unchanged into out; a null out is
// ERC_BAD_PARAM.
ZARVO::EOBD_RESULT_CODE ReadDataBytes(std::uint8_t ecu, std::uint16_t did, std::size_t count,
                                      std::uint8_t* out);

// Writes a name text from the buffer's first byte, growing the buffer to the
// text and its NUL when smaller and zero-filling it behind the text. Throws
// EobdError{ERC_ERR} when the heap refuses.
void WriteNameText(HeapString& name, const char* text);

// The unsigned big-endian number of `bytes` (1 to 4) bytes from data[at].
inline std::uint32_t BigEndian(std::span<const std::uint8_t> data, std::size_t at,
                               std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value = (value << 8) | data[at + i];
    }
    return value;
}

// A reader that differs from its neighbours only in DID, minimum answer
// length, support bit and the conversion of the data bytes (A at index 0)
// into one value. A clear support bit is ERC_NOT_SUPPORTED, retried like
// every failed attempt; a conversion may throw EobdError of its own.
template <typename T>
struct ValueReader {
    std::uint16_t did;
    std::size_t minAnswerLength;  // 62 and the DID echo included
    std::uint8_t supportMask;     // bit of A that must be set, 0: none
    T (*convert)(std::span<const std::uint8_t> data);
};

}  // namespace wwhobd

// Runs the exchange for one ECU. ERC_ERR at once without a link object, and
// after one exchange when the link is not ready, refused the command or
// returned under two bytes; otherwise OK from the decoder, or the code of the
// last failed attempt (after three, or earlier by the reader's retry rule).
ZARVO::EOBD_RESULT_CODE WWHOBD_Request(std::uint8_t ecu, const wwhobd::RequestSpec& spec,
                                       const wwhobd::Decoder& decode);

namespace wwhobd {

// One read of a ValueReader into *out, written only on OK; a null out is
// ERC_BAD_PARAM.
template <typename T>
ZARVO::EOBD_RESULT_CODE ReadValue(std::uint8_t ecu, const ValueReader<T>& reader, T* out) {
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return WWHOBD_Request(ecu, DidRead(reader.did, reader.minAnswerLength),
                          [&reader, out](std::span<const std::uint8_t> answer) {
                              const auto data = answer.subspan(3);
                              if ((data[0] & reader.supportMask) != reader.supportMask) {
                                  throw ZARVO::EobdError{ZARVO::ERC_NOT_SUPPORTED};
                              }
                              *out = reader.convert(data);
                          });
}

}  // namespace wwhobd
