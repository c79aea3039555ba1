// The window's side of a scan: the members the scan reads and changes, and
// what it asks of the program around it (multiplexer, ISTP dialog, saving,
// clock, log). The main window implements it; tests script it.
#pragma once

#include <string>

#include "ui/LocalTime.h"
#include "ui/ScanService.h"

struct TScanState {
    bool ScanRunning = false;
    std::string ScanVIN;  // empty: the VIN is unknown
    SYSTEMTIME LastActionTime{};
    std::string OutputDir;
    std::string ReportDir;
};

class IScanHost {
public:
    virtual ~IScanHost() = default;
    virtual bool StartMultiplexer() = 0;
    virtual bool StopMultiplexer() = 0;
    // The OBD service; never null.
    virtual IScanService& GetService() = 0;
    virtual bool IsIstpModeOn() = 0;
    // Shows the ISTP send dialog modally for the OBFCM file.
    virtual void ShowIstpDialog(const std::string& obfcmPath) = 0;
    // Saves the whole report as rich text; false with the reason in error.
    virtual bool SaveReport(const std::string& path, std::string* error) = 0;
    virtual SYSTEMTIME Now() = 0;
    virtual void LogError(const char* function, const std::string& text) = 0;
};
