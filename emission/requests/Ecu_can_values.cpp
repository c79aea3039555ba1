/*
 * Reads single service 01 values, status blocks and service 09 OBFCM counters of one ECU over CAN.
 * Almost every reader passes its output and a descriptor from ValueReaderTable to obd::ReadValue,
 * obd::ReadBlock or obd::ReadNamedCode, which do the asking, checking and decoding. The OBFCM
 * counters are decoded here instead. ReadObfcm takes an ObfcmSpec that holds the InfoType, one
 * scale per count and a log line, and checks and scales a fixed-length answer inside
 * obd::RunAttempts.
 */
#include "requests/Ecu_can_values.h"

#include <array>
#include <vector>

#include "requests/ObdAttempts.h"
#include "requests/ObdRequest.h"
#include "requests/ValueReaderTable.h"
#include "shared/SessionGlobals.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

// One OBFCM InfoType: N unsigned 32-bit counts, each scaled to a double.
template <std::size_t N>
struct ObfcmSpec {
    // The service 09 InfoType that is asked.
    std::uint8_t infoType;
    // One factor per count, in answer order.
    std::array<double, N> scales;
    // The text RunAttempts is given for attempts that fail.
    const char* failedAttemptLine;
};

// Distances in 0.1 km and fuel in 0.01 l: a raw distance of 123456 gives 12345.6.
constexpr ObfcmSpec<4> kVodDistanceAndFuel{
    0x17, {0.1, 0.1, 0.01, 0.01}, "CAN_GetVOD_DistanceAndFuel catch branch"};
// Six distances, each in 0.1 km steps.
constexpr ObfcmSpec<6> kPhevDistance{
    0x1A, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, "CAN_GetPlugInHybridVehicleDistanceData catch branch"};
// Four fuel quantities, each in 0.01 l steps.
constexpr ObfcmSpec<4> kPhevFuel{
    0x1B, {0.01, 0.01, 0.01, 0.01}, "CAN_GetPlugInHybridVehicleFuelData catch branch"};
// Six energy counts, each in 0.1 steps.
constexpr ObfcmSpec<6> kPhevGrid{
    0x1C, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, "CAN_GetPlugInHybridVehicleGridData catch branch"};

// The OBD request frame for a service 09 InfoType whose answer has one
// fixed length, with a log line for every attempt that ends with a code.
template <std::size_t N>
EOBD_RESULT_CODE ReadObfcm(std::uint8_t ecu, const ObfcmSpec<N>& spec,
                           const std::array<double*, N>& outputs) {
    // Every output is checked before anything is sent.
    for (double* out : outputs) {
        if (out == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    constexpr std::uint8_t kService = 0x09;
    // 3 head bytes and 4 per count: 19 for N = 4, 27 for N = 6.
    constexpr std::size_t kAnswerLength = 3 + 4 * N;
    // Built once outside the lambda and captured by reference; it lives until RunAttempts returns.
    const std::uint8_t request[] = {kService, spec.infoType};
    return obd::RunAttempts(
        obd::kMaxAttempts, nullptr,
        [&](CComPortRaw& port) {
            const std::vector<std::uint8_t> answer = obd::AskEcu(port, ecu, request);
            obd::ThrowIfNegative(answer, kService, obd::NegativeResponseResult);
            // Unlike the CAN_GetCalID and CAN_GetCVN checks, this one is strict: the exact length,
            // the 0x49 echo, the InfoType and an item count of 1.
            if (answer.size() != kAnswerLength || answer[0] != kService + 0x40 ||
                answer[1] != spec.infoType || answer[2] != 0x01) {
                throw EobdError{ZARVO::ERC_ERR};
            }
            // All checks run before the loop, so inside one attempt either every output is written
            // or none is.
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t at = 3 + 4 * i;
                // Each count is big-endian: bytes 00 01 E2 40 give 123456.
                const std::uint32_t count = (std::uint32_t{answer[at]} << 24) |
                                            (std::uint32_t{answer[at + 1]} << 16) |
                                            (std::uint32_t{answer[at + 2]} << 8) | answer[at + 3];
                *outputs[i] = static_cast<double>(count) * spec.scales[i];
            }
            return ZARVO::OK;
        },
        spec.failedAttemptLine);
}

}  // namespace

EOBD_RESULT_CODE CAN_GetEthanolPct(std::uint8_t ecu, float* percent) {
    // ReadValue checks for a null output, because none of these wrappers does.
    return obd::ReadValue(ecu, obd::kEthanolPct, percent);
}

