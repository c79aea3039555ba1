// The notification-area entry of a running link: the VCI's serial number and
// port in the tip, an error look and one "Connection lost" balloon when the
// link is lost. Display only: no messages back, no menu.
//
// ShowError runs on the link's worker thread while Remove may run on the
// caller's at the same moment; every operation holds the icon's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "vorn/tray.h"
#include "vorn/window_messages.h"

class CTrayIcon {
public:
    CTrayIcon() = default;
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Registers a window class of a name not yet taken, creates its
    // message-only window and prepares the entry; shows nothing yet. The
    // icons come from the host program until SetModule names another module.
    void Create(std::uint32_t serialNumber, const char* portText);
    void SetModule(const void* module);
    // Adds the entry (or changes it back) with the normal look.
    void ShowNormal();
    // Once per ShowNormal, and only while shown: error look and balloon.
    void ShowError();
    // Takes the entry out of the notification area.
    void Remove();
    // Remove, then the window and its class go.
    void Destroy();

    // The registered class name; empty before Create and after Destroy.
    const char* GetClassName() const { return m_className; }
    vorn::HWND GetWindow() const;

private:
    void RemoveLocked();

    mutable std::mutex m_lock;
    std::unique_ptr<vorn::NOTIFYICONDATA> m_data;
    const void* m_module = nullptr;
    const void* m_classModule = nullptr;  // the module the class was registered in
    bool m_shown = false;
    bool m_errorShown = false;
    std::uint32_t m_serialNumber = 0;
    char m_portText[19] = {};
    char m_className[45] = {};
};
