// Trouble codes over ISO 15765 CAN: the stored count (01 01), the stored
// (03) and pending (07) codes and their count, and clearing (04). A code is
// handed out as its two answer bytes, high byte first (0 to 0xFFFF).
#pragma once

#include <cstdint>

#include "common/Utils.h"

// The number of stored codes: byte A of 01 01 without the MIL bit.
ZARVO::EOBD_RESULT_CODE CAN_GetDTCCount(std::uint8_t ecu, std::int32_t* count);
// The number of pending codes: the count byte of the 07 answer.
ZARVO::EOBD_RESULT_CODE CAN_GetPendingDTCCount(std::uint8_t ecu, std::int32_t* count);

// The stored codes (03). *count: in the capacity of dtcs in entries, out the
// number of codes. A capacity below the number: ERC_SMALL_BUFFER with the
// number stored and the array untouched, not asked again. An answer shorter
// than the codes it announces: ERC_ERR.
ZARVO::EOBD_RESULT_CODE CAN_GetDTC(std::uint8_t ecu, std::int32_t* count, std::uint32_t* dtcs);
// The pending codes (07), as CAN_GetDTC.
ZARVO::EOBD_RESULT_CODE CAN_GetPendingDTC(std::uint8_t ecu, std::int32_t* count,
                                          std::uint32_t* dtcs);

// Clears the ECU's trouble codes (04). NRC 0x22: ERC_CMD_REJECTED, asked
// again like every other failure.
ZARVO::EOBD_RESULT_CODE CAN_ClearAllDTCs(std::uint8_t ecu);
