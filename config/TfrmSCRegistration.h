// The registration dialog: the StationClient's address and the device token,
// typed or taken from a QR code, stored and announced to the StationClient.
#pragma once

#include <QDialog>

#include "CSCRegistration.h"

class CDialogServices;
class TfrmQRReading;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmSCRegistration : public QDialog {
    Q_OBJECT
public:
    TfrmSCRegistration(CDialogServices& services, TfrmQRReading& qrReading,
                       CSCRegistration::Poster poster, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* edScheme;
    QLabel* Label2;
    QLineEdit* edHost;
    QLabel* Label3;
    QLineEdit* edPort;
    QLabel* Label4;
    QLineEdit* edDeviceToken;
    QPushButton* btnRegister;
    QPushButton* Button3;
    QPushButton* btnOK;

public slots:
    void btnRegisterClick();
    void Button3Click();
    void btnOKClick();

private:
    CDialogServices& services_;
    TfrmQRReading& qrReading_;
    CSCRegistration registration_;
};
