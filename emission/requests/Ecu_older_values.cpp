#include "requests/Ecu_older_values.h"

#include "requests/ValueReaderTable.h"

using ZARVO::EOBD_RESULT_CODE;

EOBD_RESULT_CODE OP_GetEthanolPct(std::uint8_t ecu, float* percent) {
    return obd::ReadValue(ecu, obd::kEthanolPct, percent);
}

EOBD_RESULT_CODE OP_GetMILDistance(std::uint8_t ecu, std::uint32_t* km) {
    return obd::ReadValue(ecu, obd::kMILDistance, km);
}

EOBD_RESULT_CODE OP_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes) {
    return obd::ReadValue(ecu, obd::kMILEngineRunTime, minutes);
}

EOBD_RESULT_CODE OP_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* block) {
    return obd::ReadBlock(ecu, obd::kMILSummaryStatus, block);
}

EOBD_RESULT_CODE OP_GetMILStatus(std::uint8_t ecu, std::int32_t* milOn) {
    return obd::ReadValue(ecu, obd::kMILStatus, milOn);
}

EOBD_RESULT_CODE OP_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* block) {
    return obd::ReadBlock(ecu, obd::kOBDECUStatus, block);
}

EOBD_RESULT_CODE OP_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    return obd::ReadNamedCode(ecu, obd::kOBDStatus, ObdRequirementName, code, name);
}

EOBD_RESULT_CODE OP_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record) {
    return obd::ReadValue(ecu, obd::kReadinessCodeRecord, record);
}

EOBD_RESULT_CODE OP_GetReadinessCode(std::uint8_t ecu, std::uint32_t* readiness) {
    return obd::ReadValue(ecu, obd::kReadinessCode, readiness);
}
