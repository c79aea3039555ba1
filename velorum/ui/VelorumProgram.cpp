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
#include "ui/TfrmInfoForm.h"
#include "ui/TfrmMainForm.h"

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
    // The multiplexer start and stop, the ISTP send dialog and the VCI test
    // dialog plug in here; without them a scan needs no multiplexer and
    // hands its file to no dialog.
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
    std::unique_ptr<CObdScanService> scanService;
    try {
        CLogger* logger = GetDefaultLogger();
        RTOBDWrapper* service = RTOBDWrapper::GetInstance();
        service->Init();  // a service without a thread shows itself in the status line
        application = std::make_unique<QApplication>(argc, argv);
        scanService = std::make_unique<CObdScanService>(*service);
        frmMainForm = std::make_unique<TfrmMainForm>(
            MakeMainFormEnvironment(*scanService, *CProgramConfig::GetInstance(), logger));
        frmInfoForm = std::make_unique<TfrmInfoForm>(frmMainForm.get());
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
    frmInfoForm.reset();
    frmMainForm.reset();
    return 0;
}
