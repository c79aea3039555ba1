/*
 * Reads service 09 identification from one ECU: the VIN from InfoType 02 in a single five-message
 * answer, and the CALID and CVN lists by asking first for a message count (03, 05) and then for
 * that many data messages (04, 06). Each answer is a row of 7-byte messages, picked out by
 * sequence number with FindMessage and turned into text. Every reader makes one attempt through
 * obd::RunAttempts and grows the caller's HeapString to the size the text needs before writing it.
 */
#include "requests/Ecu_older_ident.h"

#include <cstring>
#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

constexpr std::uint8_t kService = 0x09;
constexpr std::uint8_t kPositive = 0x49;
constexpr std::size_t kMessage = 7;  // 49, InfoType, sequence number, 4 data bytes
constexpr std::size_t kVinMessages = 5;
constexpr std::size_t kVinLength = 17;
// Four messages of four data bytes hold one 16-character CALID.
constexpr std::size_t kMessagesPerCalId = 4;

// The message count of a data InfoType (09 03 or 09 05); 0 is no response.
std::size_t AskMessageCount(CComPortRaw& port, std::uint8_t ecu, std::uint8_t infoType,
                            obd::NrcResult nrcResult) {
    const std::uint8_t request[] = {kService, infoType};
    const auto answer = obd::AskEcu(port, ecu, request);
    obd::ThrowIfNegative(answer, kService, nrcResult);
    obd::CheckPositive(answer, kService, infoType, 3);
    if (answer[2] == 0) {
        throw EobdError{ZARVO::ERC_NO_RESPONSE};
    }
    return answer[2];
}

// The data answer of `messages` messages; its first header is tested here,
// the others while they are searched.
std::vector<std::uint8_t> AskMessages(CComPortRaw& port, std::uint8_t ecu, std::uint8_t infoType,
                                      std::size_t messages) {
    const std::uint8_t request[] = {kService, infoType};
    auto answer = obd::AskEcu(port, ecu, request);
    obd::ThrowIfNegative(answer, kService, obd::NegativeResponseResult);
    // The size < 2 test guards the header reads when messages is 0, where the length test passes
    // for any answer.
    if (answer.size() < kMessage * messages || answer.size() < 2 || answer[0] != kPositive ||
        answer[1] != infoType) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    return answer;
}

// The first of the first `messages` messages that carries sequence number
// s, or null; every message looked at must have the right header.
const std::uint8_t* FindMessage(const std::vector<std::uint8_t>& answer, std::uint8_t infoType,
                                std::size_t messages, std::size_t s) {
    // The search is linear and restarts for each sequence number, so headers after the match are
    // checked only by later searches.
    for (std::size_t m = 0; m < messages; ++m) {
        const std::uint8_t* message = answer.data() + kMessage * m;
        if (message[0] != kPositive || message[1] != infoType) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        if (message[2] == s) {
            return message;
        }
    }
    return nullptr;
}

// One attempt: every outcome ends the reader.
EOBD_RESULT_CODE Once(const obd::Attempt& attempt) {
    return obd::RunAttempts(1, nullptr, attempt);
}

}  // namespace

