// Writes a firmware image into a VCI on USB HID: restarts it into its boot
// loader, unlocks it, compares versions, writes the image in 256-byte blocks
// (last block first), locks it again, starts the new firmware and checks
// that it answers. Runs on its caller's thread with a link of its own.
#pragma once

#include <cstdint>

namespace ZARVO {

enum UPLOAD_FW_RESULT_CODE : std::uint32_t {
    UFW_OK = 0,
    UFW_UP_TO_DATE = 1,
    UFW_FILE_NOT_FOUND = 2,
    UFW_CANNOT_START = 3,
    UFW_COMM_ERROR = 4,
    UFW_BAD_FILE = 5,
    UFW_CANNOT_START_FIRMWARE = 6,
    UFW_BAD_FILE_VERSION = 7,
    UFW_VCI_CONNECTED = 8,
};

}  // namespace ZARVO

// The text of a result; null for values above 8.
const char* UploadFirmwareResultText(std::uint32_t result);

using FirmwareProgress = void (*)(int percent);

// flags bit 0: skip the upload when the VCI already runs the image's
// version. progress (optional) gets 0 towards 90 over the blocks, then 91 to
// 100 while the new firmware starts. Returns an UPLOAD_FW_RESULT_CODE.
int UpdateVCIFirmware(const char* path, std::uint32_t serialNumber, std::uint8_t flags,
                      FirmwareProgress progress);
