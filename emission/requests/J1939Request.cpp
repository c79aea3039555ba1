#include "requests/J1939Request.h"

#include <new>

#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"

namespace j1939 {

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

std::vector<std::uint8_t> BuildCommand(const J1939Query& query) {
    return {obd::kObdRequestCommand,
            query.address,
            query.mode,
            static_cast<std::uint8_t>(query.pgn >> 16),
            static_cast<std::uint8_t>(query.pgn >> 8),
            static_cast<std::uint8_t>(query.pgn),
            static_cast<std::uint8_t>(query.timeoutMs >> 8),
            static_cast<std::uint8_t>(query.timeoutMs)};
}

std::vector<std::uint8_t> FetchRecords(const J1939Query& query) {
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    // The answer time-out travels inside the command; the link's busy polls
    // carry the exchange through the VCI's collecting window.
    const std::vector<std::uint8_t> command = BuildCommand(query);
    std::uint32_t replyLength = 0;
    if (!obd::Exchange(*port, command, 0, &replyLength) || replyLength < 2) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::vector<std::uint8_t> reply(replyLength);
    if (port->GetResponse(reply.data(), 2, 0) != 2 || reply[0] != obd::kObdRequestCommand) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    if (reply[1] != 0) {
        throw EobdError{ZARVO::ERC_ERR_COM_PROBLEM};
    }
    // Whatever the link hands back is the record area; a record that claims
    // more than arrived is found cut short by NextRecord.
    const std::uint32_t rest = replyLength - 2;
    const std::uint32_t copied = port->GetResponse(reply.data() + 2, rest, 2);
    reply.resize(2 + copied);
    reply.erase(reply.begin(), reply.begin() + 2);
    return reply;
}

J1939Answer NextRecord(std::span<const std::uint8_t> records, std::size_t& pos) {
    if (records.size() - pos < 3) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    const std::uint8_t length = records[pos];
    // The length counts source and type; a length below 2 wraps, as the VCI
    // defines it, and then only fits a reply long enough for it.
    const std::size_t dataLength = static_cast<std::uint8_t>(length - 2);
    const std::size_t start = pos + 3;
    if (records.size() - start < dataLength) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    J1939Answer answer{records[pos + 1], records[pos + 2], records.subspan(start, dataLength)};
    pos = start + dataLength;
    return answer;
}

EOBD_RESULT_CODE AckResult(const J1939Answer& ack) {
    if (ack.data.empty()) {
        return ZARVO::ERC_ERR;
    }
    switch (ack.data[0]) {
        case kAckNegative:
            return ZARVO::ERC_NO_RESPONSE;
        case kAckCannotRespond:
            return ZARVO::ERC_REPEAT_REQUEST;
        default:
            return ZARVO::ERC_ERR;
    }
}

EOBD_RESULT_CODE J1939_Request(const J1939Query& query, std::uint8_t* responder,
                               std::size_t requiredLength, const TakeAnswer& take) {
    try {
        const std::vector<std::uint8_t> records = FetchRecords(query);
        if (records.empty()) {
            return ZARVO::ERC_NO_RESPONSE;
        }
        // Source and type are read before the data, so that the responder
        // names a foreign ECU even when its record is cut short.
        if (records.size() < 3) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        if (responder != nullptr) {
            *responder = records[1];
        }
        if (query.address != kAnyEcu && records[1] != query.address) {
            return ZARVO::ERC_NO_RESPONSE;
        }
        std::size_t pos = 0;
        const J1939Answer answer = NextRecord(records, pos);
        if (answer.IsAck()) {
            return AckResult(answer);
        }
        if (requiredLength != kAnyLength && answer.data.size() != requiredLength) {
            return ZARVO::ERC_ERR;
        }
        take(answer);
        return ZARVO::OK;
    } catch (const EobdError& error) {
        return error.code;
    } catch (const std::bad_alloc&) {
        return ZARVO::ERC_ERR;  // no room for the reply or the reader's list
    }
}

EOBD_RESULT_CODE J1939_Request(const J1939Query& query, const WalkAnswer& walk) {
    try {
        const std::vector<std::uint8_t> records = FetchRecords(query);
        EOBD_RESULT_CODE pending = ZARVO::ERC_NO_RESPONSE;
        bool answered = false;
        std::size_t pos = 0;
        while (pos < records.size()) {
            const J1939Answer answer = NextRecord(records, pos);
            if (answer.IsAck()) {
                if (!answered) {
                    pending = AckResult(answer);
                }
                continue;
            }
            if (walk(answer) == Taken::Yes) {
                answered = true;
            } else if (!answered) {
                pending = ZARVO::ERC_ERR;
            }
        }
        return answered ? ZARVO::OK : pending;
    } catch (const EobdError& error) {
        return error.code;
    } catch (const std::bad_alloc&) {
        return ZARVO::ERC_ERR;  // no room for the reply or the reader's list
    }
}

}  // namespace j1939