EOBD_RESULT_CODE OP_GetVIN(std::uint8_t ecu, HeapString* vin) {
    if (vin == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Grown to 18 bytes, 17 characters plus terminator, before any request, so it stays grown even
    // when the read fails.
    if (!obd::GrowHeapString(*vin, kVinLength + 1)) {
        return ZARVO::ERC_ERR;
    }
    return Once([ecu, vin](CComPortRaw& port) {
        const std::uint8_t request[] = {kService, 0x02};
        const auto answer = obd::AskEcu(port, ecu, request);
        obd::ThrowIfNegative(answer, kService, obd::NegativeResponseResult);
        if (answer.size() < 3 || answer[0] != kPositive || answer[1] != 0x02) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        if (answer[2] == 0) {
            throw EobdError{ZARVO::ERC_NOT_SUPPORTED};
        }
        // Exactly 35 bytes: five messages of 7, no more and no fewer.
        if (answer.size() != kMessage * kVinMessages) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        // Character 1 is the last data byte of the first message; the others
        // come four to a message. A later message that claims to be the first
        // gives nothing.
        std::uint8_t characters[kVinLength] = {};
        characters[0] = answer[6];
        for (std::size_t p = 1; p < kVinMessages; ++p) {
            const std::uint8_t* message = answer.data() + kMessage * p;
            if (message[2] != 1) {
                std::memcpy(characters + 1 + 4 * (p - 1), message + 3, 4);
            }
        }
        for (std::size_t i = 0; i < kVinLength; ++i) {
            vin->data[i] = obd::TextCharacter(characters[i]);
        }
        vin->data[kVinLength] = 0;
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE OP_GetCalID(std::uint8_t ecu, HeapString* list) {
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return Once([ecu, list](CComPortRaw& port) {
        const std::size_t count = AskMessageCount(port, ecu, 0x03, obd::NegativeResponseResult);
        vorn::Sleep(obd::kRetryPauseMs);
        // Only whole CALIDs of four messages are read.
        const std::size_t messages = count & ~std::size_t{3};
        const auto answer = AskMessages(port, ecu, 0x04, messages);
        const std::size_t calIds = messages / kMessagesPerCalId;
        // Each entry takes at most 20 bytes, 3 for the ECU prefix, 16 characters and its
        // terminator, plus 1 for the closing empty entry; two CALIDs need 41.
        if (!obd::GrowHeapString(*list, static_cast<std::int32_t>(20 * calIds + 1))) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        std::size_t pos = 0;
        std::size_t entryStart = 0;
        for (std::size_t s = 1; s <= messages; ++s) {
            // Sequence numbers 1, 5, 9 and so on open an entry; 4, 8, 12 close it.
            if (s % kMessagesPerCalId == 1) {
                entryStart = pos;
                obd::WriteEcuPrefix(list->data + pos, ecu);
                pos += 3;
            }
            // A missing message leaves its four characters out rather than failing.
            if (const std::uint8_t* message = FindMessage(answer, 0x04, messages, s)) {
                for (std::size_t i = 3; i < kMessage; ++i) {
                    // Zero padding bytes are dropped, not turned into characters.
                    if (message[i] != 0) {
                        list->data[pos++] = obd::TextCharacter(message[i]);
                    }
                }
            }
            if (s % kMessagesPerCalId == 0) {
                // Trailing blanks are trimmed, but never into the three-byte prefix.
                while (pos > entryStart + 3 && list->data[pos - 1] == ' ') {
                    --pos;
                }
                list->data[pos++] = 0;
            }
        }
        // A second zero after the last entry's own terminator marks the end of the list.
        list->data[pos] = 0;
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE OP_GetCVN(std::uint8_t ecu, HeapString* list) {
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return Once([ecu, list](CComPortRaw& port) {
        const std::size_t messages = AskMessageCount(port, ecu, 0x05, obd::NrcWithRepeat);
        vorn::Sleep(obd::kRetryPauseMs);
        const auto answer = AskMessages(port, ecu, 0x06, messages);
        // One entry of kCvnEntry bytes per message, since each message carries one 4-byte CVN,
        // plus 1 for the terminating zero.
        if (!obd::GrowHeapString(*list, static_cast<std::int32_t>(obd::kCvnEntry * messages + 1))) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        std::size_t pos = 0;
        for (std::size_t s = 1; s <= messages; ++s) {
            if (const std::uint8_t* message = FindMessage(answer, 0x06, messages, s)) {
                obd::WriteCvnEntry(list->data + pos, ecu, message + 3);
                // A missing sequence number writes no entry and leaves pos where it was, so the
                // entries stay packed.
                pos += obd::kCvnEntry;
            }
        }
        list->data[pos] = 0;
        return ZARVO::OK;
    });
}
