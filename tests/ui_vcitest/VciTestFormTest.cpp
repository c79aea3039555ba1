// The VCI test dialog against a scripted VCI: each stage's page and texts,
// failures of either stage, a test that could not run, the report written
// once with what the self-test returned, and the main window's entry with
// the OBD lock.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>

#include "ui/CCalibrationReport.h"
#include "ui/TfrmMainForm.h"
#include "ui/TfrmVCITestForm.h"
#include "ui/VciTestArtwork.h"
#include "ui/VciTestService.h"
#include "ui_forms/FormsSupport.h"
#include "ui_scan/FakeVehicle.h"

namespace {

// One scripted self-test reply. result is what TestHW returns, and failed, step and mask are
// written through its out-pointers. A nonzero result with failed false still ends as a failure in
// the table below.
struct TAnswer {
    int result;
    bool failed;
    std::uint8_t step;
    std::uint16_t mask;
};

// Hands out the queued answers in order, one per TestHW call, and counts the calls. It can also
// run a hook inside the call, so a test can look at the dialog while the self-test is running.
class ScriptedVci : public IVciTestService {
public:
    // calls is raised before the hook and before the queue check, so an unexpected extra self-test
    // still shows up in the tests' calls expectations as well as through ADD_FAILURE.
    int TestHW(bool* failed, std::uint8_t* step, std::uint16_t* mask) override {
        ++calls;
        if (duringTest) {
            duringTest();
        }
        // On an empty queue the test is marked failed and 1 is returned without writing the
        // out-parameters.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected self-test";
            return 1;
        }
        // The answer is copied before pop_front, because front() refers to storage that pop_front
        // releases.
        const TAnswer a = answers.front();
        answers.pop_front();
        *failed = a.failed;
        *step = a.step;
        *mask = a.mask;
        return a.result;
    }
    // The text is emptied whenever the result is nonzero. A test can set snResult or fwResult to
    // see what the dialog passes on when the VCI cannot give its texts.
    int GetVCI_SN_Text(std::string* text) override {
        *text = snResult == 0 ? serial : "";
        return snResult;
    }
    int GetVCI_Firmware_Text(std::string* text) override {
        *text = fwResult == 0 ? firmware : "";
        return fwResult;
    }

    std::deque<TAnswer> answers;
    std::function<void()> duringTest;
    int calls = 0;
    int snResult = 0;
    int fwResult = 0;
    std::string serial = "0042-17";
    // The angle brackets let the report tests check that the VCI's own text is escaped.
    std::string firmware = "VCI <FW> 3.1";
};

// A fixed time is given to every report written, so file names and documents compare exactly. The
// test below shows it formatted as year-month-day-hour-minute-second.
const SYSTEMTIME kTime{2026, 5, 0, 4, 13, 7, 9, 0};

// Holds the arguments of one writeReport call plus the path the writer returned. Tests can then
// check both what the dialog passed and the file that resulted.
struct TReport {
    std::string serial, firmware;
    std::uint16_t mask;
    bool failed;
    std::uint8_t step;
    std::string path;
};

class VciTestForm : public ::testing::Test {
protected:
    // The dialog's hooks are replaced. Reports are still written by CCalibrationReport into the
    // temporary directory at the fixed time, but each call is also recorded. Opening a report only
    // records its path.
    VciTestForm() : form(vci) {
        form.writeReport = [this](const std::string& serial, const std::string& firmware,
                                  std::uint16_t mask, bool failed, std::uint8_t step) {
            const std::string path =
                CCalibrationReport().Write(dir.path, kTime, serial, firmware, mask, failed, step);
            reports.push_back({serial, firmware, mask, failed, step, path});
            return path;
        };
        form.openReport = [this](const std::string& path) { opened.push_back(path); };
        // The tests run the animation's ticks themselves.
        animationInterval = form.tmPicAnimation->interval();
        form.tmPicAnimation->setInterval(3600 * 1000);
    }
    // Pending events are processed after showing, so the dialog's show handling is done before a
    // test reads its stage or page.
    void Show() {
        form.show();
        QApplication::processEvents();
    }
    // Renders the result label and reads a pixel near its corner with alpha masked off. Tests
    // compare it with plain RGB values: 0x008000 on a pass and 0xFF0000 on a fail.
    QRgb ResultBackground() {
        const QImage image = form.LabelTestResult->grab().toImage();
        return image.pixel(2, 2) & 0xFFFFFF;
    }

