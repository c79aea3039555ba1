// Entries of the ISTP sending for the main window, and the reports the
// sending shows.
#pragma once

#include <exception>
#include <string>

class QWidget;
class TfrmISTPTPParams;

// The report's double-click: in ISTP mode 1 (the station sends itself) opens
// the dialog modally for the technical-failure data set (empty path) and
// returns true once it has closed; in any other mode does nothing and returns
// false. The first form reads the mode from the program configuration.
bool OpenIstpSendForReport(TfrmISTPTPParams& dialog);
bool OpenIstpSendForReport(TfrmISTPTPParams& dialog, bool istpModeOn);

// The end of a scan: as above, with the OBFCM XML file just written.
bool OpenIstpSendForFile(TfrmISTPTPParams& dialog, const std::string& obfcmFilePath);
bool OpenIstpSendForFile(TfrmISTPTPParams& dialog, const std::string& obfcmFilePath,
                         bool istpModeOn);

// Makes the ISTP client's warning a modal message box (exclamation icon, OK).
// Idempotent; the dialog installs it when it is made.
void InstallIstpWarningBox();

// The report of an error that ends a window event: a modal error box with the
// error's text over the given window.
void ReportIstpEventError(QWidget* window, const std::exception& error);

// Starts an on-screen keyboard: the first of the known ones that is
// installed. Nothing is shown when none is or it fails to start.
void StartOnScreenKeyboard();
