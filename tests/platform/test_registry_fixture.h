// Shared set-up of the registry tests: every test gets a registry folder of
// its own through VORN_REGISTRY_ROOT, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/registry.h"

namespace vorn::regtest {

// Gives each test its own temporary registry root. SetUp saves four environment variables, points
// VORN_REGISTRY_ROOT at a fresh folder and clears SUDO_UID, so the caller's sudo identity never
// reaches the code under test; TearDown puts the variables back and deletes the folder.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array,
        // and root_ is read from it only after the call succeeds.
        char pattern[] = "/tmp/vorn-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // A variable is saved as present or absent, so TearDown can tell unset apart from set to
        // an empty string.
        for (const char* name : {"VORN_REGISTRY_ROOT", "SUDO_UID", "XDG_CONFIG_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        }
        ::setenv("VORN_REGISTRY_ROOT", root_.c_str(), 1);
        ::unsetenv("SUDO_UID");
    }

    void TearDown() override {
        // Clears any hook a test installed through SetBeforeRenameHook, so that it is not still
        // active in the next test.
        registry::test::SetBeforeRenameHook(nullptr);
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Cleanup errors are ignored. Owner access is given back first, so a test that narrowed
        // the folder's mode cannot stop remove_all from listing and emptying it.
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }

    std::string MachineFile() const { return root_ + "/machine.reg"; }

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

    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so results compare directly with octal literals such as 0600. If stat fails,
    // the failure is recorded and the zeroed struct gives 0.
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::string root_;
    // Original values keyed by variable name; nullopt means the variable was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sets one value below root, creating the key.
inline LONG Put(HKEY root, const char* subKey, const char* name, DWORD type,
                const std::vector<BYTE>& data) {
    // Creates or opens the key with KEY_WRITE, sets one value and closes the key, returning the
    // first failing code.
    HKEY key = 0;
    LONG r = RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) {
        return r;
    }
    r = RegSetValueEx(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return r;
}

struct Fetched {
    LONG result = ERROR_SUCCESS;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Reads one value below root (size first, then the data).
inline Fetched Get(HKEY root, const char* subKey, const char* name) {
    // f.result is overwritten at each step, so the caller sees the code of the step that stopped;
    // type and data are valid only on success.
    Fetched f;
    HKEY key = 0;
    f.result = RegOpenKeyEx(root, subKey, 0, KEY_READ, &key);
    if (f.result != ERROR_SUCCESS) {
        return f;
    }
    DWORD size = 0;
    // The first query passes a null buffer to learn the size; the second query fills the buffer.
    // The second resize trims the buffer to the byte count the second query reports.
    f.result = RegQueryValueEx(key, name, nullptr, &f.type, nullptr, &size);
    if (f.result == ERROR_SUCCESS) {
        f.data.resize(size);
        f.result = RegQueryValueEx(key, name, nullptr, &f.type, f.data.data(), &size);
        f.data.resize(size);
    }
    RegCloseKey(key);
    return f;
}

// Copies the characters without adding a terminator. Callers that need the NUL pass an explicit
// length, e.g. string_view("hello", 6) gives six bytes ending in 0.
inline std::vector<BYTE> Bytes(std::string_view text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

// Collects what the code under test writes to stderr (fd 2).
class StderrCapture {
public:
    // Flushes first so earlier buffered output still reaches the real stderr, then points fd 2 at
    // an anonymous temporary file while keeping a duplicate of the old descriptor.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() { Stop(); }
    // Runs only once: saved_ becomes -1, and later calls, including the destructor's, just return
    // the collected text. The flush comes before dup2 so that buffered output lands in the file.
    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            // Writing left the position at the end, so the file is rewound before it is read back.
            std::rewind(file_);
            char buf[4096];
            std::size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
                text_.append(buf, n);
            }
            std::fclose(file_);
        }
        return text_;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

}  // namespace vorn::regtest
