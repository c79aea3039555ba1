/*
 * Passes each call of the VCI test dialog on to the IOBD it holds. The serial number and firmware
 * texts also go through TakeLibraryText, together with the service's result code.
 */
#include "ui/VciTestService.h"

#include "core/IOBD.h"
#include "ui/LibraryText.h"

int CObdVciTestService::TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) {
    return m_obd.TestHW(failed, step, faultMask);
}

int CObdVciTestService::GetVCI_SN_Text(std::string* text) {
    return TakeLibraryText(m_obd.GetVCI_SN_Text(text), text);
}

int CObdVciTestService::GetVCI_Firmware_Text(std::string* text) {
    return TakeLibraryText(m_obd.GetVCI_Firmware_Text(text), text);
}
