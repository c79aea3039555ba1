// The SAE J1939 readers: each asks for one parameter group through the VCI's
// OBD request command on g_pComPort and takes its value out of the answer
// records. None repeats a request; the callers own every repetition.
//
// Common contract: ERC_ERR without a link object (nothing sent), for a link
// failure, a wrong echo or a record cut short; ERC_ERR_COM_PROBLEM for a VCI
// status other than 0; ERC_NO_RESPONSE when no ECU answered, for a negative
// acknowledgement and, for a specific address, a first answer from another
// ECU; ERC_REPEAT_REQUEST for "cannot respond"; ERC_BAD_PARAM for a missing
// out-parameter. Outputs are written only on OK unless a reader says
// otherwise; a given responder gets the source address of the answer
// examined, also on failure.
#pragma once

#include <cstdint>

#include "common/EobdRecords.h"
#include "common/Utils.h"

namespace j1939 {

// EOBD_MI_STATUS values the lamp reader writes.
inline constexpr std::int32_t kMiOff = 0;
inline constexpr std::int32_t kMiOn = 1;
inline constexpr std::int32_t kMiSlowFlash = 2;
inline constexpr std::int32_t kMiFastFlash = 3;
inline constexpr std::int32_t kMiShort = 4;

}  // namespace j1939

// Single parameter groups (mode 0x80, one answer, exact group length).

// Engine oil temperature of ET1 in degrees Celsius; unless oilOnly, the
// coolant temperature instead when the oil value lies outside -40..210.
ZARVO::EOBD_RESULT_CODE J1939_GetEngineTemp(std::uint8_t address, std::int32_t* celsius,
                                            bool oilOnly);
ZARVO::EOBD_RESULT_CODE J1939_GetOBDCoolerTemp(std::uint8_t address, std::int32_t* celsius);
// High-idle and idle speed of EC1 (39 bytes), rpm.
ZARVO::EOBD_RESULT_CODE J1939_GetMaxLimiterRPM(std::uint8_t address, std::int32_t* rpm);
ZARVO::EOBD_RESULT_CODE J1939_GetFreeRunningRPM(std::uint8_t address, std::int32_t* rpm);
ZARVO::EOBD_RESULT_CODE J1939_GetEngineSpeed(std::uint8_t address, std::int32_t* rpm);

ZARVO::EOBD_RESULT_CODE J1939_GetMILDistance(std::uint8_t address, std::uint8_t* responder,
                                             std::uint32_t* km);
ZARVO::EOBD_RESULT_CODE J1939_GetMILEngineRunTime(std::uint8_t address, std::uint8_t* responder,
                                                  std::uint32_t* minutes);
ZARVO::EOBD_RESULT_CODE J1939_GetAverageReagentConsumption(std::uint8_t address,
                                                           std::uint8_t* responder,
                                                           float* litresPerHour);
ZARVO::EOBD_RESULT_CODE J1939_GetAcceleratorPedalPosition(std::uint8_t address,
                                                          std::uint8_t* responder, float* percent);
ZARVO::EOBD_RESULT_CODE J1939_GetThrottlePosition(std::uint8_t address, std::uint8_t* responder,
                                                  float* percent);
ZARVO::EOBD_RESULT_CODE J1939_GetBatteryVoltage(std::uint8_t address, std::uint8_t* responder,
                                                float* volts);
ZARVO::EOBD_RESULT_CODE J1939_GetTimeSinceDTCCleared(std::uint8_t address, std::uint8_t* responder,
                                                     std::uint16_t* minutes);
ZARVO::EOBD_RESULT_CODE J1939_GetCalculatedLoad(std::uint8_t address, std::uint8_t* responder,
                                                float* percent);
// Total distance of VDHR (5 m per bit) in whole km, over the full 32-bit range.
ZARVO::EOBD_RESULT_CODE J1939_GetOdometerState(std::uint8_t address, std::uint8_t* responder,
                                               std::uint32_t* km);
ZARVO::EOBD_RESULT_CODE J1939_GetTimeSinceEngineStart(std::uint8_t address, std::uint8_t* responder,
                                                      std::uint32_t* seconds);
ZARVO::EOBD_RESULT_CODE J1939_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t address,
                                                                 std::uint8_t* responder,
                                                                 std::uint8_t* count);
ZARVO::EOBD_RESULT_CODE J1939_GetDistanceSinceDTCsCleared(std::uint8_t address,
                                                          std::uint8_t* responder,
                                                          std::uint16_t* km);
