// The OBFCM part of a scan: reads the lifetime fuel and energy values, shows
// them in the report and writes the OBFCM XML file into the output folder.
#pragma once

#include <string>

#include "ui/ReportModel.h"
#include "ui/ScanHost.h"

class CObfcmBlock {
public:
    // Runs the block for the scan's VIN and time. Returns the OBFCM file's
    // full path, also when the file could not be created.
    static std::string Run(IScanService& obd, IReportSink& report, const TScanState& state,
                           IScanHost& host);
};
