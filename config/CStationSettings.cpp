/*
 * Loads and saves the station settings through CRegistry below HKEY_LOCAL_MACHINE, and converts
 * serial numbers and port names between text and numbers. Load reads each value on its own, so one
 * unreadable value leaves the others intact. Folder values also record whether something
 * unreadable is stored. Save takes the loaded settings along with the dialog input, because those
 * folder flags decide whether a folder is written.
 */
#include "CStationSettings.h"

#include <cstdio>
#include <limits>

#include "core/TextConvert.h"
#include "vorn/registry.h"

namespace {

using vorn::DWORD;
using vorn::HKEY_LOCAL_MACHINE;

std::optional<DWORD> ReadDword(const char16_t* subKey, const char16_t* name) {
    CRegistry registry;
    DWORD value = 0;
    // Any result other than kDone gives nothing, so a missing value and a refused read look alike
    // to callers.
    if (registry.ReadDWORD(HKEY_LOCAL_MACHINE, subKey, name, &value) != CRegistry::kDone) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::u16string> ReadString(const char16_t* subKey, const char16_t* name) {
    CRegistry registry;
    char16_t buffer[kStringBufferBytes / sizeof(char16_t)] = {};
    if (registry.ReadString(HKEY_LOCAL_MACHINE, subKey, name, buffer, sizeof buffer) !=
        CRegistry::kDone) {
        return std::nullopt;
    }
    // Overwriting the last of the 260 units guarantees a terminator, so the u16string constructor
    // stops inside the buffer even when the read filled it.
    buffer[std::size(buffer) - 1] = u'\0';
    return std::u16string(buffer);
}

// Whether a value of that name is stored at all, of any type and size.
bool ValueExists(const char16_t* subKey, const char16_t* name) {
    vorn::HKEY key = 0;
    // The vorn registry calls take narrow names, so the UTF-16 key and value names are converted
    // first.
    if (vorn::RegOpenKeyEx(HKEY_LOCAL_MACHINE, TextConvert::Utf16ToUtf8Lossy(subKey).c_str(), 0,
                           vorn::KEY_READ, &key) != vorn::ERROR_SUCCESS) {
        return false;
    }
    DWORD size = 0;
    // Null type and data pointers ask only for the size, so no data is read and success means only
    // that the value is there.
    const auto result = vorn::RegQueryValueEx(key, TextConvert::Utf16ToUtf8Lossy(name).c_str(),
                                              nullptr, nullptr, nullptr, &size);
    vorn::RegCloseKey(key);
    return result == vorn::ERROR_SUCCESS;
}

FolderSetting ReadFolder(const char16_t* name) {
    FolderSetting folder;
    if (auto text = ReadString(ConfigKeys::kVelorum, name)) {
        folder.text = std::move(*text);
    } else {
        // Presence is checked only after a failed read; a successful read leaves the flag false.
        folder.storedButUnreadable = ValueExists(ConfigKeys::kVelorum, name);
    }
    return folder;
}

bool Written(int result) {
    return result == CRegistry::kDone;
}

}  // namespace

StationSettings CStationSettings::Load() {
    StationSettings s;
    s.commPort = ReadDword(ConfigKeys::kVci, ConfigKeys::kCommPort);
    s.commType = ReadDword(ConfigKeys::kVci, ConfigKeys::kCommType);
    s.serialNumber = ReadDword(ConfigKeys::kVci, ConfigKeys::kSerialNumber);
    s.outputDir = ReadFolder(ConfigKeys::kOutputDir);
    s.reportDir = ReadFolder(ConfigKeys::kReportDir);
    s.mode = ReadDword(ConfigKeys::kIstp, ConfigKeys::kMode);
    s.url = LoadUrl();
    return s;
}

std::optional<std::u16string> CStationSettings::LoadUrl() {
    return ReadString(ConfigKeys::kIstp, ConfigKeys::kUrl);
}

CStationSettings::SaveResult CStationSettings::Save(const StationSettings& loaded,
                                                    const StationSettingsInput& input) {
    // Parsing comes before any write, so a bad serial number returns with the registry untouched.
    const auto serialNumber = ParseSerialNumber(input.serialNumberText);
    if (!serialNumber) {
        return SaveResult::BadSerialNumber;
    }
    CRegistry registry;
    const auto writeDword = [&](const char16_t* subKey, const char16_t* name, DWORD value) {
        return Written(registry.WriteDWORD(HKEY_LOCAL_MACHINE, subKey, name, value));
    };
    const auto writeFolder = [&](const char16_t* name, const FolderSetting& before,
                                 const std::u16string& text, bool edited) {
        if (before.storedButUnreadable && !edited) {
            // Returning true lets the chain go on without overwriting the stored value.
            return true;  // keep what could not be shown
        }
        return Written(
            registry.WriteString(HKEY_LOCAL_MACHINE, ConfigKeys::kVelorum, name, text.c_str()));
    };
    // The && chain writes in order and stops at the first refusal; values written before it stay
    // written. An unselected commType or commPort is skipped and counts as success.
    const bool written =
        (!input.commType || writeDword(ConfigKeys::kVci, ConfigKeys::kCommType, *input.commType)) &&
        (!input.commPort || writeDword(ConfigKeys::kVci, ConfigKeys::kCommPort, *input.commPort)) &&
        writeDword(ConfigKeys::kVci, ConfigKeys::kSerialNumber, *serialNumber) &&
        writeFolder(ConfigKeys::kOutputDir, loaded.outputDir, input.outputDir,
                    input.outputDirEdited) &&
        writeFolder(ConfigKeys::kReportDir, loaded.reportDir, input.reportDir,
                    input.reportDirEdited) &&
        writeDword(ConfigKeys::kIstp, ConfigKeys::kMode,
                   input.directMode ? kModeDirect : kModeOtherSoftware);
    return written ? SaveResult::Saved : SaveResult::WriteFailed;
}

std::u16string CStationSettings::SerialNumberText(DWORD serialNumber) {
    // The limit keeps the output at six digits: 123456 becomes "1234" and "56", and 5 becomes
    // "0000" and "05", giving "000005".
    if (serialNumber > 999999) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04lu%02lu", static_cast<unsigned long>(serialNumber / 100),
                  static_cast<unsigned long>(serialNumber % 100));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::optional<DWORD> CStationSettings::ParseSerialNumber(std::u16string_view text) {
    DWORD value = 0;
    int digits = 0;
    for (char16_t c : text) {
        // Only dashes are skipped, wherever they stand, so "12-34-56" and "123456" both give
        // 123456. Any other non-digit, a blank included, gives nothing.
        if (c == u'-') {
            continue;
        }
        // The digit count stops at a seventh digit, which also keeps value at most 999999.
        if (c < u'0' || c > u'9' || ++digits > 6) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<DWORD>(c - u'0');
    }
    if (digits != 6) {
        return std::nullopt;
    }
    return value;
}

int CStationSettings::PortNumberOf(std::u16string_view portName) {
    std::size_t at = std::u16string_view::npos;
    // Finds the first "COM" with ASCII letters upper-cased, so "xcom5" matches at index 1 and
    // gives 5.
    for (std::size_t i = 0; i + 3 <= portName.size(); ++i) {
        const auto upper = [&](std::size_t k) {
            const char16_t c = portName[i + k];
            return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        };
        if (upper(0) == u'C' && upper(1) == u'O' && upper(2) == u'M') {
            at = i + 3;
            break;
        }
    }
    if (at == std::u16string_view::npos) {
        return 0;
    }
    while (at < portName.size() && (portName[at] == u' ' || portName[at] == u'\t')) {
        ++at;
    }
    bool negative = false;
    if (at < portName.size() && (portName[at] == u'+' || portName[at] == u'-')) {
        negative = portName[at] == u'-';
        ++at;
    }
    long long value = 0;
    for (; at < portName.size() && portName[at] >= u'0' && portName[at] <= u'9'; ++at) {
        value = value * 10 + (portName[at] - u'0');
        // Clamping after each digit keeps value bounded, so a long digit run gives INT_MAX, or its
        // negation with a minus sign.
        if (value > std::numeric_limits<int>::max()) {
            value = std::numeric_limits<int>::max();
        }
    }
    // "COM 12" gives 12, "com-3" gives -3, and "COM" or "COMx" gives 0.
    return static_cast<int>(negative ? -value : value);
}
