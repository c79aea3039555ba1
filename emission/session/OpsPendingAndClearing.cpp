// Pending trouble codes, clearing and raw commands.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Comes with the pending trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetPendingDTCCount(int*, std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the pending trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetPendingDTC(int*, std::uint32_t*, EOBD_DTC_FORMAT*,
                                              std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the clearing and raw command operations.
EOBD_RESULT_CODE CEobdEmission::ClearAllDTCs() {
    return ZARVO::ERC_ERR;
}
// Comes with the clearing and raw command operations.
EOBD_RESULT_CODE CEobdEmission::SendCommand(std::uint8_t, const std::uint8_t*, int, std::uint8_t*,
                                            int*) {
    return ZARVO::ERC_ERR;
}
