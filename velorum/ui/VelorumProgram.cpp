#include "ui/VelorumProgram.h"

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "core/CLogger.h"
#include "core/CProgramConfig.h"
#include "core/RTOBDWrapper.h"
#include "ui/CObdScanService.h"
#include "ui/CThnet.h"
#include "ui/TfrmInfoForm.h"
#include "ui/TfrmMainForm.h"
#include "ui/TfrmVCITestForm.h"
#include "ui/VciTestService.h"

TMainFormEnvironment MakeMainFormEnvironment(IScanService& scanService, CProgramConfig& config,
                                             CLogger* logger) {
    TMainFormEnvironment env;
    env.service = &scanService;
    env.setNotifyWindow = [](vorn::HWND window) {
        RTOBDWrapper::GetInstance()->SetNotifyWindow(window);
    };
    env.outputDir = config.OutputDir;
    env.reportDir = config.ReportDir;
    if (logger != nullptr) {
        env.log = [logger](int level, const char* function, const std::string& text) {
            logger->LogText(level, function, text.c_str());
        };
        env.logInt = [logger](int level, const char* function, const std::string& text, int value) {
            logger->LogInt(level, function, text.c_str(), value);
        };
    }
    // One CThnet per call: it keeps no state, the configuration decides.
    env.startMultiplexer = [] { return CThnet().StartMultiplexer(); };
    env.stopMultiplexer = [] { return CThnet().StopMultiplexer(); };
    env.obdLock = [] { return RTOBDWrapper::GetInstance()->OBD_Lock(); };
    env.obdUnlock = [] { return RTOBDWrapper::GetInstance()->OBD_Unlock(); };
    // The ISTP send dialog and the VCI test dialog plug in here (the entry
    // sets showVciTest once the dialog exists).
    return env;
}

namespace {

// The application's standard display of an exception that reached the entry.
void ShowException(const QString& message) {
    if (QApplication::instance() != nullptr) {
        QMessageBox::critical(nullptr, QStringLiteral("Velorum"), message);
    }
}

}  // namespace

int WinMain(int argc, char** argv) {
    std::unique_ptr<QApplication> application;
    std::unique_ptr<TfrmMainForm> frmMainForm;
    std::unique_ptr<TfrmInfoForm> frmInfoForm;
    std::unique_ptr<CObdVciTestService> vciTestService;
    std::unique_ptr<TfrmVCITestForm> frmVCITestForm;
    std::unique_ptr<CObdScanService> scanService;
    try {
        CLogger* logger = GetDefaultLogger();
        RTOBDWrapper* service = RTOBDWrapper::GetInstance();
        service->Init();  // a service without a thread shows itself in the status line
        application = std::make_unique<QApplication>(argc, argv);
        scanService = std::make_unique<CObdScanService>(*service);
        TMainFormEnvironment env =
            MakeMainFormEnvironment(*scanService, *CProgramConfig::GetInstance(), logger);
        env.showVciTest = [&frmVCITestForm] {
            if (frmVCITestForm) {
                frmVCITestForm->exec();
            }
        };
        frmMainForm = std::make_unique<TfrmMainForm>(std::move(env));
        frmInfoForm = std::make_unique<TfrmInfoForm>(frmMainForm.get());
        vciTestService = std::make_unique<CObdVciTestService>(*service);
        frmVCITestForm = std::make_unique<TfrmVCITestForm>(*vciTestService, frmMainForm.get());
        frmMainForm->SetInfoForm(frmInfoForm.get());
        frmMainForm->show();
        application->exec();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        RTOBDWrapper::ReleaseInstance();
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
    frmVCITestForm.reset();
    frmInfoForm.reset();
    frmMainForm.reset();
    return 0;
}
