// The main window on the offscreen platform with a scripted vehicle: status
// line, layout, exit question, a scan started by a click, the saved files,
// Save As and the screenshots.
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <thread>

#include "FormsSupport.h"
#include "controls/TKVSVGButton.h"
#include "core/OBDState.h"
#include "ui/OutputFileNames.h"
#include "ui/TfrmInfoForm.h"
#include "ui/TfrmMainForm.h"
#include "ui_scan/FakeVehicle.h"

namespace {

class MainForm : public ::testing::Test {
protected:
    // Each test gets its own output and report folders; the two callbacks collect the
    // notify-window registrations and log lines for the tests to check.
    TMainFormEnvironment Environment() {
        TMainFormEnvironment env;
        env.service = &vehicle;
        env.outputDir = dir.path + "/out";
        env.reportDir = dir.path + "/reports";
        std::filesystem::create_directories(env.outputDir);
        std::filesystem::create_directories(env.reportDir);
        env.setNotifyWindow = [this](vorn::HWND window) { registrations.push_back(window); };
        // A line is built as "level function text:value", for example 0, "SubClassWndProc", "OBD
        // Status changed to:" and 5 give "0 SubClassWndProc OBD Status changed to::5".
        env.logInt = [this](int level, const char* fn, const std::string& text, int value) {
            logLines.push_back(std::to_string(level) + " " + fn + " " + text + ":" +
                               std::to_string(value));
        };
        return env;
    }

    TempDir dir;
    FakeVehicle vehicle;
    std::vector<vorn::HWND> registrations;
    std::vector<std::string> logLines;
};

// Clicks a drawn SVG button in its middle, where its picture has pixels.
void ClickSvg(TKVSVGButton* button) {
    // Pending events are handled first so the button has its final size before it is painted and
    // clicked.
    QApplication::processEvents();
    button->repaint();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

struct StatusCase {
    int index;
    const char* text;
};
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << "index " << c.index;
}
// Combines the fixture's environment with the table's parameter.
class StatusLine : public MainForm, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLine, TextOfEachStateIndex) {
    TfrmMainForm form(Environment());
    // The handler is called directly with wParam 2, the value the state messages carry.
    form.SubClassWndProc(WM_OBDSTATE, 2, GetParam().index);
    EXPECT_EQ(form.labNotifyLabel->text().toStdString(), GetParam().text);
    EXPECT_EQ(form.LastStateIndex(), GetParam().index);
}

// Indexes without text of their own (0, 1, 4, 7, 10) all show "OBD nepřipraveno", yet
// LastStateIndex still records them.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLine,
    ::testing::Values(StatusCase{2, "OBD se inicializuje"}, StatusCase{3, "OBD komunikuje"},
                      StatusCase{5, "OBD nekomunikuje"}, StatusCase{6, "OBD se znovuinicializuje"},
                      StatusCase{11, "OBD protokol nerozpoznán"}, StatusCase{0, "OBD nepřipraveno"},
                      StatusCase{1, "OBD nepřipraveno"}, StatusCase{4, "OBD nepřipraveno"},
                      StatusCase{7, "OBD nepřipraveno"}, StatusCase{10, "OBD nepřipraveno"}));

TEST_F(MainForm, StateMessagesPostedFromAnotherThreadReachTheStatusLine) {
    TfrmMainForm form(Environment());
    EXPECT_EQ(form.labNotifyLabel->text(), QString());
    std::thread poster([&] {
        // Posting from another thread only queues the messages; they are handled on the window's
        // thread at processEvents.
        vorn::PostMessage(form.Handle(), WM_OBDSTATE, 7, 3);  // another wParam: ignored
        vorn::PostMessage(form.Handle(), WM_OBDSTATE, 2, 5);
    });
    poster.join();
    QApplication::processEvents();
    EXPECT_EQ(form.labNotifyLabel->text(), QString::fromUtf8("OBD nekomunikuje"));
    EXPECT_EQ(form.LastStateIndex(), 5);
    // The message with wParam 7 neither changes the state nor writes a log line, so exactly one
    // line is logged.
    EXPECT_EQ(logLines, (std::vector<std::string>{"0 SubClassWndProc OBD Status changed to::5"}));
}

