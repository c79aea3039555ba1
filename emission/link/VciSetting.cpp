/*
 * Reads one fixed-size value of the link's settings from the 32-bit registry view, accepting it
 * only when both its type and its byte count match.
 */
#include "link/VciSetting.h"

#include <cstring>
#include <vector>

#include "vorn/registry.h"

bool ReadVciSetting(const char* name, std::uint32_t type, void* data, std::size_t size) {
    using namespace vorn;
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\VCI", 0,
                     KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    // A scratch buffer keeps data untouched when the value turns out wrong.
    std::vector<BYTE> read(size);
    DWORD readType = REG_NONE;
    DWORD readSize = static_cast<DWORD>(size);
    const LONG rc = RegQueryValueEx(key, name, nullptr, &readType, read.data(), &readSize);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || readType != type || readSize != size) {
        return false;
    }
    std::memcpy(data, read.data(), size);
    return true;
}
