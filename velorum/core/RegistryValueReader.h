// Reads the values of one open registry key, each on its own: a missing
// value leaves its field alone, and so does a value of another type or one
// that cannot be read, which is noted as a problem for the log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorn/registry.h"

class RegistryValueReader {
public:
    // keyName names the key in the problem texts (e.g. "HKLM\Software\...").
    RegistryValueReader(vorn::HKEY key, std::string keyName, std::vector<std::string>& problems)
        : key_(key), keyName_(std::move(keyName)), problems_(problems) {}

    // REG_SZ or REG_EXPAND_SZ (not expanded), up to its first NUL. True when
    // the field was set.
    bool Text(const char* name, std::u16string& field);
    bool Text(const char* name, std::string& field);
    // REG_DWORD. True when the field was set.
    bool Int(const char* name, std::int32_t& field);
    bool Bool(const char* name, bool& field);

private:
    bool Query(const char* name, vorn::DWORD& type, std::vector<vorn::BYTE>& bytes);
    bool TextBytes(const char* name, std::string& text);
    void Problem(const char* name, vorn::DWORD type, const char* wanted);

    vorn::HKEY key_;
    std::string keyName_;
    std::vector<std::string>& problems_;
};
