/*
 * Fills CVersionInfo from a file's version record. The constructor sets the defaults, finds the
 * module's file path and calls ReadFromFile. ReadFromFile resets the defaults again and, only when
 * it finds a record, takes both number sets and formats the two texts from them.
 */
#include "core/CVersionInfo.h"

#include <cstdio>

#include "core/TextConvert.h"
#include "vorn/version.h"

namespace {

std::u16string Ascii(const char* text) {
    // The input is only digits and dots, so the lossy conversion changes nothing.
    return TextConvert::Utf8ToUtf16Lossy(text);
}

}  // namespace

CVersionInfo::CVersionInfo(vorn::HMODULE module) {
    SetDefaults();
    if (module == nullptr) {
        return;
    }
    const std::string path = vorn::GetModuleFileName(module);
    if (path.empty()) {
        return;
    }
    ReadFromFile(path.c_str());
}

CVersionInfo::~CVersionInfo() = default;

void CVersionInfo::SetDefaults() {
    fileVersionText_ = u"0.0";
    productVersionText_ = u"0.0.0.0";
    fileVersion_ = {};
    productVersion_ = {};
}

bool CVersionInfo::ReadFromFile(const char* path, vorn::WORD* fileVersion) {
    // Resetting first means a failed read leaves the defaults in place, even after an earlier read
    // succeeded.
    SetDefaults();
    if (path == nullptr) {
        return false;
    }
    vorn::VersionInfo info;
    if (!vorn::GetFileVersionInfo(path, info)) {
        return false;
    }
    productVersion_ = info.productVersion;
    fileVersion_ = info.fileVersion;
    // Four WORDs of up to 5 digits each, plus 3 dots and a terminator, come to at most 24
    // characters.
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", unsigned{productVersion_[0]},
                  unsigned{productVersion_[1]}, unsigned{productVersion_[2]},
                  unsigned{productVersion_[3]});
    productVersionText_ = Ascii(text);
    std::snprintf(text, sizeof(text), "%u.%u", unsigned{fileVersion_[0]},
                  unsigned{fileVersion_[1]});
    fileVersionText_ = Ascii(text);
    if (fileVersion != nullptr) {
        for (std::size_t i = 0; i < fileVersion_.size(); ++i) {
            fileVersion[i] = fileVersion_[i];
        }
    }
    return true;
}
