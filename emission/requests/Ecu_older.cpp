/*
 * Reads three service 01 values, coolant temperature (PID 05), oil temperature (PID 5C) and engine
 * speed (PID 0C), each by one obd::ObdRequest whose callback decodes the answer into the
 * out-parameter.
 */
#include "requests/Ecu_older.h"

#include "requests/ObdDecode.h"
#include "requests/ObdRequest.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

EOBD_RESULT_CODE ReadTemperature(std::uint8_t ecu, std::uint8_t pid, std::int32_t* out) {
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Byte A sits at answer[2], after the two header bytes.
    return obd::ObdRequest(ecu, {{0x01, pid}, 3, obd::RetryRule::B},
                           [out](auto answer) { *out = obd::DecodeTemperature(answer[2]); });
}

}  // namespace

EOBD_RESULT_CODE OP_GetEngineTemp(std::uint8_t ecu, std::int32_t* temperature) {
    return ReadTemperature(ecu, 0x05, temperature);
}

EOBD_RESULT_CODE OP_GetOBDOilTemp(std::uint8_t ecu, std::int32_t* temperature) {
    return ReadTemperature(ecu, 0x5C, temperature);
}

EOBD_RESULT_CODE OP_GetEngineSpeed(std::uint8_t ecu, std::int32_t* speed) {
    if (speed == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Speed needs bytes A and B, so four answer bytes, not three.
    return obd::ObdRequest(ecu, {{0x01, 0x0C}, 4, obd::RetryRule::B}, [speed](auto answer) {
        *speed = obd::DecodeEngineSpeed(answer[2], answer[3]);
    });
}
