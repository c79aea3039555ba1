/*
 * Builds the program's windows over the OBD and scan services and runs them.
 * MakeMainFormEnvironment turns the services and the configuration into the callbacks the main
 * window uses. CreateForms adds the VCI test callback, makes the windows, and fills shared slots
 * so that callbacks made before the dialogs can reach them later. WinMain sets up logging and the
 * OBD service, then the application, the windows and the message loop, and tears them down
 * afterwards. TVelorumForms owns the windows and drops the dialogs before the main window whenever
 * it is released, reassigned or destroyed.
 */
#include "ui/VelorumProgram.h"

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "core/CLogger.h"
#include "core/CProgramConfig.h"
#include "core/HttpPost.h"
#include "core/RTOBDWrapper.h"
#include "ui/CObdScanService.h"
#include "ui/CThnet.h"
#include "ui/TfrmInfoForm.h"
#include "ui/TfrmMainForm.h"
#include "ui/TfrmVCITestForm.h"
#include "ui/VciTestService.h"
#include "ui/istp/IstpSend.h"
#include "ui/istp/TfrmISTPTPParams.h"

TVelorumForms::TVelorumForms(TVelorumForms&& other) noexcept
    : frmMainForm(std::move(other.frmMainForm)),
      frmInfoForm(std::move(other.frmInfoForm)),
      vciTestService(std::move(other.vciTestService)),
      frmVCITestForm(std::move(other.frmVCITestForm)),
      frmISTPTPParams(std::move(other.frmISTPTPParams)) {}

TVelorumForms::~TVelorumForms() {
    Release();
}

// Plain member assignment would destroy this object's old main window first, before its dialogs.
// Calling Release first drops the old windows in reverse order, and only then are the other's
// windows taken.
TVelorumForms& TVelorumForms::operator=(TVelorumForms&& other) {
    if (this != &other) {
        Release();
        frmMainForm = std::move(other.frmMainForm);
        frmInfoForm = std::move(other.frmInfoForm);
        vciTestService = std::move(other.vciTestService);
        frmVCITestForm = std::move(other.frmVCITestForm);
        frmISTPTPParams = std::move(other.frmISTPTPParams);
    }
    return *this;
}

// The service goes after the VCI test dialog, which was made over it, and the main window goes
// last.
void TVelorumForms::Release() {
    frmISTPTPParams.reset();
    frmVCITestForm.reset();
    vciTestService.reset();
    frmInfoForm.reset();
    frmMainForm.reset();
}

TMainFormEnvironment MakeMainFormEnvironment(IScanService& scanService, CProgramConfig& config,
                                             CLogger* logger,
                                             std::function<TfrmISTPTPParams*()> istpDialog) {
    TMainFormEnvironment env;
    env.service = &scanService;
    env.setNotifyWindow = [](vorn::HWND window) {
        RTOBDWrapper::GetInstance()->SetNotifyWindow(window);
    };
    env.outputDir = config.OutputDir;
    env.reportDir = config.ReportDir;
    // Without a logger, log and logInt stay empty functions.
    if (logger != nullptr) {
        env.log = [logger](int level, const char* function, const std::string& text) {
            logger->LogText(level, function, text.c_str());
        };
        env.logInt = [logger](int level, const char* function, const std::string& text, int value) {
            logger->LogInt(level, function, text.c_str(), value);
        };
    }
    // The mode is read once here, and both callbacks keep that value even if the configuration
    // changes later.
    const bool istpModeOn = config.IsIstpModeOn();
    env.isIstpModeOn = [istpModeOn] { return istpModeOn; };
    env.showIstpDialog = [istpDialog](const std::string& obfcmPath) {
        // This yields no dialog both when no provider was given and while the provider still
        // returns null, that is, before CreateForms has made the dialog.
        if (TfrmISTPTPParams* dialog = istpDialog ? istpDialog() : nullptr) {
            OpenIstpSendForFile(*dialog, obfcmPath, true);
        }
    };
    env.reportDoubleClick = [istpDialog, istpModeOn] {
        if (TfrmISTPTPParams* dialog = istpDialog ? istpDialog() : nullptr) {
            OpenIstpSendForReport(*dialog, istpModeOn);
        }
    };
    // One CThnet per call: it keeps no state, the configuration decides.
    env.startMultiplexer = [] { return CThnet().StartMultiplexer(); };
    env.stopMultiplexer = [] { return CThnet().StopMultiplexer(); };
    env.obdLock = [] { return RTOBDWrapper::GetInstance()->OBD_Lock(); };
    env.obdUnlock = [] { return RTOBDWrapper::GetInstance()->OBD_Unlock(); };
    // The VCI test dialog is shown by CreateForms' environment, which has it.
    return env;
}

