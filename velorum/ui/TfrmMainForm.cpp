/*
 * Runs the main window: it builds the panels, labels, report view and buttons in code at a fixed
 * design size, then keeps them placed on resize through a list of anchors plus a DPI-scaled rule
 * for the right-hand buttons. OBD state messages arrive from another thread through a registered
 * message target. They are posted to this object as Qt events and handled in event(), which
 * updates the status line and the last state index that OnTestHW checks. Report lines go to both
 * the report model, which is what gets saved as rich text, and the visible text edit, so the two
 * hold the same text. The scan sequence reaches back into this class through the IScanHost methods
 * at the end, which forward to the environment's callbacks.
 */
#include "ui/TfrmMainForm.h"

#include <QApplication>
#include <QDate>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QTextEdit>
#include <QTime>
#include <QTimer>

#include "controls/TKVSVGButton.h"
#include "core/OBDState.h"
#include "ui/Artwork.h"
#include "ui/OutputFileNames.h"
#include "ui/RtfWriter.h"
#include "ui/TfrmInfoForm.h"
#include "vorn/thread_handoff.h"

namespace {

// Client size the layout coordinates are written for. Anchor measures direct children against it
// rather than against size() at construction, so the anchor offsets do not depend on when the
// first resize is applied.
constexpr QSize kDesignClient(1122, 704);
// The frame and caption of the outer size the resize rule was made for. The
// window manager's own frame differs between desktops (and is unknown before
// the first map), so the rule adds this one to the client size: the buttons
// then sit where the design puts them on every desktop.
constexpr QSize kDesignFrame(16, 39);

// Registered once at static initialisation, so this id cannot clash with any other registered
// event type.
const QEvent::Type kStateEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A window message posted by another thread, delivered on the window's thread.
class TWindowMessageEvent : public QEvent {
public:
    TWindowMessageEvent(vorn::UINT m, vorn::WPARAM w, vorn::LPARAM l)
        : QEvent(kStateEventType), message(m), wParam(w), lParam(l) {}
    vorn::UINT message;
    vorn::WPARAM wParam;
    vorn::LPARAM lParam;
};

// Indices 2, 3, 5, 6 and 11 have their own text; every other index, including 0 before any message
// arrives, shows the default text.
const char* StatusText(int index) {
    switch (index) {
        case 2:
            return "OBD se inicializuje";
        case 3:
            return "OBD komunikuje";
        case 5:
            return "OBD nekomunikuje";
        case 6:
            return "OBD se znovuinicializuje";
        case 11:
            return "OBD protokol nerozpoznán";
        default:
            return "OBD nepřipraveno";
    }
}

QWidget* Panel(QWidget* parent, const QRect& geometry) {
    auto* panel = new QWidget(parent);
    panel->setGeometry(geometry);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(0x3C, 0x3C, 0x3C));
    panel->setPalette(palette);
    return panel;
}

QLabel* WhiteLabel(QWidget* parent, const QRect& geometry, int pixelSize, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

// Renders the SVG once, at the label's creation size, into a transparent image. The anchors given
// to both logos only move them and never resize them, so the pixmap never needs rendering again.
QLabel* Logo(QWidget* parent, const QRect& geometry, const char* svg) {
    auto* label = new QLabel(parent);
    label->setGeometry(geometry);
    QImage image(geometry.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer{QByteArray(svg)};
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter);
    painter.end();
    label->setPixmap(QPixmap::fromImage(image));
    return label;
}

TKVSVGButton* SvgButton(QWidget* parent, const QRect& geometry, const char* svg) {
    auto* button = new TKVSVGButton(parent);
    button->setGeometry(geometry);
    button->SetBtnNormal(QString::fromUtf8(svg));
    button->SetColorFocused(clRed);
    button->SetTransparent(true);
    return button;
}

}  // namespace

