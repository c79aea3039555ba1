/*
 * Derives every file name from the VIN and a local time. The VIN is reduced to letters and digits,
 * the time becomes a fixed-width stamp, and FileInFolder joins the result to the folder with '/'.
 */
#include "ui/OutputFileNames.h"

#include "ui/TextFormat.h"

namespace {

const char kUnknownVin[] = "VIN_UNKNOWN";

std::string DashedStamp(const SYSTEMTIME& t) {
    // Zero padding keeps the width fixed: 9:05:07 ends the stamp as "-09-05-07".
    return StrPrintf("-%04u-%02u-%02u-%02u-%02u-%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                     unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
}

}  // namespace

std::string FileInFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? std::string() : folder + "/" + name;
}

std::string VinForFileName(const std::string& vin) {
    if (vin.empty()) {
        return kUnknownVin;
    }
    std::string name = vin;
    // Works byte by byte: "WF0-X 1" gives "WF0_X_1", and a two-byte UTF-8 letter becomes "__".
    for (char& c : name) {
        const bool keep =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            c = '_';
        }
    }
    return name;
}

std::string ObfcmFilePath(const std::string& outputDir, const std::string& vin,
                          const SYSTEMTIME& time) {
    return FileInFolder(outputDir, VinForFileName(vin) + DashedStamp(time) + ".xml");
}

std::string ReportFilePath(const std::string& reportDir, const std::string& vin,
                           const SYSTEMTIME& time) {
    return FileInFolder(reportDir, VinForFileName(vin) + DashedStamp(time) + ".rtf");
}

std::string SaveAsDefaultName(const std::string& reportDir, const std::string& vin,
                              const SYSTEMTIME& t) {
    const std::string stamp =
        StrPrintf("%04u%02u%02u%02u%02u%02u", unsigned{t.wYear}, unsigned{t.wMonth},
                  unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond});
    // An empty VIN puts the stamp first, unlike every other name here.
    const std::string name =
        vin.empty() ? stamp + kUnknownVin + ".rtf" : VinForFileName(vin) + stamp + ".rtf";
    // Unlike FileInFolder, an empty folder gives the bare name rather than an empty path.
    return reportDir.empty() ? name : FileInFolder(reportDir, name);
}
