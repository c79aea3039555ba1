/*
 * Each public method opens its key in the 32-bit view, does one query or set and closes the key
 * again through CloseKey. The wide overloads turn their names into UTF-8 with Narrow and pass them
 * to the narrow ones, so the narrow forms hold all the registry logic. Writes reach the hive
 * through OpenForWrite, which opens the key and otherwise creates it. String reads first collect
 * the stored bytes through ReadStringBytes, then check them against the caller's buffer.
 */
#include "core/CRegistry.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/TextConvert.h"

using namespace vorn;

namespace {

// A name that cannot be converted names no key or value: it is reported like
// one that does not exist.
std::optional<std::string> Narrow(const char16_t* text) {
    // A null pointer becomes the empty text rather than a failure, so a null name or text is
    // passed on as empty.
    if (text == nullptr) {
        return std::string();
    }
    return TextConvert::Utf16ToUtf8(std::u16string_view(text, TextConvert::Utf16Length(text)));
}

// The key is closed on every path, and a failed close only replaces kDone, so an earlier error
// code is never hidden by kKeyNotClosed.
int CloseKey(HKEY key, int result) {
    const LONG closed = RegCloseKey(key);
    if (result == CRegistry::kDone && closed != ERROR_SUCCESS) {
        return CRegistry::kKeyNotClosed;
    }
    return result;
}

int OpenForWrite(HKEY root, const char* subKey, HKEY* key) {
    if (RegOpenKeyEx(root, subKey, 0, KEY_WRITE | KEY_WOW64_32KEY, key) == ERROR_SUCCESS) {
        return CRegistry::kDone;
    }
    if (RegCreateKeyEx(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_WRITE | KEY_WOW64_32KEY, nullptr, key, nullptr) == ERROR_SUCCESS) {
        return CRegistry::kDone;
    }
    return CRegistry::kKeyNotCreated;
}

int WriteValue(HKEY root, const char* subKey, const char* valueName, DWORD type, const BYTE* data,
               DWORD size) {
    HKEY key = 0;
    // Any nonzero code here means no key was opened, so there is nothing to close.
    if (const int r = OpenForWrite(root, subKey, &key)) {
        return r;
    }
    const LONG set = RegSetValueEx(key, valueName, 0, type, data, size);
    return CloseKey(key, set == ERROR_SUCCESS ? CRegistry::kDone : CRegistry::kValueFailed);
}

// The stored REG_SZ text as bytes with its terminator, or a result code.
int ReadStringBytes(HKEY root, const char* subKey, const char* valueName,
                    std::vector<BYTE>& bytes) {
    HKEY key = 0;
    if (RegOpenKeyEx(root, subKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return CRegistry::kKeyNotOpened;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    // This first query has no buffer: it only learns the type and the byte size, terminator
    // included.
    if (RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return CloseKey(key, CRegistry::kValueFailed);
    }
    if (type != REG_SZ) {
        return CloseKey(key, CRegistry::kWrongType);
    }
    bytes.resize(size);
    if (RegQueryValueEx(key, valueName, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return CloseKey(key, CRegistry::kValueFailed);
    }
    // size now holds the bytes actually written, which can be fewer than the first query reported,
    // so the vector is trimmed to match.
    bytes.resize(size);
    return CloseKey(key, CRegistry::kDone);
}

}  // namespace

CRegistry::CRegistry() = default;

CRegistry::~CRegistry() = default;

int CRegistry::ReadDWORD(HKEY root, const char* subKey, const char* valueName, DWORD* value) {
    HKEY key = 0;
    if (RegOpenKeyEx(root, subKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return kKeyNotOpened;
    }
    // Straight into the caller's DWORD: a 4-byte value of another type lands
    // there too before the type is looked at.
    DWORD type = REG_NONE;
    // The query takes at most 4 bytes, so a longer value fails the query and gives kValueFailed.
    DWORD size = sizeof(DWORD);
    BYTE bytes[sizeof(DWORD)] = {};
    if (RegQueryValueEx(key, valueName, nullptr, &type, bytes, &size) != ERROR_SUCCESS) {
        return CloseKey(key, kValueFailed);
    }
    if (value != nullptr) {
        // Only size bytes are copied: a 2-byte value of another type fills the low 2 bytes, and
        // the rest of *value keeps what it held before.
        std::memcpy(value, bytes, size);
    }
    const int closed = CloseKey(key, kDone);
    // The type is checked after the close, so kWrongType wins over a failed close, which then goes
    // unreported.
    if (type != REG_DWORD) {
        return kWrongType;
    }
    return closed;
}

int CRegistry::ReadDWORD(HKEY root, const char16_t* subKey, const char16_t* valueName,
                         DWORD* value) {
    const auto key = Narrow(subKey);
    if (!key) {
        return kKeyNotOpened;
    }
    const auto name = Narrow(valueName);
    if (!name) {
        return kValueFailed;
    }
    return ReadDWORD(root, key->c_str(), name->c_str(), value);
}

int CRegistry::ReadString(HKEY root, const char* subKey, const char* valueName, char* buffer,
                          DWORD bufferSize) {
    std::vector<BYTE> bytes;
    const int r = ReadStringBytes(root, subKey, valueName, bytes);
    // kKeyNotClosed still carries the bytes, so the copy goes ahead and that code is returned at
    // the end.
    if (r != kDone && r != kKeyNotClosed) {
        return r;
    }
    // The byte count includes the terminator: "abc" is 4 bytes and fits a 4-byte buffer exactly.
    if (bytes.size() > bufferSize || buffer == nullptr) {
        return kValueFailed;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return r;
}

int CRegistry::ReadString(HKEY root, const char16_t* subKey, const char16_t* valueName,
                          char16_t* buffer, DWORD bufferSize) {
    const auto key = Narrow(subKey);
    if (!key) {
        return kKeyNotOpened;
    }
    const auto name = Narrow(valueName);
    if (!name) {
        return kValueFailed;
    }
    std::vector<BYTE> bytes;
    const int r = ReadStringBytes(root, key->c_str(), name->c_str(), bytes);
    if (r != kDone && r != kKeyNotClosed) {
        return r;
    }
    // The hive keeps text as UTF-8 with its terminator; the caller gets it as
    // UTF-16, and the size it needs is counted in UTF-16 bytes.
    std::size_t length = 0;
    // The scan stops at the first zero byte, so any text after an embedded zero is dropped.
    while (length < bytes.size() && bytes[length] != 0) {
        ++length;
    }
    const bool terminated = length < bytes.size();
    const auto text = TextConvert::Utf8ToUtf16(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
    if (!text) {
        return kValueFailed;
    }
    // For "abc" with its terminator this is 3 + 1 = 4 units, or 8 bytes, which an 8-byte buffer
    // holds. A value stored without a terminator is copied without one.
    const std::size_t units = text->size() + (terminated ? 1 : 0);
    if (units * sizeof(char16_t) > bufferSize || buffer == nullptr) {
        return kValueFailed;
    }
    std::memcpy(buffer, text->c_str(), units * sizeof(char16_t));
    return r;
}

int CRegistry::WriteDWORD(HKEY root, const char* subKey, const char* valueName, DWORD value) {
    return WriteValue(root, subKey, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                      sizeof(value));
}

int CRegistry::WriteDWORD(HKEY root, const char16_t* subKey, const char16_t* valueName,
                          DWORD value) {
    const auto key = Narrow(subKey);
    // A subkey that cannot be converted is reported as a key that could not be created, matching
    // what the narrow form returns.
    if (!key) {
        return kKeyNotCreated;
    }
    const auto name = Narrow(valueName);
    if (!name) {
        return kValueFailed;
    }
    return WriteDWORD(root, key->c_str(), name->c_str(), value);
}

int CRegistry::WriteString(HKEY root, const char* subKey, const char* valueName, const char* text) {
    // A null text is stored as the empty string, a one-byte value that holds only the terminator.
    if (text == nullptr) {
        text = "";
    }
    // The terminator is written too, because ReadString hands the stored bytes back exactly as
    // they are.
    return WriteValue(root, subKey, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text),
                      static_cast<DWORD>(std::strlen(text) + 1));
}

int CRegistry::WriteString(HKEY root, const char16_t* subKey, const char16_t* valueName,
                           const char16_t* text) {
    const auto key = Narrow(subKey);
    if (!key) {
        return kKeyNotCreated;
    }
    const auto name = Narrow(valueName);
    const auto value = Narrow(text);
    if (!name || !value) {
        return kValueFailed;
    }
    return WriteString(root, key->c_str(), name->c_str(), value->c_str());
}
