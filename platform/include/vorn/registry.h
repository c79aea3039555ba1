// The registry: file-backed hives in the regedit text format.
//
// HKEY_LOCAL_MACHINE is machine.reg in $VORN_REGISTRY_ROOT (default
// /var/lib/vorn/registry); HKEY_CURRENT_USER is user-<uid>.reg in
// $VORN_REGISTRY_ROOT when that is set, else in
// ${XDG_CONFIG_HOME:-$HOME/.config}/vorn; HKEY_USERS\S-1-5-21-0-0-0-<uid> is
// that same user store. The calls follow the Windows registry calls of the
// same names: results are the ERROR_* codes of wintypes.h, sizes are byte
// counts, a too small buffer gives ERROR_MORE_DATA and the size needed.
// Key and value names compare case-insensitively and keep their case.
#pragma once

#include <string>
#include <vector>

#include "vorn/wintypes.h"

namespace vorn {

// An open key. The predefined roots are small constants; opened keys are ids
// in a process-wide table, never pointers.
using HKEY = std::uintptr_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;

// Access rights. KEY_WOW64_32KEY / KEY_WOW64_64KEY are accepted and ignored:
// there is one view.
using REGSAM = DWORD;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Text values are UTF-8. For REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ the data
// handed to RegSetValueEx is the bytes with their terminator(s), as on Windows
// (the stored text ends at the first zero byte; a missing terminator is
// tolerated), and RegQueryValueEx returns the text with its terminator.

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* className,
                    DWORD options, REGSAM access, const void* security, HKEY* result,
                    DWORD* disposition);
LONG RegCloseKey(HKEY key);

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* dataSize);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataSize);
LONG RegDeleteValue(HKEY key, const char* valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes a key with everything below it.
LONG RegDeleteTree(HKEY key, const char* subKey);

// Enumeration by index: ERROR_NO_MORE_ITEMS past the end. nameSize is in
// characters and counts without the terminator on return, as on Windows.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                  char* className, DWORD* classSize, void* lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                     DWORD* maxValueNameLen, DWORD* maxValueLen);

// Convenience for our own code on top of the calls above.
namespace registry {

// The SID text of the user whose HKEY_CURRENT_USER this process uses
// (SUDO_UID first, then the real uid): "S-1-5-21-0-0-0-<uid>".
std::string CurrentUserSid();

// Folder that holds the hive files of this process (created when missing).
std::string RootFolder();

}  // namespace registry

}  // namespace vorn
