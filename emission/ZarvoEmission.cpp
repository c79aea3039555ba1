// The exports of libZarvoEmission.so; every other symbol stays hidden.
#include <cstdint>

#include "common/Utils.h"
#include "link/FirmwareUpdate.h"
#include "session/EobdEmission.h"
#include "vorn/module.h"

#define ZARVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Stands in for the Windows loader's call of the entry point.
__attribute__((constructor)) void OnLibraryLoad() {
    DllEntryPoint(vorn::ModuleHandleFromAddress(reinterpret_cast<const void*>(&OnLibraryLoad)),
                  DLL_PROCESS_ATTACH, nullptr);
}

}  // namespace

// Writes the image at path into the VCI on USB HID; an UPLOAD_FW_RESULT_CODE.
ZARVO_EXPORT int _UpdateVCIFirmware(const char* path, std::uint32_t serialNumber,
                                    std::uint8_t flags, void (*progress)(int)) {
    return UpdateVCIFirmware(path, serialNumber, flags, progress);
}

// Hands out the library's one interface object: 0 created now, 1 already
// there, 2 not created (*out unchanged).
ZARVO_EXPORT int _GetIEobdEmission(IEobdZARVOEmission** out) {
    return GetIEobdEmission(out);
}
