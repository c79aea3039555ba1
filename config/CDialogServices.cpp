/*
 * The desktop versions of the dialog services, each a thin call into Qt.
 */
#include "CDialogServices.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>

void CDialogServices::ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                  const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

QString CDialogServices::ChooseFolder(QWidget* parent, const QString& prompt,
                                      const QString& startFolder) {
    // A start folder that is empty or no longer exists becomes an empty start, so Qt chooses the
    // folder itself.
    const QString start = !startFolder.isEmpty() && QDir(startFolder).exists() ? startFolder : "";
    return QFileDialog::getExistingDirectory(parent, prompt, start, QFileDialog::ShowDirsOnly);
}

void CDialogServices::RunModal(QDialog& dialog) {
    dialog.exec();
}
