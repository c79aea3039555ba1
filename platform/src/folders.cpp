/*
 * Finds the user's documents folder and the program's folder on Linux and returns them through an
 * SHGetFolderPath-shaped call. The home folder comes from HOME, else from the password database.
 * The documents folder comes from the XDG user-dirs.dirs file, else it is the home folder plus
 * "/Documents". SHGetFolderPath picks one of the two by CSIDL, can create it, and copies it into
 * the caller's buffer. Nothing is cached, so every call reads the environment and the file again.
 */
#include "vorn/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "vorn/module.h"

namespace vorn {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A lone "/" is kept: "/home/u//" becomes "/home/u", and "/" stays "/".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// A non-empty HOME is used without checking that it is absolute. The password entry counts only
// when its home folder is absolute.
std::optional<std::string> HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) {
        return StripTrailingSlashes(home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // Any failure gives no home folder, including ERANGE when the entry does not fit the 16 KiB
    // buffer.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
        result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return StripTrailingSlashes(result->pw_dir);
}

// The value of one user-dirs.dirs line as the shell would read it: quotes
// removed, backslash escapes undone.
std::string ShellValue(const std::string& raw) {
    std::string value;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < raw.size()) {
            value += raw[++i];
        } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
            break;
        } else {
            value += c;
        }
    }
    return value;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs. The file allows "$HOME/..." and
// absolute paths only; anything else is ignored.
std::optional<std::string> XdgDocumentsFolder(const std::string& home) {
    std::string configHome = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require.
    if (configHome.empty() || configHome[0] != '/') {
        configHome = home + "/.config";
    }
    // A missing file leaves the stream failed, so the loop does not run and the result is empty.
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    std::optional<std::string> found;
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
        if (line.compare(start, kKey.size(), kKey) != 0) {
            continue;
        }
        std::string value = ShellValue(line.substr(start + kKey.size()));
        // The prefix must stand alone or be followed by "/": "$HOMEX/d" is not expanded. With home
        // "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
        for (const std::string_view prefix : {"$HOME", "${HOME}"}) {
            if (value.starts_with(prefix) &&
                (value.size() == prefix.size() || value[prefix.size()] == '/')) {
                value = home + value.substr(prefix.size());
                break;
            }
        }
        // Values that are still relative or hold another variable, such as "$OTHER/x", are
        // dropped.
        if (!value.empty() && value[0] == '/') {
            found = StripTrailingSlashes(value);  // the last line counts, as in the shell
        }
    }
    return found;
}

}  // namespace

std::optional<std::string> GetDocumentsFolder() {
    const auto home = HomeFolder();
    if (!home) {
        return std::nullopt;
    }
    if (auto documents = XdgDocumentsFolder(*home)) {
        return documents;
    }
    // This fallback is returned whether or not the folder exists.
    return *home + "/Documents";
}

std::optional<std::string> GetProgramFilesFolder() {
    std::string folder = GetExecutableFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    return folder;
}

// Errors from create_directories are ignored. The result is whether a directory exists afterwards,
// so an existing folder succeeds and a path naming a file fails.
bool CreateDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

HRESULT SHGetFolderPath(void* /*window*/, int csidl, HANDLE /*token*/, DWORD /*flags*/,
                        char* path) {
    if (path == nullptr) {
        return E_INVALIDARG;
    }
    // The buffer is emptied first, so every failure leaves an empty string in it.
    path[0] = '\0';
    std::optional<std::string> folder;
    // CSIDL_FLAG_CREATE is masked off for the choice and tested separately below.
    switch (csidl & ~CSIDL_FLAG_CREATE) {
        case CSIDL_PERSONAL:
            folder = GetDocumentsFolder();
            break;
        case CSIDL_PROGRAM_FILES:
            folder = GetProgramFilesFolder();
            break;
        default:
            return E_INVALIDARG;
    }
    // The path plus its terminating zero must fit in MAX_PATH bytes, so a path of exactly MAX_PATH
    // characters is refused.
    if (!folder || folder->size() >= MAX_PATH) {
        return E_FAIL;
    }
    if ((csidl & CSIDL_FLAG_CREATE) != 0 && !CreateDirectories(*folder)) {
        return E_FAIL;
    }
    std::memcpy(path, folder->c_str(), folder->size() + 1);
    return S_OK;
}

}  // namespace vorn
