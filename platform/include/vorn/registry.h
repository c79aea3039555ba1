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

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/wintypes.h"

namespace vorn {

// An open key. The predefined roots are small constants; opened keys are ids
// in a process-wide table, never pointers.
using HKEY = std::uintptr_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;  // no store: ERROR_INVALID_HANDLE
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

inline constexpr DWORD REG_OPTION_VOLATILE = 1;  // accepted; every key is kept in the file

// Result of the typed helpers below for a value of another type.
inline constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;

// Text values are UTF-8. For REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ the data
// handed to RegSetValueEx is the bytes with their terminator(s), as on Windows
// (the stored text ends at the first zero byte; a missing terminator is
// tolerated), and RegQueryValueEx returns the text with its terminator.
// Text that is not UTF-8 is refused with ERROR_INVALID_PARAMETER: the hive
// file could not keep it.
//
// Every call returns ERROR_INVALID_HANDLE for an unknown or closed key and
// ERROR_KEY_DELETED when the key an open handle names has been deleted.
// Writes return ERROR_ACCESS_DENIED when the OS refuses to write the hive
// file (HKEY_LOCAL_MACHINE for a program that is not elevated) and
// ERROR_WRITE_FAULT for other failed writes; the hive file is then unchanged.
// Handles carry no access rights of their own: the hive file's permissions
// decide.

// ERROR_FILE_NOT_FOUND when the key does not exist. A null or empty subKey
// opens a new handle to key itself.
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
// Opens the key, creating it and the keys on its way when missing
// (disposition: REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY). className and
// security are ignored.
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* className,
                    DWORD options, REGSAM access, const void* security, HKEY* result,
                    DWORD* disposition);
LONG RegCloseKey(HKEY key);

// A null or empty valueName is the default value. ERROR_FILE_NOT_FOUND when
// the value is missing. With data null and dataSize given: ERROR_SUCCESS and
// the size needed; a buffer too small: ERROR_MORE_DATA and the size needed.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* dataSize);
// ERROR_INVALID_PARAMETER for REG_DWORD data that is not 4 bytes, REG_QWORD
// data that is not 8, or text that is not UTF-8.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataSize);
LONG RegDeleteValue(HKEY key, const char* valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some); an
// empty subKey deletes key itself.
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes a key with everything below it; a null or empty subKey deletes the
// values and subkeys of key but keeps key.
LONG RegDeleteTree(HKEY key, const char* subKey);

// Enumeration by index: ERROR_NO_MORE_ITEMS past the end. Subkeys come in
// case-insensitive name order, values in the order they were created.
// nameSize is in characters (UTF-8 bytes here) with room for the terminator
// on entry (ERROR_MORE_DATA when too small) and without it on return, as on
// Windows. lastWrite, when given, points to a FILETIME (8 bytes) and gets the
// hive file's last write time.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                  char* className, DWORD* classSize, void* lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* dataSize);
// Counts and longest names (characters, no terminator) and data (bytes) of a
// key; every out parameter may be null. Keys have no class and no security
// descriptor: those come back empty / 0.
LONG RegQueryInfoKey(HKEY key, char* className, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, DWORD* securityDescriptorSize, void* lastWrite);

// Convenience for our own code on top of the calls above.
namespace registry {

// The SID text of the user whose HKEY_CURRENT_USER this process uses
// (SUDO_UID first, then the real uid): "S-1-5-21-0-0-0-<uid>".
std::string CurrentUserSid();

// Folder that holds the hive files of this process (created when missing).
std::string RootFolder();

// The files behind HKEY_LOCAL_MACHINE and this process's HKEY_CURRENT_USER.
std::string MachineHivePath();
std::string UserHivePath();

// Typed access for our own settings: read one value of the given type
// (ERROR_UNSUPPORTED_TYPE for another type; GetString takes REG_SZ and
// REG_EXPAND_SZ), or create the key and write one value.
LONG GetDword(HKEY root, const char* subKey, const char* name, DWORD* value);
LONG GetString(HKEY root, const char* subKey, const char* name, std::string* value);
LONG GetBinary(HKEY root, const char* subKey, const char* name, std::vector<BYTE>* value);
LONG SetDword(HKEY root, const char* subKey, const char* name, DWORD value);
LONG SetString(HKEY root, const char* subKey, const char* name, const std::string& value);
LONG SetBinary(HKEY root, const char* subKey, const char* name, const std::vector<BYTE>& value);

// A number that changes whenever the hive behind root (HKEY_LOCAL_MACHINE
// or HKEY_CURRENT_USER) changes, in its file or by a write of ours; 0 for
// any other handle. One stat of the file: a poller compares it with the
// number it saw last and reads its values again only when it differs.
std::uint64_t HiveVersion(HKEY root);

// Tests only.
namespace test {
// Called after the new hive file is written and synced, before it is renamed
// over the old one; returning false abandons the write (ERROR_WRITE_FAULT).
using BeforeRenameHook = bool (*)(const char* hivePath);
void SetBeforeRenameHook(BeforeRenameHook hook);
// Drops the parsed hives kept in memory, so the next call parses the files.
void ForgetCachedHives();
}  // namespace test

}  // namespace registry

}  // namespace vorn
