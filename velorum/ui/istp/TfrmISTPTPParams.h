// The ISTP send dialog: the inspector picks or types the inspection number
// and the technician number and sends the OBFCM data set (or, with an empty
// path, the technical-failure data set) to the ISTP StationClient.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <string>

#include "core/CIstpClient.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class TfrmISTPTPParams : public QDialog {
    Q_OBJECT

public:
    explicit TfrmISTPTPParams(QWidget* owner = nullptr);

    // The OBFCM XML file to send; empty sends the technical-failure data set.
    // The main window sets it before each showing; the dialog never does.
    std::string OBFCMFilePath;

    enum class FontStyle { Regular, Bold };
    // Appends one line to the result box and paints it at once.
    void AddSendResultLine(const QString& text, const QColor& colour, FontStyle style);
    // Refills the inspection numbers from the output folder.
    void FillInspectionList();

    // The client for one send; by default one that sends where the program
    // configuration says. Tests and callers with their own station set it.
    using ClientFactory = std::function<CIstpClient()>;
    void SetClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }
    // The folder of the inspection files; by default the program
    // configuration's OutputDir.
    using FolderSource = std::function<std::string()>;
    void SetOutputFolderSource(FolderSource source) { m_outputFolder = std::move(source); }

    QComboBox* cbTPList = nullptr;
    QLineEdit* edTechnik = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* Button2 = nullptr;
    QTextEdit* reResult = nullptr;
    QPushButton* btnKeyboard = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void cbTPListChange();
    void btnSendClick();
    void SendMeasurement();  // btnSendClick's work; may throw
    void btnKeyboardClick();
    void BuildControls();
    std::string OutputDir() const;

    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    ClientFactory m_clientFactory;
    FolderSource m_outputFolder;
};

// Colours of the result lines.
inline const QColor kIstpResultRed(255, 0, 0);
inline const QColor kIstpResultBlue(0, 0, 255);

// The red line for a scan's OBFCM file that cannot be read, is empty or is
// longer than kObfcmFileMax, followed by its path; nothing is sent then.
inline constexpr const char* kIstpDataFileUnreadableText =
    "Nelze načíst soubor OBFCM, nic nebylo odesláno: ";
