// The main program's configuration: output folders, ISTP settings and the
// multiplexer switch, loaded from HKLM Software\Vorn\Velorum (and its ISTP
// key) on first use and read-only afterwards. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CProgramConfig {
public:
    // The one record, loaded on the first call; loading never fails towards
    // the caller. Never freed.
    static CProgramConfig* GetInstance();

    // True when the station sends to the ISTP itself (Mode exactly 1).
    bool IsIstpModeOn() const { return Mode == 1; }

    std::string OutputDir;
    std::string ReportDir;
    std::string CalibrationReportDir;
    // Secret of the station: never logged or shown outside its entry fields.
    std::string deviceToken;
    std::string URL;
    std::int32_t Mode = 1;
    std::int32_t TethraFlag = 0;

    // Values that could not be taken (wrong type, unreadable) and folders
    // left without a default, one text each; written to the log as warnings
    // when loading.
    const std::vector<std::string>& GetLoadProblems() const { return loadProblems_; }

    // Tests only: drops the record so that the next GetInstance loads anew.
    static void ForgetInstanceForTest();

private:
    CProgramConfig() = default;
    void Load();

    std::vector<std::string> loadProblems_;
};
