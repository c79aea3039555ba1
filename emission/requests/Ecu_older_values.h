// The older-protocol twins of the CAN value readers of Ecu_can_values.h: same
// arguments, requests, checks, conversions and attempts, over whichever of
// ISO 9141-2, ISO 14230 or SAE J1850 the VCI runs. Same contract as there.
#pragma once

#include <cstdint>

#include "common/Utils.h"

// A x 100 / 255 percent (01 52).
ZARVO::EOBD_RESULT_CODE OP_GetEthanolPct(std::uint8_t ecu, float* percent);
// km with the MIL on (01 21).
ZARVO::EOBD_RESULT_CODE OP_GetMILDistance(std::uint8_t ecu, std::uint32_t* km);
// Engine minutes with the MIL on (01 4D).
ZARVO::EOBD_RESULT_CODE OP_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes);
// block: 3 bytes, A to C of 01 90.
ZARVO::EOBD_RESULT_CODE OP_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* block);
// 1 when the MIL is on (bit 7 of A of 01 01), else 0.
ZARVO::EOBD_RESULT_CODE OP_GetMILStatus(std::uint8_t ecu, std::int32_t* milOn);
// block: 5 bytes, A to E of 01 91.
ZARVO::EOBD_RESULT_CODE OP_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* block);
// The OBD requirement code (01 1C) and its name, grown into *name as needed.
ZARVO::EOBD_RESULT_CODE OP_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name);
// {0, 0, B, C, D} of 01 01 and the ignition type from bit 3 of B.
ZARVO::EOBD_RESULT_CODE OP_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record);
// (B << 16) | (C << 8) | D of 01 01.
ZARVO::EOBD_RESULT_CODE OP_GetReadinessCode(std::uint8_t ecu, std::uint32_t* readiness);
