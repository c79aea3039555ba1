#include "core/CAppSettings.h"

#include <atomic>
#include <optional>
#include <utility>

#include "common/RegistryLayout.h"
#include "core/TextConvert.h"
#include "vorn/folders.h"
#include "vorn/module.h"
#include "vorn/registry.h"

using namespace vorn;

namespace {

// Used only when the user's Documents folder is unknown.
constexpr const char16_t* kFallbackLogPath = u"/var/lib/vorn/Velorum/Log/";
constexpr const char16_t* kFallbackPdfArchivePath = u"/var/lib/vorn/VornEmission/PDF/";

std::atomic<CAppSettings*> g_instance{nullptr};
std::mutex g_instanceMutex;

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "REG_NONE";
    }
}

// Reads the values of one open key; a missing value leaves its field alone,
// a value of another type too, but it is noted.
class ValueReader {
public:
    ValueReader(HKEY key, std::string keyName, std::vector<std::string>& problems)
        : key_(key), keyName_(std::move(keyName)), problems_(problems) {}

    bool Text(const char* name, std::u16string& field) {
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        if (!Query(name, type, bytes)) {
            return false;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            Problem(name, type, "text");
            return false;
        }
        std::size_t length = 0;
        while (length < bytes.size() && bytes[length] != 0) {
            ++length;
        }
        field = TextConvert::Utf8ToUtf16Lossy(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
        return true;
    }

    bool Int(const char* name, std::int32_t& field) {
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        if (!Query(name, type, bytes)) {
            return false;
        }
        if (type != REG_DWORD || bytes.size() != 4) {
            Problem(name, type, "number");
            return false;
        }
        const std::uint32_t v = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
        field = static_cast<std::int32_t>(v);
        return true;
    }

    bool Bool(const char* name, bool& field) {
        std::int32_t v = 0;
        if (!Int(name, v)) {
            return false;
        }
        field = v != 0;
        return true;
    }

private:
    bool Query(const char* name, DWORD& type, std::vector<BYTE>& bytes) {
        DWORD size = 0;
        LONG r = RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size);
        while (r == ERROR_SUCCESS) {
            bytes.resize(size);
            r = RegQueryValueEx(key_, name, nullptr, &type, bytes.data(), &size);
            if (r != ERROR_MORE_DATA) {
                break;
            }
            r = ERROR_SUCCESS;
        }
        if (r == ERROR_SUCCESS) {
            bytes.resize(size);
            return true;
        }
        if (r != ERROR_FILE_NOT_FOUND) {
            problems_.push_back(keyName_ + "\\" + name + ": not readable (error " +
                                std::to_string(r) + ")");
        }
        return false;
    }

    void Problem(const char* name, DWORD type, const char* wanted) {
        problems_.push_back(keyName_ + "\\" + name + ": " + TypeName(type) + " where a " + wanted +
                            " belongs; the default stays");
    }

    HKEY key_;
    std::string keyName_;
    std::vector<std::string>& problems_;
};

}  // namespace

CAppSettings* CAppSettings::GetInstance() {
    CAppSettings* settings = g_instance.load(std::memory_order_acquire);
    if (settings != nullptr) {
        return settings;
    }
    std::lock_guard lock(g_instanceMutex);
    settings = g_instance.load(std::memory_order_relaxed);
    if (settings == nullptr) {
        settings = new CAppSettings();
        g_instance.store(settings, std::memory_order_release);
    }
    return settings;
}

void CAppSettings::ForgetInstanceForTest() {
    std::lock_guard lock(g_instanceMutex);
    delete g_instance.exchange(nullptr);
}

std::string CAppSettings::GetLogPathUtf8() const {
    return TextConvert::Utf16ToUtf8Lossy(LogPath);
}

CAppSettings::CAppSettings() {
    LogPath = kFallbackLogPath;
    PDFArchivePath = kFallbackPdfArchivePath;
    if (const auto documents = GetDocumentsFolder()) {
        const std::u16string folder = TextConvert::Utf8ToUtf16Lossy(*documents);
        PDFArchivePath = folder + u"/VornEmission/Archiv/";
        LogPath = folder + u"/Vorn/Velorum/Log/";
    }
    Load();
}

void CAppSettings::Load() {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey, 0, KEY_READ | KEY_WOW64_32KEY,
                     &key) == ERROR_SUCCESS) {
        ValueReader machine(key, std::string("HKLM\\") + RegistryLayout::kVelorumKey,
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
        ValueReader user(key, std::string("HKCU\\") + RegistryLayout::kVelorumKey, loadProblems_);
        user.Text("Language", Language);
        user.Int("StandByTime", StandByTime);
        user.Bool(RegistryLayout::kSimulatorValue, Simulator);
        RegCloseKey(key);
    }
    ScreenRatio = 0;
}
