// The CAN readers of single service 01 values, status blocks and the OBFCM
// counters of service 09. Each asks one ECU once per attempt, up to three
// attempts 200 ms apart, every failed attempt retried.
//
// Common contract: ERC_ERR without a link object (nothing sent), at once
// for a link that is not ready after the exchange, for a wrong echo or an
// answer that is short, too long where its length is fixed, or for another
// PID; ERC_ERR_COM_PROBLEM for a VCI status other than 0; ERC_NO_RESPONSE
// for an empty answer or a negative answer other than 0x11/0x12;
// ERC_NOT_SUPPORTED for those two and for a clear support bit;
// ERC_BAD_PARAM for a missing output. Outputs are written only on OK.
#pragma once

#include <cstdint>

#include "common/EobdRecords.h"
#include "common/Utils.h"

// Percentages 0 to 100 (A x 100 / 255).
ZARVO::EOBD_RESULT_CODE CAN_GetEthanolPct(std::uint8_t ecu, float* percent);                // 01 52
ZARVO::EOBD_RESULT_CODE CAN_GetAcceleratorPedalPosition(std::uint8_t ecu, float* percent);  // 01 49
ZARVO::EOBD_RESULT_CODE CAN_GetRelativeAcceleratorPedalPosition(std::uint8_t ecu,
                                                                float* percent);            // 01 5A
ZARVO::EOBD_RESULT_CODE CAN_GetThrottlePosition(std::uint8_t ecu, float* percent);          // 01 11
ZARVO::EOBD_RESULT_CODE CAN_GetRelativeThrottlePosition(std::uint8_t ecu, float* percent);  // 01 45
ZARVO::EOBD_RESULT_CODE CAN_GetCalculatedLoad(std::uint8_t ecu, float* percent);            // 01 04
// Control module voltage, volts (01 42).
ZARVO::EOBD_RESULT_CODE CAN_GetBatteryVoltage(std::uint8_t ecu, float* volts);
// The J1979 fuel type code (01 51).
ZARVO::EOBD_RESULT_CODE CAN_GetFuelType(std::uint8_t ecu, std::uint8_t* fuelType);

// Counters, distances and times.
ZARVO::EOBD_RESULT_CODE CAN_GetMILDistance(std::uint8_t ecu, std::uint32_t* km);            // 01 21
ZARVO::EOBD_RESULT_CODE CAN_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes);  // 01 4D
// Litres per hour; ERC_NOT_SUPPORTED when bit 0 of A is clear (01 85).
ZARVO::EOBD_RESULT_CODE CAN_GetAverageReagentConsumption(std::uint8_t ecu, float* litresPerHour);
ZARVO::EOBD_RESULT_CODE CAN_GetTimeSinceDTCCleared(std::uint8_t ecu,
                                                   std::uint16_t* minutes);  // 01 4E
ZARVO::EOBD_RESULT_CODE CAN_GetTimeSinceEngineStart(std::uint8_t ecu,
                                                    std::uint32_t* seconds);  // 01 1F
ZARVO::EOBD_RESULT_CODE CAN_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t ecu,
                                                               std::uint8_t* count);  // 01 30
ZARVO::EOBD_RESULT_CODE CAN_GetDistanceSinceDTCsCleared(std::uint8_t ecu,
                                                        std::uint16_t* km);  // 01 31
// The ECU's hours as minutes; ERC_NOT_SUPPORTED when bit 0 of A is clear (01 93).
ZARVO::EOBD_RESULT_CODE CAN_GetCumulativeContinuousMICounter(std::uint8_t ecu,
                                                             std::uint32_t* minutes);
// Minutes (D x 256 + E); needs all seven data bytes; ERC_NOT_SUPPORTED when
// bit 5 of A is clear (01 8B).
ZARVO::EOBD_RESULT_CODE CAN_GetAverageTimeBetweenDPFRegeneration(std::uint8_t ecu,
                                                                 std::int32_t* minutes);
// Odometer in km, tenths truncated (01 A6).
ZARVO::EOBD_RESULT_CODE CAN_GetOdometerState(std::uint8_t ecu, std::uint32_t* km);

