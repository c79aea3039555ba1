// A registry root and a home folder of the test's own, restored afterwards,
// so that hives, Documents and log folders never touch the real ones.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/registry.h"

namespace coretest {

// Gives each test a private folder under /tmp with registry and home subfolders and points the
// environment at them; TearDown puts back exactly the variables SetUp saved.
class TempEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created folder's
        // name afterwards.
        char pattern[] = "/tmp/vorn-core-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/registry");
        std::filesystem::create_directories(root_ + "/home");
        // All four variables are saved before any is changed, an unset one as nullopt, so TearDown
        // can tell a variable that was set to an empty string from one that was absent; SUDO_UID
        // is then removed rather than set.
        for (const char* name : {"VORN_REGISTRY_ROOT", "SUDO_UID", "XDG_CONFIG_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        }
        ::setenv("VORN_REGISTRY_ROOT", (root_ + "/registry").c_str(), 1);
        ::setenv("HOME", (root_ + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
        ::unsetenv("SUDO_UID");
    }

    void TearDown() override {
        // Restores each saved variable and unsets those that were absent, so a later test sees the
        // environment as it was.
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Removal errors are dropped so cleanup never fails a test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string Home() const { return root_ + "/home"; }
    // Only a path: SetUp does not create Documents.
    std::string Documents() const { return root_ + "/home/Documents"; }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // The folder made by mkdtemp; every other path is built from it.
    std::string root_;
    // Variable name to its value before SetUp, nullopt meaning it was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// One raw value below root, the key created on the way.
inline vorn::LONG PutValue(vorn::HKEY root, const char* subKey, const char* name, vorn::DWORD type,
                           const std::vector<vorn::BYTE>& data) {
    vorn::HKEY key = 0;
    vorn::LONG r =
        vorn::RegCreateKeyEx(root, subKey, 0, nullptr, 0, vorn::KEY_WRITE, nullptr, &key, nullptr);
    // A failed create opened nothing, so the error returns without a close.
    if (r != vorn::ERROR_SUCCESS) {
        return r;
    }
    r = vorn::RegSetValueEx(key, name, 0, type, data.data(), static_cast<vorn::DWORD>(data.size()));
    // The key is closed whether or not the set succeeded; the result of the set is what returns.
    vorn::RegCloseKey(key);
    return r;
}

// Text as a stored string: "ab" gives the three bytes 'a', 'b', 0, so the size PutValue passes
// counts the terminator.
inline std::vector<vorn::BYTE> Sz(const std::string& text) {
    std::vector<vorn::BYTE> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Little-endian bytes, low byte first: 0x12345678 gives 78 56 34 12.
inline std::vector<vorn::BYTE> Dw(vorn::DWORD v) {
    return {static_cast<vorn::BYTE>(v), static_cast<vorn::BYTE>(v >> 8),
            static_cast<vorn::BYTE>(v >> 16), static_cast<vorn::BYTE>(v >> 24)};
}

}  // namespace coretest