TVelorumForms CreateForms(IScanService& scanService, CProgramConfig& config, CLogger* logger) {
    TVelorumForms forms;
    // The environment is built before the dialogs exist, so its callbacks capture these shared
    // slots and read them at call time; the slots are filled once the dialogs are made. Moving
    // forms moves only the owning pointers, so the addresses stored in the slots stay valid.
    auto slot = std::make_shared<TfrmISTPTPParams*>(nullptr);
    auto vciSlot = std::make_shared<TfrmVCITestForm*>(nullptr);
    TMainFormEnvironment env =
        MakeMainFormEnvironment(scanService, config, logger, [slot] { return *slot; });
    env.showVciTest = [vciSlot] {
        if (*vciSlot != nullptr) {
            (*vciSlot)->exec();
        }
    };
    forms.frmMainForm = std::make_unique<TfrmMainForm>(std::move(env));
    forms.frmInfoForm = std::make_unique<TfrmInfoForm>(forms.frmMainForm.get());
    forms.frmMainForm->SetInfoForm(forms.frmInfoForm.get());
    // The service is made before the VCI test dialog, which takes it by reference.
    forms.vciTestService = std::make_unique<CObdVciTestService>(*RTOBDWrapper::GetInstance());
    forms.frmVCITestForm =
        std::make_unique<TfrmVCITestForm>(*forms.vciTestService, forms.frmMainForm.get());
    *vciSlot = forms.frmVCITestForm.get();
    forms.frmISTPTPParams = std::make_unique<TfrmISTPTPParams>(forms.frmMainForm.get());
    *slot = forms.frmISTPTPParams.get();
    return forms;
}

namespace {

// The application's standard display of an exception that reached the entry.
void ShowException(const QString& message) {
    // The exception can come before the application object is made, and without it no box can be
    // shown.
    if (QApplication::instance() != nullptr) {
        QMessageBox::critical(nullptr, QStringLiteral("Velorum"), message);
    }
}

}  // namespace

int WinMain(int argc, char** argv) {
    // application and forms are declared outside the try, so a box shown from a catch still has
    // its application. The windows are destroyed on return, before the application.
    std::unique_ptr<QApplication> application;
    std::unique_ptr<CObdScanService> scanService;
    TVelorumForms forms;
    try {
        CLogger* logger = GetDefaultLogger();
        HttpSetLogSink(
            [logger](const std::string& text) { logger->LogText(2, "HttpPost", text.c_str()); });
        RTOBDWrapper* service = RTOBDWrapper::GetInstance();
        service->Init();  // a service without a thread shows itself in the status line
        application = std::make_unique<QApplication>(argc, argv);
        scanService = std::make_unique<CObdScanService>(*service);
        // This move-assigns into forms; the default-made forms held nothing to release.
        forms = CreateForms(*scanService, *CProgramConfig::GetInstance(), logger);
        forms.frmMainForm->show();
        application->exec();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        RTOBDWrapper::ReleaseInstance();
        HttpSetLogSink(nullptr);
        ReleaseDefaultLogger();
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
        return 0;
    } catch (...) {
        ShowException(QString());
        return 0;
    }
    // The windows go after the logger and the service, as the toolkit's own
    // shutdown would take them.
    forms.Release();
    return 0;
}
