// A registry folder of its own, the VCI values in the machine hive, and a
// recording target for WM_OBDSTATE: what the service tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CAppSettings.h"
#include "core/OBDState.h"
#include "core/RTOBDWrapper.h"
#include "vorn/window_messages.h"

namespace obdtest {

// Collects the state indices posted with WM_OBDSTATE, in order.
class RecordingTarget {
public:
    RecordingTarget() {
        window = vorn::RegisterMessageTarget(
            [this](vorn::UINT message, vorn::WPARAM wParam, vorn::LPARAM lParam) {
                std::lock_guard lock(mutex);
                if (message == WM_OBDSTATE && wParam == kOBDStateMessageKind) {
                    indices.push_back(static_cast<int>(lParam));
                } else {
                    others.push_back(message);
                }
            });
    }
    ~RecordingTarget() { vorn::UnregisterMessageTarget(window); }
    std::vector<int> Indices() {
        std::lock_guard lock(mutex);
        return indices;
    }
    vorn::HWND window = 0;

private:
    std::mutex mutex;
    std::vector<int> indices;
    std::vector<vorn::UINT> others;
};

// Points the log folder of the settings at folder/logs (created), so that
// the logger and the library's .elog2 files stay inside the test's folder.
inline std::string UseTestLogFolder(const std::string& folder,
                                    const std::string& moreMachine = "") {
    const std::string logs = folder + "/logs";
    std::filesystem::create_directories(logs);
    std::ofstream(folder + "/machine.reg") << "Windows Registry Editor Version 5.00\n\n"
                                           << "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum]\n"
                                           << "\"LogPath\"=\"" << logs << "/\"\n\n"
                                           << moreMachine;
    CAppSettings::ForgetInstanceForTest();
    return logs;
}

// Waits up to ms for the condition.
// True when wanted appears in seen in this order (other entries between).
inline bool InOrder(const std::vector<int>& seen, const std::vector<int>& wanted) {
    auto at = seen.begin();
    for (int w : wanted) {
        at = std::find(at, seen.end(), w);
        if (at == seen.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

inline bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RegistryFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-obdsvc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("VORN_REGISTRY_ROOT", dir.c_str(), 1);
        logs = UseTestLogFolder(dir);
    }
    void TearDown() override {
        RTOBDWrapper::ReleaseInstance();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The machine hive with the VCI values and any further lines.
    void WriteMachineHive(std::uint32_t commPort, std::uint32_t commType, std::uint32_t serial,
                          const std::string& more = "") {
        char values[200];
        std::snprintf(values, sizeof values,
                      "\"CommPort\"=dword:%08x\n\"CommType\"=dword:%08x\n"
                      "\"SerialNumber\"=dword:%08x\n",
                      commPort, commType, serial);
        UseTestLogFolder(dir, "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n" +
                                  std::string(values) + "\n" + more);
    }
    // A DWORD in the process user's hive.
    void WriteUserHive(const std::string& lines) {
        std::ofstream(dir + "/user-" + std::to_string(getuid()) + ".reg")
            << "Windows Registry Editor Version 5.00\n\n"
            << lines;
    }

    std::string dir;
    std::string logs;
};

}  // namespace obdtest
