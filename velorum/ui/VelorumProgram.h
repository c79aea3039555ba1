// The program's start and stop, and the wiring of the main window to the
// services: the entry uses it, and so does the end-to-end test.
#pragma once

#include "ui/MainFormEnvironment.h"

class CLogger;
class CProgramConfig;
class IScanService;

// The main window's environment from the services of the process.
TMainFormEnvironment MakeMainFormEnvironment(IScanService& scanService, CProgramConfig& config,
                                             CLogger* logger);

// The entry: logger, OBD service, application, windows, message loop, then
// the release in reverse. Returns 0, also after an exception it showed.
int WinMain(int argc, char** argv);
