#include "IstpProgramSettings.h"

// Interim: read straight from the registry until the program configuration lands.
#include "common/RegistryLayout.h"
#include "vorn/registry.h"

std::string IstpProgramOutputDir() {
    std::string dir;
    vorn::registry::GetString(vorn::HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                              RegistryLayout::kOutputDirValue, &dir);
    return dir;
}

bool IstpProgramModeOn() {
    vorn::DWORD mode = 1;
    vorn::registry::GetDword(vorn::HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                             RegistryLayout::kModeValue, &mode);
    return mode == 1;
}
