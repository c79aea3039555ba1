// VelorumConfig: the station's configuration program. It writes the machine
// hive, so it runs with the right to write it (root, or a member of the
// station's group when the installation gives the hive to one).
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "CDialogServices.h"
#include "TfrmMainForm.h"
#include "TfrmQRReading.h"
#include "TfrmSCRegistration.h"
#include "core/HttpPost.h"

namespace {

int PostRegistration(const std::string& url, const std::string& body, long& httpStatus,
                     std::string& reply) {
    return HttpPost(url.c_str(), body, &httpStatus, &reply);
}

void ShowError(const QString& text) {
    QMessageBox::critical(nullptr, "Velorum konfigurace", text);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        HttpClientInit();
        CDialogServices services;
        // Made in this order and kept until the end: the two dialogs keep
        // their fields from one showing to the next.
        TfrmQRReading qrReading(services);
        TfrmSCRegistration registration(services, qrReading, &PostRegistration);
        TfrmMainForm mainForm(services, registration);
        mainForm.show();
        QObject::connect(&mainForm, &QDialog::finished, &app, &QApplication::quit);
        app.exec();
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QString());
    }
    HttpClientCleanup();
    return 0;
}
