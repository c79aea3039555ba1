/*
 * Gives each service 01 value its own entry point that hands the ecu, a descriptor from
 * ValueReaderTable.h and the caller's output to one of three shared readers. ReadValue fills a
 * single typed value, ReadBlock fills a byte block, and ReadNamedCode fills a code together with a
 * name from a naming function. Which request goes out, how the answer is converted and how a
 * missing output is treated are decided by those readers and their descriptors. OP_GetDPFSootLevel
 * is the only function here with logic of its own.
 */
#include "requests/Ecu_older_values.h"

#include "requests/ValueReaderTable.h"

using ZARVO::EOBD_RESULT_CODE;

EOBD_RESULT_CODE OP_GetEthanolPct(std::uint8_t ecu, float* percent) {
    // The output type of each call has to match the one the descriptor is read into; here that is
    // float.
    return obd::ReadValue(ecu, obd::kEthanolPct, percent);
}

EOBD_RESULT_CODE OP_GetMILDistance(std::uint8_t ecu, std::uint32_t* km) {
    return obd::ReadValue(ecu, obd::kMILDistance, km);
}

EOBD_RESULT_CODE OP_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes) {
    return obd::ReadValue(ecu, obd::kMILEngineRunTime, minutes);
}

EOBD_RESULT_CODE OP_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* block) {
    // ReadBlock takes no length, so the caller's buffer must hold the whole block that
    // kMILSummaryStatus describes.
    return obd::ReadBlock(ecu, obd::kMILSummaryStatus, block);
}

EOBD_RESULT_CODE OP_GetMILStatus(std::uint8_t ecu, std::int32_t* milOn) {
    return obd::ReadValue(ecu, obd::kMILStatus, milOn);
}

EOBD_RESULT_CODE OP_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* block) {
    return obd::ReadBlock(ecu, obd::kOBDECUStatus, block);
}

EOBD_RESULT_CODE OP_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    // ObdRequirementName turns the code that was read into the text stored in *name.
    return obd::ReadNamedCode(ecu, obd::kOBDStatus, ObdRequirementName, code, name);
}

EOBD_RESULT_CODE OP_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record) {
    // The same ReadValue call also fills a whole ReadinessRecord, not only a number.
    return obd::ReadValue(ecu, obd::kReadinessCodeRecord, record);
}

EOBD_RESULT_CODE OP_GetReadinessCode(std::uint8_t ecu, std::uint32_t* readiness) {
    return obd::ReadValue(ecu, obd::kReadinessCode, readiness);
}

EOBD_RESULT_CODE OP_GetAcceleratorPedalPosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kAcceleratorPedalPosition, percent);
}

EOBD_RESULT_CODE OP_GetRelativeAcceleratorPedalPosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kRelativeAcceleratorPedalPosition, percent);
}

EOBD_RESULT_CODE OP_GetThrottlePosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kThrottlePosition, percent);
}

EOBD_RESULT_CODE OP_GetRelativeThrottlePosition(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kRelativeThrottlePosition, percent);
}

EOBD_RESULT_CODE OP_GetCalculatedLoad(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kCalculatedLoad, percent);
}

EOBD_RESULT_CODE OP_GetBatteryVoltage(std::uint8_t ecu, float* volts) {
    return obd::ReadValue(ecu, obd::kBatteryVoltage, volts);
}

EOBD_RESULT_CODE OP_GetFuelType(std::uint8_t ecu, std::uint8_t* fuelType) {
    return obd::ReadValue(ecu, obd::kFuelType, fuelType);
}

EOBD_RESULT_CODE OP_GetAverageReagentConsumption(std::uint8_t ecu, float* litresPerHour) {
    return obd::ReadValue(ecu, obd::kAverageReagentConsumption, litresPerHour);
}

EOBD_RESULT_CODE OP_GetTimeSinceDTCCleared(std::uint8_t ecu, std::uint16_t* minutes) {
    return obd::ReadValue(ecu, obd::kTimeSinceDTCCleared, minutes);
}

EOBD_RESULT_CODE OP_GetTimeSinceEngineStart(std::uint8_t ecu, std::uint32_t* seconds) {
    return obd::ReadValue(ecu, obd::kTimeSinceEngineStart, seconds);
}

EOBD_RESULT_CODE OP_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t ecu, std::uint8_t* count) {
    return obd::ReadValue(ecu, obd::kNumberOfWarmupsSinceDTCsCleared, count);
}

EOBD_RESULT_CODE OP_GetDistanceSinceDTCsCleared(std::uint8_t ecu, std::uint16_t* km) {
    return obd::ReadValue(ecu, obd::kDistanceSinceDTCsCleared, km);
}

EOBD_RESULT_CODE OP_GetCumulativeContinuousMICounter(std::uint8_t ecu, std::uint32_t* minutes) {
    return obd::ReadValue(ecu, obd::kCumulativeContinuousMICounter, minutes);
}

EOBD_RESULT_CODE OP_GetAverageTimeBetweenDPFRegeneration(std::uint8_t ecu, std::int32_t* minutes) {
    return obd::ReadValue(ecu, obd::kAverageTimeBetweenDPFRegeneration, minutes);
}

EOBD_RESULT_CODE OP_GetOdometerState(std::uint8_t ecu, std::uint32_t* km) {
    return obd::ReadValue(ecu, obd::kOdometerState, km);
}

EOBD_RESULT_CODE OP_GetNOxControlSystemData(std::uint8_t ecu, std::uint8_t* data) {
    // Like the other block readers, this one writes into data with no length given, so the buffer
    // has to hold the full block.
    return obd::ReadBlock(ecu, obd::kNOxControlSystemData, data);
}

EOBD_RESULT_CODE OP_GetSCRInducementSystemData(std::uint8_t ecu, std::uint8_t* data) {
    return obd::ReadBlock(ecu, obd::kSCRInducementSystemData, data);
}

EOBD_RESULT_CODE OP_GetNOxControlSystemStatusAndCountersData(std::uint8_t ecu, std::uint8_t* data) {
    return obd::ReadBlock(ecu, obd::kNOxControlSystemStatusAndCountersData, data);
}

EOBD_RESULT_CODE OP_GetEmissionClass(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    // The same reader as the OBD status, with EmissionClassName supplying the name.
    return obd::ReadNamedCode(ecu, obd::kEmissionClass, EmissionClassName, code, name);
}

EOBD_RESULT_CODE OP_GetDPFSootLevel(std::uint8_t ecu, DPFData* psDPFData) {
    // Checked here because ReadValue never sees this pointer: it writes into the local reading.
    if (psDPFData == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The reading is zero-filled and kept local, so a failed read never touches the caller's
    // structure.
    obd::PmSensorReading reading{};
    const EOBD_RESULT_CODE result = obd::ReadValue(ecu, obd::kDPFSootLevel, &reading);
    if (result == ZARVO::OK) {
        // The sensor values are copied into psDPFData only on OK. Any other result leaves it as it
        // was and is returned unchanged.
        obd::StorePmSensors(reading, psDPFData);
    }
    return result;
}
