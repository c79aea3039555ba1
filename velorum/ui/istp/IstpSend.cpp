/*
 * Opens the ISTP send dialog from the main window, shows the ISTP client's warnings and event
 * errors in message boxes, and starts an on-screen keyboard. The overloads without a mode argument
 * read the mode from the configuration on each call.
 */
#include "IstpSend.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "IstpProgramSettings.h"
#include "TfrmISTPTPParams.h"
#include "core/CIstpClient.h"

namespace {

// The path is set only when the dialog will be opened, so in any other mode the dialog keeps its
// previous path.
bool OpenDialog(TfrmISTPTPParams& dialog, const std::string& path, bool istpModeOn) {
    if (!istpModeOn) {
        return false;
    }
    dialog.OBFCMFilePath = path;
    dialog.exec();  // the result is of no interest
    return true;
}

}  // namespace

bool OpenIstpSendForReport(TfrmISTPTPParams& dialog) {
    return OpenDialog(dialog, std::string(), IstpProgramModeOn());
}

bool OpenIstpSendForReport(TfrmISTPTPParams& dialog, bool istpModeOn) {
    return OpenDialog(dialog, std::string(), istpModeOn);
}

bool OpenIstpSendForFile(TfrmISTPTPParams& dialog, const std::string& obfcmFilePath) {
    return OpenDialog(dialog, obfcmFilePath, IstpProgramModeOn());
}

bool OpenIstpSendForFile(TfrmISTPTPParams& dialog, const std::string& obfcmFilePath,
                         bool istpModeOn) {
    return OpenDialog(dialog, obfcmFilePath, istpModeOn);
}

void InstallIstpWarningBox() {
    SetIstpWarningPresenter([](const std::string& text, const std::string& caption) {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption),
                        QString::fromStdString(text), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    });
}

void ReportIstpEventError(QWidget* window, const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QString::fromUtf8(error.what()), QMessageBox::Ok, window);
    box.exec();
}

void StartOnScreenKeyboard() {
    // The programs are tried in this order. The first one found is started detached and the search
    // stops there, whether or not it actually starts.
    for (const char* name : {"onboard", "florence", "matchbox-keyboard", "squeekboard", "osk"}) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!program.isEmpty()) {
            QProcess::startDetached(program, QStringList());
            return;
        }
    }
}