    // Declaration order matters. dir and vci are built before form and destroyed after it, and
    // form is constructed with a reference to vci.
    TempDir dir;
    ScriptedVci vci;
    TfrmVCITestForm form;
    std::vector<TReport> reports;
    std::vector<std::string> opened;
    int animationInterval = 0;
};

// Reads the file as raw bytes, so line endings compare as written. A file that cannot be opened
// gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stages run 1, then 2 (wait page, first self-test), 3 (adapter page again), 4 (wait page,
// second self-test) and 5 (result page). The hook records which stage and page were current inside
// each self-test.
TEST_F(VciTestForm, BothStagesPassWriteOnePassingReport) {
    vci.answers = {{0, false, 0, 0}, {0, false, 0, 0}};
    Show();
    EXPECT_EQ(form.Stage(), 1);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Test Velorum VCI"));
    EXPECT_EQ(form.size(), QSize(592, 363));
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TSAdapter);
    EXPECT_EQ(form.btnNext->text().toStdString(), "Pokračovat >>");
    EXPECT_EQ(form.labAdapterDesc->text().toStdString(),
              "Připojte testovací adaptér: Tester OBD  KV 618 3027");

    int stageSeen = 0;
    QWidget* pageSeen = nullptr;
    // The click from inside the hook is re-entrant. vci.calls staying at 1 after the first click
    // shows it did not start another self-test.
    vci.duringTest = [&] {
        stageSeen = form.Stage();
        pageSeen = form.PageControl1->currentWidget();
        form.btnNextClick();  // a click while the test runs does nothing
    };
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    EXPECT_EQ(stageSeen, 2);
    EXPECT_EQ(pageSeen, form.TSWait);
    EXPECT_EQ(form.LabelWait->text().toStdString(), "Čekejte prosím\nProbíhá test adaptéru");
    EXPECT_EQ(vci.calls, 1);
    EXPECT_EQ(form.Stage(), 3);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TSAdapter);
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciCanon0);
    EXPECT_TRUE(reports.empty());  // never after stage 1 alone

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    EXPECT_EQ(stageSeen, 4);
    EXPECT_EQ(pageSeen, form.TSWait);
    EXPECT_EQ(vci.calls, 2);
    EXPECT_EQ(form.Stage(), 5);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TSResult);
    EXPECT_EQ(form.LabelTestResult->text().toStdString(), "Test VCI úspěšně dokončen");
    EXPECT_EQ(ResultBackground(), 0x008000u);
    EXPECT_EQ(form.btnNext->text(), QStringLiteral("OK"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].failed);
    EXPECT_EQ(form.ReportPath(), reports[0].path);
    // Comparison with a Document built from the expected values shows that the dialog passed the
    // VCI's serial and firmware, a zero mask and step, and failed false.
    EXPECT_EQ(ReadAll(reports[0].path),
              CCalibrationReport::Document("2026-05-04-13-07-09", "0042-17", "VCI <FW> 3.1", 0,
                                           false, 0));

    // Button1 hands the path the writer returned to openReport.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{reports[0].path});
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// One failure case: the answers to queue, the number of Next clicks (equal to the expected
// self-test calls), the result text, and the step and mask the report must carry.
struct FailCase {
    const char* name;
    std::vector<TAnswer> answers;
    int calls;
    const char* text;
    std::uint8_t step;
    std::uint16_t mask;
};

// gtest prints each case by its name instead of dumping its bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class VciTestFailure : public VciTestForm, public ::testing::WithParamInterface<FailCase> {};

