// What the information dialog shows: the program's file version and the VCI
// settings the configuration program stored. Each value stands alone; one
// that cannot be read is an empty text.
#pragma once

#include <string>

#include "vorn/module.h"

struct TInfoTexts {
    std::string swVersion;  // "major.minor"
    std::string comPort;    // "%i"
    std::string comType;    // "Tethra" for 2, else "USB"
    std::string serial;     // "%04lu-%02lu"
};

// Reads the registry and the version record of the module's file anew.
TInfoTexts ReadInfoTexts(vorn::HMODULE module);
