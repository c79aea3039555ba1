// The ISO 27145 WWH-OBD readers: engine and status data, current data and
// counters, the supported-DID scan and raw DID reads and the pass-through
// here; trouble codes and clearing, identification texts, and the further
// DID and OBFCM readers in the headers included below. Each puts UDS
// requests to one ECU through WWHOBD_Request on g_pComPort and returns an
// EOBD_RESULT_CODE: ERC_ERR at once without a link object, ERC_BAD_PARAM for
// a missing output, otherwise the code of the exchange (up to three attempts
// 200 ms apart). Outputs are written only on OK unless a line says otherwise.
#pragma once

#include <cstdint>

#include "common/Utils.h"
#include "requests/Ecu_wwhobd_did.h"
#include "requests/Ecu_wwhobd_dtc.h"
#include "requests/Ecu_wwhobd_ident.h"

namespace wwhobd {

// EOBD_MI_STATUS values the status readers write.
inline constexpr int kMiOff = 0;
inline constexpr int kMiOn = 1;
inline constexpr int kMiShort = 4;
inline constexpr int kMiOnDemand = 5;
inline constexpr int kMiError = 6;
inline constexpr int kMiNotAvailable = 7;

}  // namespace wwhobd

// --- engine and status data ---

// Engine coolant temperature, A - 40 degrees Celsius (F405).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetEngineTemp(std::uint8_t ecu, std::int32_t* celsius);
// The hotter of the present coolant sensors (F467); ERC_NOT_SUPPORTED when
// the ECU reports neither.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetCoolantSensorsTemp(std::uint8_t ecu, std::int32_t* celsius);
// Engine oil temperature (F45C).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetOBDOilTemp(std::uint8_t ecu, std::int32_t* celsius);
// Engine speed in whole rpm, halves up (F40C).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetEngineSpeed(std::uint8_t ecu, std::int32_t* rpm);
// Bytes A, B, C of F490 into summary[0..2].
ZARVO::EOBD_RESULT_CODE WWHOBD_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* summary);
// The indicator bit of F401: 1 on, 0 off (EOBD_MI_STATUS).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetMILStatus(std::uint8_t ecu, int* status);
// The indicator state of F490 (bits 2-5 of A) as EOBD_MI_STATUS.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetMIStatus(std::uint8_t ecu, int* status);
// Ethanol share in percent (F452).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetEthanolPct(std::uint8_t ecu, float* percent);
// Bytes A to E of F491 into status[0..4].
ZARVO::EOBD_RESULT_CODE WWHOBD_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* status);
// The OBD requirement (F41C): its code and its text in *name, which is grown
// on the process heap when it is too small and zero-filled behind the text.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name);
// Readiness {0, 0, B, C, D} of F401; compression ignition when B bit 3 is set.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record);
// Readiness of F401 as B << 16 | C << 8 | D.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetReadinessCode(std::uint8_t ecu, std::uint32_t* code);

// --- current data and counters ---

ZARVO::EOBD_RESULT_CODE WWHOBD_GetMILDistance(std::uint8_t ecu, std::uint32_t* km);
// Hours of F490 bytes B, C as minutes.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes);
// l/h (F485); ERC_NOT_SUPPORTED when its support bit is clear.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetAverageReagentConsumption(std::uint8_t ecu, float* litresPerHour);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetAcceleratorPedalPosition(std::uint8_t ecu, float* percent);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetRelativeAcceleratorPedalPosition(std::uint8_t ecu,
                                                                   float* percent);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetThrottlePosition(std::uint8_t ecu, float* percent);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetRelativeThrottlePosition(std::uint8_t ecu, float* percent);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetBatteryVoltage(std::uint8_t ecu, float* volts);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetFuelType(std::uint8_t ecu, std::uint8_t* fuelType);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetTimeSinceDTCCleared(std::uint8_t ecu, std::uint16_t* minutes);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetCalculatedLoad(std::uint8_t ecu, float* percent);

// --- supported DIDs and raw reads ---

// Walks the support identifiers page 00, 20, ... E0 and sets flags[1..255]
// (1 supported, 0 not) for the ranges it reaches; a negative answer clears
// its range and ends the scan with OK. Entry 0 is never written.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetSupportedDIDs(std::uint8_t ecu, std::uint8_t page,
                                                std::uint8_t* flags);
// The data bytes of one DID, unconverted. *length: in the capacity, out the
// number of data bytes (also on ERC_SMALL_BUFFER, where nothing is copied).
// A negative answer is ERC_ERR.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetDIDData(std::uint8_t ecu, std::uint16_t did, std::uint8_t* data,
                                          int* length);

// --- pass-through ---

// One exchange of the caller's request bytes with one ECU; the answer as it
// came, a negative one too. *responseLength: in the capacity, out the
// answer's length (also on ERC_SMALL_BUFFER). A request length outside 0 to
// 4142, or a buffer missing for its length: ERC_BAD_PARAM before anything
// else; a command the link refuses: ERC_ERR.
ZARVO::EOBD_RESULT_CODE WWHOBD_SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                           int requestLength, std::uint8_t* response,
                                           int* responseLength);