// Every failure ends on the red result and a report that says the VCI fails.
TEST_P(VciTestFailure, ShowsTheFailureAndReportsIt) {
    const FailCase& c = GetParam();
    // The answers are copied from the case's vector into the script's deque.
    vci.answers.assign(c.answers.begin(), c.answers.end());
    Show();
    // A failing first stage goes straight to the result page, so one click is enough there;
    // failures in the second stage need two.
    for (int i = 0; i < c.calls; ++i) {
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
    }
    EXPECT_EQ(vci.calls, c.calls);
    EXPECT_EQ(form.Stage(), 5);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TSResult);
    EXPECT_EQ(form.LabelTestResult->text().toStdString(), c.text);
    EXPECT_EQ(ResultBackground(), 0xFF0000u);
    EXPECT_EQ(form.btnNext->text(), QStringLiteral("OK"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].failed);
    EXPECT_EQ(reports[0].step, c.step);
    EXPECT_EQ(reports[0].mask, c.mask);
    const std::string file = ReadAll(reports[0].path);
    // The failing verdict, step and mask are found as substrings of the report, each line in the
    // form the report writer uses.
    EXPECT_NE(file.find("VCI    NEVYHOVUJE"), std::string::npos);
    EXPECT_NE(file.find("Krok : " + std::to_string(c.step) + "\t\t\t<BR>"), std::string::npos);
    EXPECT_NE(file.find("Status : " + std::to_string(c.mask) + "\t\t\t<BR>"), std::string::npos);
    // The VCI's own text is escaped in the report.
    EXPECT_NE(file.find("VCI FW : VCI &lt;FW&gt; 3.1<br>"), std::string::npos);
    if (std::string(c.name) == "FirstStageFails") {
        SaveScreenshot(form, QStringLiteral("vci-test-failed"));
    }

    // vci.calls staying the same after OK shows that closing did not run another self-test.
    QTest::mouseClick(form.btnNext, Qt::LeftButton);  // OK closes
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(vci.calls, c.calls);
}

// Step and mask are reported as the call wrote them even when the test could not run. For example,
// SecondStageNotRun shows only code 1 in the label, yet its report carries step 3 and mask 0x0010.
INSTANTIATE_TEST_SUITE_P(
    Table, VciTestFailure,
    ::testing::Values(
        FailCase{"FirstStageFails",
                 {{0, true, 22, 0xFFFF}},
                 1,
                 "VCI poškozeno\nkrok:22, status:65535",
                 22,
                 0xFFFF},
        FailCase{"SecondStageFails",
                 {{0, false, 0, 0}, {0, true, 5, 0x0040}},
                 2,
                 "VCI poškozeno\nkrok:5, status:64",
                 5,
                 0x0040},
        // The test could not run: never a pass, also in the report.
        FailCase{"FirstStageNotRun", {{1, false, 0, 0}}, 1, "Selhal test HW OBD, kód:1", 0, 0},
        FailCase{"SecondStageNotRun",
                 {{0, false, 0, 0}, {1, false, 3, 0x0010}},
                 2,
                 "Selhal test HW OBD, kód:1",
                 3,
                 0x0010},
        FailCase{"NoLockAnswer", {{24, false, 0, 0}}, 1, "Selhal test HW OBD, kód:24", 0, 0},
        FailCase{"NotInitialised", {{-10, false, 0, 0}}, 1, "Selhal test HW OBD, kód:-10", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing test with neither text available still writes one report, with empty serial and
// firmware. With the serial empty, the file name has two dashes straight before the time.
TEST_F(VciTestForm, MissingVciTextsGiveEmptyTexts) {
    vci.snResult = -4;
    vci.fwResult = -10;
    vci.answers = {{0, true, 1, 0x8000}};
    Show();
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].serial, "");
    EXPECT_EQ(reports[0].firmware, "");
    EXPECT_EQ(reports[0].path, dir.path + "/CalibrationReport--2026-05-04-13-07-09.html");
}

// Ticks are called directly. A tick showing frame 1 when the tag is 0 and frame 0 when it is 1,
// then flipping the tag, explains the sequence: stage 1 goes 1, 0, 1. The tag is not reset when
// the stage changes, so stage 3 opens on frame 0 with tag 1, stays on 0, then moves to 1. On the
// result page ticks change nothing.
TEST_F(VciTestForm, AnimationAlternatesInTheAdapterStagesOnly) {
    Show();
    form.tmPicAnimationTimer();
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciObd1);  // tag starts at 0
    SaveScreenshot(form, QStringLiteral("vci-test-adapter"));
    form.tmPicAnimationTimer();
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciObd0);
    form.tmPicAnimationTimer();
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciObd1);
    EXPECT_TRUE(form.tmPicAnimation->isActive());
    // This is the interval the dialog set before the fixture stretched it.
    EXPECT_EQ(animationInterval, 1300);

    vci.answers = {{0, false, 0, 0}, {0, true, 2, 1}};
    QTest::mouseClick(form.btnNext, Qt::LeftButton);  // stage 3 starts on Canon frame 0
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciCanon0);
    form.tmPicAnimationTimer();
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciCanon0);  // tag was 1
    form.tmPicAnimationTimer();
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciCanon1);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    EXPECT_EQ(form.Stage(), 5);
    form.tmPicAnimationTimer();
    EXPECT_EQ(form.ShownPicture().toStdString(), artwork::kVciCanon1);  // unchanged
}

