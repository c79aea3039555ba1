/*
 * Runs the VCI self-test dialog as a stage machine driven by the one Next button: stage 1 shows
 * the first adapter, 2 tests it, 3 shows the second adapter, 4 tests it, and 5 shows the verdict
 * and waits for the close. Three stacked pages (adapter, wait, result) follow the stage. A timer
 * swaps between two pictures of the current adapter, reading their SVG text from hidden labels.
 * Each self-test calls the service's TestHW; any failure goes straight to the result page through
 * Finish. Both endings write the calibration report through the replaceable writeReport, and
 * Button1 opens that report through openReport.
 */
#include "ui/TfrmVCITestForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QSvgWidget>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "ui/CCalibrationReport.h"
#include "ui/VciTestArtwork.h"
#include "ui/VciTestService.h"

namespace {

const char kNextText[] = "Pokračovat >>";
const char kAdapterText[] = "Připojte testovací adaptér: Tester OBD  KV 618 3027";

QFont NotoSans(int pixelHeight) {
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(pixelHeight);
    return font;
}

QLabel* PageLabel(QWidget* page, const char* text, int pixelHeight, const QRect& geometry) {
    auto* label = new QLabel(QString::fromUtf8(text), page);
    label->setGeometry(geometry);
    label->setFont(NotoSans(pixelHeight));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

// A label that only carries a picture's SVG text, below the visible area.
QLabel* PictureHolder(QWidget* form, const char* svg, int x) {
    auto* label = new QLabel(QString::fromUtf8(svg), form);
    // Plain text keeps the SVG markup stored exactly as it is, so ShowPicture reads the same text
    // back; the label is hidden, so its position has no visible effect.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(x, 400, 20, 20);
    label->hide();
    return label;
}

}  // namespace

TfrmVCITestForm::TfrmVCITestForm(IVciTestService& obd, QWidget* owner)
    : QDialog(owner), m_obd(obd) {
    setObjectName(QStringLiteral("frmVCITestForm"));
    setWindowTitle(QStringLiteral("Test Velorum VCI"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(592, 363);
    QFont formFont(QStringLiteral("Segoe UI"));
    formFont.setPixelSize(12);
    setFont(formFont);
    // The id selector styles the dialog only, without cascading the background to the child
    // widgets.
    setStyleSheet(QStringLiteral("#frmVCITestForm { background-color: #2b2b2b; }"));

    labPictureOBDCap_0 = PictureHolder(this, artwork::kVciObd0, 8);
    labPictureOBDCap_1 = PictureHolder(this, artwork::kVciObd1, 32);
    labPictureCanonCap_0 = PictureHolder(this, artwork::kVciCanon0, 56);
    labPictureCanonCap_1 = PictureHolder(this, artwork::kVciCanon1, 80);

    PageControl1 = new QStackedWidget(this);
    PageControl1->setGeometry(24, 16, 550, 293);
    PageControl1->setFont(NotoSans(11));
    PageControl1->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    TSAdapter = new QWidget;
    TSAdapter->setObjectName(QStringLiteral("Adapter"));
    Label1 = PageLabel(TSAdapter, "Test VCI", 24, QRect(21, 9, 500, 32));
    labAdapterDesc = PageLabel(TSAdapter, "", 16, QRect(21, 239, 500, 21));
    svgVCIPic = new QSvgWidget(TSAdapter);
    svgVCIPic->setGeometry(21, 50, 500, 173);
    PageControl1->addWidget(TSAdapter);

    TSWait = new QWidget;
    TSWait->setObjectName(QStringLiteral("Wait"));
    LabelWait =
        PageLabel(TSWait, "Čekejte prosím\nProbíhá test adaptéru", 35, QRect(21, 78, 500, 99));
    PageControl1->addWidget(TSWait);

    TSResult = new QWidget;
    TSResult->setObjectName(QStringLiteral("Result"));
    LabelLabelResult = PageLabel(TSResult, "Výsledek testu", 24, QRect(21, 20, 500, 32));
    LabelTestResult = PageLabel(TSResult, "", 24, QRect(63, 74, 426, 82));
    LabelTestResult->setAutoFillBackground(true);
    LabelTestResult->setWordWrap(true);
    LabelTestResult->setStyleSheet(QStringLiteral("color: white; background-color: #3c3c3c;"));
    Button1 = new QPushButton(QString::fromUtf8("Zobrazit protokol"), TSResult);
    Button1->setGeometry(214, 184, 117, 25);
    connect(Button1, &QPushButton::clicked, this, &TfrmVCITestForm::Button1Click);
    PageControl1->addWidget(TSResult);
    // Pages are added in the order adapter, wait, result; the code switches pages by widget, never
    // by index.
    PageControl1->setCurrentWidget(TSAdapter);

    btnNext = new QPushButton(QString::fromUtf8(kNextText), this);
    btnNext->setGeometry(247, 325, 105, 25);
    connect(btnNext, &QPushButton::clicked, this, &TfrmVCITestForm::btnNextClick);

    tmPicAnimation = new QTimer(this);
    tmPicAnimation->setInterval(1300);
    tmPicAnimation->setProperty("Tag", 0);
    connect(tmPicAnimation, &QTimer::timeout, this, &TfrmVCITestForm::tmPicAnimationTimer);
    // The timer starts while the stage is still 0, so ticks before FormShow change no picture.
    tmPicAnimation->start();

    writeReport = [](const std::string& serial, const std::string& firmware,
                     std::uint16_t statusMask, bool failed, std::uint8_t step) {
        return CCalibrationReport().Write(serial, firmware, statusMask, failed, step);
    };
    openReport = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
}

TfrmVCITestForm::~TfrmVCITestForm() = default;

void TfrmVCITestForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored by the system is not a new test.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TfrmVCITestForm::FormShow() {
    // m_failed, m_result, m_step and m_statusMask are not reset here; RunTest writes them again
    // before they are read.
    m_stage = 1;
    // A new test: the button starts it again (it read "OK" at the last end).
    btnNext->setText(QString::fromUtf8(kNextText));
    labAdapterDesc->setText(QString::fromUtf8(kAdapterText));
    tmPicAnimation->start();
    PageControl1->setCurrentWidget(TSAdapter);
}

void TfrmVCITestForm::ShowPicture(QLabel* holder) {
    m_shownPicture = holder->text();
    svgVCIPic->load(m_shownPicture.toUtf8());
}

bool TfrmVCITestForm::RunTest() {
    PageControl1->setCurrentWidget(TSWait);
    // Lets the wait page paint before TestHW blocks this thread.
    QApplication::processEvents();
    m_result = m_obd.TestHW(&m_failed, &m_step, &m_statusMask);
    // A test that did not run (any result but 0) is never taken for a pass.
    if (m_result != 0) {
        Finish("Selhal test HW OBD, kód:" + std::to_string(m_result), false);
        return false;
    }
    if (m_failed) {
        char text[64];
        // The buffer fits the widest case, step 255 and status 65535, e.g. "VCI poškozeno\nkrok:3,
        // status:17".
        std::snprintf(text, sizeof text, "VCI poškozeno\nkrok:%u, status:%u", unsigned{m_step},
                      unsigned{m_statusMask});
        Finish(text, false);
        return false;
    }
    return true;
}

void TfrmVCITestForm::btnNextClick() {
    switch (m_stage) {
        case 1:
            // The odd stages 2 and 4 mark a running test. A click that gets through RunTest's
            // processEvents lands in the default case and is ignored.
            m_stage = 2;
            if (RunTest()) {
                m_stage = 3;
                PageControl1->setCurrentWidget(TSAdapter);
                labAdapterDesc->setText(QString::fromUtf8(kAdapterText));
                // Shows the second adapter at once instead of waiting up to 1.3 s for the timer.
                ShowPicture(labPictureCanonCap_0);
                QApplication::processEvents();
            }
            break;
        case 3:
            m_stage = 4;
            if (RunTest()) {
                m_stage = 5;
                PageControl1->setCurrentWidget(TSResult);
                LabelTestResult->setText(QString::fromUtf8("Test VCI úspěšně dokončen"));
                LabelTestResult->setStyleSheet(
                    QStringLiteral("color: white; background-color: #008000;"));
                QApplication::processEvents();
                btnNext->setText(QStringLiteral("OK"));
                WriteCalibrationReport();
            }
            break;
        case 5:
            // Stage 5 is reached both after success and through Finish, so the same OK click
            // closes the dialog in either case.
            accept();
            break;
        default:
            break;  // a click while a test runs
    }
}

void TfrmVCITestForm::Finish(const std::string& text, bool passed) {
    // Going to stage 5 stops the animation, because the timer changes pictures only in stages 1
    // and 3.
    m_stage = 5;
    PageControl1->setCurrentWidget(TSResult);
    LabelTestResult->setText(QString::fromUtf8(text.c_str()));
    LabelTestResult->setStyleSheet(
        passed ? QStringLiteral("color: white; background-color: #008000;")
               : QStringLiteral("color: white; background-color: #ff0000;"));
    btnNext->setText(QStringLiteral("OK"));
    WriteCalibrationReport();
}

void TfrmVCITestForm::WriteCalibrationReport() {
    std::string serial;
    // A nonzero return counts as failure, and the field goes into the report empty.
    if (m_obd.GetVCI_SN_Text(&serial) != 0) {
        serial.clear();
    }
    std::string firmware;
    if (m_obd.GetVCI_Firmware_Text(&firmware) != 0) {
        firmware.clear();
    }
    // A self-test that could not run is reported as failing, with what the
    // service returned as step and mask.
    const bool failed = m_failed || m_result != 0;
    if (writeReport) {
        // With writeReport cleared, m_reportPath keeps its previous value, which is empty if no
        // report has ever been written.
        m_reportPath = writeReport(serial, firmware, m_statusMask, failed, m_step);
    }
}

void TfrmVCITestForm::Button1Click() {
    if (openReport) {
        openReport(m_reportPath);
    }
}

void TfrmVCITestForm::tmPicAnimationTimer() {
    // Stopping and starting the timer makes every swap wait a full 1300 ms interval.
    tmPicAnimation->stop();
    const int tag = tmPicAnimation->property("Tag").toInt();
    QLabel* frame0 = nullptr;
    QLabel* frame1 = nullptr;
    if (m_stage == 1) {
        frame0 = labPictureOBDCap_0;
        frame1 = labPictureOBDCap_1;
    } else if (m_stage == 3) {
        frame0 = labPictureCanonCap_0;
        frame1 = labPictureCanonCap_1;
    }
    if (frame0 != nullptr) {
        // The tag toggles on each tick: tag 0 shows frame1 and sets 1, and the next tick shows
        // frame0 and sets 0. In other stages the tag is left as it is.
        ShowPicture(tag != 0 ? frame0 : frame1);
        tmPicAnimation->setProperty("Tag", tag != 0 ? 0 : 1);
    }
    tmPicAnimation->start();
}
