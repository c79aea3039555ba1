// The QR reading dialog: the scanned code's text goes into its memo, and OK
// reads the StationClient's address and the device token out of it.
#pragma once

#include <QDialog>

#include "CQRReading.h"

class CDialogServices;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfrmQRReading : public QDialog {
    Q_OBJECT
public:
    explicit TfrmQRReading(CDialogServices& services, QWidget* parent = nullptr);

    // The four texts as the readings so far left them.
    QString Scheme() const;
    QString Host() const;
    QString Port() const;
    QString DeviceToken() const;

    QLabel* Label1;
    QPlainTextEdit* memoQR;
    QPushButton* Button1;

public slots:
    void Button1Click();

private:
    CDialogServices& services_;
    CQRReading reading_;
};
