/*
 * A fixed-size dialog where the scanned QR code's text is entered into a plain-text memo; OK gives
 * that text to CQRReading as UTF-8 and closes the dialog unless the port is not an integer. The
 * four getters convert whatever reading_ last holds, so the caller reads them after the dialog
 * closes.
 */
#include "TfrmQRReading.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CDialogServices.h"

TfrmQRReading::TfrmQRReading(CDialogServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
    setObjectName("frmQRReading");
    setWindowTitle(QString::fromUtf8("Načtení QR - Přidání nového zařízení"));

    Label1 = new QLabel(QString::fromUtf8("Načtěte QR kód a poté stiskněte tlačítko OK"), this);
    Label1->setObjectName("Label1");
    QFont large = Label1->font();
    // One and a half times the default point size, bold, so the instruction stands out.
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    Label1->setFont(large);

    memoQR = new QPlainTextEdit(this);
    memoQR->setObjectName("memoQR");
    // Tab moves focus to OK instead of inserting a tab character into the memo.
    memoQR->setTabChangesFocus(true);

    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TfrmQRReading::Button1Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(memoQR, 1);
    layout->addLayout(buttons);
    setFixedSize(520, 300);
}

QString TfrmQRReading::Scheme() const {
    return QString::fromStdString(reading_.Scheme);
}
QString TfrmQRReading::Host() const {
    return QString::fromStdString(reading_.Host);
}
QString TfrmQRReading::Port() const {
    return QString::fromStdString(reading_.Port);
}
QString TfrmQRReading::DeviceToken() const {
    return QString::fromStdString(reading_.DeviceToken);
}

void TfrmQRReading::Button1Click() {
    const QByteArray text = memoQR->toPlainText().toUtf8();
    // Only BadPort keeps the dialog open with an error; any other result closes it, and the
    // getters return what Read left in reading_.
    if (reading_.Read(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))) ==
        CQRReading::Result::BadPort) {
        services_.ShowMessage(this, QMessageBox::Critical, QString::fromUtf8("Chyba"),
                              QString::fromUtf8("Port v QR kódu není celé číslo."));
        return;
    }
    accept();
}
