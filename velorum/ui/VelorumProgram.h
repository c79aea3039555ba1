// The program's start and stop, and the wiring of the windows to the
// services: the entry uses it, and so does the end-to-end test.
#pragma once

#include <memory>

#include "ui/MainFormEnvironment.h"
#include "ui/TfrmVCITestForm.h"
#include "ui/VciTestService.h"

class CLogger;
class CProgramConfig;
class IScanService;
class TfrmInfoForm;
class TfrmISTPTPParams;
class TfrmMainForm;

// The program's windows, made in the entry's order (main window,
// information dialog, VCI test dialog, ISTP send dialog) and released in
// reverse.
struct TVelorumForms {
    TVelorumForms() = default;
    TVelorumForms(TVelorumForms&& other) noexcept;
    TVelorumForms& operator=(TVelorumForms&& other);
    ~TVelorumForms();
    // Dialogs first: they are children of the main window.
    void Release();

    std::unique_ptr<TfrmMainForm> frmMainForm;
    std::unique_ptr<TfrmInfoForm> frmInfoForm;
    std::unique_ptr<CObdVciTestService> vciTestService;  // what the VCI test dialog uses
    std::unique_ptr<TfrmVCITestForm> frmVCITestForm;
    std::unique_ptr<TfrmISTPTPParams> frmISTPTPParams;
};

// The main window's environment from the services of the process. The ISTP
// send dialog is asked for when it is needed, as it is made after the window.
TMainFormEnvironment MakeMainFormEnvironment(IScanService& scanService, CProgramConfig& config,
                                             CLogger* logger,
                                             std::function<TfrmISTPTPParams*()> istpDialog);

// Makes the windows over the services; the dialogs stay hidden.
TVelorumForms CreateForms(IScanService& scanService, CProgramConfig& config, CLogger* logger);

// The entry: logger, OBD service, application, windows, message loop, then
// the release in reverse. Returns 0, also after an exception it showed.
int WinMain(int argc, char** argv);
