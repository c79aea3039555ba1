/*
 * Fills each info text from its own registry value or from the module's version record, and leaves
 * a text empty when its read does not return 0.
 */
#include "ui/InfoTexts.h"

#include "core/CRegistry.h"
#include "core/CVersionInfo.h"
#include "ui/TextFormat.h"
#include "vorn/registry.h"

namespace {

const char kVciKey[] = "Software\\Vorn\\Velorum\\VCI";

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += static_cast<char>(*text);  // the version text is digits and dots
    }
    return out;
}

}  // namespace

TInfoTexts ReadInfoTexts(vorn::HMODULE module) {
    TInfoTexts texts;
    CRegistry registry;
    vorn::DWORD value = 0;
    if (registry.ReadDWORD(vorn::HKEY_LOCAL_MACHINE, kVciKey, "CommPort", &value) == 0) {
        texts.comPort = StrPrintf("%i", static_cast<int>(value));
    }
    if (registry.ReadDWORD(vorn::HKEY_LOCAL_MACHINE, kVciKey, "CommType", &value) == 0) {
        // Any value other than 2 reads as USB.
        texts.comType = value == 2 ? "Tethra" : "USB";
    }
    if (registry.ReadDWORD(vorn::HKEY_LOCAL_MACHINE, kVciKey, "SerialNumber", &value) == 0) {
        // The last two decimal digits follow the dash: 123456 gives "1234-56", and 5 gives
        // "0000-05".
        texts.serial = StrPrintf("%04u-%02u", value / 100, value % 100);
    }
    CVersionInfo version(module);
    texts.swVersion = Narrow(version.GetFileVersionText());
    return texts;
}
