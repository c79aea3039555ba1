// Value, counter, distance and time operations.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetAverageReagentConsumption(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetAcceleratorPedalPosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetRelativeAcceleratorPedalPosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetThrottlePosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetRelativeThrottlePosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetBatteryVoltage(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetFuelType(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceDTCCleared(std::uint16_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetCalculatedLoad(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetOdometerState(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceEngineStart(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetDistanceSinceDTCsCleared(std::uint16_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetCumulativeContinuousMICounter(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
