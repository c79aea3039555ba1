// In-memory form of one hive: keys with their values, names kept as created
// and compared case-insensitively.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/wintypes.h"

namespace vorn::reg {

// Case-insensitive form of a name: ASCII plus the Latin, Greek and Cyrillic
// letters that have a simple one-to-one lower case.
std::string FoldName(std::string_view name);

bool IsValidUtf8(std::string_view text);
// UTF-16LE bytes (an odd trailing byte is ignored) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string Utf16LeToUtf8(const std::vector<BYTE>& bytes);
// UTF-8 (already validated) to UTF-16LE bytes.
std::vector<BYTE> Utf8ToUtf16Le(std::string_view text);

struct RegValue {
    std::string name;  // "" is the default value
    DWORD type = 0;
    // For the text types the UTF-8 text with its terminator(s), exactly as a
    // query returns it; otherwise the raw bytes.
    std::vector<BYTE> data;
};

struct RegKey {
    std::string name;
    std::string folded;
    std::vector<RegValue> values;  // in the order they were created
    std::vector<RegKey> subKeys;   // sorted by folded name, as Windows lists them

    RegKey* FindSubKey(std::string_view name);
    const RegKey* FindSubKey(std::string_view name) const;
    // Finds or adds a subkey; created tells which.
    RegKey& SubKey(std::string_view name, bool* created = nullptr);
    bool RemoveSubKey(std::string_view name);

    RegValue* FindValue(std::string_view name);
    const RegValue* FindValue(std::string_view name) const;
    // Sets a value; a value of the same name keeps its place and spelling.
    void SetValue(RegValue value);
    bool RemoveValue(std::string_view name);
};

// Follows a path of names from root; null when a key on the way is missing.
const RegKey* FindPath(const RegKey& root, const std::vector<std::string>& path);
RegKey* FindPath(RegKey& root, const std::vector<std::string>& path);

// Normalises the bytes handed to RegSetValueEx for a text type into the
// stored form: text up to the first zero byte (each string for MULTI_SZ)
// with terminators. Nullopt when the text is not UTF-8.
std::optional<std::vector<BYTE>> NormaliseText(DWORD type, const BYTE* data, DWORD size);

// The strings of a stored REG_MULTI_SZ value.
std::vector<std::string> SplitMulti(const std::vector<BYTE>& data);
std::vector<BYTE> JoinMulti(const std::vector<std::string>& strings);

inline bool IsTextType(DWORD type) {
    return type == 1 || type == 2 || type == 7;
}

}  // namespace vorn::reg
