#include "core/CProgramConfig.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "common/RegistryLayout.h"
#include "vorn/folders.h"
#include "vorn/registry.h"

using namespace vorn;

namespace {

std::atomic<CProgramConfig*> g_instance{nullptr};
std::mutex g_instanceMutex;

// Ends loading at the value that broke it.
struct LoadFailure {};

// A text value (REG_SZ or REG_EXPAND_SZ, not expanded); empty when the key
// or the value is missing; another type is a failure.
std::string ReadText(const char* key, const char* name) {
    std::string text;
    const LONG r = registry::GetString(HKEY_LOCAL_MACHINE, key, name, &text);
    if (r == ERROR_SUCCESS) {
        return text;
    }
    if (r == ERROR_FILE_NOT_FOUND) {
        return {};
    }
    throw LoadFailure{};
}

// A DWORD value; nullopt when missing, another type is a failure.
std::optional<std::int32_t> ReadInt(const char* key, const char* name) {
    DWORD value = 0;
    const LONG r = registry::GetDword(HKEY_LOCAL_MACHINE, key, name, &value);
    if (r == ERROR_SUCCESS) {
        return static_cast<std::int32_t>(value);
    }
    if (r == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    throw LoadFailure{};
}

// An empty folder value becomes the default below Documents, created when
// nothing of that name exists yet.
void ReadFolder(const char* name, const char* tail, std::string& field) {
    field = ReadText(RegistryLayout::kVelorumKey, name);
    if (!field.empty()) {
        return;
    }
    const auto documents = GetDocumentsFolder();
    if (!documents) {
        return;
    }
    const std::string folder = *documents + "/" + tail;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        CreateDirectories(folder);  // a failure shows when the folder is written to
    }
    field = folder;
}

}  // namespace

CProgramConfig* CProgramConfig::GetInstance() {
    CProgramConfig* config = g_instance.load(std::memory_order_acquire);
    if (config != nullptr) {
        return config;
    }
    std::lock_guard lock(g_instanceMutex);
    config = g_instance.load(std::memory_order_relaxed);
    if (config == nullptr) {
        config = new CProgramConfig();
        config->Load();
        g_instance.store(config, std::memory_order_release);
    }
    return config;
}

void CProgramConfig::ForgetInstanceForTest() {
    std::lock_guard lock(g_instanceMutex);
    delete g_instance.exchange(nullptr);
}

void CProgramConfig::Load() {
    try {
        ReadFolder(RegistryLayout::kOutputDirValue, "Vorn/Velorum/OBFCM", OutputDir);
        ReadFolder(RegistryLayout::kReportDirValue, "Vorn/Velorum/OBD", ReportDir);
        ReadFolder(RegistryLayout::kCalibrationReportDirValue, "Vorn/Velorum/Calibration",
                   CalibrationReportDir);
        // No deliverable writes the switch: a missing one means "off", and the
        // ISTP values are read all the same.
        TethraFlag =
            ReadInt(RegistryLayout::kVelorumKey, RegistryLayout::kTethraFlagValue).value_or(0);
        deviceToken = ReadText(RegistryLayout::kIstpKey, RegistryLayout::kDeviceTokenValue);
        URL = ReadText(RegistryLayout::kIstpKey, RegistryLayout::kUrlValue);
        const auto mode = ReadInt(RegistryLayout::kIstpKey, RegistryLayout::kModeValue);
        if (!mode) {
            throw LoadFailure{};
        }
        Mode = *mode;
    } catch (const LoadFailure&) {
        TethraFlag = 0;
        Mode = 1;
    }
}
