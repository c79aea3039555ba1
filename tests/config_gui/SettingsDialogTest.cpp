/*
 * Tests the settings dialog TfrmMainForm: LoadSettings reading VCI, Velorum and ISTP values (also
 * run on show), the port list built from the port directory, and saving on OK. It also tests
 * CStationSettings' port-number and serial-number helpers. Forms builds the three forms with a
 * post callback that fails the test if it is ever called. Values are stored and read back through
 * the fixture helpers. HiveBytes proves that rejected saves write nothing, and the before-rename
 * hook or file permissions make writes fail.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include "ConfigFixture.h"
#include "TfrmMainForm.h"
#include "TfrmQRReading.h"
#include "TfrmSCRegistration.h"

namespace configtest {
namespace {

const QString kNotRegistered = QString::fromUtf8("Neregistrováno v SC");

class SettingsDialog : public ConfigTest {
protected:
    // The three forms as the program makes them; no request is ever sent.
    struct Forms {
        // The callback marks the test failed, then returns a nonzero code so the form continues as
        // after a failed transfer.
        explicit Forms(RecordingServices& services)
            : qr(services),
              registration(services, qr,
                           [](const std::string&, const std::string&, long&, std::string&) {
                               ADD_FAILURE() << "no registration in this test";
                               return 7;
                           }),
              main(services, registration) {}
        TfrmQRReading qr;
        TfrmSCRegistration registration;
        TfrmMainForm main;
    };

    // Each combo item becomes "text=data", so one comparison covers both the label and the port
    // number behind it, e.g. "COM3 - USB Serial Port (COM3)=3".
    QStringList PortItems(const TfrmMainForm& form) {
        QStringList items;
        for (int i = 0; i < form.cbComPort->count(); ++i) {
            items << form.cbComPort->itemText(i) + "=" + form.cbComPort->itemData(i).toString();
        }
        return items;
    }

    // A complete, valid set of stored settings.
    void StoreAll() {
        PutDword(kVci, "CommType", 2);
        PutDword(kVci, "CommPort", 3);
        PutDword(kVci, "SerialNumber", 12345);
        PutString(kVelorum, "OutputDir", "/srv/obfcm");
        PutString(kVelorum, "ReportDir", "/srv/reports");
        PutDword(kIstp, "Mode", 1);
        PutString(kIstp, "URL", "https://sc.local:44005");
    }
};

TEST_F(SettingsDialog, LoadsEachFieldWithItsDefaults) {
    Forms forms(services_);
    TfrmMainForm& form = forms.main;

    // Nothing stored at all.
    form.LoadSettings();
    // With nothing stored, neither combo has a selection, while the serial field shows "-".
    EXPECT_EQ(form.cbComType->currentIndex(), -1);
    EXPECT_EQ(form.cbComPort->currentIndex(), -1);
    EXPECT_EQ(form.edVCISN->text(), "-");
    EXPECT_EQ(form.edOutputDir->text(), "");
    EXPECT_EQ(form.edReportDir->text(), "");
    EXPECT_TRUE(form.rbDirect->isChecked());
    EXPECT_EQ(form.pcISTP->currentWidget(), form.shtDirect);
    EXPECT_EQ(form.edSCURL->text(), kNotRegistered);
    EXPECT_FALSE(form.edSCURL->isEnabled());
    EXPECT_TRUE(form.btnSCRegistration->isEnabled());

    StoreAll();
    form.LoadSettings();
    EXPECT_EQ(form.cbComType->currentText(), "Tethra");
    EXPECT_EQ(form.edVCISN->text(), "0123-45");
    EXPECT_EQ(form.edOutputDir->text(), "/srv/obfcm");
    EXPECT_EQ(form.edReportDir->text(), "/srv/reports");
    EXPECT_EQ(form.edSCURL->text(), "https://sc.local:44005");

    const struct {
        vorn::DWORD stored;
        int index;
    } commTypes[] = {{2, 1}, {0, 0}, {1, 0}, {3, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : commTypes) {
        PutDword(kVci, "CommType", c.stored);
        form.LoadSettings();
        EXPECT_EQ(form.cbComType->currentIndex(), c.index) << c.stored;
    }
    PutString(kVci, "CommType", "2");  // wrong type: missing
    form.LoadSettings();
    EXPECT_EQ(form.cbComType->currentIndex(), -1);

    const struct {
        vorn::DWORD stored;
        const char* shown;
    } serials[] = {{12345, "0123-45"},
                   {0, "0000-00"},
                   {999999, "9999-99"},
                   {7, "0000-07"},
                   {1000000, "-"}};  // more than the field holds: shown empty
    for (const auto& c : serials) {
        PutDword(kVci, "SerialNumber", c.stored);
        form.LoadSettings();
        EXPECT_EQ(form.edVCISN->text(), c.shown) << c.stored;
    }

    const struct {
        vorn::DWORD stored;
        bool direct;
    } modes[] = {{1, true}, {2, false}, {3, false}, {0, false}};
    for (const auto& c : modes) {
        PutDword(kIstp, "Mode", c.stored);
        form.LoadSettings();
        EXPECT_EQ(form.rbDirect->isChecked(), c.direct) << c.stored;
        EXPECT_EQ(form.rbPoklicka->isChecked(), !c.direct) << c.stored;
        EXPECT_EQ(form.pcISTP->currentWidget(), c.direct ? form.shtDirect : form.shtPoklicka)
            << c.stored;
    }
}

TEST_F(SettingsDialog, PortListFromThePortDirectory) {
    Forms forms(services_);
    forms.main.LoadSettings();
    // With an empty port directory, only the fixed USB item with data 0 is listed.
    EXPECT_EQ(PortItems(forms.main), QStringList{"COM0 - USB=0"});

    AddPort("COM3", "USB Serial Port (COM3)");
    AddPort("LPT1");
    AddPort("com7", "Bluetooth Serial Port");
    AddPort("COM12");
    PutDword(kVci, "CommPort", 7);
    forms.main.LoadSettings();
    // LPT1 is left out, and the lowercase com7 is listed with number 7.
    EXPECT_EQ(PortItems(forms.main),
              (QStringList{"COM0 - USB=0", "COM3 - USB Serial Port (COM3)=3",
                           "com7 - Bluetooth Serial Port=7", "COM12 - =12"}));
    // Stored CommPort 7 selects the item whose data is 7, at index 2.
    EXPECT_EQ(forms.main.cbComPort->currentIndex(), 2);

    PutDword(kVci, "CommPort", 0);
    forms.main.LoadSettings();
    EXPECT_EQ(forms.main.cbComPort->currentIndex(), 0);
}

TEST_F(SettingsDialog, PortNumberOfAPortName) {
    // The table shows the text after "COM", in any case and anywhere in the name, read as a signed
    // number. A leading space or sign is allowed, and reading stops at the first non-digit. No COM
    // or no digits gives 0. Values too large give 2147483647.
    const struct {
        const char16_t* name;
        int number;
    } cases[] = {{u"COM3", 3},  {u"com7", 7},  {u"COM12", 12}, {u"COM", 0},
                 {u"COMX", 0},  {u"COM 4", 4}, {u"COM+5", 5},  {u"COM-6", -6},
                 {u"xCOM8", 8}, {u"COM9a", 9}, {u"LPT1", 0},   {u"COM99999999999", 2147483647}};
    for (const auto& c : cases) {
        EXPECT_EQ(CStationSettings::PortNumberOf(c.name), c.number);
    }
}

TEST_F(SettingsDialog, SavesWhatItLoadedAndWhatTheUserChose) {
    AddPort("COM3", "USB Serial Port (COM3)");
    StoreAll();
    PutDword(kIstp, "Mode", 3);
    Forms forms(services_);
    // Without edits, OK writes back what was loaded, with two exceptions: Mode 3 is saved as 2,
    // and the URL is left as stored.
    forms.main.show();  // loads
    EXPECT_TRUE(forms.main.rbPoklicka->isChecked());
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_TRUE(services_.messages.empty());
    EXPECT_FALSE(forms.main.isVisible());
    EXPECT_EQ(Dword(kVci, "CommType"), 2);
    EXPECT_EQ(Dword(kVci, "CommPort"), 3);
    EXPECT_EQ(Dword(kVci, "SerialNumber"), 12345);
    EXPECT_EQ(String(kVelorum, "OutputDir"), "/srv/obfcm");
    EXPECT_EQ(String(kVelorum, "ReportDir"), "/srv/reports");
    EXPECT_EQ(Dword(kIstp, "Mode"), 2) << "any mode but direct sending saves as 2";
    EXPECT_EQ(String(kIstp, "URL"), "https://sc.local:44005") << "the URL is not the dialog's";

    // The user's own choices.
    forms.main.show();
    QTest::mouseClick(forms.main.rbDirect, Qt::LeftButton);
    EXPECT_EQ(forms.main.pcISTP->currentWidget(), forms.main.shtDirect);
    forms.main.edVCISN->selectAll();
    QTest::keyClicks(forms.main.edVCISN, "987654");
    forms.main.edReportDir->clear();
    forms.main.cbComType->setFocus();
    // The index is set from code first, so the Up key is a user change from item 1 to item 0.
    forms.main.cbComType->setCurrentIndex(1);
    QTest::keyClick(forms.main.cbComType, Qt::Key_Up);  // the user picks USB
    EXPECT_EQ(forms.main.cbComType->currentIndex(), 0);
    // Picking USB moves the port combo to its USB item. A COM port chosen afterwards is kept.
    EXPECT_EQ(forms.main.cbComPort->currentIndex(), 0) << "USB selects the USB item";
    forms.main.cbComPort->setCurrentIndex(1);  // a COM port afterwards stays chosen
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_TRUE(services_.messages.empty());
    // Item 0 saves as CommType 1, and item 1 (loaded from 2) saves as 2.
    EXPECT_EQ(Dword(kVci, "CommType"), 1);
    EXPECT_EQ(Dword(kVci, "CommPort"), 3);
    EXPECT_EQ(Dword(kVci, "SerialNumber"), 987654);
    EXPECT_EQ(String(kVelorum, "ReportDir"), "") << "an empty field writes an empty text";
    EXPECT_EQ(Dword(kIstp, "Mode"), 1);
}

TEST_F(SettingsDialog, NothingSelectedWritesNothingForThatValue) {
    PutDword(kVci, "CommPort", 5);  // the port has gone
    // A string CommType and a port missing from the list both load as no selection. OK must leave
    // them, and the serial 100, as stored.
    PutString(kVci, "CommType", "USB");
    PutDword(kVci, "SerialNumber", 100);
    Forms forms(services_);
    forms.main.show();
    EXPECT_EQ(forms.main.cbComPort->currentIndex(), -1);
    EXPECT_EQ(forms.main.cbComType->currentIndex(), -1);
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_TRUE(services_.messages.empty());
    EXPECT_EQ(Dword(kVci, "CommPort"), 5);
    EXPECT_EQ(String(kVci, "CommType"), "USB");
    EXPECT_EQ(Dword(kVci, "SerialNumber"), 100);
}

TEST_F(SettingsDialog, BadSerialNumberWritesNothing) {
    AddPort("COM3");
    Forms forms(services_);
    const struct {
        const char* what;
        const char* typed;  // nullptr: the field stays empty
    } cases[] = {
        {"empty field", nullptr}, {"positions left empty", "0123"}, {"one short", "01234"}};
    // Other fields are changed on each pass, but an incomplete serial must stop the whole save.
    // The hive bytes stay equal, and CommType stays absent.
    for (const auto& c : cases) {
        services_.messages.clear();
        forms.main.show();
        const std::string before = HiveBytes();
        forms.main.cbComType->setCurrentIndex(1);
        forms.main.cbComPort->setCurrentIndex(1);
        forms.main.rbPoklicka->setChecked(true);
        forms.main.edOutputDir->setText("/srv/out");
        forms.main.edVCISN->clear();
        if (c.typed != nullptr) {
            forms.main.edVCISN->setFocus();
            // home() puts the cursor at the start, so the typed digits fill the field from its
            // first position.
            forms.main.edVCISN->home(false);
            QTest::keyClicks(forms.main.edVCISN, c.typed);
        }
        QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
        ASSERT_EQ(services_.messages.size(), 1u) << c.what;
        EXPECT_EQ(services_.messages[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(services_.messages[0].text.contains(QString::fromUtf8("Sériové číslo")));
        EXPECT_TRUE(forms.main.isVisible()) << c.what << ": the dialog stays open";
        EXPECT_EQ(HiveBytes(), before) << c.what << ": nothing written";
        EXPECT_EQ(Dword(kVci, "CommType"), -1) << c.what;
        forms.main.hide();
    }
    // Six ASCII digits are accepted, with or without the dash. A non-digit, a seventh digit, a
    // lone "-" and a non-ASCII first character are rejected.
    EXPECT_EQ(CStationSettings::ParseSerialNumber(u"0123-45"), 12345u);
    EXPECT_EQ(CStationSettings::ParseSerialNumber(u"012345"), 12345u);
    EXPECT_EQ(CStationSettings::ParseSerialNumber(u"0000-00"), 0u);
    EXPECT_FALSE(CStationSettings::ParseSerialNumber(u"0123-4*"));
    EXPECT_FALSE(CStationSettings::ParseSerialNumber(u"0123-456"));
    EXPECT_FALSE(CStationSettings::ParseSerialNumber(u"-"));
    EXPECT_FALSE(CStationSettings::ParseSerialNumber(u"\uff10123-45"));
}

TEST_F(SettingsDialog, FolderChoosers) {
    const std::string existing = (root_ / "reports").string();
    std::filesystem::create_directories(existing);
    PutString(kVelorum, "ReportDir", existing);
    PutDword(kVci, "SerialNumber", 1);
    Forms forms(services_);
    forms.main.show();

    // An empty answer leaves the field unchanged. The first chooser starts from the field's
    // current text.
    services_.nextFolder = "";  // cancelled: the text stays
    QTest::mouseClick(forms.main.btnReportDir, Qt::LeftButton);
    EXPECT_EQ(forms.main.edReportDir->text(), QString::fromStdString(existing));
    services_.nextFolder = "/srv/new reports";
    QTest::mouseClick(forms.main.btnReportDir, Qt::LeftButton);
    EXPECT_EQ(forms.main.edReportDir->text(), "/srv/new reports");
    // The output folder chooser is used after switching to the other page.
    forms.main.rbPoklicka->click();
    services_.nextFolder = "/srv/out";
    QTest::mouseClick(forms.main.btnOutDir, Qt::LeftButton);
    EXPECT_EQ(forms.main.edOutputDir->text(), "/srv/out");
    EXPECT_EQ(services_.folderPrompts,
              (QStringList{QString::fromUtf8("Vyberte složku pro manuální ukládání reportů"),
                           QString::fromUtf8("Vyberte složku pro manuální ukládání reportů"),
                           QString::fromUtf8("Vyberte výstupní složku")}));
    EXPECT_EQ(services_.folderStarts[0], QString::fromStdString(existing));

    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_EQ(String(kVelorum, "ReportDir"), "/srv/new reports");
    EXPECT_EQ(String(kVelorum, "OutputDir"), "/srv/out");
}

TEST_F(SettingsDialog, AFolderThatCouldNotBeReadWholeIsKeptUnlessEdited) {
    // 5 plus 255 characters makes 260, which the field doesn't receive. 259 characters are shown.
    const std::string longPath = "/srv/" + std::string(255, 'a');  // 260 characters
    PutString(kVelorum, "OutputDir", longPath);
    PutString(kVelorum, "ReportDir", "/srv/" + std::string(254, 'b'));  // 259: fits
    PutDword(kVci, "SerialNumber", 1);
    Forms forms(services_);
    forms.main.show();
    EXPECT_EQ(forms.main.edOutputDir->text(), "") << "too long for the field's buffer";
    EXPECT_EQ(forms.main.edReportDir->text().size(), 259);
    // Fields that were not read whole and not edited don't overwrite the stored values.
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_EQ(String(kVelorum, "OutputDir"), longPath);
    EXPECT_EQ(String(kVelorum, "ReportDir"), "/srv/" + std::string(254, 'b'));

    // A wrongly typed value is kept the same way.
    PutDword(kVelorum, "ReportDir", 42);
    // A DWORD stored under ReportDir shows as an empty field, and after OK it is still a DWORD.
    forms.main.show();
    EXPECT_EQ(forms.main.edReportDir->text(), "");
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_EQ(Dword(kVelorum, "ReportDir"), 42);

    // Typed over by the user: written.
    forms.main.show();
    forms.main.rbPoklicka->click();
    forms.main.edOutputDir->setFocus();
    QTest::keyClicks(forms.main.edOutputDir, "/srv/out");
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_EQ(String(kVelorum, "OutputDir"), "/srv/out");
    // Emptied by the user: written empty.
    forms.main.show();
    // The long path is stored again and reloaded, so the field starts unread.
    PutString(kVelorum, "OutputDir", longPath);
    forms.main.LoadSettings();
    forms.main.rbPoklicka->click();
    forms.main.edOutputDir->setFocus();
    // Typing a letter and deleting it leaves the field empty but edited, so the empty text is
    // written. An unread field is written only once it has been edited.
    QTest::keyClick(forms.main.edOutputDir, Qt::Key_A);
    QTest::keyClick(forms.main.edOutputDir, Qt::Key_Backspace);
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    EXPECT_EQ(String(kVelorum, "OutputDir"), "");
}

// Root writes every file, so the refused write comes from the hive's test hook.
bool RefuseWrite(const char*) {
    return false;
}

// The hook refuses the save, so the warning about write rights appears and the dialog stays open.
// The serial stays 12345 rather than the typed 111111.
TEST_F(SettingsDialog, ARefusedWriteIsReportedAndTheDialogStaysOpen) {
    StoreAll();
    Forms forms(services_);
    forms.main.show();
    forms.main.edVCISN->setText("111111");
    vorn::registry::test::SetBeforeRenameHook(&RefuseWrite);
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    vorn::registry::test::SetBeforeRenameHook(nullptr);
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(services_.messages[0].text.contains(QString::fromUtf8("právo zápisu")));
    EXPECT_TRUE(forms.main.isVisible());
    EXPECT_EQ(Dword(kVci, "SerialNumber"), 12345);
}

TEST_F(SettingsDialog, WithoutTheRightToWriteTheHiveSavingIsRefused) {
    // Permission bits don't restrict root, so the test can't make writing fail that way.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes every file";
    }
    StoreAll();
    // A read-only hive file inside a directory that allows no new entries. Loading still works,
    // and saving must be refused.
    ASSERT_EQ(::chmod(vorn::registry::MachineHivePath().c_str(), 0400), 0);
    ASSERT_EQ(::chmod((root_ / "registry").c_str(), 0500), 0);
    Forms forms(services_);
    forms.main.show();
    EXPECT_EQ(forms.main.edVCISN->text(), "0123-45") << "reading needs no write right";
    QTest::mouseClick(forms.main.btnOK, Qt::LeftButton);
    ::chmod((root_ / "registry").c_str(), 0700);
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_TRUE(services_.messages[0].text.contains(QString::fromUtf8("právo zápisu")));
    EXPECT_TRUE(forms.main.isVisible());
}

// Screenshots of both pages: direct sending as loaded, then the other option after clicking it.
TEST_F(SettingsDialog, Screenshot) {
    AddPort("COM3", "USB Serial Port (COM3)");
    StoreAll();
    Forms forms(services_);
    forms.main.show();
    Screenshot(forms.main, "settings_direct");
    forms.main.rbPoklicka->click();
    Screenshot(forms.main, "settings_other_software");
}

}  // namespace
}  // namespace configtest
