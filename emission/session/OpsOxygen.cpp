// Oxygen sensors.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Comes with the oxygen-sensor operations; reports no sensor until then.
void CEobdEmission::GetO2Configuration(O2Configuration* configuration) {
    if (configuration != nullptr) {
        *configuration = O2Configuration{};
    }
}
// Comes with the oxygen-sensor operations.
EOBD_RESULT_CODE CEobdEmission::OxygenSensor(const O2Sensor*, float*, float*) {
    return ZARVO::ERC_ERR;
}
