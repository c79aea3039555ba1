// The information dialog: the VCI settings from the registry, each value on
// its own, and the program's file version.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FormsSupport.h"
#include "ui/TfrmInfoForm.h"

namespace {

// One row of the table: the test name, the hive body and the three label texts expected from it.
struct InfoCase {
    const char* name;
    const char* hive;
    const char* port;
    const char* type;
    const char* serial;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << c.name;
}

class InfoForm : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoForm, ShowsEachValueOrAnEmptyLabel) {
    TempDir root;
    WriteMachineHive(root.path, GetParam().hive);
    TfrmInfoForm form;
    // exec() blocks, so the dialog's first push button is clicked from a timer; the labels are
    // checked after exec returns.
    WhenModal<QDialog>([](QDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    });
    form.exec();
    EXPECT_EQ(form.labVCIComPort->text().toStdString(), GetParam().port);
    EXPECT_EQ(form.labComType->text().toStdString(), GetParam().type);
    EXPECT_EQ(form.labSN->text().toStdString(), GetParam().serial);
    // Unlike the other labels this one does not depend on the hive.
    EXPECT_EQ(form.labSWVer->text().toStdString(), "1.0");  // file version 1.0.0.5
}

const char kKey[] = "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\r\n";

// Serials are shown as decimal numbers padded to at least six digits, with a dash before the last
// two: 0x1e240 = 123456 gives "1234-56", 5 gives "0000-05", 0x4b0 = 1200 gives "0012-00" and
// 0xbc614e = 12345678 gives "123456-78". CommType 2 gives "Tethra" and 1, 0 or 3 give "USB". A
// missing value, or a CommType written as text, leaves its label empty.
INSTANTIATE_TEST_SUITE_P(
    Table, InfoForm,
    ::testing::Values(InfoCase{"Usb",
                               "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\r\n"
                               "\"CommPort\"=dword:00000007\r\n\"CommType\"=dword:00000001\r\n"
                               "\"SerialNumber\"=dword:0001e240\r\n",
                               "7", "USB", "1234-56"},
                      InfoCase{"Tethra",
                               "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\r\n"
                               "\"CommPort\"=dword:00000000\r\n\"CommType\"=dword:00000002\r\n"
                               "\"SerialNumber\"=dword:00000005\r\n",
                               "0", "Tethra", "0000-05"},
                      InfoCase{"OtherTypeIsUsb",
                               "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\r\n"
                               "\"CommType\"=dword:00000003\r\n"
                               "\"SerialNumber\"=dword:000004b0\r\n",
                               "", "USB", "0012-00"},
                      InfoCase{"LongSerial",
                               "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\r\n"
                               "\"CommType\"=dword:00000000\r\n"
                               "\"SerialNumber\"=dword:00bc614e\r\n",
                               "", "USB", "123456-78"},
                      InfoCase{"TypeAsText",
                               "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\r\n"
                               "\"CommType\"=\"2\"\r\n\"CommPort\"=dword:00000003\r\n",
                               "3", "", ""},
                      InfoCase{"NoKey", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InfoFormLook, Screenshot) {
    TempDir root;
    WriteMachineHive(root.path, std::string(kKey) +
                                    "\"CommPort\"=dword:00000007\r\n\"CommType\"=dword:00000002\r\n"
                                    "\"SerialNumber\"=dword:0001e240\r\n");
    TfrmInfoForm form;
    form.show();
    QApplication::processEvents();
    // The dialog has a fixed size of 559 by 307.
    EXPECT_EQ(form.size(), QSize(559, 307));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Informace"));
    SaveScreenshot(form, QStringLiteral("info_dialog"));
    form.close();
}

TEST(InfoFormLook, ValuesAreReadAgainAtEveryShow) {
    TempDir root;
    WriteMachineHive(root.path, std::string(kKey) + "\"CommPort\"=dword:00000007\r\n");
    TfrmInfoForm form;
    form.show();
    EXPECT_EQ(form.labVCIComPort->text(), QStringLiteral("7"));
    form.hide();
    // The hive is rewritten while the form is hidden; the second show has to display the new port,
    // so the values are read at every show and not only once at construction.
    WriteMachineHive(root.path, std::string(kKey) + "\"CommPort\"=dword:00000009\r\n");
    form.show();
    EXPECT_EQ(form.labVCIComPort->text(), QStringLiteral("9"));
    form.close();
}

}  // namespace