// Closed with the window's button: nothing further is written, the next
// opening starts at stage 1 with the button ready to start the test.
TEST_F(VciTestForm, ClosedEarlyAndOpenedAgain) {
    // One answer suffices: the first click passes stage 1, and the dialog is closed at stage 3
    // before a second self-test.
    vci.answers = {{0, false, 0, 0}};
    Show();
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    ASSERT_EQ(form.Stage(), 3);
    form.close();
    EXPECT_TRUE(reports.empty());

    // The second opening must start at stage 1. This answer fails at once, so one click writes the
    // only report.
    vci.answers = {{0, true, 9, 0x0200}};
    Show();
    EXPECT_EQ(form.Stage(), 1);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TSAdapter);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    ASSERT_EQ(reports.size(), 1u);
    form.close();

    // After a finished test the button reads "OK"; a new test resets it.
    Show();
    // ReportPath still returns the earlier report, even though the button text was reset on
    // opening.
    EXPECT_EQ(form.btnNext->text().toStdString(), "Pokračovat >>");
    EXPECT_EQ(form.ReportPath(), reports[0].path);  // kept until the next report
    EXPECT_EQ(reports.size(), 1u);
}

// The main window's entry: state, lock, dialog, unlock.
class TestHWEntry : public ::testing::Test {
protected:
    // Each hook appends its name to calls, so tests can check the order lock, show, unlock.
    // showVciTest also records whether the main window's button was enabled at that moment.
    // lockResult picks what obdLock returns.
    TMainFormEnvironment Environment() {
        TMainFormEnvironment env;
        env.service = &vehicle;
        env.outputDir = dir.path;
        env.reportDir = dir.path;
        env.obdLock = [this] {
            calls.push_back("lock");
            return lockResult;
        };
        env.obdUnlock = [this] {
            calls.push_back("unlock");
            return 0;
        };
        env.showVciTest = [this] {
            calls.push_back("show");
            buttonEnabledDuringTest = form->ButtonTestHW->isEnabled();
        };
        env.log = [this](int level, const char* fn, const std::string& text) {
            calls.push_back("log " + std::to_string(level) + " " + fn + " " + text);
        };
        return env;
    }
    // Returns the text of the main window report's last run, or an empty string when there is
    // none.
    std::string LastLine() const {
        const auto& runs = form->Report().Runs();
        return runs.empty() ? std::string() : runs.back().text;
    }

    TempDir dir;
    FakeVehicle vehicle;
    int lockResult = 0;
    std::vector<std::string> calls;
    bool buttonEnabledDuringTest = true;
    // Each test creates the form itself, after the fixture's members exist, because the
    // environment's hooks capture this.
    std::unique_ptr<TfrmMainForm> form;
};

