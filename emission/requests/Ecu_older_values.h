// The older-protocol twins of the CAN value readers of Ecu_can_values.h: same
// arguments, requests, checks, conversions and attempts, over whichever of
// ISO 9141-2, ISO 14230 or SAE J1850 the VCI runs. Same contract as there.
#pragma once

#include <cstdint>

#include "common/EobdRecords.h"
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

// Current data (service 01): percentages A x 100 / 255.
ZARVO::EOBD_RESULT_CODE OP_GetAcceleratorPedalPosition(std::uint8_t ecu, float* percent);  // 01 49
ZARVO::EOBD_RESULT_CODE OP_GetRelativeAcceleratorPedalPosition(std::uint8_t ecu,
                                                               float* percent);            // 01 5A
ZARVO::EOBD_RESULT_CODE OP_GetThrottlePosition(std::uint8_t ecu, float* percent);          // 01 11
ZARVO::EOBD_RESULT_CODE OP_GetRelativeThrottlePosition(std::uint8_t ecu, float* percent);  // 01 45
ZARVO::EOBD_RESULT_CODE OP_GetCalculatedLoad(std::uint8_t ecu, float* percent);            // 01 04
// Volts, (256 A + B) / 1000 (01 42).
ZARVO::EOBD_RESULT_CODE OP_GetBatteryVoltage(std::uint8_t ecu, float* volts);
// The J1979 fuel type code (01 51).
ZARVO::EOBD_RESULT_CODE OP_GetFuelType(std::uint8_t ecu, std::uint8_t* fuelType);
// Litres per hour; ERC_NOT_SUPPORTED when bit 0 of A is clear (01 85).
ZARVO::EOBD_RESULT_CODE OP_GetAverageReagentConsumption(std::uint8_t ecu, float* litresPerHour);
// Minutes (01 4E).
ZARVO::EOBD_RESULT_CODE OP_GetTimeSinceDTCCleared(std::uint8_t ecu, std::uint16_t* minutes);

// Counters and emission-system data (service 01).
ZARVO::EOBD_RESULT_CODE OP_GetTimeSinceEngineStart(std::uint8_t ecu,
                                                   std::uint32_t* seconds);  // 01 1F
ZARVO::EOBD_RESULT_CODE OP_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t ecu,
                                                              std::uint8_t* count);  // 01 30
ZARVO::EOBD_RESULT_CODE OP_GetDistanceSinceDTCsCleared(std::uint8_t ecu,
                                                       std::uint16_t* km);  // 01 31
// The ECU's hours as minutes; ERC_NOT_SUPPORTED when bit 0 of A is clear (01 93).
ZARVO::EOBD_RESULT_CODE OP_GetCumulativeContinuousMICounter(std::uint8_t ecu,
                                                            std::uint32_t* minutes);
// The emission class code (01 5F) and its name, grown into *name as needed;
// ERC_ERR, with both unchanged, when the heap cannot hold the name.
ZARVO::EOBD_RESULT_CODE OP_GetEmissionClass(std::uint8_t ecu, std::uint8_t* code, HeapString* name);
// Raw data bytes from A on: 10 of 01 85, 13 of 01 88, 12 of 01 94.
ZARVO::EOBD_RESULT_CODE OP_GetNOxControlSystemData(std::uint8_t ecu, std::uint8_t* data);
ZARVO::EOBD_RESULT_CODE OP_GetSCRInducementSystemData(std::uint8_t ecu, std::uint8_t* data);
ZARVO::EOBD_RESULT_CODE OP_GetNOxControlSystemStatusAndCountersData(std::uint8_t ecu,
                                                                    std::uint8_t* data);
// Minutes (D x 256 + E); needs all seven data bytes; ERC_NOT_SUPPORTED when
// bit 5 of A is clear (01 8B).
ZARVO::EOBD_RESULT_CODE OP_GetAverageTimeBetweenDPFRegeneration(std::uint8_t ecu,
                                                                std::int32_t* minutes);
// PM sensor outputs of banks 1 and 2 (01 8F), as the CAN twin stores them.
ZARVO::EOBD_RESULT_CODE OP_GetDPFSootLevel(std::uint8_t ecu, DPFData* psDPFData);
// Odometer in km, tenths truncated (01 A6).
ZARVO::EOBD_RESULT_CODE OP_GetOdometerState(std::uint8_t ecu, std::uint32_t* km);
