// The WWH-OBD readers of single values, raw data blocks and the OBFCM
// distance and fuel records. Same contract as the readers of Ecu_wwhobd.h:
// ERC_ERR at once without a link object, ERC_BAD_PARAM for a missing output,
// outputs written only on OK, up to three attempts 200 ms apart.
#pragma once

#include <cstdint>

#include "common/EobdRecords.h"
#include "common/Utils.h"

// Seconds since engine start (F41F).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetTimeSinceEngineStart(std::uint8_t ecu, std::uint32_t* seconds);
// Warm-ups since the codes were cleared (F430).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t ecu,
                                                                  std::uint8_t* count);
// km since the codes were cleared (F431).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetDistanceSinceDTCsCleared(std::uint8_t ecu, std::uint16_t* km);
// Hours of F493 as minutes; ERC_NOT_SUPPORTED when its support bit is clear.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetCumulativeContinuousMICounter(std::uint8_t ecu,
                                                                std::uint32_t* minutes);
// Emission class code (F45F) and its text, grown into *name like the OBD
// requirement text.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetEmissionClass(std::uint8_t ecu, std::uint8_t* code,
                                                HeapString* name);
// The NOx and SCR blocks, passed on as received: 10, 13 and 12 bytes.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetNOxControlSystemData(std::uint8_t ecu, std::uint8_t* data);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetSCRInducementSystemData(std::uint8_t ecu, std::uint8_t* data);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetNOxControlSystemStatusAndCountersData(std::uint8_t ecu,
                                                                        std::uint8_t* data);
// Minutes between regenerations (F48B); ERC_NOT_SUPPORTED without its bit.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetAverageTimeBetweenDPFRegeneration(std::uint8_t ecu,
                                                                    std::int32_t* minutes);
// PM sensor outputs of both banks (F48F); a bank reported negative is logged
// and flagged unsupported.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetDPFSootLevel(std::uint8_t ecu, DPFData* record);
// Odometer in whole km (F4A6).
ZARVO::EOBD_RESULT_CODE WWHOBD_GetOdometerState(std::uint8_t ecu, std::uint32_t* km);

// OBFCM records (F817, F81A, F81B, F81C): recent and lifetime counters in
// km, l or kWh. Every failed attempt writes "<function> catch branch" to the
// link's log.
ZARVO::EOBD_RESULT_CODE WWHOBD_GetVOD_DistanceAndFuel(std::uint8_t ecu, double* distanceRecent,
                                                      double* distanceLifetime, double* fuelRecent,
                                                      double* fuelLifetime);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetPlugInHybridVehicleDistanceData(
    std::uint8_t ecu, double* engineOffRecent, double* engineOffLifetime,
    double* engineRunningRecent, double* engineRunningLifetime, double* chargeIncreasingRecent,
    double* chargeIncreasingLifetime);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetPlugInHybridVehicleFuelData(std::uint8_t ecu,
                                                              double* chargeDepletingRecent,
                                                              double* chargeDepletingLifetime,
                                                              double* chargeIncreasingRecent,
                                                              double* chargeIncreasingLifetime);
ZARVO::EOBD_RESULT_CODE WWHOBD_GetPlugInHybridVehicleGridData(
    std::uint8_t ecu, double* engineOffRecent, double* engineOffLifetime,
    double* engineRunningRecent, double* engineRunningLifetime, double* intoBatteryRecent,
    double* intoBatteryLifetime);
