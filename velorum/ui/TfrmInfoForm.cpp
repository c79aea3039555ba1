/*
 * Builds a fixed-size information dialog in code: a styled group box with caption labels and four
 * value labels, and an OK button that closes it. The value labels start empty. FormShow fills them
 * from ReadInfoTexts each time the dialog is shown, so the texts are read afresh on every show
 * rather than once at construction. Captions size themselves to their text, while value labels
 * share one x position and size and differ only in y.
 */
#include "ui/TfrmInfoForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "ui/InfoTexts.h"

namespace {

QLabel* Caption(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLabel* ValueLabel(QWidget* parent, int y) {
    auto* label = new QLabel(parent);
    label->setGeometry(216, y, 270, 24);
    return label;
}

}  // namespace

TfrmInfoForm::TfrmInfoForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Informace"));
    // Dialog border: fixed size, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(559, 307);
    setObjectName(QStringLiteral("frmInfoForm"));
    // The #frmInfoForm selector matches the object name set just above, so the dark background
    // rule applies to this dialog itself.
    setStyleSheet(QStringLiteral(
        "#frmInfoForm { background-color: #2b2b2b; }"
        "QGroupBox { color: white; font-family: 'Segoe UI'; font-size: 16px; font-weight: bold;"
        " border: 1px solid #6e6e6e; border-radius: 3px; margin-top: 10px;"
        " background-color: #2b2b2b; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0; }"
        "QGroupBox QLabel { color: white; font-family: 'Segoe UI'; font-size: 16px;"
        " font-weight: bold; background: transparent; }"
        "QPushButton { font-family: 'Segoe UI'; font-size: 12px; }"));

    GroupBox1 = new QGroupBox(QStringLiteral("  Velorum Informace  "), this);
    GroupBox1->setGeometry(27, 8, 505, 242);
    Caption(GroupBox1, "Verze programu", 24, 40);
    labSWVer = ValueLabel(GroupBox1, 38);
    Caption(GroupBox1, "Komunikační rozhraní", 24, 84);
    Caption(GroupBox1, "Port", 88, 122);
    labVCIComPort = ValueLabel(GroupBox1, 120);
    Caption(GroupBox1, "Připojení", 88, 160);
    labComType = ValueLabel(GroupBox1, 158);
    Caption(GroupBox1, "Sériové číslo", 88, 198);
    labSN = ValueLabel(GroupBox1, 196);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    // Centred in the 559-pixel width: (559 - 75) / 2 = 242.
    Button1->setGeometry((559 - 75) / 2, 262, 75, 35);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TfrmInfoForm::Button1Click);
}

void TfrmInfoForm::showEvent(QShowEvent* event) {
    // FormShow runs before the base handler, so the labels already hold the current texts when
    // showing completes.
    FormShow();
    QDialog::showEvent(event);
}

void TfrmInfoForm::FormShow() {
    const TInfoTexts texts = ReadInfoTexts(vorn::GetModuleHandle(nullptr));
    labVCIComPort->setText(QString::fromStdString(texts.comPort));
    labComType->setText(QString::fromStdString(texts.comType));
    labSN->setText(QString::fromStdString(texts.serial));
    labSWVer->setText(QString::fromStdString(texts.swVersion));
}

void TfrmInfoForm::Button1Click() {
    // accept closes the dialog with the Accepted result, which ends exec() for a modal caller.
    accept();
}
