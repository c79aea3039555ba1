// The main window: OBD status line, clock, the result report and the scan,
// VCI test, information and exit buttons. Handlers forward to the classes
// beside it (the scan sequence, the report model, the rich-text writer).
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/MainFormEnvironment.h"
#include "ui/ReportModel.h"
#include "ui/ScanHost.h"
#include "ui/ScanSequence.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class TKVSVGButton;
class TfrmInfoForm;

class TfrmMainForm : public QWidget, public IReportSink, private IScanHost {
    Q_OBJECT
public:
    TfrmMainForm(TMainFormEnvironment environment, QWidget* owner = nullptr);
    ~TfrmMainForm() override;

    // The information dialog that btnInfo shows (created by the entry).
    void SetInfoForm(TfrmInfoForm* form) { m_infoForm = form; }

    void AddResultLine(const std::string& text, TColor color, TFontStyles style) override;
    void AddResultText(const std::string& text, TColor color, TFontStyles style) override;

    // Window procedure of the state message: wParam 2 sets the status line.
    void SubClassWndProc(vorn::UINT message, vorn::WPARAM wParam, vorn::LPARAM lParam);

    // Handlers.
    void btnScanSVGClick();
    void btnInfoClick();
    void OnTestHW(QObject* sender);
    void btnExitSVGClick();
    void OnSaveAs();
    void TimerDateTimeTimer();
    void FormResize();

    // Read access for the program's other windows and for tests.
    vorn::HWND Handle() const { return m_handle; }
    const TScanState& State() const { return m_state; }
    // The VCI test's press is an action too: the file names built after it
    // take its time.
    void SetLastActionTime(const SYSTEMTIME& time) { m_state.LastActionTime = time; }
    int LastStateIndex() const { return m_lastStateIndex; }
    const CReportModel& Report() const { return m_report; }
    // Saves the whole report as rich text.
    bool SaveReportTo(const std::string& path, std::string* error);

    QLabel* labNotifyLabel = nullptr;
    QLabel* labTime = nullptr;
    QLabel* labDate = nullptr;
    QTextEdit* RichEditResult = nullptr;
    TKVSVGButton* btnInfo = nullptr;
    TKVSVGButton* btnScanSVG = nullptr;
    TKVSVGButton* btnTestHW = nullptr;
    TKVSVGButton* btnExitSVG = nullptr;
    QPushButton* ButtonSave = nullptr;
    QPushButton* ButtonTestHW = nullptr;
    QTimer* TimerDateTime = nullptr;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TAnchored {
        QWidget* widget;
        QRect design;
        QSize designParent;
        bool left, top, right, bottom;
    };

    // IScanHost
    bool StartMultiplexer() override;
    bool StopMultiplexer() override;
    IScanService& GetService() override;
    bool IsIstpModeOn() override;
    void ShowIstpDialog(const std::string& obfcmPath) override;
    bool SaveReport(const std::string& path, std::string* error) override;
    SYSTEMTIME Now() override;
    void LogError(const char* function, const std::string& text) override;

    void Append(const std::string& text, TColor color, TFontStyles style);
    void Anchor(QWidget* widget, bool left, bool top, bool right, bool bottom);
    void ApplyAnchors();
    void RegisterNotifyWindow();

    TMainFormEnvironment m_env;
    TScanState m_state;
    CReportModel m_report;
    CScanSequence m_scan;
    vorn::HWND m_handle = 0;
    int m_lastStateIndex = 0;
    bool m_placed = false;  // centred on the screen at the first show
    TfrmInfoForm* m_infoForm = nullptr;
    QWidget* panTop = nullptr;
    QWidget* panBottom = nullptr;
    std::vector<TAnchored> m_anchored;
};
