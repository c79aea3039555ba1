#include "TfrmISTPTPParams.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

#include <exception>
#include <initializer_list>

#include "IstpInspectionFiles.h"
#include "IstpProgramSettings.h"
#include "IstpSend.h"
#include "core/Istp.h"

namespace {

// Segoe UI, or the nearest sans-serif face the system has.
QFont FormFont(int pixels, bool bold) {
    QFont font;
    font.setFamilies({"Segoe UI", "Selawik", "Open Sans", "Noto Sans", "Liberation Sans", "Arial",
                      "DejaVu Sans"});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont BoldFont(int pixels) {
    return FormFont(pixels, true);
}

// Captions that are wider in the substitute face than in Segoe UI would run
// under the fields beside them: both get a narrower face, or a smaller size,
// the same for both.
void FitLabels(std::initializer_list<QLabel*> labels, int width) {
    QFont font = (*labels.begin())->font();
    const auto fits = [&] {
        for (QLabel* label : labels) {
            if (QFontMetrics(font).horizontalAdvance(label->text()) > width) {
                return false;
            }
        }
        return true;
    };
    for (int stretch : {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed}) {
        font.setStretch(stretch);
        if (fits()) {
            break;
        }
    }
    while (!fits() && font.pixelSize() > 10) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    for (QLabel* label : labels) {
        label->setFont(font);
        label->adjustSize();
    }
}

// The keyboard button's 32 x 32 picture: a light keyboard with three rows of
// keys and a space bar.
QIcon KeyboardIcon() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawRoundedRect(QRectF(1.5, 7.5, 29, 18), 3, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 60, 60));
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 6; ++column) {
            painter.drawRect(4 + column * 4 + (row % 2), 10 + row * 4, 3, 3);
        }
    }
    painter.drawRect(9, 22, 14, 2);
    return QIcon(picture);
}

QPushButton* MakeButton(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    // Enter belongs to the fields; it must not press a button behind them.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

TfrmISTPTPParams::TfrmISTPTPParams(QWidget* owner) : QDialog(owner) {
    BuildControls();
    InstallIstpWarningBox();
}

void TfrmISTPTPParams::BuildControls() {
    setWindowTitle(QString::fromUtf8("Odeslání do ISTP StationClient"));
    setFixedSize(536, 356);
    setModal(true);
    setFont(FormFont(12, false));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(43, 43, 43));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    GroupBox1 = new QGroupBox(QString::fromUtf8(" Identifikace technické prohlídky "), this);
    GroupBox1->setGeometry(8, 8, 513, 137);
    GroupBox1->setFont(BoldFont(16));
    Label1 = new QLabel(QString::fromUtf8("Číslo technické prohlídky"), GroupBox1);
    Label1->move(17, 48);
    Label2 = new QLabel(QString::fromUtf8("Číslo technika"), GroupBox1);
    Label2->move(17, 96);
    FitLabels({Label1, Label2}, 216 - 17 - 6);

    QPalette field = palette;
    field.setColor(QPalette::Base, Qt::white);
    field.setColor(QPalette::Text, Qt::black);
    field.setColor(QPalette::ButtonText, Qt::black);
    cbTPList = new QComboBox(GroupBox1);
    cbTPList->setEditable(true);
    cbTPList->setInsertPolicy(QComboBox::NoInsert);  // typed numbers are not kept as items
    cbTPList->setGeometry(216, 45, 281, cbTPList->sizeHint().height());
    cbTPList->setPalette(field);
    cbTPList->lineEdit()->setPalette(field);
    edTechnik = new QLineEdit(GroupBox1);
    edTechnik->setGeometry(216, 93, 281, edTechnik->sizeHint().height());
    edTechnik->setPalette(field);

    btnSend = MakeButton(this, "Odeslat", QRect(168, 319, 75, 25));
    Button2 = MakeButton(this, QString::fromUtf8("Zavřít"), QRect(288, 319, 75, 25));

    GroupBox2 = new QGroupBox(QString::fromUtf8(" Výsledek odeslání "), this);
    GroupBox2->setGeometry(8, 159, 513, 154);
    GroupBox2->setFont(BoldFont(16));
    reResult = new QTextEdit(GroupBox2);
    reResult->setGeometry(18, 32, 479, 105);
    reResult->setReadOnly(true);
    reResult->setFont(BoldFont(16));
    reResult->setPalette(field);
    reResult->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    btnKeyboard = MakeButton(this, QString(), QRect(446, 319, 75, 25));
    btnKeyboard->setIcon(KeyboardIcon());
    btnKeyboard->setIconSize(QSize(32, 32));

    setTabOrder(cbTPList, edTechnik);
    setTabOrder(edTechnik, btnSend);
    setTabOrder(btnSend, Button2);
    setTabOrder(Button2, reResult);
    setTabOrder(reResult, btnKeyboard);

    cbTPList->lineEdit()->installEventFilter(this);
    cbTPList->installEventFilter(this);
    edTechnik->installEventFilter(this);
    // A choice from the list, and typing (which leaves no item chosen).
    connect(cbTPList, &QComboBox::activated, this, [this] { cbTPListChange(); });
    connect(cbTPList, &QComboBox::editTextChanged, this, [this] { cbTPListChange(); });
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnKeyboard, &QPushButton::clicked, this, [this] { btnKeyboardClick(); });
}