ZARVO::EOBD_RESULT_CODE J1939_GetCumulativeContinuousMICounter(std::uint8_t address,
                                                               std::uint8_t* responder,
                                                               std::uint32_t* minutes);
ZARVO::EOBD_RESULT_CODE J1939_GetAverageTimeBetweenDPFRegeneration(std::uint8_t address,
                                                                   std::uint8_t* responder,
                                                                   std::int32_t* minutes);
ZARVO::EOBD_RESULT_CODE J1939_GetTimeSinceLastDPFRegeneration(std::uint8_t address,
                                                              std::uint8_t* responder,
                                                              std::int32_t* minutes);
// Soot (bank 1) and ash load (bank 2) of AT1S, both flagged valid and as
// the J1939 interpretation, no range test.
ZARVO::EOBD_RESULT_CODE J1939_GetDPFSootLevel(std::uint8_t address, std::uint8_t* responder,
                                              DPFData* data);

// Identification and diagnostic status.

// The vehicle identification up to its '*' delimiter, at most 199
// characters, control bytes as blanks. vin is grown to 200 bytes first when
// it is smaller, whatever the result (ERC_ERR when the heap refuses).
ZARVO::EOBD_RESULT_CODE J1939_GetVIN(std::uint8_t address, std::uint8_t* responder,
                                     HeapString* vin);
// Text lists of every ECU's calibrations: "SA,CALID" entries or "SA,CVN"
// entries (CVN as 8 hex digits). On a failure the entries written so far
// stay, without the closing empty entry.
ZARVO::EOBD_RESULT_CODE J1939_GetCalID(HeapString* list);
ZARVO::EOBD_RESULT_CODE J1939_GetCVN(HeapString* list);
// The last DM36 answer's bytes 2 (low nibble), 3 and 4; zeroed first.
ZARVO::EOBD_RESULT_CODE J1939_GetMILSummaryStatus(std::uint8_t* block);
// The highest lamp state of every DM12 answer; set to Off first.
ZARVO::EOBD_RESULT_CODE J1939_GetMILStatus(std::int32_t* status);
// The OBD compliance byte of DM5 and its text; name grown to fit the text.
ZARVO::EOBD_RESULT_CODE J1939_GetOBDStatus(std::uint8_t address, std::uint8_t* code,
                                           HeapString* name);
// ORs DM5 bytes 4 to 8 of every answer into record, typed RCT_J1939.
ZARVO::EOBD_RESULT_CODE J1939_GetReadinessCodeRecord(ReadinessRecord* record);
// The compliance text of a DM5 byte; empty for unknown values.
const char* J1939ObdComplianceName(std::uint8_t value);

// Trouble codes (all ECUs at once), clearing and pass-through.

// groupMask: 0x02, 0x04, 0x08 or 0x10 select one class's group, anything
// else the group of all classes. Codes are SPN << 13 | FMI << 8 | CM/OC.
ZARVO::EOBD_RESULT_CODE J1939_GetDTCCount(std::uint8_t groupMask, std::int32_t* count);
ZARVO::EOBD_RESULT_CODE J1939_GetPendingDTCCount(std::uint8_t groupMask, std::int32_t* count);
// *count: in the capacity of dtcs, out the number of codes (also with
// ERC_SMALL_BUFFER, where dtcs stays untouched).
ZARVO::EOBD_RESULT_CODE J1939_GetDTC(std::uint8_t groupMask, std::int32_t* count,
                                     std::uint32_t* dtcs);
ZARVO::EOBD_RESULT_CODE J1939_GetPendingDTC(std::uint8_t groupMask, std::int32_t* count,
                                            std::uint32_t* dtcs);
// DM11. A global clear needs no answer; a negative acknowledgement is
// ERC_CMD_REJECTED.
ZARVO::EOBD_RESULT_CODE J1939_ClearAllDTCs(std::uint8_t address, std::uint8_t* responder);
// Sends 16, ecu, the request bytes and hands back the answer records as
// they came. *responseLength: in the capacity, out the length (also with
// ERC_SMALL_BUFFER). A request length outside 0 to 4142, or a buffer
// missing for its length: ERC_BAD_PARAM before anything is sent.
ZARVO::EOBD_RESULT_CODE J1939_SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                          int requestLength, std::uint8_t* response,
                                          int* responseLength);