// For each of these state indexes, OnTestHW refuses. It refreshes LastActionTime, adds a red line,
// and calls none of the hooks.
TEST_F(TestHWEntry, RefusedOutsideTheReadyStates) {
    form = std::make_unique<TfrmMainForm>(Environment());
    for (int index : {0, 4, 5, 7, 10}) {
        form->SubClassWndProc(0x8023, 2, index);
        const SYSTEMTIME before = form->State().LastActionTime;
        // The pause makes a fresh timestamp differ from the saved one. memcmp compares the whole
        // SYSTEMTIME.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        form->OnTestHW(nullptr);
        EXPECT_NE(std::memcmp(&before, &form->State().LastActionTime, sizeof before), 0) << index;
        EXPECT_EQ(LastLine(), "VCI není připraveno na test\n") << index;
        EXPECT_EQ(form->Report().Runs().back().color, kReportRed);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(form->ButtonTestHW->isEnabled());
}

// Lock results 0 and 11 both lead to lock, show, unlock in that order. The button is disabled
// while the dialog is shown and enabled again afterwards, and nothing is added to the report.
TEST_F(TestHWEntry, LockedOrAlreadyLockedOpensTheDialog) {
    form = std::make_unique<TfrmMainForm>(Environment());
    for (int index : {1, 2, 3, 6, 11}) {
        for (int lock : {0, 11}) {
            calls.clear();
            lockResult = lock;
            form->SubClassWndProc(0x8023, 2, index);
            form->OnTestHW(nullptr);
            EXPECT_EQ(calls, (std::vector<std::string>{"lock", "show", "unlock"}))
                << index << " " << lock;
        }
    }
    EXPECT_FALSE(buttonEnabledDuringTest);
    EXPECT_TRUE(form->ButtonTestHW->isEnabled());
    EXPECT_TRUE(form->Report().Runs().empty());
}

// A refused lock (-10 or 1) is logged at level 2 under the function's name and reported in red.
// Neither show nor unlock is called.
TEST_F(TestHWEntry, LockRefusedIsLoggedAndReported) {
    form = std::make_unique<TfrmMainForm>(Environment());
    form->SubClassWndProc(0x8023, 2, 3);
    for (int lock : {-10, 1}) {
        calls.clear();
        lockResult = lock;
        form->OnTestHW(nullptr);
        EXPECT_EQ(calls, (std::vector<std::string>{"lock", "log 2 OnTestHW Selhalo zamknutí OBD"}));
        EXPECT_EQ(LastLine(), "TestHW selhal - selhalo zamknutí OBD\n");
        EXPECT_EQ(form->Report().Runs().back().color, kReportRed);
    }
}

// The window's button, the real dialog shown modally, the lock released
// after it has closed.
TEST_F(TestHWEntry, ButtonRunsTheDialogUnderTheLock) {
    // The real dialog is shown: showVciTest blocks in exec. The WhenModal callback clicks twice.
    // The first click runs the failing self-test and reaches the result page; the second is OK,
    // which ends exec. The order of calls shows that the dialog ran between show and unlock.
    ScriptedVci vci;
    vci.answers = {{0, true, 4, 0x0100}};
    // The pointer is set only after the main form exists, because the dialog takes that form as
    // its parent. The hook captures by reference and so sees the later assignment.
    TfrmVCITestForm* dialog = nullptr;
    TMainFormEnvironment env = Environment();
    env.showVciTest = [&] {
        calls.push_back("show");
        dialog->exec();
    };
    form = std::make_unique<TfrmMainForm>(std::move(env));
    TfrmVCITestForm vciForm(vci, form.get());
    dialog = &vciForm;
    std::vector<bool> failedReports;
    vciForm.writeReport = [&](const std::string&, const std::string&, std::uint16_t, bool failed,
                              std::uint8_t) {
        failedReports.push_back(failed);
        // A path is returned without any file being written, because only the failed flag is
        // checked here.
        return std::string("/nowhere/report.html");
    };
    form->SubClassWndProc(0x8023, 2, 2);
    WhenModal<TfrmVCITestForm>([&](TfrmVCITestForm* modal) {
        calls.push_back("modal");
        QTest::mouseClick(modal->btnNext, Qt::LeftButton);
        QTest::mouseClick(modal->btnNext, Qt::LeftButton);
    });
    form->ButtonTestHW->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "show", "modal", "unlock"}));
    EXPECT_EQ(failedReports, std::vector<bool>{true});
    EXPECT_EQ(vci.calls, 1);
}

}  // namespace