EOBD_RESULT_CODE CAN_GetAcceleratorPedalPosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kAcceleratorPedalPosition, percent);
}

EOBD_RESULT_CODE CAN_GetRelativeAcceleratorPedalPosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kRelativeAcceleratorPedalPosition, percent);
}

EOBD_RESULT_CODE CAN_GetThrottlePosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kThrottlePosition, percent);
}

EOBD_RESULT_CODE CAN_GetRelativeThrottlePosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kRelativeThrottlePosition, percent);
}

EOBD_RESULT_CODE CAN_GetCalculatedLoad(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kCalculatedLoad, percent);
}

EOBD_RESULT_CODE CAN_GetBatteryVoltage(std::uint8_t ecu, float* volts) {
    return obd::ReadValue(ecu, obd::kBatteryVoltage, volts);
}

EOBD_RESULT_CODE CAN_GetFuelType(std::uint8_t ecu, std::uint8_t* fuelType) {
    // The output type differs per reader (uint8_t here, float above), and it must match what
    // ReadValue decodes for the descriptor.
    return obd::ReadValue(ecu, obd::kFuelType, fuelType);
}

EOBD_RESULT_CODE CAN_GetMILDistance(std::uint8_t ecu, std::uint32_t* km) {
    return obd::ReadValue(ecu, obd::kMILDistance, km);
}

EOBD_RESULT_CODE CAN_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes) {
    return obd::ReadValue(ecu, obd::kMILEngineRunTime, minutes);
}

EOBD_RESULT_CODE CAN_GetAverageReagentConsumption(std::uint8_t ecu, float* litresPerHour) {
    return obd::ReadValue(ecu, obd::kAverageReagentConsumption, litresPerHour);
}

EOBD_RESULT_CODE CAN_GetTimeSinceDTCCleared(std::uint8_t ecu, std::uint16_t* minutes) {
    // A 16-bit output for the minutes since clearing.
    return obd::ReadValue(ecu, obd::kTimeSinceDTCCleared, minutes);
}

EOBD_RESULT_CODE CAN_GetTimeSinceEngineStart(std::uint8_t ecu, std::uint32_t* seconds) {
    return obd::ReadValue(ecu, obd::kTimeSinceEngineStart, seconds);
}

EOBD_RESULT_CODE CAN_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t ecu, std::uint8_t* count) {
    return obd::ReadValue(ecu, obd::kNumberOfWarmupsSinceDTCsCleared, count);
}

EOBD_RESULT_CODE CAN_GetDistanceSinceDTCsCleared(std::uint8_t ecu, std::uint16_t* km) {
    return obd::ReadValue(ecu, obd::kDistanceSinceDTCsCleared, km);
}

EOBD_RESULT_CODE CAN_GetCumulativeContinuousMICounter(std::uint8_t ecu, std::uint32_t* minutes) {
    return obd::ReadValue(ecu, obd::kCumulativeContinuousMICounter, minutes);
}

EOBD_RESULT_CODE CAN_GetAverageTimeBetweenDPFRegeneration(std::uint8_t ecu, std::int32_t* minutes) {
    // The only signed minute output; the header gives its rule.
    return obd::ReadValue(ecu, obd::kAverageTimeBetweenDPFRegeneration, minutes);
}

EOBD_RESULT_CODE CAN_GetOdometerState(std::uint8_t ecu, std::uint32_t* km) {
    return obd::ReadValue(ecu, obd::kOdometerState, km);
}

EOBD_RESULT_CODE CAN_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* block) {
    // ReadBlock copies the raw bytes into the caller's block, which must hold the length the
    // header gives.
    return obd::ReadBlock(ecu, obd::kMILSummaryStatus, block);
}

EOBD_RESULT_CODE CAN_GetMILStatus(std::uint8_t ecu, std::int32_t* milOn) {
    return obd::ReadValue(ecu, obd::kMILStatus, milOn);
}

EOBD_RESULT_CODE CAN_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* block) {
    return obd::ReadBlock(ecu, obd::kOBDECUStatus, block);
}

EOBD_RESULT_CODE CAN_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    // ReadNamedCode gets the lookup ObdRequirementName to turn the code into its name.
    return obd::ReadNamedCode(ecu, obd::kOBDStatus, ObdRequirementName, code, name);
}

