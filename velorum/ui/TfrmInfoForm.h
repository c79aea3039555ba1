// The information dialog: program version and the VCI connection settings.
// Created hidden at start; its values are read anew each time it is shown.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

class TfrmInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInfoForm(QWidget* owner = nullptr);

    QLabel* labSWVer = nullptr;
    QLabel* labVCIComPort = nullptr;
    QLabel* labComType = nullptr;
    QLabel* labSN = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void Button1Click();

    QGroupBox* GroupBox1 = nullptr;
};
