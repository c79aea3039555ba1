// Reads or writes one registry value per call and reports the outcome as a
// small code. Narrow names and texts are UTF-8; the wide ones are UTF-16,
// converted at this boundary. No key stays open between calls.
#pragma once

#include "vorn/registry.h"

class CRegistry {
public:
    enum Result : int {
        kDone = 0,
        kKeyNotOpened = 1,   // reads: the key cannot be opened
        kValueFailed = 2,    // missing, larger than the buffer, or the set call failed
        kKeyNotClosed = 3,   // the operation succeeded but closing the key failed
        kKeyNotCreated = 4,  // writes: the key can be neither opened nor created
        kWrongType = 5,      // reads: the value has another type
    };

    CRegistry();
    virtual ~CRegistry();

    // REG_DWORD into value. A value of another type but at most 4 bytes
    // gives 5 with its bytes already in value; a longer one gives 2.
    int ReadDWORD(vorn::HKEY root, const char* subKey, const char* valueName, vorn::DWORD* value);
    int ReadDWORD(vorn::HKEY root, const char16_t* subKey, const char16_t* valueName,
                  vorn::DWORD* value);

    // REG_SZ with its terminator into buffer; bufferSize is in bytes (UTF-8
    // bytes for the narrow form, 2 per UTF-16 unit for the wide one). A text
    // larger than the buffer gives 2; an equal size is accepted.
    int ReadString(vorn::HKEY root, const char* subKey, const char* valueName, char* buffer,
                   vorn::DWORD bufferSize);
    int ReadString(vorn::HKEY root, const char16_t* subKey, const char16_t* valueName,
                   char16_t* buffer, vorn::DWORD bufferSize);

    // Opens the key for writing, creating it and the keys above it when
    // missing, and stores the value: 0, 2, 3 or 4.
    int WriteDWORD(vorn::HKEY root, const char* subKey, const char* valueName, vorn::DWORD value);
    int WriteDWORD(vorn::HKEY root, const char16_t* subKey, const char16_t* valueName,
                   vorn::DWORD value);
    int WriteString(vorn::HKEY root, const char* subKey, const char* valueName, const char* text);
    int WriteString(vorn::HKEY root, const char16_t* subKey, const char16_t* valueName,
                    const char16_t* text);
};
