// What the main window is given by the program's entry: the OBD service seen
// by the scan, the registration for state messages, the configuration values
// it copies, the logger, and the entries of the features other windows own
// (multiplexer start and stop, ISTP dialog, VCI test). A missing entry is a
// feature the program does not have: the multiplexer then counts as not
// needed, the ISTP mode as off.
#pragma once

#include <functional>
#include <string>

#include "ui/ScanService.h"
#include "vorn/window_messages.h"

struct TMainFormEnvironment {
    IScanService* service = nullptr;
    // RTOBDWrapper::SetNotifyWindow; its result is not used.
    std::function<void(vorn::HWND)> setNotifyWindow;
    std::string outputDir;
    std::string reportDir;
    std::function<bool()> startMultiplexer;
    std::function<bool()> stopMultiplexer;
    std::function<bool()> isIstpModeOn;
    // Shows the ISTP send dialog modally with the OBFCM path ("" for the
    // technical-failure data set).
    std::function<void(const std::string&)> showIstpDialog;
    // The VCI test: the OBD lock (0 locked, 11 already held, else refused),
    // its release, and the VCI test dialog shown modally.
    std::function<int()> obdLock;
    std::function<int()> obdUnlock;
    std::function<void()> showVciTest;
    // A double-click on the report.
    std::function<void()> reportDoubleClick;
    // Log lines: level (0 trace, 1 warning, 2 error), function, text; the
    // second form adds ":" and the value after the text.
    std::function<void(int, const char*, const std::string&)> log;
    std::function<void(int, const char*, const std::string&, int)> logInt;
};
