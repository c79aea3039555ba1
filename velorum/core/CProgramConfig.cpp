#include "core/CProgramConfig.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/RegistryLayout.h"
#include "core/CLogger.h"
#include "core/RegistryValueReader.h"
#include "vorn/folders.h"
#include "vorn/registry.h"

using namespace vorn;

namespace {

std::atomic<CProgramConfig*> g_instance{nullptr};
std::mutex g_instanceMutex;

// An empty folder (missing, wrongly typed or stored empty) becomes the
// default below Documents, created when nothing of that name exists yet. It
// stays empty only when Documents is unknown, which is noted: the writers
// then build no path from it.
void DefaultFolder(const char* name, const char* tail, std::string& field,
                   std::vector<std::string>& problems) {
    if (!field.empty()) {
        return;
    }
    const auto documents = GetDocumentsFolder();
    if (!documents) {
        problems.push_back(std::string(name) +
                           ": no folder and no Documents folder for the default");
        return;
    }
    const std::string folder = *documents + "/" + tail;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        CreateDirectories(folder);  // a failure shows when the folder is written to
    }
    field = folder;
}

// Reads the values of one key below HKLM when it opens.
template <typename ReadValues>
void ReadKey(const char* key, std::vector<std::string>& problems, ReadValues read) {
    HKEY handle = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_32KEY, &handle) !=
        ERROR_SUCCESS) {
        return;
    }
    RegistryValueReader reader(handle, std::string("HKLM\\") + key, problems);
    read(reader);
    RegCloseKey(handle);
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

// Each value on its own: one that is missing or of another type keeps its
// default and never keeps the others from loading.
void CProgramConfig::Load() {
    ReadKey(RegistryLayout::kVelorumKey, loadProblems_, [this](RegistryValueReader& velorum) {
        velorum.Text(RegistryLayout::kOutputDirValue, OutputDir);
        velorum.Text(RegistryLayout::kReportDirValue, ReportDir);
        velorum.Text(RegistryLayout::kCalibrationReportDirValue, CalibrationReportDir);
        // No deliverable writes the switch: a missing one means "off".
        velorum.Int(RegistryLayout::kTethraFlagValue, TethraFlag);
    });
    DefaultFolder(RegistryLayout::kOutputDirValue, "Vorn/Velorum/OBFCM", OutputDir, loadProblems_);
    DefaultFolder(RegistryLayout::kReportDirValue, "Vorn/Velorum/OBD", ReportDir, loadProblems_);
    DefaultFolder(RegistryLayout::kCalibrationReportDirValue, "Vorn/Velorum/Calibration",
                  CalibrationReportDir, loadProblems_);
    ReadKey(RegistryLayout::kIstpKey, loadProblems_, [this](RegistryValueReader& istp) {
        istp.Text(RegistryLayout::kDeviceTokenValue, deviceToken);
        istp.Text(RegistryLayout::kUrlValue, URL);
        istp.Int(RegistryLayout::kModeValue, Mode);
    });
    // Told once, in the log that the start-up code has opened by now.
    for (const std::string& problem : loadProblems_) {
        GetDefaultLogger()->LogText(1, "CProgramConfig::Load", problem.c_str());
    }
}
