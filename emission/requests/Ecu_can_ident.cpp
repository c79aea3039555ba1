/*
 * Reads the service 09 identification texts of one ECU into HeapStrings the caller owns. VIN and
 * CALID go through obd::ObdRequest with a parsing lambda. CVN and ECU name run their own attempt
 * lambda through obd::RunAttempts and get their answer from AskInfoType, which rejects negative
 * and malformed answers before returning. Every accepted answer is laid out as {0x49, InfoType,
 * item count, data}, so the data start at byte 3.
 */
#include "requests/Ecu_can_ident.h"

#include <cstring>
#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "vorn/heap.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

constexpr std::uint8_t kService = 0x09;
constexpr std::size_t kVinLength = 17;
constexpr std::size_t kCalIdLength = 16;
constexpr std::size_t kCvnLength = 4;
// Entry size for a 16-character CALID.
constexpr std::size_t kCalIdEntry = 20;  // "%02X," + 16 characters + NUL

// Gets the positive service 09 answer of one InfoType, the frame's tests
// passed; throws for anything else.
std::vector<std::uint8_t> AskInfoType(CComPortRaw& port, std::uint8_t ecu, std::uint8_t infoType,
                                      obd::NrcResult nrcResult) {
    const std::uint8_t request[] = {kService, infoType};
    std::vector<std::uint8_t> answer = obd::AskEcu(port, ecu, request);
    obd::ThrowIfNegative(answer, kService, nrcResult);
    // At least 3 bytes with the InfoType echoed, so callers may read the item count at answer[2].
    obd::CheckPositive(answer, kService, infoType, 3);
    return answer;
}

// This is the failure filter CAN_GetECUName gives RunAttempts; the other readers pass nullptr.
bool RepeatReplyFailures(EOBD_RESULT_CODE code) {
    return code == ZARVO::ERC_ERR || code == ZARVO::ERC_ERR_COM_PROBLEM;
}

}  // namespace

EOBD_RESULT_CODE CAN_GetVIN(std::uint8_t ecu, HeapString* vin) {
    if (vin == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The buffer is grown before asking, so the lambda can write 18 bytes without allocating.
    if (!obd::GrowHeapString(*vin, kVinLength + 1)) {
        return ZARVO::ERC_ERR;
    }
    return obd::ObdRequest(ecu, {{kService, 0x02}, 3, obd::RetryRule::B}, [vin](auto answer) {
        // Byte 2 is the item count; 0 means the ECU holds no VIN.
        if (answer[2] == 0) {
            throw EobdError{ZARVO::ERC_NOT_SUPPORTED};
        }
        // 3 head bytes and 17 characters make 20.
        if (answer.size() < 3 + kVinLength) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        for (std::size_t i = 0; i < kVinLength; ++i) {
            vin->data[i] = obd::TextCharacter(answer[3 + i]);
        }
        vin->data[kVinLength] = 0;
    });
}

EOBD_RESULT_CODE CAN_GetCalID(std::uint8_t ecu, HeapString* list) {
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::ObdRequest(ecu, {{kService, 0x04}, 3, obd::RetryRule::B}, [ecu, list](auto answer) {
        // The item count, with dataLength the bytes after the 3-byte head.
        const std::size_t items = answer[2];
        const std::size_t dataLength = answer.size() - 3;
        if (items == 0) {
            throw EobdError{ZARVO::ERC_NO_RESPONSE};
        }
        std::size_t itemLength = kCalIdLength;
        // Each entry is 20 bytes, plus one for the list's final NUL: 2 items need 41.
        std::size_t size = kCalIdEntry * items + 1;
        // The data must be exactly 16 bytes per item. Otherwise only a single item is accepted, at
        // its own length: 12 data bytes give itemLength 12 and size 17 (3 prefix, 12 characters,
        // NUL, final NUL).
        if (dataLength != kCalIdLength * items) {
            if (items != 1) {
                throw EobdError{ZARVO::ERC_ERR};
            }
            itemLength = dataLength;  // one CALID of whatever length came
            size = dataLength + 5;
        }
        if (!obd::GrowHeapString(*list, static_cast<std::int32_t>(size))) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        std::size_t pos = 0;
        for (std::size_t item = 0; item < items; ++item) {
            const std::size_t entryStart = pos;
            // The prefix takes 3 characters: two hex digits of the ECU address and a comma.
            obd::WriteEcuPrefix(list->data + pos, ecu);
            pos += 3;
            const std::uint8_t* calId = answer.data() + 3 + item * itemLength;
            // Copying stops at the first zero byte, so NUL padding inside a 16-byte item is
            // dropped.
            for (std::size_t i = 0; i < itemLength && calId[i] != 0; ++i) {
                list->data[pos++] = obd::TextCharacter(calId[i]);
            }
            // Trailing spaces are trimmed back to the prefix at most, never into it.
            while (pos > entryStart + 3 && list->data[pos - 1] == ' ') {
                --pos;
            }
            // Each entry ends with its own NUL, and the extra NUL below ends the list.
            list->data[pos++] = 0;
        }
        list->data[pos] = 0;
    });
}

EOBD_RESULT_CODE CAN_GetCVN(std::uint8_t ecu, HeapString* list) {
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [ecu, list](CComPortRaw& port) {
        const auto answer = AskInfoType(port, ecu, 0x06, obd::NrcWithRepeat);
        const std::size_t items = answer[2];
        if (items == 0) {
            throw EobdError{ZARVO::ERC_NO_RESPONSE};
        }
        // Only short data fail; bytes beyond 4 per item are ignored.
        if (answer.size() - 3 < kCvnLength * items) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        // One kCvnEntry per item plus the final NUL: 3 items need 37 bytes.
        if (!obd::GrowHeapString(*list, static_cast<std::int32_t>(obd::kCvnEntry * items + 1))) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        for (std::size_t i = 0; i < items; ++i) {
            obd::WriteCvnEntry(list->data + obd::kCvnEntry * i, ecu,
                               answer.data() + 3 + kCvnLength * i);
        }
        list->data[obd::kCvnEntry * items] = 0;
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE CAN_GetECUName(std::uint8_t ecu, HeapString* name) {
    if (name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::RunAttempts(obd::kMaxAttempts, RepeatReplyFailures, [ecu, name](CComPortRaw& port) {
        const auto answer = AskInfoType(port, ecu, 0x0A, obd::NegativeResponseResult);
        std::vector<char> text;
        // Zero bytes are dropped wherever they sit, not only at the end.
        for (std::size_t i = 3; i < answer.size(); ++i) {
            if (answer[i] != 0) {
                text.push_back(static_cast<char>(answer[i]));
            }
        }
        text.push_back(0);
        // The buffer is made exactly as long as the name, smaller too.
        const std::size_t size = text.size();
        // The block is sized exactly, zero-filled, and allocated or reallocated depending on
        // whether a buffer exists yet.
        void* block = name->data == nullptr
                          ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, size)
                          : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY,
                                              name->data, size);
        if (block == nullptr) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        name->data = static_cast<char*>(block);
        // The size counts the NUL: 20 data bytes of which 4 are zero give 17.
        name->size = static_cast<std::int32_t>(size);
        std::memcpy(name->data, text.data(), size);
        return ZARVO::OK;
    });
}