TEST_F(MainForm, RegistersAtShowAndEverySecond) {
    TfrmMainForm form(Environment());
    EXPECT_TRUE(registrations.empty());
    form.show();
    // Showing the window registers it once, and every timer tick registers it again.
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0], form.Handle());
    form.TimerDateTimeTimer();
    EXPECT_EQ(registrations.size(), 2u);
    EXPECT_TRUE(QTime::fromString(form.labTime->text(), QStringLiteral("hh:mm")).isValid());
    // The date is written without leading zeros, for example 5.3.2024.
    EXPECT_EQ(form.labDate->text(), QDate::currentDate().toString(QStringLiteral("d.M.yyyy")));
    EXPECT_EQ(form.TimerDateTime->interval(), 1000);
}

TEST_F(MainForm, DesignLayoutAndResizeRule) {
    TfrmMainForm form(Environment());
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.btnScanSVG->pos(), QPoint(1008, 104));
    EXPECT_EQ(form.btnTestHW->pos(), QPoint(1008, 226));
    EXPECT_EQ(form.btnExitSVG->pos(), QPoint(1008, 483));
    EXPECT_EQ(form.RichEditResult->geometry(), QRect(8, 104, 985, 484));
    // Growing the window by 200 by 100 moves the right-hand buttons 200 to the right, moves the
    // exit button 100 down as well, keeps the scan button at the top and grows the report by the
    // same 200 by 100.
    form.resize(1322, 804);
    QApplication::processEvents();
    EXPECT_EQ(form.btnExitSVG->pos(), QPoint(1208, 583));
    EXPECT_EQ(form.btnScanSVG->pos(), QPoint(1208, 104));
    EXPECT_EQ(form.RichEditResult->geometry(), QRect(8, 104, 1185, 584));
    EXPECT_EQ(form.labNotifyLabel->width(), 1064);
    EXPECT_FALSE(form.ButtonSave->isVisible());
    form.close();
}

TEST_F(MainForm, OpensCentredOnTheScreen) {
    TfrmMainForm form(Environment());
    form.show();
    QApplication::processEvents();
    const QRect desktop = form.screen()->geometry();
    const QRect frame = form.frameGeometry();
    // Equal margins on both sides, up to the window frame, which the
    // platform may add only after the window was placed.
    const int slackX = frame.width() - form.width() + 1;
    const int slackY = frame.height() - form.height() + 1;
    EXPECT_LE(std::abs((frame.left() - desktop.left()) - (desktop.right() - frame.right())),
              slackX);
    EXPECT_LE(std::abs((frame.top() - desktop.top()) - (desktop.bottom() - frame.bottom())),
              slackY);
    form.close();
}

TEST_F(MainForm, ExitQuestionNoKeepsTheWindowYesClosesIt) {
    TfrmMainForm form(Environment());
    form.show();
    QString text, title;
    // Set up before the click, because the question box is modal and blocks until it is answered.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    ClickSvg(form.btnExitSVG);
    // QTRY_VERIFY keeps processing events until the box has been seen and answered.
    QTRY_VERIFY(!title.isEmpty());
    EXPECT_EQ(text, QString::fromUtf8("Opravdu chcete ukončit aplikaci ?"));
    EXPECT_EQ(title, QString::fromUtf8("Otázka"));
    EXPECT_TRUE(form.isVisible());
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    // The handler is called directly the second time; answering Yes hides the window.
    form.btnExitSVGClick();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainForm, ScanByClickFillsTheReportAndWritesBothFiles) {
    TfrmMainForm form(Environment());
    form.show();
    // The status line is set to "OBD komunikuje", index 3, before scanning.
    form.SubClassWndProc(WM_OBDSTATE, 2, 3);
    form.TimerDateTimeTimer();
    SaveScreenshot(form, QStringLiteral("main_before_scan"));
    ClickSvg(form.btnScanSVG);
    // More than 40 runs means the report is filled and not just started.
    QTRY_VERIFY(!form.State().ScanRunning && form.Report().Runs().size() > 40);

    // The control shows what the model holds, in the same colours.
    EXPECT_EQ(form.RichEditResult->toPlainText().toStdString(), form.Report().PlainText());
    const QTextBlock first = form.RichEditResult->document()->firstBlock();
    EXPECT_EQ(first.text(), QString::fromUtf8("Otáčky motoru : 812"));
    QTextCursor cursor(first);
    // Two characters into the first line is label text, which is black.
    cursor.setPosition(first.position() + 2);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0, 0, 0));
    // At the end of the line the cursor's format is that of the last character, the value, which
    // is blue.
    cursor.setPosition(first.position() + first.length() - 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0, 0, 255));

    const SYSTEMTIME t = form.State().LastActionTime;
    // Both files are named from the vehicle's VIN and the scan's LastActionTime.
    const std::string xml = ObfcmFilePath(dir.path + "/out", vehicle.vin, t);
    const std::string rtf = ReportFilePath(dir.path + "/reports", vehicle.vin, t);
    EXPECT_TRUE(std::filesystem::exists(xml)) << xml;
    ASSERT_TRUE(std::filesystem::exists(rtf)) << rtf;
    std::ifstream in(rtf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(bytes.find("Vy\\'e8\\'edt\\'e1n\\'ed dat dokon\\'e8eno"), std::string::npos);
    SaveScreenshot(form, QStringLiteral("main_after_scan"));
    form.close();
}

