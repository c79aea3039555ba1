// The WWH-OBD trouble-code readers (ReadDTCInformation 19 42 33 with a
// status mask and the caller's class mask) and the clearing of the emission
// group. Same contract as the other WWH-OBD readers (see Ecu_wwhobd.h).
#pragma once

#include <cstdint>

#include "common/Utils.h"

namespace wwhobd {

// EOBD_DTC_FORMAT values the trouble-code list readers write.
inline constexpr int kDtcFormatJ1939 = 0;  // SPN << 13 | FMI << 8 | status
inline constexpr int kDtcFormat3Byte = 2;  // DTC high, low, failure type, status

// DTC status masks of the trouble-code requests.
inline constexpr std::uint8_t kStatusPending = 0x04;
inline constexpr std::uint8_t kStatusConfirmed = 0x08;

}  // namespace wwhobd

// Number of confirmed codes of the classes in groupMask.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetDTCCount(std::uint8_t ecu, std::uint8_t groupMask, int* count);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetPendingDTCCount(std::uint8_t ecu, std::uint8_t groupMask,
                                                  int* count);
// The codes packed by *format (EOBD_DTC_FORMAT). *count: in the capacity, out
// the number of codes (also on ERC_SMALL_BUFFER, where nothing else is
// written). The array and the format are written only when codes came.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetDTC(std::uint8_t ecu, std::uint8_t groupMask, int* count,
                                      std::uint32_t* codes, int* format);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetPendingDTC(std::uint8_t ecu, std::uint8_t groupMask, int* count,
                                             std::uint32_t* codes, int* format);

// ClearDiagnosticInformation of the emission group (14 FF FF 33).
ZARVO::EOBD_RESULT_CODE WWHOBD_ClearAllDTCs(std::uint8_t ecu);