std::string TfrmISTPTPParams::OutputDir() const {
    return m_outputFolder ? m_outputFolder() : IstpProgramOutputDir();
}

void TfrmISTPTPParams::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TfrmISTPTPParams::FormShow() {
    reResult->clear();
    edTechnik->clear();
    cbTPList->setEditText(QString());
    FillInspectionList();
    cbTPList->setFocus();
}

void TfrmISTPTPParams::FillInspectionList() {
    // Refilling changes neither the typed number nor the technician number.
    const QSignalBlocker blocker(cbTPList);
    const QString typed = cbTPList->currentText();
    cbTPList->clear();
    // The item shows the number as text and keeps the name's own bytes, which
    // find the file even when the name is not UTF-8.
    for (const std::string& number : ListInspectionNumbers(OutputDir())) {
        cbTPList->addItem(QString::fromStdString(InspectionNumberText(number)),
                          QByteArray::fromStdString(number));
    }
    cbTPList->setCurrentIndex(-1);
    cbTPList->setEditText(typed);
}

void TfrmISTPTPParams::cbTPListChange() {
    // Only a number chosen from the list has a file; typed text has none.
    const int index = cbTPList->currentIndex();
    if (index < 0 || cbTPList->currentText() != cbTPList->itemText(index)) {
        return;
    }
    const std::string path =
        InspectionFilePath(OutputDir(), cbTPList->itemData(index).toByteArray().toStdString());
    std::string technician;
    if (ReadTechnicianNumber(path, &technician)) {
        edTechnik->setText(QString::fromStdString(technician));
    }
}

bool TfrmISTPTPParams::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == cbTPList || watched == cbTPList->lineEdit() || watched == edTechnik)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextPrevChild(true);
            return true;  // the Enter itself reaches neither field
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmISTPTPParams::btnSendClick() {
    // No exception leaves the click: Qt cannot carry one through its event
    // loop, and the program would end with the dialog still open.
    try {
        SendMeasurement();
    } catch (const std::exception& error) {
        // Nothing was sent: the error is reported as any error of a window
        // event would be, and the dialog stays open.
        ReportIstpEventError(this, error);
    }
}

void TfrmISTPTPParams::SendMeasurement() {
    CIstpClient client = m_clientFactory ? m_clientFactory() : CIstpClient();
    reResult->clear();
    client.SetCodes(cbTPList->currentText().toStdString(), edTechnik->text().toStdString());
    // The scan's file is the measurement: one that is missing, unreadable,
    // empty (the disk was full) or too long to be one is never sent in its
    // place.
    std::string dataSet = kIstpTechnicalFailureDataSet;
    if (!OBFCMFilePath.empty() && (!ReadObfcmFile(OBFCMFilePath, &dataSet) || dataSet.empty())) {
        AddSendResultLine(
            QString::fromUtf8(kIstpDataFileUnreadableText) + QString::fromStdString(OBFCMFilePath),
            kIstpResultRed, FontStyle::Bold);
        return;
    }
    const int code = client.SendDataSet(dataSet);
    if (code == ISTP_ACCEPTED) {
        AddSendResultLine(OBFCMFilePath.empty()
                              ? QString::fromUtf8("OBFCM data odeslána s technickou chybou.")
                              : QString::fromUtf8("OBFCM data úspěšně odeslána."),
                          kIstpResultBlue, FontStyle::Regular);
    } else {
        AddSendResultLine(QString::fromStdString(client.GetResultText()), kIstpResultRed,
                          FontStyle::Bold);
    }
}

void TfrmISTPTPParams::AddSendResultLine(const QString& text, const QColor& colour,
                                         FontStyle style) {
    QTextCursor cursor = reResult->textCursor();
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight(style == FontStyle::Bold ? QFont::Bold : QFont::Normal);
    cursor.insertText(text + "\n", format);
    reResult->setTextCursor(cursor);
    reResult->ensureCursorVisible();
    QCoreApplication::processEvents();
}

void TfrmISTPTPParams::btnKeyboardClick() {
    StartOnScreenKeyboard();
}
