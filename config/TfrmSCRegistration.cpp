/*
 * A dialog with four fields, the StationClient's scheme, host and port and the device token,
 * filled by hand or from the QR dialog. Registering hands the fields, the OS name and a new
 * request id to CSCRegistration, which owns the poster function given to the constructor and
 * returns one of three outcomes; each outcome is shown as a message. The dialog stays open after
 * every attempt, and only Close accepts it. Nothing clears the fields, so they keep their text
 * from one showing to the next.
 */
#include "TfrmSCRegistration.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CDialogServices.h"
#include "CRegistrationRequest.h"
#include "CSystemInfo.h"
#include "TfrmQRReading.h"

TfrmSCRegistration::TfrmSCRegistration(CDialogServices& services, TfrmQRReading& qrReading,
                                       CSCRegistration::Poster poster, QWidget* parent)
    : QDialog(parent),
      services_(services),
      qrReading_(qrReading),
      registration_(std::move(poster)) {
    setObjectName("frmSCRegistration");
    setWindowTitle(QString::fromUtf8("Registrace zařízení v Station Client"));

    GroupBox1 = new QGroupBox(QString::fromUtf8("Nastavení Station Client"), this);
    GroupBox1->setObjectName("GroupBox1");
    // Both helpers create children of GroupBox1, which then owns them.
    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(GroupBox1);
        e->setObjectName(name);
        return e;
    };
    // The buddy moves focus to the field when the label's shortcut is used.
    const auto label = [this](const char* name, const char* text, QLineEdit* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), GroupBox1);
        l->setObjectName(name);
        l->setBuddy(buddy);
        return l;
    };
    edScheme = edit("edScheme");
    edHost = edit("edHost");
    edPort = edit("edPort");
    edDeviceToken = edit("edDeviceToken");
    Label1 = label("Label1", "Scheme", edScheme);
    Label2 = label("Label2", "Host", edHost);
    Label3 = label("Label3", "Port", edPort);
    Label4 = label("Label4", "Device token", edDeviceToken);

    btnRegister = new QPushButton(QString::fromUtf8("Registrovat"), GroupBox1);
    btnRegister->setObjectName("btnRegister");
    Button3 = new QPushButton(QString::fromUtf8("Načíst QR"), GroupBox1);
    Button3->setObjectName("Button3");
    btnOK = new QPushButton(QString::fromUtf8("Zavřít"), this);
    btnOK->setObjectName("btnOK");
    // None of the three buttons becomes the default when it has focus, so Enter in a field does
    // not set off a registration or a QR read.
    btnOK->setAutoDefault(false);
    btnRegister->setAutoDefault(false);
    Button3->setAutoDefault(false);

    auto* fields = new QFormLayout;
    fields->addRow(Label1, edScheme);
    fields->addRow(Label2, edHost);
    fields->addRow(Label3, edPort);
    fields->addRow(Label4, edDeviceToken);
    auto* actions = new QHBoxLayout;
    actions->addWidget(Button3);
    actions->addStretch();
    actions->addWidget(btnRegister);
    auto* group = new QVBoxLayout(GroupBox1);
    group->addLayout(fields);
    group->addLayout(actions);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(closeRow);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    GroupBox1->setMinimumWidth(460);

    connect(btnRegister, &QPushButton::clicked, this, &TfrmSCRegistration::btnRegisterClick);
    connect(Button3, &QPushButton::clicked, this, &TfrmSCRegistration::Button3Click);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSCRegistration::btnOKClick);
}

void TfrmSCRegistration::btnRegisterClick() {
    // Built on each click only to supply the OS name sent with the request.
    const CSystemInfo systemInfo;
    const RegistrationFields fields{
        edScheme->text().toStdU16String(), edHost->text().toStdU16String(),
        edPort->text().toStdU16String(), edDeviceToken->text().toStdU16String()};
    // The request blocks the window while it lasts.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Register runs on the GUI thread and returns only when it is done; the wait cursor is
    // restored right after it returns.
    const auto outcome = registration_.Register(fields, systemInfo.GetOSName(), NewRequestId());
    QApplication::restoreOverrideCursor();
    // Every outcome ends with a message; the dialog stays open, so the user can change the fields
    // and try again.
    switch (outcome) {
        case CSCRegistration::Outcome::Registered:
            services_.ShowMessage(this, QMessageBox::Information, QString::fromUtf8("Inforemace"),
                                  QString::fromUtf8("Zařízení úspěšně registrováno v SC."));
            break;
        case CSCRegistration::Outcome::Failed:
            services_.ShowMessage(
                this, QMessageBox::Warning, QString::fromUtf8("Upozornění"),
                QString::fromUtf8(
                    "Nepodařilo se registrovat zařízení v SC.\nOpakujte prosím později."));
            break;
        // Register could not write the settings, so it reports that the device was not registered.
        case CSCRegistration::Outcome::NotStored:
            services_.ShowMessage(
                this, QMessageBox::Warning, QString::fromUtf8("Upozornění"),
                QString::fromUtf8("Nastavení Station Client se nepodařilo uložit do registru "
                                  "(program nemá právo zápisu).\nZařízení nebylo registrováno."));
            break;
    }
}

void TfrmSCRegistration::Button3Click() {
    // The four fields are copied however the QR dialog was closed, so they take whatever texts it
    // holds, even from an earlier reading.
    services_.RunModal(qrReading_);
    edScheme->setText(qrReading_.Scheme());
    edHost->setText(qrReading_.Host());
    edPort->setText(qrReading_.Port());
    edDeviceToken->setText(qrReading_.DeviceToken());
}

void TfrmSCRegistration::btnOKClick() {
    // Closes without saving anything; registering is the only step that stores the fields.
    accept();
}
