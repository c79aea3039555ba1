// Engine temperature and speed, MIL distance and run time, limiter and free-running speed, ethanol
// share, OBD status.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Engine temperature and speed come with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetEngineTemp(int*) {
    return ZARVO::ERC_ERR;
}
// Engine temperature and speed come with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetEngineSpeed(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the MIL distance and run time operations.
EOBD_RESULT_CODE CEobdEmission::GetMILDistance(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the MIL distance and run time operations.
EOBD_RESULT_CODE CEobdEmission::GetMILEngineRunTime(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBD status operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDStatus(std::uint8_t*, HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDOilTemp(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDCoolerTemp(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the limiter and free-running speed operations.
EOBD_RESULT_CODE CEobdEmission::GetFreeRunningRPM(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the limiter and free-running speed operations.
EOBD_RESULT_CODE CEobdEmission::GetMaxLimiterRPM(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the ethanol share operation.
EOBD_RESULT_CODE CEobdEmission::GetEthanolPct(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBD status operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDECUStatus(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
