// Service 09 answers that arrive over ISO 9141-2, ISO 14230 and SAE J1850 as
// a row of 7-byte messages {49, InfoType, sequence number from 1, four data
// bytes}. The data of a message is placed by its sequence number, never by
// its position, and a sequence number never places data outside its slots.
#pragma once

#include <cstdint>

#include "common/Utils.h"

// The ECU name (09 0A) into *name, resized to exactly the name's length + 1
// (a larger buffer shrinks): the non-zero bytes of the five 4-byte slots in
// slot order. A support test (09 00) comes first: when its positive answer
// clears InfoType 0x0A, ERC_NOT_SUPPORTED and no name request; any failure of
// the test is ignored. One attempt each. A message numbered outside 1 to 5
// is ignored. *name is written only on OK.
ZARVO::EOBD_RESULT_CODE OP_GetECUName(std::uint8_t ecu, HeapString* name);

// The OBFCM counts: an answer of exactly four (six) messages; value s is the
// unsigned 32-bit number of the message numbered s times its scale, 0 when no
// message carries s. A number outside 1 to the message count is ERC_ERR.
// Three attempts 200 ms apart; every failed attempt after an answer logs
// "<reader> catch branch" at level 4. Outputs are written only on OK.
// km recent, km lifetime (0.1), l recent, l lifetime (0.01) (09 17).
ZARVO::EOBD_RESULT_CODE OP_GetVOD_DistanceAndFuel(std::uint8_t ecu, double* distanceRecent,
                                                  double* distanceLifetime, double* fuelRecent,
                                                  double* fuelLifetime);
// km: engine off, engine running (charge-depleting), charge-increasing;
// each recent then lifetime (09 1A).
ZARVO::EOBD_RESULT_CODE OP_GetPlugInHybridVehicleDistanceData(
    std::uint8_t ecu, double* engineOffRecent, double* engineOffLifetime,
    double* engineRunningRecent, double* engineRunningLifetime, double* chargeIncreasingRecent,
    double* chargeIncreasingLifetime);
// l: charge-depleting, charge-increasing; each recent then lifetime (09 1B).
ZARVO::EOBD_RESULT_CODE OP_GetPlugInHybridVehicleFuelData(std::uint8_t ecu,
                                                          double* chargeDepletingRecent,
                                                          double* chargeDepletingLifetime,
                                                          double* chargeIncreasingRecent,
                                                          double* chargeIncreasingLifetime);
// kWh: engine off, engine running (charge-depleting), into the battery;
// each recent then lifetime (09 1C).
ZARVO::EOBD_RESULT_CODE OP_GetPlugInHybridVehicleGridData(std::uint8_t ecu, double* engineOffRecent,
                                                          double* engineOffLifetime,
                                                          double* engineRunningRecent,
                                                          double* engineRunningLifetime,
                                                          double* intoBatteryRecent,
                                                          double* intoBatteryLifetime);
