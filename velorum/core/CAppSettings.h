// The main program's application settings: one record per process, made
// from built-in defaults and the registry on first use (machine values under
// HKLM Software\Vorn\Velorum, per-user values under HKCU
// Software\Vorn\Velorum), read-only afterwards. Only LogPath is used by the
// rest of the program.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CAppSettings {
public:
    // The one record, created and loaded on the first call (the start-up
    // code makes that call before any second thread exists). Never freed.
    static CAppSettings* GetInstance();

    // The log folder as stored (UTF-16), empty when unset.
    const char16_t* GetLogPath() const { return LogPath.c_str(); }
    // The same as UTF-8.
    std::string GetLogPathUtf8() const;

    // The log folder when LogPath is not set: below Documents, or a
    // station-wide folder where Documents is unknown; with its separator.
    static std::u16string DefaultLogPath();

    // Values that were present but could not be taken (wrong type), one text
    // each naming the value: they keep their defaults. The logger writes
    // these as warnings once its file is open.
    const std::vector<std::string>& GetLoadProblems() const { return loadProblems_; }

    std::int32_t width = 1024;
    std::int32_t height = 768;
    std::int32_t StandByTime = 600000;
    std::int32_t ScreenRatio = 0;
    float ratio = 1.0f;
    std::u16string Language = u"eng";
    std::u16string AppPath;
    std::u16string AppName = u"VornEmission";
    bool Simulator = false;
    std::u16string LogPath;
    bool PDFArchiveUsed = true;
    std::u16string PDFArchivePath;
    std::int32_t PDFArchiveInterval = 90;
    bool PrinterUsed = true;
    std::u16string PrinterName;
    bool PrinterDuplex = false;
    bool PrinterAutomaticPrint = false;
    std::int32_t PrinterCopiesCount = 1;
    bool UseGasAnalyser = false;
    bool UseOpacimeter = false;
    bool UseOBD = false;
    bool UseRTModule = false;
    bool UseNoisemeter = false;
    bool UsePNCounter = false;
    bool UseRemoteControl = false;

    // Tests only: drops the record so that the next GetInstance loads anew.
    static void ForgetInstanceForTest();

private:
    CAppSettings();
    void Load();

    std::vector<std::string> loadProblems_;
};
