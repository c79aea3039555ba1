// Stored trouble codes, their text and category.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

// Comes with the stored trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetDTCCount(int*, std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the stored trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetDTC(int*, std::uint32_t*, EOBD_DTC_FORMAT*, std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the trouble-code text operations; the text is left as given.
HeapString* CEobdEmission::DTC2Text(std::uint32_t, HeapString* text, EOBD_DTC_FORMAT) {
    return text;
}
// Comes with the trouble-code text operations.
bool CEobdEmission::CheckForDTCType(EOBD_DTC_TYPE, std::uint32_t, EOBD_DTC_FORMAT) {
    return false;
}
