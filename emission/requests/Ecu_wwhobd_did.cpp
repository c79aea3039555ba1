/*
 * Reads the further WWH-OBD values: engine counters, emission class, raw NOx and SCR blocks, DPF
 * regeneration and soot level, odometer and the OBFCM fuel and distance records. Simple values go
 * through ValueReader tables and wwhobd::ReadValue, and raw blocks go through
 * wwhobd::ReadDataBytes. The rest give WWHOBD_Request a DidRead spec and a lambda that decodes the
 * whole reply, where answer[3] is data byte A. The four OBFCM getters share ReadObfcm, driven by
 * an ObfcmRecord that gives the DID, the counter count and each counter's scale.
 */
#include "requests/Ecu_wwhobd_did.h"

#include <array>

#include "requests/WwhObdRequest.h"
#include "shared/SessionGlobals.h"

using wwhobd::BigEndian;
using wwhobd::ValueReader;
using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

using Data = std::span<const std::uint8_t>;

// A and B as seconds, so 0x0E10 gives 3600.
constexpr ValueReader<std::uint32_t> kTimeSinceStart{0xF41F, 5, 0,
                                                     [](Data d) { return BigEndian(d, 0, 2); }};
constexpr ValueReader<std::uint8_t> kWarmups{0xF430, 4, 0, [](Data d) { return d[0]; }};
constexpr ValueReader<std::uint16_t> kDistanceSinceClear{
    0xF431, 5, 0, [](Data d) { return static_cast<std::uint16_t>(BigEndian(d, 0, 2)); }};
// Bit 0 of A is the support bit; B and C are hours, times 60 for minutes, so 0x000A gives 600.
constexpr ValueReader<std::uint32_t> kCumulativeMi{0xF493, 6, 0x01,
                                                   [](Data d) { return BigEndian(d, 1, 2) * 60u; }};
// Seven data bytes are required although only A, D and E are used.
constexpr ValueReader<std::int32_t> kDpfRegeneration{
    0xF48B, 10, 0x20, [](Data d) { return static_cast<std::int32_t>(BigEndian(d, 3, 2)); }};
// Four bytes A to D in tenths of a kilometre, the tenth cut off by integer division: 123456 gives
// 12345.
constexpr ValueReader<std::uint32_t> kOdometer{0xF4A6, 7, 0,
                                               [](Data d) { return BigEndian(d, 0, 4) / 10u; }};

// One bank of the PM sensor: its support bit in A, its raw value at d[at].
void DecodeBank(Data d, std::uint8_t bit, std::size_t at, std::uint8_t& supported, float& value,
                const char* negativeLine) {
    // A clear support bit zeroes the flag and leaves value as it was.
    if ((d[0] & bit) == 0) {
        supported = 0;
        return;
    }
    // The raw word is offset by 32768 and scaled by 1/100: 0x8064 = 32868 gives 1.00, 0x7FFF gives
    // -0.01.
    value = static_cast<float>((static_cast<std::int32_t>(BigEndian(d, at, 2)) - 32768) / 100.0);
    supported = 1;
    // A negative reading is logged when a link object exists and marked unsupported, but value
    // keeps the negative number.
    if (value < 0) {
        if (g_pComPort != nullptr) {
            g_pComPort->LogLine(negativeLine, LOG_ERROR);
        }
        supported = 0;
    }
}

// --- OBFCM records ---

constexpr double kPerTenth = 0.1;
constexpr double kPerHundredth = 0.01;
constexpr std::size_t kMaxCounters = 6;

// One OBFCM DID: catchLine goes into the request spec, counters is how many 4-byte counters the
// answer holds, factors scales each of them.
struct ObfcmRecord {
    std::uint16_t did;
    const char* catchLine;
    std::size_t counters;
    std::array<double, kMaxCounters> factors;
};

// Two distances in 0.1 steps, then two fuel amounts in 0.01 steps; the last two factor slots stay
// zero.
constexpr ObfcmRecord kVod{0xF817,
                           "WWHOBD_GetVOD_DistanceAndFuel catch branch",
                           4,
                           {kPerTenth, kPerTenth, kPerHundredth, kPerHundredth}};
