// Vehicle identification over ISO 15765 CAN (service 09): VIN, calibration
// IDs, calibration verification numbers and the ECU name, written as text
// into a HeapString the caller owns.
#pragma once

#include <cstdint>

#include "common/Utils.h"

// The VIN (09 02): 17 characters and a NUL. The output is first grown to 18
// bytes, also when the reader then fails; the text is written only on OK.
// NODI 0: ERC_NOT_SUPPORTED; an answer under 20 bytes: ERC_ERR.
ZARVO::EOBD_RESULT_CODE CAN_GetVIN(std::uint8_t ecu, HeapString* vin);

// The CALIDs (09 04) as a list of "%02X,<calid>" entries, trailing spaces
// removed. NODI 0: ERC_NO_RESPONSE; data that are neither NODI items of 16
// bytes nor one item: ERC_ERR. The output is untouched on failure.
ZARVO::EOBD_RESULT_CODE CAN_GetCalID(std::uint8_t ecu, HeapString* list);

// The CVNs (09 06) as a list of "%02X,%08lX" entries of 12 bytes each. NODI
// 0: ERC_NO_RESPONSE; under 4 bytes per item: ERC_ERR; NRC 0x21:
// ERC_REPEAT_REQUEST. The output is untouched on failure.
ZARVO::EOBD_RESULT_CODE CAN_GetCVN(std::uint8_t ecu, HeapString* list);

// The ECU name (09 0A) without its NUL bytes; on OK the buffer is exactly
// the name and a NUL. Only ERC_ERR and ERC_ERR_COM_PROBLEM are asked again.
ZARVO::EOBD_RESULT_CODE CAN_GetECUName(std::uint8_t ecu, HeapString* name);
