// The version record of a program file, as two texts and two sets of four
// numbers. Defaults ("0.0", "0.0.0.0", zeros) whenever no record was read.
#pragma once

#include <array>
#include <string>

#include "vorn/module.h"
#include "vorn/wintypes.h"

class CVersionInfo {
public:
    // The record of the loaded module's file; the defaults for a null module
    // or a file without a record.
    explicit CVersionInfo(vorn::HMODULE module);
    ~CVersionInfo();

    CVersionInfo(const CVersionInfo&) = delete;
    CVersionInfo& operator=(const CVersionInfo&) = delete;

    // Reads the record of the file at path; false, with the defaults in
    // force and fileVersion left alone, when there is none. On success the
    // four file version numbers go to fileVersion when it is given.
    bool ReadFromFile(const char* path, vorn::WORD* fileVersion = nullptr);

    // "major.minor" of the file version; valid while the object lives.
    const char16_t* GetFileVersionText() const { return fileVersionText_.c_str(); }
    // "a.b.c.d" of the product version.
    const char16_t* GetProductVersionText() const { return productVersionText_.c_str(); }
    // major, minor, build, revision
    const std::array<vorn::WORD, 4>& GetFileVersion() const { return fileVersion_; }
    const std::array<vorn::WORD, 4>& GetProductVersion() const { return productVersion_; }

private:
    void SetDefaults();

    std::u16string fileVersionText_;
    std::u16string productVersionText_;
    std::array<vorn::WORD, 4> fileVersion_{};
    std::array<vorn::WORD, 4> productVersion_{};
};