EOBD_RESULT_CODE CAN_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record) {
    // The whole ReadinessRecord is filled by the descriptor's decoder.
    return obd::ReadValue(ecu, obd::kReadinessCodeRecord, record);
}

EOBD_RESULT_CODE CAN_GetReadinessCode(std::uint8_t ecu, std::uint32_t* readiness) {
    return obd::ReadValue(ecu, obd::kReadinessCode, readiness);
}

EOBD_RESULT_CODE CAN_GetEmissionClass(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    // As for CAN_GetOBDStatus, but with EmissionClassName as the lookup.
    return obd::ReadNamedCode(ecu, obd::kEmissionClass, EmissionClassName, code, name);
}

EOBD_RESULT_CODE CAN_GetNOxControlSystemData(std::uint8_t ecu, std::uint8_t* data) {
    // The same ReadBlock path; each data buffer must hold its fixed byte count.
    return obd::ReadBlock(ecu, obd::kNOxControlSystemData, data);
}

EOBD_RESULT_CODE CAN_GetSCRInducementSystemData(std::uint8_t ecu, std::uint8_t* data) {
    return obd::ReadBlock(ecu, obd::kSCRInducementSystemData, data);
}

EOBD_RESULT_CODE CAN_GetNOxControlSystemStatusAndCountersData(std::uint8_t ecu,
                                                              std::uint8_t* data) {
    return obd::ReadBlock(ecu, obd::kNOxControlSystemStatusAndCountersData, data);
}

EOBD_RESULT_CODE CAN_GetDPFSootLevel(std::uint8_t ecu, DPFData* psDPFData) {
    // Checked here because the output goes through StorePmSensors rather than straight to
    // ReadValue.
    if (psDPFData == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The reading is zero-initialized, and psDPFData is changed only through StorePmSensors after
    // OK, so a failure leaves it untouched.
    obd::PmSensorReading reading{};
    const EOBD_RESULT_CODE result = obd::ReadValue(ecu, obd::kDPFSootLevel, &reading);
    if (result != ZARVO::OK) {
        return result;
    }
    obd::StorePmSensors(reading, psDPFData);
    return ZARVO::OK;
}

EOBD_RESULT_CODE CAN_GetVOD_DistanceAndFuel(std::uint8_t ecu, double* distanceRecent,
                                            double* distanceLifetime, double* fuelRecent,
                                            double* fuelLifetime) {
    // The output pointers are listed in the order the counts come in the answer.
    return ReadObfcm<4>(ecu, kVodDistanceAndFuel,
                        {distanceRecent, distanceLifetime, fuelRecent, fuelLifetime});
}

EOBD_RESULT_CODE CAN_GetPlugInHybridVehicleDistanceData(std::uint8_t ecu, double* engineOffRecent,
                                                        double* engineOffLifetime,
                                                        double* engineRunningRecent,
                                                        double* engineRunningLifetime,
                                                        double* chargeIncreasingRecent,
                                                        double* chargeIncreasingLifetime) {
    // Pointer order must match the scale order of kPhevDistance.
    return ReadObfcm<6>(ecu, kPhevDistance,
                        {engineOffRecent, engineOffLifetime, engineRunningRecent,
                         engineRunningLifetime, chargeIncreasingRecent, chargeIncreasingLifetime});
}

EOBD_RESULT_CODE CAN_GetPlugInHybridVehicleFuelData(std::uint8_t ecu, double* chargeDepletingRecent,
                                                    double* chargeDepletingLifetime,
                                                    double* chargeIncreasingRecent,
                                                    double* chargeIncreasingLifetime) {
    // The same ReadObfcm path with four fuel counts.
    return ReadObfcm<4>(ecu, kPhevFuel,
                        {chargeDepletingRecent, chargeDepletingLifetime, chargeIncreasingRecent,
                         chargeIncreasingLifetime});
}

EOBD_RESULT_CODE CAN_GetPlugInHybridVehicleGridData(std::uint8_t ecu, double* engineOffRecent,
                                                    double* engineOffLifetime,
                                                    double* engineRunningRecent,
                                                    double* engineRunningLifetime,
                                                    double* intoBatteryRecent,
                                                    double* intoBatteryLifetime) {
    // The same ReadObfcm path with six energy counts.
    return ReadObfcm<6>(ecu, kPhevGrid,
                        {engineOffRecent, engineOffLifetime, engineRunningRecent,
                         engineRunningLifetime, intoBatteryRecent, intoBatteryLifetime});
}
