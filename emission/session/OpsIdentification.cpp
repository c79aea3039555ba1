// Vehicle identification number, calibration identifications and verification numbers.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Comes with the identification operations.
EOBD_RESULT_CODE CEobdEmission::GetVIN(HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the identification operations.
EOBD_RESULT_CODE CEobdEmission::GetCalID(HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the identification operations.
EOBD_RESULT_CODE CEobdEmission::GetCVN(HeapString*) {
    return ZARVO::ERC_ERR;
}
