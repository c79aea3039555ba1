// Malfunction indicator status and the readiness codes with their interpretation.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Comes with the malfunction indicator operations.
EOBD_RESULT_CODE CEobdEmission::GetMIStatus(EOBD_MI_STATUS*) {
    return ZARVO::ERC_ERR;
}
// Comes with the readiness operations.
EOBD_RESULT_CODE CEobdEmission::GetReadinessCode(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the readiness operations.
EOBD_RESULT_CODE CEobdEmission::GetReadinessCode(ReadinessRecord*) {
    return ZARVO::ERC_ERR;
}
// Comes with the readiness interpretation.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                           SparkIgnitionMonitorFlags*) {}
// Comes with the readiness interpretation.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                           CompressionIgnitionMonitorFlags*) {}
// Comes with the readiness interpretation.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                           J1939MonitorFlags*) {}
// Comes with the malfunction indicator operations.
EOBD_RESULT_CODE CEobdEmission::GetMILSummaryStatus(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the malfunction indicator operations.
EOBD_RESULT_CODE CEobdEmission::GetMILStatus(EOBD_MI_STATUS*) {
    return ZARVO::ERC_ERR;
}
