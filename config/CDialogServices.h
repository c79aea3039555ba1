// What the dialogs ask of the desktop: message boxes, the folder chooser and
// modal showing. The program uses the real ones; tests put in their own.
#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

class CDialogServices {
public:
    virtual ~CDialogServices() = default;

    // A message box with an OK button.
    virtual void ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                             const QString& text);
    // The folder chooser, starting at startFolder when that folder exists;
    // the chosen folder, or an empty text when the user cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& prompt,
                                 const QString& startFolder);
    // Shows the dialog modally and returns when it has closed.
    virtual void RunModal(QDialog& dialog);
};
