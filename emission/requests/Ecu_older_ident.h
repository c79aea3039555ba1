// Vehicle identification over ISO 9141-2, ISO 14230 and SAE J1850: the VCI
// hands a multi-message answer over as a row of 7-byte messages {49,
// InfoType, sequence number, four data bytes}. One attempt each.
#pragma once

#include <cstdint>

#include "common/Utils.h"

// The VIN from five messages (09 02): 17 characters and a NUL. The output is
// first grown to 18 bytes, also when the reader then fails. A first sequence
// number 0: ERC_NOT_SUPPORTED; an answer other than 35 bytes: ERC_ERR.
ZARVO::EOBD_RESULT_CODE OP_GetVIN(std::uint8_t ecu, HeapString* vin);

// The CALIDs: the message count (09 03), then the messages (09 04), four
// per CALID, put together by sequence number into "%02X,<calid>" entries.
// A count of 0: ERC_NO_RESPONSE; too few bytes or a wrong header: ERC_ERR.
ZARVO::EOBD_RESULT_CODE OP_GetCalID(std::uint8_t ecu, HeapString* list);

// The CVNs: the message count (09 05, where NRC 0x21 gives
// ERC_REPEAT_REQUEST), then one message per CVN (09 06), as "%02X,%08lX"
// entries in sequence-number order.
ZARVO::EOBD_RESULT_CODE OP_GetCVN(std::uint8_t ecu, HeapString* list);
