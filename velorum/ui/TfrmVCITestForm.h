// The VCI test dialog: two adapter stages, the VCI's hardware self-test once
// per stage through the OBD service, the verdict in colour and the
// calibration report, which the inspector can open from the dialog.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class IVciTestService;
class QLabel;
class QPushButton;
class QStackedWidget;
class QSvgWidget;
class QTimer;
class QWidget;

class TfrmVCITestForm : public QDialog {
    Q_OBJECT
public:
    // obd: the OBD service, used only while the dialog's caller holds the lock.
    explicit TfrmVCITestForm(IVciTestService& obd, QWidget* owner = nullptr);
    ~TfrmVCITestForm() override;

    // Handlers.
    void FormShow();
    void btnNextClick();
    void Button1Click();
    void tmPicAnimationTimer();
    void WriteCalibrationReport();

    int Stage() const { return m_stage; }
    const std::string& ReportPath() const { return m_reportPath; }
    // The SVG text the picture shows now.
    const QString& ShownPicture() const { return m_shownPicture; }

    // Writes the report (serial, firmware, status mask, failed, step) and
    // returns its file name; the calibration report in the configured folder
    // unless replaced.
    std::function<std::string(const std::string&, const std::string&, std::uint16_t, bool,
                              std::uint8_t)>
        writeReport;
    // Hands the report to the desktop's program for HTML files.
    std::function<void(const std::string&)> openReport;

    QLabel* labPictureOBDCap_0 = nullptr;
    QLabel* labPictureOBDCap_1 = nullptr;
    QLabel* labPictureCanonCap_0 = nullptr;
    QLabel* labPictureCanonCap_1 = nullptr;
    QPushButton* btnNext = nullptr;
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TSAdapter = nullptr;
    QWidget* TSWait = nullptr;
    QWidget* TSResult = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labAdapterDesc = nullptr;
    QSvgWidget* svgVCIPic = nullptr;
    QLabel* LabelWait = nullptr;
    QLabel* LabelLabelResult = nullptr;
    QLabel* LabelTestResult = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* tmPicAnimation = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One self-test; false when the dialog finished with a failure.
    bool RunTest();
    void Finish(const std::string& text, bool passed);
    void ShowPicture(QLabel* holder);

    IVciTestService& m_obd;
    int m_stage = 0;
    bool m_failed = false;
    std::uint8_t m_step = 0;
    std::uint16_t m_statusMask = 0;
    int m_result = 0;  // of the last self-test call
    std::string m_reportPath;
    QString m_shownPicture;
};