TfrmMainForm::TfrmMainForm(TMainFormEnvironment environment, QWidget* owner)
    : QWidget(owner), m_env(std::move(environment)), m_scan(m_state, *this, *this) {
    setWindowTitle(QStringLiteral("Velorum"));
    resize(kDesignClient);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    setPalette(palette);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    setFont(font);

    // Each widget is created at its design rectangle and then anchored, so that rectangle becomes
    // the reference ApplyAnchors scales from.
    panTop = Panel(this, QRect(0, 0, 1122, 90));
    Anchor(panTop, true, true, true, false);
    Anchor(Logo(panTop, QRect(16, 10, 320, 70), artwork::kLeftLogo), true, true, false, false);
    Anchor(Logo(panTop, QRect(786, 10, 320, 70), artwork::kRightLogo), false, true, true, false);

    panBottom = Panel(this, QRect(0, 704 - 97, 1122, 97));
    Anchor(panBottom, true, false, true, true);
    labNotifyLabel = WhiteLabel(panBottom, QRect(88, 18, 864, 58), 48, QString());
    Anchor(labNotifyLabel, true, true, true, false);
    labTime = WhiteLabel(panBottom, QRect(956, 11, 150, 34), 27, QStringLiteral("00:00"));
    Anchor(labTime, false, true, true, false);
    labDate = WhiteLabel(panBottom, QRect(956, 51, 150, 34), 27, QStringLiteral("00/00/0000"));
    Anchor(labDate, false, false, true, false);
    btnInfo = SvgButton(panBottom, QRect(24, 17, 60, 60), artwork::kInfoButton);
    btnInfo->SetAspectRatio(true);
    Anchor(btnInfo, true, false, false, true);
    // The sender argument is ignored here, while the Test HW button passes its sender on to
    // OnTestHW.
    btnInfo->SetOnClick([this](QObject*) { btnInfoClick(); });

    RichEditResult = new QTextEdit(this);
    RichEditResult->setGeometry(8, 104, 985, 484);
    RichEditResult->setReadOnly(true);
    RichEditResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont reportFont(QStringLiteral("Segoe UI"));
    reportFont.setPixelSize(16);
    RichEditResult->setFont(reportFont);
    RichEditResult->document()->setDefaultFont(reportFont);
    QPalette reportPalette = RichEditResult->palette();
    reportPalette.setColor(QPalette::Base, Qt::white);
    reportPalette.setColor(QPalette::Text, Qt::black);
    RichEditResult->setPalette(reportPalette);
    // The filter sits on the viewport because mouse events reach the viewport, not the text edit
    // itself.
    RichEditResult->viewport()->installEventFilter(this);
    Anchor(RichEditResult, true, true, true, true);

    btnScanSVG = SvgButton(this, QRect(1008, 104, 100, 100), artwork::kScanButton);
    Anchor(btnScanSVG, false, true, true, false);
    btnScanSVG->SetOnClick([this](QObject*) { btnScanSVGClick(); });
    btnTestHW = SvgButton(this, QRect(1008, 226, 100, 100), artwork::kTestHWButton);
    Anchor(btnTestHW, false, true, true, false);
    btnTestHW->SetOnClick([this](QObject* sender) { OnTestHW(sender); });
    btnExitSVG = SvgButton(this, QRect(1014, 483, 100, 105), artwork::kExitButton);
    Anchor(btnExitSVG, false, false, true, true);
    btnExitSVG->SetOnClick([this](QObject*) { btnExitSVGClick(); });

    // Both push buttons stay hidden but are still connected. OnTestHW disables and re-enables
    // ButtonTestHW whichever button started it.
    ButtonSave = new QPushButton(QStringLiteral("Save As"), this);
    ButtonSave->hide();
    connect(ButtonSave, &QPushButton::clicked, this, &TfrmMainForm::OnSaveAs);
    ButtonTestHW = new QPushButton(QStringLiteral("Test HW"), this);
    ButtonTestHW->hide();
    connect(ButtonTestHW, &QPushButton::clicked, this, [this] { OnTestHW(ButtonTestHW); });

    TimerDateTime = new QTimer(this);
    TimerDateTime->setInterval(1000);
    connect(TimerDateTime, &QTimer::timeout, this, &TfrmMainForm::TimerDateTimeTimer);
    TimerDateTime->start();

    // State messages come from the OBD thread: queue them for this thread.
    // Qt's queue hands the event over under a lock ThreadSanitizer cannot
    // see; the handoff marks say what that lock does (see event()).
    m_handle = vorn::RegisterMessageTarget(
        [this](vorn::UINT message, vorn::WPARAM wParam, vorn::LPARAM lParam) {
            // May run on the OBD thread. The event is heap-allocated because postEvent takes
            // ownership of it and deletes it after delivery.
            auto* event = new TWindowMessageEvent(message, wParam, lParam);
            vorn::HandoffSend(event);
            QCoreApplication::postEvent(this, event);
        });

    m_state.ScanRunning = false;
    m_state.OutputDir = m_env.outputDir;
    m_state.ReportDir = m_env.reportDir;
    m_state.LastActionTime = GetLocalTime();
    // Until the first state message arrives, index 0 makes OnTestHW report that the VCI is not
    // ready.
    m_lastStateIndex = 0;
}