TEST_F(MainForm, ScanRefusedAtTheGateShowsItsRedLine) {
    // A state index of 0 makes the scan stop before reading anything.
    vehicle.stateIndex = 0;
    TfrmMainForm form(Environment());
    form.btnScanSVGClick();
    const QTextBlock first = form.RichEditResult->document()->firstBlock();
    EXPECT_EQ(first.text(), QString::fromUtf8("VCI nepřipojeno"));
    QTextCursor cursor(first);
    cursor.setPosition(first.position() + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(255, 0, 0));
    // A refused scan writes no file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/out"));
}

TEST_F(MainForm, SaveAsProposesTheDefaultNameAndSavesTheReport) {
    TfrmMainForm form(Environment());
    // The scan runs to completion inside the click handler, so the report exists before Save As.
    form.btnScanSVGClick();
    const SYSTEMTIME t = form.State().LastActionTime;
    const std::string proposed = SaveAsDefaultName(dir.path + "/reports", vehicle.vin, t);
    const std::string chosen = dir.path + "/chosen.rtf";
    QString offered;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The dialog's preselected file is the proposed name; the test then picks another path and
        // accepts.
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(dialog)->accept();
    });
    form.ButtonSave->click();
    EXPECT_EQ(offered.toStdString(), proposed);
    const std::string prefix = dir.path + "/reports/WVWZZZ1JZXW000001";
    EXPECT_EQ(proposed.rfind(prefix, 0), 0u);
    // Exactly 18 characters follow the VIN in the proposed name.
    EXPECT_EQ(proposed.size(), prefix.size() + 14 + 4);
    ASSERT_TRUE(std::filesystem::exists(chosen));
    // Equal size with the automatically saved report shows that Save As wrote the same report.
    EXPECT_EQ(std::filesystem::file_size(chosen),
              std::filesystem::file_size(ReportFilePath(dir.path + "/reports", vehicle.vin, t)));
}

TEST_F(MainForm, SaveAsCancelledWritesNothing) {
    TfrmMainForm form(Environment());
    // Without a scan there is no report, and cancelling the dialog must leave the reports folder
    // empty.
    WhenModal<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    form.OnSaveAs();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/reports"));
}

TEST_F(MainForm, InfoButtonShowsTheInformationDialog) {
    TempDir root;
    // An empty hive gives the information dialog no values to read.
    WriteMachineHive(root.path, "");
    TfrmMainForm form(Environment());
    TfrmInfoForm info(&form);
    form.SetInfoForm(&info);
    bool shown = false;
    WhenModal<QDialog>([&](QDialog* dialog) {
        // Set only when the modal dialog is the info form handed to the window.
        shown = dialog == &info;
        dialog->accept();
    });
    form.btnInfoClick();
    EXPECT_TRUE(shown);
}

}  // namespace
