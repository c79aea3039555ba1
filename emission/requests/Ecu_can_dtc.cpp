/*
 * Reads and clears the trouble codes of one ECU over CAN. The two count readers pass
 * obd::ObdRequest a fixed request, a minimum answer length and a retry rule, and a lambda that
 * reads one byte of the accepted answer. The list readers and the clear run their own attempt
 * lambda through obd::RunAttempts: ask the ECU, turn a negative answer into a code through an NRC
 * mapping, check the positive echo, then parse. A thrown EobdError ends the attempt with its code.
 */
#include "requests/Ecu_can_dtc.h"

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

// Stored (03) and pending (07) codes: {service + 0x40, m, m codes}.
EOBD_RESULT_CODE ReadDtcList(std::uint8_t ecu, std::uint8_t service, std::int32_t* count,
                             std::uint32_t* dtcs) {
    // A null dtcs is accepted when the capacity is 0 or less, because the capacity check below
    // returns before any code is copied.
    if (count == nullptr || (dtcs == nullptr && *count > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [=](CComPortRaw& port) {
        const std::uint8_t request[] = {service};
        const auto answer = obd::AskEcu(port, ecu, request);
        obd::ThrowIfNegative(answer, service, obd::NegativeResponseResult);
        // An answer without its count byte tells nothing: a failed attempt.
        obd::CheckPositive(answer, service, -1, 2);
        // The count byte gives 0 to 255 codes.
        const std::int32_t codes = answer[1];
        if (codes == 0) {
            *count = 0;
            return ZARVO::OK;
        }
        // Example: a capacity of 2 with 5 codes announced sets *count to 5 and copies nothing, so
        // the caller can size the array and call again.
        if (*count < codes) {
            *count = codes;
            return ZARVO::ERC_SMALL_BUFFER;
        }
        // Each code takes two bytes after the two head bytes, so 3 codes need at least 8 bytes.
        if (answer.size() - 2 < 2 * static_cast<std::size_t>(codes)) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        for (std::int32_t i = 0; i < codes; ++i) {
            // The bytes 0x01 and 0x33 give the code 0x0133.
            dtcs[i] = (std::uint32_t{answer[2 + 2 * i]} << 8) | answer[3 + 2 * i];
        }
        *count = codes;
        return ZARVO::OK;
    });
}

EOBD_RESULT_CODE ClearNrcResult(std::uint8_t nrc) {
    // Only NRC 0x22 is mapped differently here; every other NRC keeps the common mapping.
    return nrc == 0x22 ? ZARVO::ERC_CMD_REJECTED : obd::NegativeResponseResult(nrc);
}

}  // namespace

EOBD_RESULT_CODE CAN_GetDTCCount(std::uint8_t ecu, std::int32_t* count) {
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The answer to 01 01 must have at least 3 bytes, so answer[2] is byte A. Its bit 7 is the MIL
    // and is masked off: A = 0x83 gives 3.
    return obd::ObdRequest(ecu, {{0x01, 0x01}, 3, obd::RetryRule::B},
                           [count](auto answer) { *count = answer[2] & 0x7F; });
}

EOBD_RESULT_CODE CAN_GetPendingDTCCount(std::uint8_t ecu, std::int32_t* count) {
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The 07 answer needs 2 bytes, and its count is byte 1.
    return obd::ObdRequest(ecu, {{0x07}, 2, obd::RetryRule::B},
                           [count](auto answer) { *count = answer[1]; });
}

EOBD_RESULT_CODE CAN_GetDTC(std::uint8_t ecu, std::int32_t* count, std::uint32_t* dtcs) {
    return ReadDtcList(ecu, 0x03, count, dtcs);
}

EOBD_RESULT_CODE CAN_GetPendingDTC(std::uint8_t ecu, std::int32_t* count, std::uint32_t* dtcs) {
    return ReadDtcList(ecu, 0x07, count, dtcs);
}

EOBD_RESULT_CODE CAN_ClearAllDTCs(std::uint8_t ecu) {
    return obd::RunAttempts(obd::kMaxAttempts, nullptr, [ecu](CComPortRaw& port) {
        const std::uint8_t request[] = {0x04};
        const auto answer = obd::AskEcu(port, ecu, request);
        obd::ThrowIfNegative(answer, 0x04, ClearNrcResult);
        // The clear answer carries nothing but its echo, so one byte is enough.
        obd::CheckPositive(answer, 0x04, -1, 1);
        return ZARVO::OK;
    });
}