TfrmMainForm::~TfrmMainForm() {
    // After this no handler runs; events already queued die with the object.
    vorn::UnregisterMessageTarget(m_handle);
}

bool TfrmMainForm::event(QEvent* event) {
    // Before the first read: the event may be one the OBD thread posted.
    vorn::HandoffTake(event);
    if (event->type() == kStateEventType) {
        const auto* message = static_cast<TWindowMessageEvent*>(event);
        SubClassWndProc(message->message, message->wParam, message->lParam);
        // Returning true ends handling, so QWidget never sees the private event type.
        return true;
    }
    return QWidget::event(event);
}

void TfrmMainForm::SubClassWndProc(vorn::UINT message, vorn::WPARAM wParam, vorn::LPARAM lParam) {
    // Only WM_OBDSTATE with wParam 2 is handled; any other message is dropped without being
    // logged.
    if (message != WM_OBDSTATE || wParam != 2) {
        return;
    }
    const int index = static_cast<int>(lParam);
    if (m_env.logInt) {
        m_env.logInt(0, "SubClassWndProc", "OBD Status changed to:", index);
    }
    m_lastStateIndex = index;
    labNotifyLabel->setText(QString::fromUtf8(StatusText(index)));
}

void TfrmMainForm::TimerDateTimeTimer() {
    labTime->setText(QTime::currentTime().toString(QStringLiteral("hh:mm")));
    // d.M.yyyy writes day and month without leading zeros, unlike the "00/00/0000" placeholder,
    // which shows until the first tick one second after start.
    labDate->setText(QDate::currentDate().toString(QStringLiteral("d.M.yyyy")));
    // The window handle is handed to the notify callback again on every tick, not only at show.
    RegisterNotifyWindow();
}

void TfrmMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window opens in the middle of the screen, frame included, not at
    // its corner; where the user moves it afterwards is left alone.
    if (const QScreen* desktop = screen(); !m_placed && desktop != nullptr) {
        m_placed = true;
        const QRect area = desktop->geometry();
        const QSize frame = frameGeometry().size();
        move(area.left() + (area.width() - frame.width()) / 2,
             area.top() + (area.height() - frame.height()) / 2);
    }
    // A show the program requests registers the window; a spontaneous one, such as a restore by
    // the window system, does not.
    if (!event->spontaneous()) {
        RegisterNotifyWindow();
    }
}

void TfrmMainForm::RegisterNotifyWindow() {
    if (m_env.setNotifyWindow) {
        m_env.setNotifyWindow(m_handle);
    }
}

void TfrmMainForm::Anchor(QWidget* widget, bool left, bool top, bool right, bool bottom) {
    const QSize parent =
        widget->parentWidget() == this ? kDesignClient : widget->parentWidget()->size();
    m_anchored.push_back({widget, widget->geometry(), parent, left, top, right, bottom});
}

