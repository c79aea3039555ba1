/*
 * Builds the process-wide settings record on first use and fills it from the registry. GetInstance
 * creates the record once, behind a double-checked lock. The constructor sets path defaults from
 * the Documents folder and then calls Load. Load reads machine values from the HKLM key and
 * per-user values from the HKCU key. Each RegistryValueReader is handed loadProblems_, where it
 * collects texts about values it could not take.
 */
#include "core/CAppSettings.h"

#include <atomic>
#include <optional>
#include <utility>

#include "common/RegistryLayout.h"
#include "core/RegistryValueReader.h"
#include "core/TextConvert.h"
#include "vorn/folders.h"
#include "vorn/module.h"
#include "vorn/registry.h"

using namespace vorn;

namespace {

// Used only when the user's Documents folder is unknown.
constexpr const char16_t* kFallbackLogPath = u"/var/lib/vorn/Velorum/Log/";
constexpr const char16_t* kFallbackPdfArchivePath = u"/var/lib/vorn/VornEmission/PDF/";

// The pointer is stored with release and loaded with acquire, so any thread that sees it also sees
// a fully loaded record.
std::atomic<CAppSettings*> g_instance{nullptr};
std::mutex g_instanceMutex;

}  // namespace

CAppSettings* CAppSettings::GetInstance() {
    // Fast path: once the record exists, no lock is taken.
    CAppSettings* settings = g_instance.load(std::memory_order_acquire);
    if (settings != nullptr) {
        return settings;
    }
    std::lock_guard lock(g_instanceMutex);
    // Re-checked under the lock, because two first callers could both have seen null on the fast
    // path; without this each would build its own record.
    settings = g_instance.load(std::memory_order_relaxed);
    if (settings == nullptr) {
        settings = new CAppSettings();
        g_instance.store(settings, std::memory_order_release);
    }
    return settings;
}

void CAppSettings::ForgetInstanceForTest() {
    std::lock_guard lock(g_instanceMutex);
    // exchange clears the pointer and deletes under the lock, so the next GetInstance builds and
    // loads a new record.
    delete g_instance.exchange(nullptr);
}

std::string CAppSettings::GetLogPathUtf8() const {
    return TextConvert::Utf16ToUtf8Lossy(LogPath);
}

std::u16string CAppSettings::DefaultLogPath() {
    if (const auto documents = GetDocumentsFolder()) {
        // The Documents path followed by a fixed subfolder, with a trailing separator, matching
        // the fallback.
        return TextConvert::Utf8ToUtf16Lossy(*documents) + u"/Vorn/Velorum/Log/";
    }
    return kFallbackLogPath;
}

CAppSettings::CAppSettings() {
    LogPath = DefaultLogPath();
    // The fallback is set first and replaced when Documents is known. Load may still override both
    // paths from the registry.
    PDFArchivePath = kFallbackPdfArchivePath;
    if (const auto documents = GetDocumentsFolder()) {
        PDFArchivePath = TextConvert::Utf8ToUtf16Lossy(*documents) + u"/VornEmission/Archiv/";
    }
    // Load runs last, so any registry value present wins over the defaults set above.
    Load();
}

void CAppSettings::Load() {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey, 0, KEY_READ | KEY_WOW64_32KEY,
                     &key) == ERROR_SUCCESS) {
        RegistryValueReader machine(key, std::string("HKLM\\") + RegistryLayout::kVelorumKey,
                                    loadProblems_);
        // A folder that the program's files are built on: always given a
        // separator, as the stored value is.
        if (machine.Text("AppPath", AppPath)) {
            AppPath += u"/";
        } else {
            const std::string folder = GetExecutableFolder();
            AppPath = folder.empty() ? u"" : TextConvert::Utf8ToUtf16Lossy(folder + "/");
        }
        machine.Text("AppName", AppName);
        // When this value is absent, LogPath keeps the DefaultLogPath result from the constructor.
        machine.Text(RegistryLayout::kLogPathValue, LogPath);
        machine.Bool("PDFArchiveUsed", PDFArchiveUsed);
        machine.Text("PDFArchivePath", PDFArchivePath);
        machine.Int("PDFArchiveInterval", PDFArchiveInterval);
        machine.Bool("PrinterUsed", PrinterUsed);
        machine.Text("PrinterName", PrinterName);
        machine.Int("PrinterCopiesCount", PrinterCopiesCount);
        machine.Bool("PrinterDuplex", PrinterDuplex);
        machine.Bool("PrinterAutomaticPrint", PrinterAutomaticPrint);
        machine.Bool("UseGasAnalyser", UseGasAnalyser);
        machine.Bool("UseOpacimeter", UseOpacimeter);
        machine.Bool("UseOBD", UseOBD);
        machine.Bool("UseRTModule", UseRTModule);
        machine.Bool("UseNoisemeter", UseNoisemeter);
        machine.Bool("UsePNCounter", UsePNCounter);
        machine.Bool("UseRemoteControl", UseRemoteControl);
        RegCloseKey(key);
    }
    if (RegOpenKeyEx(HKEY_CURRENT_USER, RegistryLayout::kVelorumKey, 0, KEY_READ | KEY_WOW64_32KEY,
                     &key) == ERROR_SUCCESS) {
        RegistryValueReader user(key, std::string("HKCU\\") + RegistryLayout::kVelorumKey,
                                 loadProblems_);
        user.Text("Language", Language);
        user.Int("StandByTime", StandByTime);
        user.Bool(RegistryLayout::kSimulatorValue, Simulator);
        RegCloseKey(key);
    }
    // ScreenRatio is reset after loading; no registry value feeds it.
    ScreenRatio = 0;
}
