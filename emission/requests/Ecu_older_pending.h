// Pending trouble codes (service 07), code clearing (service 04) and the
// pass-through over ISO 9141-2, ISO 14230 and SAE J1850. The service readers
// make up to three attempts 200 ms apart and retry every failure except
// ERC_SMALL_BUFFER; a link that is not ready ends them at once with ERC_ERR.
#pragma once

#include <cstdint>

#include "common/Utils.h"

// The number of pending codes in the 7-byte messages {47, three codes}; an
// ECU that gives no answer has none (OK, 0). NRC 0x21 gives
// ERC_REPEAT_REQUEST, 0x11/0x12 ERC_NOT_SUPPORTED, others ERC_NO_RESPONSE.
ZARVO::EOBD_RESULT_CODE OP_GetPendingDTCCount(std::uint8_t ecu, std::int32_t* count);

// The pending codes in the 2-byte form, in answer order. *count: in the
// capacity of dtcs, out the number found (also with ERC_SMALL_BUFFER, which
// leaves dtcs untouched and is not retried).
ZARVO::EOBD_RESULT_CODE OP_GetPendingDTC(std::uint8_t ecu, std::int32_t* count,
                                         std::uint32_t* dtcs);

// Clears the ECU's emission-related data: OK on 44. NRC 0x22 gives
// ERC_CMD_REJECTED, 0x11/0x12 ERC_NOT_SUPPORTED, others (0x21 included) and
// no answer ERC_NO_RESPONSE; each is retried.
ZARVO::EOBD_RESULT_CODE OP_ClearAllDTCs(std::uint8_t ecu);

// Sends {0x16, ecu, request…} once and copies the ECU's answer, whatever it
// is, into answer. *answerLength: in the capacity, out the answer's length
// (also with ERC_SMALL_BUFFER, nothing copied). ERC_BAD_PARAM, nothing sent,
// for a request of no bytes or of more than the link carries, or missing
// buffers; ERC_NO_RESPONSE when no ECU answered.
ZARVO::EOBD_RESULT_CODE OP_SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                       std::int32_t requestLength, std::uint8_t* answer,
                                       std::int32_t* answerLength);
