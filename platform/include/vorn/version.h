// Version information: the fixed version record that the build embeds in
// each executable and shared library (vorn_embed_version in
// cmake/VornVersion.cmake), read back from the file.
#pragma once

#include <array>
#include <string>

#include "vorn/module.h"
#include "vorn/wintypes.h"

namespace vorn {

struct VersionInfo {
    // major, minor, release, build
    std::array<WORD, 4> fileVersion{};
    std::array<WORD, 4> productVersion{};
    std::string productName;
    std::string fileDescription;
    std::string targetName;  // the build target that the record was made for
};

// Reads the version record of the file at path: the first intact record in
// it. False, with info reset to its defaults (all zero, texts empty), when
// the file cannot be read or holds no intact record.
bool GetFileVersionInfo(const std::string& path, VersionInfo& info);
// The record of a loaded module's file (null: the executable); false as above
// or when the module is unknown.
bool GetModuleVersionInfo(HMODULE module, VersionInfo& info);
// The record of the running executable; false as above.
bool GetOwnVersionInfo(VersionInfo& info);

}  // namespace vorn
