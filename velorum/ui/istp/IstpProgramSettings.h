// What the ISTP sending takes from the program configuration.
#pragma once

#include <string>

// OutputDir: the folder of the OBFCM files and the inspection files.
std::string IstpProgramOutputDir();
// True in ISTP mode 1, where the station sends itself.
bool IstpProgramModeOn();
