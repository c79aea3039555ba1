/*
 * Drives the inspection-send dialog under Qt with a temporary output folder and a StationClient
 * process. The cases cover listing the .nsp inspection entries, taking the technician from the
 * chosen entry's first line, keyboard focus, sending, showing coloured result lines, and refusing
 * OBFCM files that cannot be read. MakeDialog points the dialog at the test's folder and, when
 * given a process, at a client factory for its HTTP address. Without those, the dialog uses the
 * program configuration, which IstpDialogConfigTest writes to the registry and reloads per case.
 * ModalBoxes answers warning boxes while a click runs, Lines reads back each result line's look,
 * and the process's log of POSTs shows what was sent.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "common/RegistryLayout.h"
#include "core/CProgramConfig.h"
#include "core/HttpPost.h"
#include "core/Istp.h"
#include "core_common/TempRegistry.h"
#include "support/stationclient_process.h"
#include "ui/istp/IstpInspectionFiles.h"
#include "ui/istp/IstpSend.h"
#include "ui/istp/TfrmISTPTPParams.h"
#include "vorn/registry.h"

namespace {

using nlohmann::json;
using vcitest::StationClientProcess;

// Answers the modal boxes that open while a step runs: records each box's
// icon, caption and text, and closes it.
class ModalBoxes {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
    };

    // Polls every 10 ms for a visible QMessageBox as the active modal widget. The box's own event
    // loop keeps the timer firing while the click that opened it is blocked, and accept() ends
    // that loop so the click returns. Destroying ModalBoxes destroys the timer, so only boxes
    // opened within its scope are answered.
    ModalBoxes() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible()) {
                shown.push_back({box->icon(), box->windowTitle(), box->text()});
                box->accept();
            }
        });
        m_timer.start();
    }
    std::vector<Box> shown;

private:
    QTimer m_timer;
};

class IstpDialogTest : public coretest::TempEnvironment {
protected:
    void SetUp() override {
        TempEnvironment::SetUp();
        m_output = root_ + "/OBFCM";
        // Each test lists only the files it makes itself.
        std::filesystem::create_directories(m_output);
        ASSERT_TRUE(HttpClientInit());
        HttpSetTimeouts(kHttpConnectTimeoutMs, kHttpTotalTimeoutMs);
    }

    // Creates or overwrites the file, empty by default.
    void Touch(const std::string& name, const std::string& bytes = "") {
        std::ofstream(m_output + "/" + name, std::ios::binary) << bytes;
    }

    // A dialog reading this test's output folder and sending to the stand-in.
    std::unique_ptr<TfrmISTPTPParams> MakeDialog(const StationClientProcess* standIn = nullptr) {
        auto dialog = std::make_unique<TfrmISTPTPParams>();
        dialog->SetOutputFolderSource([this] { return m_output; });
        if (standIn != nullptr) {
            const std::string url = standIn->HttpUrl();
            // Each send builds a client for the process's HTTP address with a fixed token. Without
            // a process, the dialog keeps its own factory.
            dialog->SetClientFactory([url] { return CIstpClient(IstpStation{url, "tok"}); });
        }
        return dialog;
    }

    static QStringList Items(const QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        return items;
    }

    // Each line of the result box with its colour and weight.
    struct Line {
        QString text;
        QColor colour;
        bool bold;
    };
    // The cursor is moved one character on because charFormat gives the format of the character
    // before the cursor, so this reads each line's first character. Any weight at or above
    // QFont::Bold counts as bold.
    static std::vector<Line> Lines(const QTextEdit* box) {
        std::vector<Line> lines;
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().isEmpty() && !block.next().isValid()) {
                break;  // the empty block after the last line feed
            }
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::NextCharacter);
            const QTextCharFormat format = cursor.charFormat();
            lines.push_back(
                {block.text(), format.foreground().color(), format.fontWeight() >= QFont::Bold});
        }
        return lines;
    }

    static json Body(const json& line) { return json::parse(line["body"].get<std::string>()); }

    std::string m_output;
};

TEST_F(IstpDialogTest, ListsTheInspectionFilesOfTheOutputFolder) {
    // Only a lower-case ".nsp" suffix counts, and only the last dot is cut. "a.b.nsp" lists as
    // "a.b", while "123.NSP", "abc.Nsp", "9.nspx" and the bare "nsp" are left out.
    for (const char* name :
         {"123.nsp", "123.NSP", "124.txt", "a.b.nsp", "Abc.nsp", "abc.Nsp", "9.nspx", "nsp"}) {
        Touch(name);
    }
    std::filesystem::create_directory(m_output + "/folder.nsp");  // entries of any kind count
    std::filesystem::create_directory(m_output + "/sub");
    Touch("sub/777.nsp");  // subfolders are not searched

    const auto numbers = ListInspectionNumbers(m_output);
    EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()),
              (std::set<std::string>{"123", "a.b", "Abc", "folder"}));
    // Four entries, the same as the set's size, so no entry is listed twice.
    EXPECT_EQ(numbers.size(), 4u);

    auto dialog = MakeDialog();
    dialog->show();
    QStringList expected;
    for (const auto& number : numbers) {
        expected << QString::fromStdString(number);  // the folder's own order, unsorted
    }
    EXPECT_EQ(Items(dialog->cbTPList), expected);
    // Nothing is chosen on show, so no technician file is read until an entry is picked.
    EXPECT_EQ(dialog->cbTPList->currentText(), "");
    EXPECT_EQ(dialog->cbTPList->currentIndex(), -1);

    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(ListInspectionNumbers(root_ + "/missing").empty());
}

TEST_F(IstpDialogTest, ChoosingAnInspectionTakesTheTechnicianFromItsFirstLine) {
    // The technician is the first line without its CR LF or LF. An empty file keeps the old text,
    // a leading line end gives an empty one, and spaces and tabs are kept. Bytes that are not
    // UTF-8 are read as windows-1250, as the cp1250 row expects.
    const struct {
        const char* number;
        std::string content;
        const char* technician;  // what edTechnik shows afterwards, starting from "old"
    } cases[] = {
        {"crlf", "4711\r\nsecond line\r\n", "4711"},
        {"lf", "4712\nx", "4712"},
        {"oneLine", "4713", "4713"},
        {"empty", "", "old"},
        {"startsWithLineEnd", "\r\n4714\r\n", ""},
        {"spaces", " 12 \t\n", " 12 \t"},
        {"utf8", "Novák\r\n", "Novák"},
        {"cp1250", "Nov\xe1k \x9a\r\n", "Novák š"},
        {"gone", "4715", "old"},
    };
    for (const auto& c : cases) {
        Touch(std::string(c.number) + ".nsp", c.content);
    }
    auto dialog = MakeDialog();
    dialog->show();
    // Removed after show, so its entry is listed but cannot be read, and "old" stays.
    std::filesystem::remove(m_output + "/gone.nsp");  // listed, then removed
    for (const auto& c : cases) {
        const int index = dialog->cbTPList->findText(c.number);
        ASSERT_GE(index, 0) << c.number;
        // Resetting to -1 first makes the next setCurrentIndex a real change, so the handler runs
        // even for an index that was already selected.
        dialog->cbTPList->setCurrentIndex(-1);
        dialog->edTechnik->setText("old");
        dialog->cbTPList->setCurrentIndex(index);
        EXPECT_EQ(dialog->edTechnik->text(), QString::fromUtf8(c.technician)) << c.number;
        EXPECT_EQ(dialog->cbTPList->currentText(), c.number);
    }

    // Typing a number reads no file, even one that exists.
    dialog->cbTPList->setCurrentIndex(-1);
    dialog->edTechnik->setText("kept");
    QTest::keyClicks(dialog->cbTPList->lineEdit(), "lf");
    EXPECT_EQ(dialog->cbTPList->currentText(), "lf");
    // The technician is read only when an entry is chosen from the list, not when text is edited.
    EXPECT_EQ(dialog->edTechnik->text(), "kept");
}

TEST_F(IstpDialogTest, InspectionEntriesThatAreNoShortFileLeaveTheTechnicianAndNeverBlock) {
    // Each is listed; choosing it must neither wait nor read without end.
    const struct {
        const char* number;
        std::function<void(const std::string&)> make;
        const char* technician;  // what edTechnik shows afterwards, starting from "old"
    } cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "old"},
        {"zero",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "old"},
        {"huge",  // 200 MB without a line end (sparse: costs no disk)
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << "4711";
             std::filesystem::resize_file(path, 200u * 1024 * 1024);
         },
         "old"},
        {"longLine",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary)
                 << std::string(kTechnicianLineMax + 1, '7') << "\n";
         },
         "old"},
        {"longestLine",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary)
                 << std::string(kTechnicianLineMax, '7') << "\nrest";
         },
         nullptr},
        {"Nov\xe1k",  // a windows-1250 name: shown as text, its file still found
         [](const std::string& path) { std::ofstream(path, std::ios::binary) << "4716\r\n"; },
         "4716"},
    };
    // A FIFO with no writer would block a plain open. The link to /dev/zero never ends, the sparse
    // 200 MB file has no line end, and longLine is one character over kTechnicianLineMax. All must
    // leave "old", while a line of exactly kTechnicianLineMax is taken whole.
    for (const auto& c : cases) {
        c.make(m_output + "/" + c.number + ".nsp");
    }
    auto dialog = MakeDialog();
    dialog->show();
    for (const auto& c : cases) {
        // InspectionNumberText gives the combo text for a raw name. For the windows-1250 name,
        // that text differs from the bytes on disk, yet choosing it must still open the file and
        // read 4716.
        const QString shown = QString::fromStdString(InspectionNumberText(c.number));
        const int index = dialog->cbTPList->findText(shown);
        ASSERT_GE(index, 0) << c.number;
        dialog->cbTPList->setCurrentIndex(-1);
        dialog->edTechnik->setText("old");
        dialog->cbTPList->setCurrentIndex(index);
        // A null technician means the expected text is kTechnicianLineMax sevens.
        const QString expected = c.technician != nullptr
                                     ? QString::fromUtf8(c.technician)
                                     : QString(static_cast<int>(kTechnicianLineMax), '7');
        EXPECT_EQ(dialog->edTechnik->text(), expected) << c.number;
    }
    EXPECT_GE(dialog->cbTPList->findText(QString::fromUtf8("Novák")), 0);
}

TEST_F(IstpDialogTest, EnterMovesOnAndReachesNeitherFieldNorAButton) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    Touch("55.nsp", "9\n");
    auto dialog = MakeDialog(&standIn);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    // Focus checks need the window to be active; the combo has focus first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    EXPECT_TRUE(dialog->cbTPList->hasFocus());

    QTest::keyClicks(dialog->cbTPList->lineEdit(), "123");
    // Return in the combo's editor moves focus on without adding the typed text as an item.
    QTest::keyClick(dialog->cbTPList->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), dialog->edTechnik);
    EXPECT_EQ(dialog->cbTPList->currentText(), "123");
    EXPECT_EQ(Items(dialog->cbTPList), QStringList{"55"});  // nothing was added

    QTest::keyClicks(dialog->edTechnik, "42");
    // The keypad Enter moves on to btnSend without pressing it: no POST is logged and the dialog
    // stays open.
    QTest::keyClick(dialog->edTechnik, Qt::Key_Enter);
    EXPECT_EQ(QApplication::focusWidget(), dialog->btnSend);
    EXPECT_EQ(dialog->edTechnik->text(), "42");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->reResult->toPlainText().isEmpty());
    EXPECT_TRUE(standIn.LogLines().empty());  // Enter pressed no button

    // The keyboard's order goes on through the buttons.
    QTest::keyClick(dialog->btnSend, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->Button2);
}

TEST_F(IstpDialogTest, EveryShowingStartsEmptyWithAFreshList) {
    // Hiding and showing again clears the choice, the technician and the results, and rereads the
    // folder, so 2.nsp added meanwhile is listed.
    Touch("1.nsp", "7\n");
    auto dialog = MakeDialog();
    dialog->show();
    dialog->cbTPList->setCurrentIndex(0);
    dialog->AddSendResultLine("line", kIstpResultRed, TfrmISTPTPParams::FontStyle::Bold);
    EXPECT_EQ(dialog->edTechnik->text(), "7");
    dialog->hide();
    Touch("2.nsp");
    dialog->show();
    EXPECT_EQ(dialog->cbTPList->currentText(), "");
    EXPECT_EQ(dialog->edTechnik->text(), "");
    EXPECT_TRUE(dialog->reResult->toPlainText().isEmpty());
    EXPECT_EQ(dialog->cbTPList->count(), 2);
}

TEST_F(IstpDialogTest, SendsWhatTheInspectorEnteredAndShowsTheOutcome) {
    const json rejected = json::parse(R"({"result": {"isSuccess": false, "outputs": [
        {"code": "E1", "message": "Prohlídka nenalezena."}, {"code": "E2", "message": " Znovu."}]}})");
    // Three answers, one for each send in order: two successes, then a rejection with two
    // messages.
    StationClientProcess standIn(json{
        {"routes",
         json::array({{{"method", "POST"},
                       {"path", "/api/inspection/measurement"},
                       {"answers", json::array({{{"json", {{"result", {{"isSuccess", true}}}}}},
                                                {{"json", {{"result", {{"isSuccess", true}}}}}},
                                                {{"json", rejected}}})}}})}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    Touch("2024-17.nsp", "4711\r\n");
    const std::string xml = "<OBFCM>\r\n</OBFCM>\r\n";
    const std::string file = root_ + "/obfcm.xml";
    std::ofstream(file, std::ios::binary) << xml;

    auto dialog = MakeDialog(&standIn);
    // The file is set before sending; its CR LF bytes go out unchanged in the base64 checked
    // below.
    dialog->OBFCMFilePath = file;
    dialog->show();
    // Choosing the only entry fills the technician with 4711 from its first line, which is then
    // sent as userCode.
    dialog->cbTPList->setCurrentIndex(0);
    QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
    auto lines = Lines(dialog->reResult);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, QString::fromUtf8("OBFCM data úspěšně odeslána."));
    EXPECT_EQ(lines[0].colour, QColor(0, 0, 255));
    EXPECT_FALSE(lines[0].bold);

    // A number typed, not chosen, with Czech letters; the technical-failure set.
    dialog->OBFCMFilePath.clear();
    dialog->cbTPList->setEditText(QString::fromUtf8("Č-99"));
    dialog->edTechnik->setText(QString::fromUtf8("Novák"));
    QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
    lines = Lines(dialog->reResult);
    ASSERT_EQ(lines.size(), 1u);  // the box was cleared first
    EXPECT_EQ(lines[0].text, QString::fromUtf8("OBFCM data odeslána s technickou chybou."));
    EXPECT_EQ(lines[0].colour, QColor(0, 0, 255));

    QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
    lines = Lines(dialog->reResult);
    ASSERT_EQ(lines.size(), 1u);
    // The two messages are joined as they stand, and the second one's leading space gives the gap.
    // Rejections show in red bold.
    EXPECT_EQ(lines[0].text, QString::fromUtf8("Prohlídka nenalezena. Znovu."));
    EXPECT_EQ(lines[0].colour, QColor(255, 0, 0));
    EXPECT_TRUE(lines[0].bold);
    EXPECT_TRUE(dialog->isVisible());

    const auto log = standIn.WaitForLines(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(Body(log[0])["inspectionCode"], "2024-17");
    EXPECT_EQ(Body(log[0])["userCode"], "4711");
    EXPECT_EQ(Body(log[0])["base64"], "PE9CRkNNPg0KPC9PQkZDTT4NCg==");
    EXPECT_EQ(Body(log[1])["inspectionCode"], "Č-99");
    EXPECT_EQ(Body(log[1])["userCode"], "Novák");
    EXPECT_NE(Body(log[1])["requestID"], Body(log[0])["requestID"]);
}

TEST_F(IstpDialogTest, FailedTransfersAndUnreadableRepliesGiveRedLines) {
    // An HTML body is an unreadable reply, so the client raises its warning box. Without
    // ModalBoxes to close it, the click would not return.
    StationClientProcess standIn(json::parse(R"({"routes": [{"method": "POST",
        "path": "/api/inspection/measurement", "answers": [{"body": "<html>oops</html>"}]}]})"));
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    auto dialog = MakeDialog(&standIn);
    dialog->show();
    {
        ModalBoxes boxes;
        QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.shown[0].caption, QString::fromUtf8("Upozornění"));
        EXPECT_EQ(boxes.shown[0].text,
                  QString::fromUtf8("OBFCM data ne nepodařilo odeslat do ISTP StationClient.\n"
                                    "Opakujte prosím později."));
    }
    auto lines = Lines(dialog->reResult);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "");  // the client has no text for it

    const std::string url = standIn.HttpUrl();
    // After Stop, the next send is a transfer failure, which opens no box, so no ModalBoxes is
    // needed.
    standIn.Stop();
    QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
    lines = Lines(dialog->reResult);
    ASSERT_EQ(lines.size(), 2u);  // the text holds a line feed
    EXPECT_EQ(lines[0].text, QString::fromUtf8("Nepodařilo se odeslat požadavek do ISTP SC."));
    EXPECT_EQ(lines[1].text, QString::fromUtf8("Opakujte prosím později."));
    EXPECT_EQ(lines[1].colour, QColor(255, 0, 0));
    EXPECT_TRUE(lines[1].bold);
}

TEST_F(IstpDialogTest, AnObfcmFileThatCannotBeReadIsShownInRedAndNothingIsSent) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    auto dialog = MakeDialog(&standIn);
    // The empty file is refused here before any send, although the client alone sends an empty
    // file as empty base64. The FIFO would block a plain open, the 100 GiB file cannot be read
    // into memory, and one byte over kObfcmFileMax is too long.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"missing", [](const std::string&) {}},
        {"empty", [](const std::string& path) { std::ofstream(path, std::ios::binary); }},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"oneByteTooLong",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << std::string(kObfcmFileMax + 1, 'x');
         }},
        {"huge",  // 100 GiB (sparse: costs no disk), far beyond any memory to read it into
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << "<OBFCM>";
             std::filesystem::resize_file(path, 100ull << 30);
         }},
    };
    for (const auto& c : cases) {
        const std::string path = m_output + "/" + c.name + ".xml";
        c.make(path);
        // The same dialog is reused for every case, and show() runs again each time.
        dialog->OBFCMFilePath = path;
        dialog->show();
        // A line written beforehand proves the box is cleared before the error line is added.
        dialog->AddSendResultLine("before", kIstpResultBlue, TfrmISTPTPParams::FontStyle::Regular);
        ModalBoxes boxes;
        QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
        EXPECT_TRUE(boxes.shown.empty()) << c.name;
        const auto lines = Lines(dialog->reResult);
        ASSERT_EQ(lines.size(), 1u) << c.name;  // cleared, then the one line
        EXPECT_EQ(lines[0].text, QString::fromUtf8("Nelze načíst soubor OBFCM, nic nebylo "
                                                   "odesláno: ") +
                                     QString::fromStdString(path))
            << c.name;
        EXPECT_EQ(lines[0].colour, QColor(255, 0, 0)) << c.name;
        EXPECT_TRUE(lines[0].bold) << c.name;
        EXPECT_TRUE(dialog->isVisible()) << c.name;
    }
    // None of the six files produced a request.
    EXPECT_TRUE(standIn.LogLines().empty());
}

TEST_F(IstpDialogTest, TheReportDoubleClickOpensTheDialogOnlyInMode1) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    auto dialog = MakeDialog(&standIn);
    dialog->OBFCMFilePath = "/left/from/the/last/scan.xml";

    EXPECT_FALSE(OpenIstpSendForReport(*dialog, false));  // mode 2: others pass the data on
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->OBFCMFilePath, "/left/from/the/last/scan.xml");

    QString shownLine;
    bool wasModal = false;
    // Queued with zero delay, so it runs inside the dialog's modal loop. There it records that the
    // dialog is modal, sends, captures the text and closes through Button2, which lets
    // OpenIstpSendForReport return.
    QTimer::singleShot(0, [&] {
        wasModal = QApplication::activeModalWidget() == dialog.get();
        QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
        shownLine = dialog->reResult->toPlainText();
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
    });
    EXPECT_TRUE(OpenIstpSendForReport(*dialog, true));
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(dialog->isVisible());
    // The path left from the last scan is cleared on opening, so the send carried the
    // technical-failure document, as the message and the base64 below show.
    EXPECT_EQ(dialog->OBFCMFilePath, "");
    // toPlainText keeps the line feed after the one line.
    EXPECT_EQ(shownLine, QString::fromUtf8("OBFCM data odeslána s technickou chybou.\n"));
    const auto log = standIn.WaitForLines(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(
        Body(log[0])["base64"],
        "PE9CRkNNPgoJPEFic2VuY2VSZWFzb24+VGVjaG5pY2FsRmFpbHVyZTwvQWJzZW5jZVJlYXNvbj4KPC9PQkZDTT4=");
}

// The program configuration is loaded once per process: each case here
// writes its registry and loads it anew.
class IstpDialogConfigTest : public IstpDialogTest {
protected:
    void SetUp() override {
        IstpDialogTest::SetUp();
        CProgramConfig::ForgetInstanceForTest();
    }
    void TearDown() override {
        CProgramConfig::ForgetInstanceForTest();
        IstpDialogTest::TearDown();
    }

    void Configure(const std::string& url, vorn::DWORD mode) {
        using vorn::HKEY_LOCAL_MACHINE;
        // Writes the output folder, kTethraFlagValue 0, the URL, a fixed token and the mode the
        // dialog's defaults read.
        ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                            RegistryLayout::kOutputDirValue, m_output),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::registry::SetDword(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                           RegistryLayout::kTethraFlagValue, 0),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                            RegistryLayout::kUrlValue, url),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                            RegistryLayout::kDeviceTokenValue, "station-token"),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::registry::SetDword(HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                           RegistryLayout::kModeValue, mode),
                  vorn::ERROR_SUCCESS);
    }
};

TEST_F(IstpDialogConfigTest, ByDefaultTheDialogListsAndSendsWhereTheConfigurationSays) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    Configure(standIn.HttpUrl(), 1);
    Touch("31.nsp", "8\n");

    // No folder source or client factory is set, so the folder and the station both come from the
    // configuration.
    TfrmISTPTPParams dialog;
    QStringList items;
    // Runs once the modal loop has started: it records the listed entries, sends for "31", and
    // rejects to end the loop.
    QTimer::singleShot(0, [&] {
        items = Items(dialog.cbTPList);
        dialog.cbTPList->setCurrentIndex(dialog.cbTPList->findText("31"));
        QTest::mouseClick(dialog.btnSend, Qt::LeftButton);
        dialog.reject();
    });
    // The one-argument form follows the configured mode, 1 here, and opens the dialog.
    EXPECT_TRUE(OpenIstpSendForReport(dialog));
    EXPECT_EQ(items, QStringList{"31"});
    const auto log = standIn.WaitForLines(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Body(log[0])["deviceToken"], "station-token");
    EXPECT_EQ(Body(log[0])["inspectionCode"], "31");
    EXPECT_EQ(Body(log[0])["userCode"], "8");
}

TEST_F(IstpDialogConfigTest, InMode2TheReportDoubleClickAndTheScanEndOpenNothing) {
    Configure("http://127.0.0.1:9", 2);
    TfrmISTPTPParams dialog;
    bool opened = false;
    // Had either call opened the dialog, this callback would find it visible and close it.
    QTimer::singleShot(0, [&] {
        opened = dialog.isVisible();
        dialog.reject();
    });
    EXPECT_FALSE(OpenIstpSendForReport(dialog));
    EXPECT_FALSE(OpenIstpSendForFile(dialog, "/some/obfcm.xml"));
    // Neither call ran an event loop, so the queued callback runs here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    // In mode 2 the scan's file path is not stored in the dialog.
    EXPECT_EQ(dialog.OBFCMFilePath, "");
}

TEST_F(IstpDialogTest, Screenshot) {
    const json rejected = json::parse(R"({"result": {"isSuccess": false, "outputs": [
        {"code": "E1", "message": "Technik 4711 nemá oprávnění k této prohlídce."}]}})");
    StationClientProcess standIn(
        json{{"routes", json::array({{{"method", "POST"},
                                      {"path", "/api/inspection/measurement"},
                                      {"answers", json::array({{{"json", rejected}}})}}})}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    Touch("CZ-2024-000123.nsp", "4711\r\n");
    Touch("CZ-2024-000124.nsp", "4712\r\n");
    auto dialog = MakeDialog(&standIn);
    dialog->show();
    dialog->cbTPList->setCurrentIndex(dialog->cbTPList->findText("CZ-2024-000123"));
    dialog->AddSendResultLine(QString::fromUtf8("OBFCM data úspěšně odeslána."), kIstpResultBlue,
                              TfrmISTPTPParams::FontStyle::Regular);
    dialog->AddSendResultLine(QString::fromUtf8("Technik 4711 nemá oprávnění k této prohlídce."),
                              kIstpResultRed, TfrmISTPTPParams::FontStyle::Bold);
    const QImage image = dialog->grab().toImage();
    // The form's fixed size; a pixel near the bottom-left edge must show the form's background.
    EXPECT_EQ(image.size(), QSize(536, 356));
    EXPECT_EQ(image.pixelColor(4, 350), QColor(43, 43, 43));  // the form's own background
    // The folder is created first, so saving the image can succeed.
    QDir().mkpath(VORN_SCREENSHOT_DIR);
    EXPECT_TRUE(image.save(QString(VORN_SCREENSHOT_DIR) + "/TfrmISTPTPParams.png"));
}

}  // namespace
