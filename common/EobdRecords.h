// Records that cross the emission interface between the library and the main
// program; both sides compile this one declaration.
#pragma once

#include <cstdint>

// Particulate data of one ECU. With bJ1939Interpretation 1 the two values are
// the particulate filter's soot load (bank 1) and ash load (bank 2) in
// percent; with 0 they are the normalised outputs of the PM sensors of banks
// 1 and 2 in percent. A value counts only while its support flag is 1.
struct DPFData {
    std::uint8_t bJ1939Interpretation;
    std::uint8_t bSensorSignalSupported_Bank1;
    float fSensorSignal_Bank1;
    std::uint8_t bSensorSignalSupported_Bank2;
    float fSensorSignal_Bank2;
};
