// The settings dialog of the configuration program: VCI connection, serial
// number, folders and the ISTP hand-over, loaded from and saved to the
// machine hive through CStationSettings.
#pragma once

#include <QDialog>

#include "CStationSettings.h"

class CDialogServices;
class TfrmSCRegistration;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;

class TfrmMainForm : public QDialog {
    Q_OBJECT
public:
    TfrmMainForm(CDialogServices& services, TfrmSCRegistration& registration,
                 QWidget* parent = nullptr);

    // Fills the controls from the port directory and the registry.
    void LoadSettings();
    // Checks and writes the controls' values; true when all were written.
    // The user is told why when not.
    bool SaveSettings();

    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QLabel* Label3;
    QLineEdit* edVCISN;
    QLabel* Label1;
    QComboBox* cbComType;
    QLabel* Label2;
    QComboBox* cbComPort;
    QLabel* Label6;
    QLineEdit* edReportDir;
    QPushButton* btnReportDir;
    QGroupBox* GroupBox3;
    QRadioButton* rbDirect;
    QRadioButton* rbPoklicka;
    QStackedWidget* pcISTP;
    QWidget* shtDirect;
    QLabel* Label7;
    QLineEdit* edSCURL;
    QPushButton* btnSCRegistration;
    QWidget* shtPoklicka;
    QLabel* Label4;
    QLineEdit* edOutputDir;
    QPushButton* btnOutDir;
    QPushButton* btnOK;

public slots:
    void btnOKClick();
    void cbComTypeChange();
    void OnReportDirClick();
    void btnOutDirClick();
    void rbDirectClick();
    void rbPoklickaClick();
    void btnSCRegistrationClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowIstpPage();
    void ShowUrl();
    void ChooseFolder(QLineEdit* edit, bool& edited, const char* prompt);

    CDialogServices& services_;
    TfrmSCRegistration& registration_;
    StationSettings loaded_;
    bool outputDirEdited_ = false;
    bool reportDirEdited_ = false;
};
