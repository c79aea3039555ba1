// Notification-area icons. A GUI program installs a backend (the Qt one puts
// a QSystemTrayIcon up); without one the calls are recorded and logged, so a
// library running under a program without a tray still works and tests can
// see what it showed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn/window_messages.h"
#include "vorn/wintypes.h"

namespace vorn {

// Icons are found by resource name in a module; a module carries the icons
// registered for it.
using HICON = std::uint32_t;  // 0 is no icon
void RegisterIconResource(const void* module, const char* name, std::vector<std::uint8_t> image);
// The icon of that name in the module, 0 when the module has none.
HICON LoadIcon(const void* module, const char* name);

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr DWORD NIF_MESSAGE = 0x01;
inline constexpr DWORD NIF_ICON = 0x02;
inline constexpr DWORD NIF_TIP = 0x04;
inline constexpr DWORD NIF_INFO = 0x10;

inline constexpr DWORD NIIF_NONE = 0;
inline constexpr DWORD NIIF_INFO = 1;
inline constexpr DWORD NIIF_WARNING = 2;
inline constexpr DWORD NIIF_ERROR = 3;

// One entry, identified by its window and id, with the fields the flags name.
struct NOTIFYICONDATA {
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = 0;
    char szTip[128] = {};
    char szInfo[256] = {};
    UINT uTimeout = 0;
    char szInfoTitle[64] = {};
    DWORD dwInfoFlags = 0;
};

// What a backend or the record sees of one call.
struct TrayCall {
    DWORD action;
    HWND window;
    UINT id;
    UINT flags;
    std::string iconName;  // empty: no icon
    std::vector<std::uint8_t> iconImage;
    std::string tip;
    std::string infoTitle;
    std::string info;
    UINT timeoutMs;
    DWORD infoFlags;
};

class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Carries out one call; false when it failed.
    virtual bool Apply(const TrayCall& call) = 0;
};

// Installs the backend of this process (null: record and log only).
void SetTrayBackend(std::shared_ptr<TrayBackend> backend);

// Adds, modifies or deletes an entry. Modifying or deleting an entry that
// was never added fails, as does adding one twice.
BOOL Shell_NotifyIcon(DWORD action, const NOTIFYICONDATA* data);

// The calls made while no backend was installed, oldest first.
std::vector<TrayCall> RecordedTrayCalls();
void ClearRecordedTrayCalls();

}  // namespace vorn