void TfrmMainForm::ApplyAnchors() {
    // Parents first: the list is in creation order, panels before their children.
    for (const auto& a : m_anchored) {
        const QSize now = a.widget->parentWidget()->size();
        const int dw = now.width() - a.designParent.width();
        const int dh = now.height() - a.designParent.height();
        QRect r = a.design;
        // The four flags pick a rule per axis. Both sides anchored means the widget stretches,
        // only the far side means it moves by the full growth, and neither side means it moves by
        // half. For example, 100 px of extra width moves a right-anchored widget 100 px and an
        // unanchored one 50 px.
        if (a.left && a.right) {
            r.setWidth(r.width() + dw);
        } else if (a.right) {
            r.moveLeft(r.left() + dw);
        } else if (!a.left) {
            r.moveLeft(r.left() + dw / 2);
        }
        if (a.top && a.bottom) {
            r.setHeight(r.height() + dh);
        } else if (a.bottom) {
            r.moveTop(r.top() + dh);
        } else if (!a.top) {
            r.moveTop(r.top() + dh / 2);
        }
        a.widget->setGeometry(r);
    }
}

void TfrmMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Anchors go first: FormResize then overrides the x of the three right-hand buttons and the y
    // of the exit button, so their anchor result in those coordinates does not last.
    ApplyAnchors();
    FormResize();
}

void TfrmMainForm::FormResize() {
    // Falls back to 96 dpi when no screen is known, which makes the scale 1.
    const double dpi = screen() != nullptr ? screen()->logicalDotsPerInchX() : 96.0;
    const double s = dpi / 96.0;
    const int dx = static_cast<int>(s * 130);
    const int dy = static_cast<int>(s * 260);
    // Example at 96 dpi and design size: the outer size is 1138x743, so the exit button goes to
    // (1008, 483) and scan and test go to x 1008. At 144 dpi the scale is 1.5 and the offsets
    // become 195 and 390.
    const QSize outer = size() + kDesignFrame;
    btnExitSVG->move(outer.width() - dx, outer.height() - dy);
    btnScanSVG->move(outer.width() - dx, btnScanSVG->y());
    btnTestHW->move(outer.width() - dx, btnTestHW->y());
}

bool TfrmMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == RichEditResult->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (m_env.reportDoubleClick) {
            m_env.reportDoubleClick();
        }
        // The double-click is swallowed even when no callback is set, so the text edit never
        // selects a word on double-click.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMainForm::btnExitSVGClick() {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("Otázka"),
                    QString::fromUtf8("Opravdu chcete ukončit aplikaci ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() == QMessageBox::Yes) {
        close();
    }
}

void TfrmMainForm::btnInfoClick() {
    if (m_infoForm != nullptr) {
        // Runs the information dialog modally. Nothing happens until SetInfoForm has been called.
        m_infoForm->exec();
    }
}

void TfrmMainForm::btnScanSVGClick() {
    m_scan.Run();
}

void TfrmMainForm::OnSaveAs() {
    // The suggested file name comes from the report folder, the scanned VIN and the time of the
    // last action.
    const std::string name =
        SaveAsDefaultName(m_state.ReportDir, m_state.ScanVIN, m_state.LastActionTime);
    QFileDialog SaveTextFileDialog1(this, QString(), QString::fromStdString(name),
                                    QStringLiteral("rtf soubory (*.rtf)"));
    SaveTextFileDialog1.setAcceptMode(QFileDialog::AcceptSave);
    SaveTextFileDialog1.setOption(QFileDialog::DontUseNativeDialog);
    SaveTextFileDialog1.selectFile(QString::fromStdString(name));
    // Leaving the dialog without accepting it, or with no file chosen, saves nothing and reports
    // nothing.
    if (SaveTextFileDialog1.exec() != QDialog::Accepted ||
        SaveTextFileDialog1.selectedFiles().isEmpty()) {
        return;
    }
    const std::string path = SaveTextFileDialog1.selectedFiles().front().toStdString();
    std::string error;
    if (!SaveReportTo(path, &error)) {
        LogError("OnSaveAs", "report " + path + " not saved: " + error);
        // The failure is written into the report itself, so the model holds the line too and a
        // later save includes it.
        AddResultLine("Nepodařilo se uložit protokol " + path + ": " + error, kReportRed, 0);
    }
}

