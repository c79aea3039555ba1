// Names of the files a scan leaves: the OBFCM file, the saved report and the
// default name of "save as". The VIN comes from the vehicle, so only letters
// and digits of it reach a file name.
#pragma once

#include <string>

#include "ui/LocalTime.h"

// <folder>/<name>; empty for an empty folder, so that a folder left unset
// never turns into the root folder or the working folder: opening the empty
// path fails and the writer reports it.
std::string FileInFolder(const std::string& folder, const std::string& name);

// Letters and digits kept, every other byte '_'; "VIN_UNKNOWN" for an empty VIN.
std::string VinForFileName(const std::string& vin);

// <outputDir>/<VIN>-YYYY-MM-DD-hh-mm-ss.xml
std::string ObfcmFilePath(const std::string& outputDir, const std::string& vin,
                          const SYSTEMTIME& time);
// <reportDir>/<VIN>-YYYY-MM-DD-hh-mm-ss.rtf
std::string ReportFilePath(const std::string& reportDir, const std::string& vin,
                           const SYSTEMTIME& time);
// <reportDir>/<VIN>YYYYMMDDhhmmss.rtf, or <reportDir>/YYYYMMDDhhmmssVIN_UNKNOWN.rtf;
// the bare name for an empty reportDir (the save dialog's own folder)
std::string SaveAsDefaultName(const std::string& reportDir, const std::string& vin,
                              const SYSTEMTIME& time);
