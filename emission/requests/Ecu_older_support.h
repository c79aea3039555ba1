// The support bitmaps and raw PID data over ISO 9141-2, ISO 14230 and SAE
// J1850. The scans walk the 32-entry support ranges 0x00, 0x20 … 0xE0 while
// bit 0 of a mask announces the next one, and write flags[r + 1 .. r + 32]
// (never beyond entry 255; entry 0 is never written). A failed attempt
// rescans from range 0x00; entries written before a failure stay until then.
#pragma once

#include <cstdint>

#include "common/Utils.h"

// flags: 256 entries, 1 supported, 0 not. ERC_ERR without a link object;
// ERC_BAD_PARAM (nothing sent) for a service other than 1 or 2 or a missing
// array. No answer to range 0x00 is ERC_NO_RESPONSE; no answer to a later
// range ends the scan with OK (that range untouched); a negative answer to
// any range clears its 32 entries and ends with OK. Every failure is retried
// (three attempts, 200 ms apart), a link that is not ready included.
ZARVO::EOBD_RESULT_CODE OP_GetSupportedPIDs(std::uint8_t ecu, std::uint8_t service,
                                            std::uint8_t* flags);

// The same for service 09 InfoTypes; the answers may carry the message count
// 01 before the mask (49 r 01 A B C D) or not (49 r A B C D).
ZARVO::EOBD_RESULT_CODE OP_GetSupportedInfoTypes(std::uint8_t ecu, std::uint8_t* flags);

// The data bytes of 01 pid, unconverted. *length: in the capacity of data in
// bytes, out the number written, or the number needed with ERC_SMALL_BUFFER
// (not retried, data untouched). A negative answer is ERC_ERR like any other
// mismatch; ERC_BAD_PARAM for a missing length or buffer.
ZARVO::EOBD_RESULT_CODE OP_GetPIDData(std::uint8_t ecu, std::uint8_t pid, std::uint8_t* data,
                                      std::int32_t* length);
