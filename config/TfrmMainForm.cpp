/*
 * Builds the settings dialog's widgets and layouts once in the constructor, then refills them from
 * the serial-port list and CStationSettings every time the dialog is shown. LoadSettings keeps the
 * loaded values in loaded_ and clears the two folder "edited" flags; the flags turn true only when
 * the user types in a folder field or picks a folder. SaveSettings passes the snapshot, the
 * controls' values and those flags to CStationSettings::Save, and OK closes the dialog only when
 * Save reports Saved. The radio buttons choose the visible ISTP page through ShowIstpPage, and
 * ShowUrl rereads the StationClient address after each run of the registration dialog.
 */
#include "TfrmMainForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "CDialogServices.h"
#include "CSerialPortEnumerator.h"
#include "TfrmSCRegistration.h"

namespace {

// Shown in the read-only address field when CStationSettings::LoadUrl returns no value.
const char* const kNotRegistered = "Neregistrováno v SC";

// Text of a port entry: "COM3" and "USB Serial" give "COM3 - USB Serial".
QString Joined(const QString& portName, const QString& friendlyName) {
    return portName + " - " + friendlyName;
}

// Names the widget and returns the same pointer, so one expression can create, name and store it.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

TfrmMainForm::TfrmMainForm(CDialogServices& services, TfrmSCRegistration& registration,
                           QWidget* parent)
    : QDialog(parent), services_(services), registration_(registration) {
    setObjectName("frmMainForm");
    setWindowTitle("Velorum konfigurace");

    GroupBox1 = Named(new QGroupBox("Konfigurace", this), "GroupBox1");
    GroupBox2 =
        Named(new QGroupBox(QString::fromUtf8("Komunikační rozhraní"), GroupBox1), "GroupBox2");

    edVCISN = Named(new QLineEdit(GroupBox2), "edVCISN");
    // Four digits, a dash, two digits; every digit required, '*' marks an
    // empty position.
    edVCISN->setInputMask("9999-99;*");
    // Seven characters: the mask's six digits plus its dash.
    edVCISN->setMaxLength(7);
    Label3 = Named(new QLabel(QString::fromUtf8("Sériové číslo"), GroupBox2), "Label3");
    cbComType = Named(new QComboBox(GroupBox2), "cbComType");
    cbComType->addItems({"USB", "Tethra"});
    Label1 = Named(new QLabel("Typ komunikace", GroupBox2), "Label1");
    cbComPort = Named(new QComboBox(GroupBox2), "cbComPort");
    Label2 = Named(new QLabel("Port", GroupBox2), "Label2");
    Label3->setBuddy(edVCISN);
    Label1->setBuddy(cbComType);
    Label2->setBuddy(cbComPort);

    edReportDir = Named(new QLineEdit(GroupBox1), "edReportDir");
    btnReportDir = Named(new QPushButton("...", GroupBox1), "btnReportDir");
    Label6 = Named(new QLabel(QString::fromUtf8("Složka pro OBD report"), GroupBox1), "Label6");
    Label6->setBuddy(edReportDir);

    GroupBox3 =
        Named(new QGroupBox(QString::fromUtf8("Předávání dat do ISTP"), GroupBox1), "GroupBox3");
    rbDirect = Named(new QRadioButton(QString::fromUtf8("přímé"), GroupBox3), "rbDirect");
    rbPoklicka = Named(new QRadioButton("SW 3. stran", GroupBox3), "rbPoklicka");
    // Only the initial state; LoadSettings sets the button from the saved mode before the dialog
    // appears.
    rbDirect->setChecked(true);
    pcISTP = Named(new QStackedWidget(GroupBox3), "pcISTP");

    shtDirect = Named(new QWidget(pcISTP), "shtDirect");
    Label7 = Named(new QLabel("Adresa Station Client", shtDirect), "Label7");
    edSCURL = Named(new QLineEdit(shtDirect), "edSCURL");
    // Read-only here; its text changes only through ShowUrl, after loading or after the
    // registration dialog.
    edSCURL->setEnabled(false);
    btnSCRegistration = Named(new QPushButton("Registrace v SC", shtDirect), "btnSCRegistration");

    shtPoklicka = Named(new QWidget(pcISTP), "shtPoklicka");
    Label4 = Named(new QLabel(QString::fromUtf8("Složka pro výstupní OBFCM soubor"), shtPoklicka),
                   "Label4");
    edOutputDir = Named(new QLineEdit(shtPoklicka), "edOutputDir");
    btnOutDir = Named(new QPushButton("...", shtPoklicka), "btnOutDir");
    Label4->setBuddy(edOutputDir);
    // ShowIstpPage selects pages by widget, so the order they are added in does not matter to it.
    pcISTP->addWidget(shtDirect);
    pcISTP->addWidget(shtPoklicka);

    btnOK = Named(new QPushButton("OK", this), "btnOK");
    // Enter presses OK; the other buttons turn autoDefault off below so that focusing them does
    // not make them the default instead.
    btnOK->setDefault(true);

    // Layout, top to bottom as the user reads it.
    auto* vci = new QGridLayout(GroupBox2);
    vci->addWidget(Label3, 0, 0);
    vci->addWidget(edVCISN, 0, 1);
    vci->addWidget(Label1, 1, 0);
    vci->addWidget(cbComType, 1, 1);
    vci->addWidget(Label2, 2, 0);
    vci->addWidget(cbComPort, 2, 1);
    vci->setColumnStretch(1, 1);

    for (QPushButton* browse : {btnReportDir, btnOutDir}) {
        browse->setFixedWidth(32);
        browse->setAutoDefault(false);
    }
    btnSCRegistration->setAutoDefault(false);
    auto* reportRow = new QHBoxLayout;
    reportRow->addWidget(edReportDir, 1);
    reportRow->addWidget(btnReportDir);

    auto* directPage = new QGridLayout(shtDirect);
    directPage->setContentsMargins(0, 0, 0, 0);
    directPage->addWidget(Label7, 0, 0, 1, 2);
    directPage->addWidget(edSCURL, 1, 0);
    directPage->addWidget(btnSCRegistration, 1, 1);
    directPage->setColumnStretch(0, 1);
    auto* otherPage = new QGridLayout(shtPoklicka);
    otherPage->setContentsMargins(0, 0, 0, 0);
    otherPage->addWidget(Label4, 0, 0, 1, 2);
    otherPage->addWidget(edOutputDir, 1, 0);
    otherPage->addWidget(btnOutDir, 1, 1);
    otherPage->setColumnStretch(0, 1);

    auto* modes = new QHBoxLayout;
    modes->addWidget(rbDirect);
    modes->addWidget(rbPoklicka);
    modes->addStretch();
    auto* istp = new QVBoxLayout(GroupBox3);
    istp->addLayout(modes);
    istp->addWidget(pcISTP);

    auto* all = new QVBoxLayout(GroupBox1);
    all->addWidget(GroupBox2);
    all->addWidget(Label6);
    all->addLayout(reportRow);
    all->addWidget(GroupBox3);

    auto* okRow = new QHBoxLayout;
    okRow->addStretch();
    okRow->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(okRow);
    // A fixed-size dialog, as high as its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // With the fixed size constraint, this width sets the dialog's width unless its contents need
    // more.
    GroupBox1->setMinimumWidth(440);

    connect(btnOK, &QPushButton::clicked, this, &TfrmMainForm::btnOKClick);
    // A choice of the user, not a selection made by loading.
    connect(cbComType, &QComboBox::activated, this, &TfrmMainForm::cbComTypeChange);
    connect(btnReportDir, &QPushButton::clicked, this, &TfrmMainForm::OnReportDirClick);
    connect(btnOutDir, &QPushButton::clicked, this, &TfrmMainForm::btnOutDirClick);
    connect(rbDirect, &QRadioButton::clicked, this, &TfrmMainForm::rbDirectClick);
    connect(rbPoklicka, &QRadioButton::clicked, this, &TfrmMainForm::rbPoklickaClick);
    connect(btnSCRegistration, &QPushButton::clicked, this, &TfrmMainForm::btnSCRegistrationClick);
    // textEdited fires only for user edits, not for setText, so LoadSettings filling the field
    // does not mark it as edited.
    connect(edOutputDir, &QLineEdit::textEdited, this, [this] { outputDirEdited_ = true; });
    connect(edReportDir, &QLineEdit::textEdited, this, [this] { reportDirEdited_ = true; });
}

// Reloads on every show, so reopening the dialog drops unsaved changes and refreshes the port list
// before the dialog appears.
void TfrmMainForm::showEvent(QShowEvent* event) {
    LoadSettings();
    QDialog::showEvent(event);
}

void TfrmMainForm::LoadSettings() {
    // Cleared first so that repeated loads do not add the same ports again; the first entry, "COM0
    // - USB" with data 0, is always there and is the one cbComTypeChange selects for USB.
    cbComPort->clear();
    cbComPort->addItem(Joined("COM0", "USB"), 0);
    auto ports = CSerialPortEnumerator::Open();
    std::string portName;
    std::string friendlyName;
    // The friendly-name buffer of the device database: 200 bytes.
    while (ports->Next(portName, &friendlyName, 200)) {
        const QString name = QString::fromStdString(portName);
        // The entry's data is the port number taken from its name; findData matches a saved port
        // on this number, and SaveSettings writes it back.
        cbComPort->addItem(Joined(name, QString::fromStdString(friendlyName)),
                           CStationSettings::PortNumberOf(name.toStdU16String()));
    }

    // Kept so SaveSettings can give Save both the loaded values and the user's input.
    loaded_ = CStationSettings::Load();
    // A saved port that is not in the list makes findData return -1, which leaves no selection, as
    // when no port is saved; SaveSettings then sets no port.
    cbComPort->setCurrentIndex(
        loaded_.commPort ? cbComPort->findData(static_cast<int>(*loaded_.commPort)) : -1);
    // Tethra selects index 1, any other saved type index 0 (USB), and no saved type leaves the
    // combo blank.
    cbComType->setCurrentIndex(!loaded_.commType                      ? -1
                               : *loaded_.commType == kCommTypeTethra ? 1
                                                                      : 0);
    edVCISN->setText(
        loaded_.serialNumber
            ? QString::fromStdU16String(CStationSettings::SerialNumberText(*loaded_.serialNumber))
            : QString());
    edOutputDir->setText(QString::fromStdU16String(loaded_.outputDir.text));
    edReportDir->setText(QString::fromStdU16String(loaded_.reportDir.text));
    // Reset after the setText calls so the flags record only edits made after this load.
    outputDirEdited_ = false;
    reportDirEdited_ = false;
    // A missing mode counts as direct.
    if (!loaded_.mode || *loaded_.mode == kModeDirect) {
        rbDirect->setChecked(true);
    } else {
        rbPoklicka->setChecked(true);
    }
    ShowIstpPage();
    btnSCRegistration->setEnabled(true);
    ShowUrl();
}

// Mirrors LoadSettings: index -1 leaves an optional field unset, type index 0 means USB and any
// other index Tethra.
bool TfrmMainForm::SaveSettings() {
    StationSettingsInput input;
    if (cbComType->currentIndex() >= 0) {
        input.commType = cbComType->currentIndex() == 0 ? kCommTypeUsb : kCommTypeTethra;
    }
    if (cbComPort->currentIndex() >= 0) {
        // The entry's data is its port number; the COM0 entry gives 0.
        input.commPort = static_cast<vorn::DWORD>(cbComPort->currentData().toInt());
    }
    // Passed as shown, placeholders included; Save checks it and reports BadSerialNumber when it
    // is not valid.
    input.serialNumberText = edVCISN->text().toStdU16String();
    input.outputDir = edOutputDir->text().toStdU16String();
    input.outputDirEdited = outputDirEdited_;
    input.reportDir = edReportDir->text().toStdU16String();
    input.reportDirEdited = reportDirEdited_;
    input.directMode = rbDirect->isChecked();

    switch (CStationSettings::Save(loaded_, input)) {
        case CStationSettings::SaveResult::Saved:
            return true;
        case CStationSettings::SaveResult::BadSerialNumber:
            services_.ShowMessage(
                this, QMessageBox::Critical, "Chyba",
                QString::fromUtf8("Sériové číslo VCI musí mít šest číslic (0000-00).\n"
                                  "Nastavení nebylo uloženo."));
            // The dialog stays open with the cursor in the faulty field so the user can correct it
            // and press OK again.
            edVCISN->setFocus();
            return false;
        case CStationSettings::SaveResult::WriteFailed:
            services_.ShowMessage(
                this, QMessageBox::Warning, QString::fromUtf8("Upozornění"),
                QString::fromUtf8("Nastavení se nepodařilo uložit do registru: program nemá "
                                  "právo zápisu.\nSpusťte jej jako root nebo jako člen skupiny "
                                  "stanice."));
            return false;
    }
    // Reached only for a SaveResult not handled above, which counts as not saved.
    return false;
}

void TfrmMainForm::btnOKClick() {
    // On failure SaveSettings has already shown the reason, and the dialog stays open.
    if (SaveSettings()) {
        accept();
    }
}

void TfrmMainForm::cbComTypeChange() {
    // Picking USB moves the port to the first entry, "COM0 - USB"; picking Tethra leaves the port
    // unchanged.
    if (cbComType->currentIndex() == 0) {
        cbComPort->setCurrentIndex(0);
    }
}

void TfrmMainForm::OnReportDirClick() {
    ChooseFolder(edReportDir, reportDirEdited_, "Vyberte složku pro manuální ukládání reportů");
}

void TfrmMainForm::btnOutDirClick() {
    ChooseFolder(edOutputDir, outputDirEdited_, "Vyberte výstupní složku");
}

void TfrmMainForm::rbDirectClick() {
    ShowIstpPage();
}

void TfrmMainForm::rbPoklickaClick() {
    ShowIstpPage();
}

void TfrmMainForm::btnSCRegistrationClick() {
    // Runs the registration dialog modally and waits; it may store a new StationClient address, so
    // ShowUrl rereads it afterwards.
    services_.RunModal(registration_);
    ShowUrl();
    btnSCRegistration->setEnabled(true);
}

void TfrmMainForm::ShowIstpPage() {
    // Shows the other page only while rbPoklicka is checked; every other state shows the direct
    // page.
    pcISTP->setCurrentWidget(rbPoklicka->isChecked() ? shtPoklicka : shtDirect);
}

void TfrmMainForm::ShowUrl() {
    const auto url = CStationSettings::LoadUrl();
    edSCURL->setText(url ? QString::fromStdU16String(*url) : QString::fromUtf8(kNotRegistered));
    // Moves the cursor to the start so that a long address shows its beginning.
    edSCURL->setCursorPosition(0);
}

void TfrmMainForm::ChooseFolder(QLineEdit* edit, bool& edited, const char* prompt) {
    // The folder browser starts at the field's current text; an empty result, as from cancelling,
    // leaves both the text and the flag unchanged.
    const QString folder = services_.ChooseFolder(this, QString::fromUtf8(prompt), edit->text());
    if (!folder.isEmpty()) {
        edit->setText(folder);
        edited = true;
    }
}