constexpr ObfcmRecord kPhevDistance{
    0xF81A,
    "WWHOBD_GetPlugInHybridVehicleDistanceData catch branch",
    6,
    {kPerTenth, kPerTenth, kPerTenth, kPerTenth, kPerTenth, kPerTenth}};
constexpr ObfcmRecord kPhevFuel{0xF81B,
                                "WWHOBD_GetPlugInHybridVehicleFuelData catch branch",
                                4,
                                {kPerHundredth, kPerHundredth, kPerHundredth, kPerHundredth}};
constexpr ObfcmRecord kPhevGrid{0xF81C,
                                "WWHOBD_GetPlugInHybridVehicleGridData catch branch",
                                6,
                                {kPerTenth, kPerTenth, kPerTenth, kPerTenth, kPerTenth, kPerTenth}};

EOBD_RESULT_CODE ReadObfcm(std::uint8_t ecu, const ObfcmRecord& record,
                           const std::array<double*, kMaxCounters>& outputs) {
    // Only the first counters outputs are checked, so the null padding passed by the four-counter
    // getters is never looked at.
    for (std::size_t i = 0; i < record.counters; ++i) {
        if (outputs[i] == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    wwhobd::RequestSpec spec = wwhobd::DidRead(record.did, 4);
    spec.catchLine = record.catchLine;
    return WWHOBD_Request(ecu, spec, [&record, &outputs](Data answer) {
        // Two layouts are accepted: counters right after the three header bytes, or after a record
        // number byte that must be 1. For kVod, block is 16, so 19 bytes start at 3, 20 bytes
        // start at 4, and any other length is ERC_ERR.
        const std::size_t block = record.counters * 4;
        std::size_t start = 3;
        if (answer.size() == block + 4) {
            if (answer[3] != 0x01) {
                throw EobdError{ZARVO::ERC_ERR};  // only one record is defined
            }
            start = 4;
        } else if (answer.size() != block + 3) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        // Each counter is four big-endian bytes times its factor: 12345 with factor 0.1 gives
        // 1234.5.
        for (std::size_t i = 0; i < record.counters; ++i) {
            *outputs[i] =
                static_cast<double>(BigEndian(answer, start + 4 * i, 4)) * record.factors[i];
        }
    });
}

}  // namespace

EOBD_RESULT_CODE WWHOBD_GetTimeSinceEngineStart(std::uint8_t ecu, std::uint32_t* seconds) {
    return wwhobd::ReadValue(ecu, kTimeSinceStart, seconds);
}

EOBD_RESULT_CODE WWHOBD_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t ecu, std::uint8_t* count) {
    return wwhobd::ReadValue(ecu, kWarmups, count);
}

EOBD_RESULT_CODE WWHOBD_GetDistanceSinceDTCsCleared(std::uint8_t ecu, std::uint16_t* km) {
    return wwhobd::ReadValue(ecu, kDistanceSinceClear, km);
}

EOBD_RESULT_CODE WWHOBD_GetCumulativeContinuousMICounter(std::uint8_t ecu, std::uint32_t* minutes) {
    return wwhobd::ReadValue(ecu, kCumulativeMi, minutes);
}

EOBD_RESULT_CODE WWHOBD_GetEmissionClass(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    if (code == nullptr || name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // As for the OBD requirement, the text is stored before the code, so a throw from
    // WriteNameText leaves *code unchanged.
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF45F, 4), [code, name](Data answer) {
        wwhobd::WriteNameText(*name, EmissionClassName(answer[3]));
        *code = answer[3];
    });
}

EOBD_RESULT_CODE WWHOBD_GetNOxControlSystemData(std::uint8_t ecu, std::uint8_t* data) {
    // Ten raw bytes from A on, so data must hold ten.
    return wwhobd::ReadDataBytes(ecu, 0xF485, 10, data);
}

