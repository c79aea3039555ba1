// The exchange of every J1939 reader: one parameter-group request through the
// VCI's OBD request command 0x16 on g_pComPort, and the walk over the answer
// records the VCI collected. No attempt is ever repeated and nothing is kept
// between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/Utils.h"

namespace j1939 {

inline constexpr std::uint8_t kAnyEcu = 0xFF;
// Mode byte: one answer from the addressed ECU, or every ECU's answer.
inline constexpr std::uint8_t kModeSingle = 0x80;
inline constexpr std::uint8_t kModeGlobal = 0x00;
// Record type of an acknowledgement; any other type is a data answer.
inline constexpr std::uint8_t kTypeAck = 2;
// Control bytes of an acknowledgement.
inline constexpr std::uint8_t kAckPositive = 0;
inline constexpr std::uint8_t kAckNegative = 1;
inline constexpr std::uint8_t kAckCannotRespond = 3;

// What one request asks: the ECU (kAnyEcu for all), the mode, the parameter
// group and how long the VCI collects answers, in milliseconds.
struct J1939Query {
    std::uint8_t address;
    std::uint8_t mode;
    std::uint32_t pgn;
    std::uint16_t timeoutMs;
};

// The eight command bytes of a query.
std::vector<std::uint8_t> BuildCommand(const J1939Query& query);

// One answer record: length byte L, source address, type, L - 2 (mod 256)
// data bytes (a view into the reply).
struct J1939Answer {
    std::uint8_t source;
    std::uint8_t type;
    std::span<const std::uint8_t> data;

    bool IsAck() const { return type == kTypeAck; }
};

// Sends the query and returns the answer records behind the two header
// bytes (possibly none). Throws EobdError: ERC_ERR without a link object
// (nothing sent), for a link that is not ready afterwards, a reply under two
// bytes or a wrong echo; ERC_ERR_COM_PROBLEM for a VCI status other than 0.
std::vector<std::uint8_t> FetchRecords(const J1939Query& query);

// Reads the record at pos and moves pos behind it. Throws EobdError{ERC_ERR}
// when the record is cut short.
J1939Answer NextRecord(std::span<const std::uint8_t> records, std::size_t& pos);

// The result an acknowledgement gives a reader: control byte 1 no response,
// 3 repeat the request, anything else (or none) ERC_ERR.
ZARVO::EOBD_RESULT_CODE AckResult(const J1939Answer& ack);

// Any data length is accepted by the single-answer form.
inline constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);

// Single-answer form. Only the first record counts: *responder (optional)
// gets its source address; a source other than a specific asked address is
// ERC_NO_RESPONSE; an acknowledgement gives AckResult; a data answer whose
// length is not requiredLength (unless kAnyLength) is ERC_ERR. Otherwise
// take() gets the data record and may throw EobdError for its own checks;
// it writes the reader's outputs and the result is OK.
using TakeAnswer = std::function<void(const J1939Answer& answer)>;
ZARVO::EOBD_RESULT_CODE J1939_Request(const J1939Query& query, std::uint8_t* responder,
                                      std::size_t requiredLength, const TakeAnswer& take);

// What the multi-answer form's data step says about a record.
enum class Taken {
    Yes,        // the record answered the request
    Malformed,  // too short for the reader: skipped, never read past
};
using WalkAnswer = std::function<Taken(const J1939Answer& answer)>;

// Multi-answer form: walks every record. An acknowledgement before the first
// taken data record sets the pending result (AckResult), later ones are
// ignored; each data record goes to walk(), which may throw EobdError to end
// the request with that code. OK when at least one data record was taken,
// otherwise the pending result (ERC_ERR after a skipped malformed record,
// ERC_NO_RESPONSE for a reply without records).
ZARVO::EOBD_RESULT_CODE J1939_Request(const J1939Query& query, const WalkAnswer& walk);

}  // namespace j1939
