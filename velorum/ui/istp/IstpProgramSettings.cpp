/*
 * Both functions read the configuration singleton afresh on each call.
 */
#include "IstpProgramSettings.h"

#include "core/CProgramConfig.h"

std::string IstpProgramOutputDir() {
    return CProgramConfig::GetInstance()->OutputDir;
}

bool IstpProgramModeOn() {
    return CProgramConfig::GetInstance()->IsIstpModeOn();
}