void TfrmMainForm::AddResultLine(const std::string& text, TColor color, TFontStyles style) {
    // The model stores the text without a newline; only the view gets the appended "\n".
    m_report.AddResultLine(text, color, style);
    Append(text + "\n", color, style);
}

void TfrmMainForm::AddResultText(const std::string& text, TColor color, TFontStyles style) {
    m_report.AddResultText(text, color, style);
    Append(text, color, style);
}

void TfrmMainForm::Append(const std::string& text, TColor color, TFontStyles style) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // "\r\n" must be replaced before a lone '\r'. In the other order, "a\r\nb" would become
    // "a\n\nb" and show an extra blank line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A fresh cursor at the document end appends the text wherever the user has placed the visible
    // cursor; setTextCursor then moves the visible cursor to the end.
    QTextCursor cursor(RichEditResult->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
    format.setFontWeight((style & fsBold) ? QFont::Bold : QFont::Normal);
    format.setFontItalic((style & fsItalic) != 0);
    format.setFontUnderline((style & fsUnderline) != 0);
    format.setFontStrikeOut((style & fsStrikeOut) != 0);
    cursor.insertText(shown, format);
    RichEditResult->setTextCursor(cursor);
    RichEditResult->ensureCursorVisible();
    // Let the report repaint and the user's input through between two lines.
    QApplication::processEvents();
}

void TfrmMainForm::OnTestHW(QObject*) {
    ButtonTestHW->setEnabled(false);
    m_state.LastActionTime = GetLocalTime();
    switch (m_lastStateIndex) {
        case 1:
        case 2:
        case 3:
        case 6:
        case 11: {
            // A missing lock callback yields -10, which falls into the failure branch.
            const int locked = m_env.obdLock ? m_env.obdLock() : -10;
            // Only results 0 and 11 count as locked, and the unlock callback runs only on that
            // path, after the VCI test returns.
            if (locked == 0 || locked == 11) {
                if (m_env.showVciTest) {
                    m_env.showVciTest();
                }
                if (m_env.obdUnlock) {
                    m_env.obdUnlock();
                }
            } else {
                if (m_env.log) {
                    m_env.log(2, "OnTestHW", "Selhalo zamknutí OBD");
                }
                AddResultLine("TestHW selhal - selhalo zamknutí OBD", kReportRed, 0);
            }
            break;
        }
        // Every state outside 1, 2, 3, 6 and 11 refuses the test without trying the lock.
        default:
            AddResultLine("VCI není připraveno na test", kReportRed, 0);
            break;
    }
    ButtonTestHW->setEnabled(true);
}

bool TfrmMainForm::SaveReportTo(const std::string& path, std::string* error) {
    return CRtfWriter::Save(path, m_report.Runs(), error);
}

bool TfrmMainForm::StartMultiplexer() {
    // A missing multiplexer callback counts as success for both start and stop.
    return !m_env.startMultiplexer || m_env.startMultiplexer();
}
bool TfrmMainForm::StopMultiplexer() {
    return !m_env.stopMultiplexer || m_env.stopMultiplexer();
}
IScanService& TfrmMainForm::GetService() {
    // Requires the environment's service to be set; it is dereferenced without a check.
    return *m_env.service;
}
bool TfrmMainForm::IsIstpModeOn() {
    // A missing callback means the mode is off.
    return m_env.isIstpModeOn && m_env.isIstpModeOn();
}
void TfrmMainForm::ShowIstpDialog(const std::string& obfcmPath) {
    if (m_env.showIstpDialog) {
        m_env.showIstpDialog(obfcmPath);
    }
}
bool TfrmMainForm::SaveReport(const std::string& path, std::string* error) {
    return SaveReportTo(path, error);
}
SYSTEMTIME TfrmMainForm::Now() {
    return GetLocalTime();
}
void TfrmMainForm::LogError(const char* function, const std::string& text) {
    if (m_env.log) {
        // Level 2 is the same level OnTestHW uses for its failed-lock message.
        m_env.log(2, function, text);
    }
}