EOBD_RESULT_CODE WWHOBD_GetSCRInducementSystemData(std::uint8_t ecu, std::uint8_t* data) {
    return wwhobd::ReadDataBytes(ecu, 0xF488, 13, data);
}

EOBD_RESULT_CODE WWHOBD_GetNOxControlSystemStatusAndCountersData(std::uint8_t ecu,
                                                                 std::uint8_t* data) {
    return wwhobd::ReadDataBytes(ecu, 0xF494, 12, data);
}

EOBD_RESULT_CODE WWHOBD_GetAverageTimeBetweenDPFRegeneration(std::uint8_t ecu,
                                                             std::int32_t* minutes) {
    return wwhobd::ReadValue(ecu, kDpfRegeneration, minutes);
}

EOBD_RESULT_CODE WWHOBD_GetDPFSootLevel(std::uint8_t ecu, DPFData* record) {
    if (record == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF48F, 10), [record](Data answer) {
        // d starts at A; DidRead asks for ten bytes, seven of them data, which the bank offsets 2
        // and 5 need. bJ1939Interpretation is always 0 here.
        const Data d = answer.subspan(3);
        record->bJ1939Interpretation = 0;
        // Bank 1 uses bit 1 of A and bytes C, D; bank 2 uses bit 3 of A and bytes F, G.
        DecodeBank(d, 0x02, 2, record->bSensorSignalSupported_Bank1, record->fSensorSignal_Bank1,
                   "psDPFData->fSensorSignal_Bank1 < 0 !!");
        DecodeBank(d, 0x08, 5, record->bSensorSignalSupported_Bank2, record->fSensorSignal_Bank2,
                   "psDPFData->fSensorSignal_Bank2 < 0 !!");
    });
}

EOBD_RESULT_CODE WWHOBD_GetOdometerState(std::uint8_t ecu, std::uint32_t* km) {
    return wwhobd::ReadValue(ecu, kOdometer, km);
}

EOBD_RESULT_CODE WWHOBD_GetVOD_DistanceAndFuel(std::uint8_t ecu, double* distanceRecent,
                                               double* distanceLifetime, double* fuelRecent,
                                               double* fuelLifetime) {
    return ReadObfcm(
        ecu, kVod, {distanceRecent, distanceLifetime, fuelRecent, fuelLifetime, nullptr, nullptr});
}

EOBD_RESULT_CODE WWHOBD_GetPlugInHybridVehicleDistanceData(
    std::uint8_t ecu, double* engineOffRecent, double* engineOffLifetime,
    double* engineRunningRecent, double* engineRunningLifetime, double* chargeIncreasingRecent,
    double* chargeIncreasingLifetime) {
    return ReadObfcm(ecu, kPhevDistance,
                     {engineOffRecent, engineOffLifetime, engineRunningRecent,
                      engineRunningLifetime, chargeIncreasingRecent, chargeIncreasingLifetime});
}

EOBD_RESULT_CODE WWHOBD_GetPlugInHybridVehicleFuelData(std::uint8_t ecu,
                                                       double* chargeDepletingRecent,
                                                       double* chargeDepletingLifetime,
                                                       double* chargeIncreasingRecent,
                                                       double* chargeIncreasingLifetime) {
    return ReadObfcm(ecu, kPhevFuel,
                     {chargeDepletingRecent, chargeDepletingLifetime, chargeIncreasingRecent,
                      chargeIncreasingLifetime, nullptr, nullptr});
}

EOBD_RESULT_CODE WWHOBD_GetPlugInHybridVehicleGridData(std::uint8_t ecu, double* engineOffRecent,
                                                       double* engineOffLifetime,
                                                       double* engineRunningRecent,
                                                       double* engineRunningLifetime,
                                                       double* intoBatteryRecent,
                                                       double* intoBatteryLifetime) {
    // Six counters in 0.1 steps, written in the order of the parameters.
    return ReadObfcm(ecu, kPhevGrid,
                     {engineOffRecent, engineOffLifetime, engineRunningRecent,
                      engineRunningLifetime, intoBatteryRecent, intoBatteryLifetime});
}
