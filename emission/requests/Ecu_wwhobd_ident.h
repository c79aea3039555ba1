// The WWH-OBD identification readers: VIN, calibration IDs and verification
// numbers as text lists, and the ECU name, each into a caller's HeapString.
// Same contract as the other WWH-OBD readers (see Ecu_wwhobd.h).
#pragma once

#include <cstdint>

#include "common/Utils.h"

// 17 characters and a NUL. The buffer is grown to 18 bytes before anything
// else, so it may have grown on failure too.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetVIN(std::uint8_t ecu, HeapString* vin);
// Text list of "%02X,%s" entries (ECU address, CALID); an ECU whose records
// are all blank gives OK with an empty list (a single NUL).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetCalID(std::uint8_t ecu, HeapString* list);
// Text list of "%02X,%08lX" entries (ECU address, CVN), zero CVNs left out.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetCVN(std::uint8_t ecu, HeapString* list);
// The name's bytes without NULs; the buffer resized to exactly fit. A
// negative or missing answer ends it at once.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetECUName(std::uint8_t ecu, HeapString* name);