// MIL, OBD status and readiness.
// block: 3 bytes, A to C of 01 90.
ZARVO::EOBD_RESULT_CODE CAN_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* block);
// 1 when the MIL is on (bit 7 of A of 01 01), else 0.
ZARVO::EOBD_RESULT_CODE CAN_GetMILStatus(std::uint8_t ecu, std::int32_t* milOn);
// block: 5 bytes, A to E of 01 91.
ZARVO::EOBD_RESULT_CODE CAN_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* block);
// The OBD requirement code (01 1C) and its name, grown into *name as needed;
// ERC_ERR, with both unchanged, when the heap cannot hold the name.
ZARVO::EOBD_RESULT_CODE CAN_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name);
// {0, 0, B, C, D} of 01 01 and the ignition type from bit 3 of B.
ZARVO::EOBD_RESULT_CODE CAN_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record);
// (B << 16) | (C << 8) | D of 01 01.
ZARVO::EOBD_RESULT_CODE CAN_GetReadinessCode(std::uint8_t ecu, std::uint32_t* readiness);

// Emission-control data.
// The emission requirement code (01 5F) and its name, like CAN_GetOBDStatus.
ZARVO::EOBD_RESULT_CODE CAN_GetEmissionClass(std::uint8_t ecu, std::uint8_t* code,
                                             HeapString* name);
// Raw data bytes from A on: 10 of 01 85, 13 of 01 88, 12 of 01 94.
ZARVO::EOBD_RESULT_CODE CAN_GetNOxControlSystemData(std::uint8_t ecu, std::uint8_t* data);
ZARVO::EOBD_RESULT_CODE CAN_GetSCRInducementSystemData(std::uint8_t ecu, std::uint8_t* data);
ZARVO::EOBD_RESULT_CODE CAN_GetNOxControlSystemStatusAndCountersData(std::uint8_t ecu,
                                                                     std::uint8_t* data);
// PM sensor outputs of banks 1 and 2 (01 8F). A bank without its support bit
// keeps its value and gets flag 0; a negative value keeps flag 0 and logs
// "psDPFData->fSensorSignal_Bank<n> < 0 !!" at level 2, still OK.
ZARVO::EOBD_RESULT_CODE CAN_GetDPFSootLevel(std::uint8_t ecu, DPFData* psDPFData);

// OBFCM counters (service 09): an answer of exactly 3 + 4 x N bytes with
// item count 1; each failed attempt logs "<reader> catch branch" at level 4.
// km recent, km lifetime, l recent, l lifetime (09 17).
ZARVO::EOBD_RESULT_CODE CAN_GetVOD_DistanceAndFuel(std::uint8_t ecu, double* distanceRecent,
                                                   double* distanceLifetime, double* fuelRecent,
                                                   double* fuelLifetime);
// km: engine off, engine running (charge-depleting), charge-increasing;
// each recent then lifetime (09 1A).
ZARVO::EOBD_RESULT_CODE CAN_GetPlugInHybridVehicleDistanceData(
    std::uint8_t ecu, double* engineOffRecent, double* engineOffLifetime,
    double* engineRunningRecent, double* engineRunningLifetime, double* chargeIncreasingRecent,
    double* chargeIncreasingLifetime);
// l: charge-depleting, charge-increasing; each recent then lifetime (09 1B).
ZARVO::EOBD_RESULT_CODE CAN_GetPlugInHybridVehicleFuelData(std::uint8_t ecu,
                                                           double* chargeDepletingRecent,
                                                           double* chargeDepletingLifetime,
                                                           double* chargeIncreasingRecent,
                                                           double* chargeIncreasingLifetime);
// kWh: engine off, engine running (charge-depleting), into the battery;
// each recent then lifetime (09 1C).
ZARVO::EOBD_RESULT_CODE CAN_GetPlugInHybridVehicleGridData(
    std::uint8_t ecu, double* engineOffRecent, double* engineOffLifetime,
    double* engineRunningRecent, double* engineRunningLifetime, double* intoBatteryRecent,
    double* intoBatteryLifetime);
