// The calibration report of a VCI test: one HTML page in windows-1250 with
// CR LF line ends, written once into the calibration-report folder and then
// only handed to the desktop for display.
#pragma once

#include <cstdint>
#include <string>

#include "ui/LocalTime.h"

class CCalibrationReport {
public:
    CCalibrationReport() = default;

    // Writes the report into the configured calibration-report folder at the
    // current local time and returns its file name, also when the file could
    // not be created; empty, with nothing written, when the folder is empty.
    // The VCI texts are UTF-8 and are escaped for HTML.
    std::string Write(const std::string& serial, const std::string& firmware,
                      std::uint16_t statusMask, bool failed, std::uint8_t step);

    // The same with the folder and the time given.
    std::string Write(const std::string& folder, const SYSTEMTIME& time, const std::string& serial,
                      const std::string& firmware, std::uint16_t statusMask, bool failed,
                      std::uint8_t step);

    // The whole document as it is stored (windows-1250, CR LF).
    static std::string Document(const std::string& timeStamp, const std::string& serial,
                                const std::string& firmware, std::uint16_t statusMask, bool failed,
                                std::uint8_t step);
    // "%04u-%02u-%02u-%02u-%02u-%02u"
    static std::string TimeStamp(const SYSTEMTIME& time);
};
