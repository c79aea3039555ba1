// The station settings the settings dialog shows and saves, without the
// dialog: loading them from the machine hive, the serial number's text, and
// saving them only once every field has been checked.
#pragma once

#include <optional>
#include <string>

#include "core/CRegistry.h"

// Keys and values of the settings below HKEY_LOCAL_MACHINE.
namespace ConfigKeys {
inline constexpr const char16_t* kVelorum = u"Software\\Vorn\\Velorum";
inline constexpr const char16_t* kVci = u"Software\\Vorn\\Velorum\\VCI";
inline constexpr const char16_t* kIstp = u"Software\\Vorn\\Velorum\\ISTP";
inline constexpr const char16_t* kCommType = u"CommType";
inline constexpr const char16_t* kCommPort = u"CommPort";
inline constexpr const char16_t* kSerialNumber = u"SerialNumber";
inline constexpr const char16_t* kOutputDir = u"OutputDir";
inline constexpr const char16_t* kReportDir = u"ReportDir";
inline constexpr const char16_t* kMode = u"Mode";
inline constexpr const char16_t* kUrl = u"URL";
inline constexpr const char16_t* kScheme = u"scheme";
inline constexpr const char16_t* kHost = u"host";
inline constexpr const char16_t* kPort = u"port";
inline constexpr const char16_t* kDeviceToken = u"deviceToken";
}  // namespace ConfigKeys

// CommType values.
inline constexpr vorn::DWORD kCommTypeUsb = 1;
inline constexpr vorn::DWORD kCommTypeTethra = 2;
// Mode values.
inline constexpr vorn::DWORD kModeDirect = 1;
inline constexpr vorn::DWORD kModeOtherSoftware = 2;

// String values are read into 520 bytes: 259 UTF-16 characters and the
// terminator; a longer text counts as missing.
inline constexpr vorn::DWORD kStringBufferBytes = 520;

// A folder value as loaded.
struct FolderSetting {
    std::u16string text;
    // The value is there but could not be read whole (too long, or not a
    // text): it is kept as stored unless the user gives a new folder.
    bool storedButUnreadable = false;
};

struct StationSettings {
    std::optional<vorn::DWORD> commType;      // missing: nothing selected
    std::optional<vorn::DWORD> commPort;      // missing: nothing selected
    std::optional<vorn::DWORD> serialNumber;  // missing: empty field
    FolderSetting outputDir;
    FolderSetting reportDir;
    std::optional<vorn::DWORD> mode;  // missing counts as direct sending
    std::optional<std::u16string> url;
};

// What the dialog hands back for saving.
struct StationSettingsInput {
    std::optional<vorn::DWORD> commType;  // nothing selected: not written
    std::optional<vorn::DWORD> commPort;  // nothing selected: not written
    std::u16string serialNumberText;      // the field's text, with or without its dash
    std::u16string outputDir;
    bool outputDirEdited = false;
    std::u16string reportDir;
    bool reportDirEdited = false;
    bool directMode = true;
};

class CStationSettings {
public:
    enum class SaveResult {
        Saved,
        BadSerialNumber,  // nothing written
        WriteFailed,      // a write was refused (no right to write the machine hive)
    };

    // Reads every setting; a value that cannot be read counts as missing.
    static StationSettings Load();
    // The current URL, or nothing when it cannot be read.
    static std::optional<std::u16string> LoadUrl();

    // Checks the serial number first and writes nothing when it does not
    // convert; then writes CommType, CommPort, SerialNumber, OutputDir,
    // ReportDir and Mode in this order and stops at the first refused write.
    // A folder stored but unreadable at load is written only when edited.
    static SaveResult Save(const StationSettings& loaded, const StationSettingsInput& input);

    // "%04lu%02lu" of n / 100 and n % 100; empty for a number the six-digit
    // field cannot show (above 999999).
    static std::u16string SerialNumberText(vorn::DWORD serialNumber);
    // The six digits of the field (a dash and blanks left out) as a number;
    // nothing unless there are exactly six digits and nothing else.
    static std::optional<vorn::DWORD> ParseSerialNumber(std::u16string_view text);
    // The number that follows the first "COM" (any case) of a port name:
    // blanks skipped, an optional sign, then digits; 0 when none follow.
    static int PortNumberOf(std::u16string_view portName);
};
