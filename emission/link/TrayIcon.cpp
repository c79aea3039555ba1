/*
 * Keeps one notification-area entry for a link. Create registers a window class under an unused
 * name, makes a message-only window and fills the entry's data, balloon included, without showing
 * it. ShowNormal adds or restores the entry, ShowError switches it once to the error look, Remove
 * hides it, and Destroy also drops the window and class. m_shown and m_errorShown carry state
 * between these calls, and each call takes it under m_lock.
 */
#include "link/TrayIcon.h"

#include <cstdio>
#include <cstring>

#include "vorn/module.h"
#include "vorn/thread.h"
#include "vorn/tick.h"

namespace {

constexpr char kNormalIcon[] = "ZARVOIco";
constexpr char kErrorIcon[] = "ZARVOErrIco";
constexpr vorn::UINT kEntryId = 1;
constexpr vorn::UINT kBalloonTimeoutMs = 10000;

unsigned long SerialHigh(std::uint32_t serial) {
    // Splits the serial for display: 123456 prints as 1234-56.
    return serial / 100;
}
unsigned long SerialLow(std::uint32_t serial) {
    return serial % 100;
}

}  // namespace

CTrayIcon::~CTrayIcon() {
    Destroy();
}

void CTrayIcon::Create(std::uint32_t serialNumber, const char* portText) {
    std::lock_guard guard(m_lock);
    m_module = vorn::GetModuleHandle(nullptr);
    m_serialNumber = serialNumber;
    // A null port reads as empty; longer text is cut to the 18 characters m_portText holds.
    std::snprintf(m_portText, sizeof m_portText, "%s", portText != nullptr ? portText : "");
    m_shown = false;
    m_errorShown = false;

    // Serial number, thread and tick make a clash unlikely; the attempt
    // number settles the rest. Registering is the test, so two threads
    // cannot take the same name.
    const unsigned long thread = vorn::GetCurrentThreadId();
    const unsigned long tick = vorn::GetTickCount();
    // The loop ends only once a name is both free and registered; each retry changes just the
    // attempt field.
    for (unsigned long attempt = 0;; ++attempt) {
        std::snprintf(m_className, sizeof m_className, "TrayWndClass%08lX%08lX%08lX%08lX",
                      static_cast<unsigned long>(serialNumber), thread, tick, attempt);
        if (!vorn::IsWindowClassRegistered(m_module, m_className) &&
            vorn::RegisterWindowClass(m_module, m_className)) {
            break;
        }
    }
    // Destroy unregisters in this module even after SetModule changes where the icons load from.
    m_classModule = m_module;

    m_data = std::make_unique<vorn::NOTIFYICONDATA>();
    m_data->hWnd = vorn::CreateMessageOnlyWindow(m_classModule, m_className);
    m_data->uID = kEntryId;
    m_data->uCallbackMessage = 0;
    std::snprintf(m_data->szInfoTitle, sizeof m_data->szInfoTitle, "Connection lost");
    // The balloon is prepared once here; ShowError only adds NIF_INFO to make it appear.
    std::snprintf(m_data->szInfo, sizeof m_data->szInfo, "Vorn VCI QD: %04lu-%02lu\n%s",
                  SerialHigh(serialNumber), SerialLow(serialNumber), m_portText);
    m_data->uTimeout = kBalloonTimeoutMs;
    m_data->dwInfoFlags = vorn::NIIF_ERROR;
}

void CTrayIcon::SetModule(const void* module) {
    std::lock_guard guard(m_lock);
    m_module = module;
}

void CTrayIcon::ShowNormal() {
    std::lock_guard guard(m_lock);
    if (!m_data) {
        return;
    }
    m_data->hIcon = vorn::LoadIcon(m_module, kNormalIcon);
    std::snprintf(m_data->szTip, sizeof m_data->szTip, "Vorn VCI QD: %04lu-%02lu, %s",
                  SerialHigh(m_serialNumber), SerialLow(m_serialNumber), m_portText);
    m_data->uFlags = vorn::NIF_ICON | vorn::NIF_TIP;
    // The first call adds the entry and later ones modify it; clearing m_errorShown lets the next
    // loss show the balloon again.
    vorn::Shell_NotifyIcon(m_shown ? vorn::NIM_MODIFY : vorn::NIM_ADD, m_data.get());
    m_shown = true;
    m_errorShown = false;
}

void CTrayIcon::ShowError() {
    std::lock_guard guard(m_lock);
    // Without ShowNormal there is no entry to modify, and a repeat would show the balloon twice.
    if (!m_data || !m_shown || m_errorShown) {
        return;
    }
    m_data->hIcon = vorn::LoadIcon(m_module, kErrorIcon);
    std::snprintf(m_data->szTip, sizeof m_data->szTip, "Vorn VCI QD: %04lu-%02lu",
                  SerialHigh(m_serialNumber), SerialLow(m_serialNumber));
    m_data->uFlags = vorn::NIF_ICON | vorn::NIF_TIP | vorn::NIF_INFO;
    vorn::Shell_NotifyIcon(vorn::NIM_MODIFY, m_data.get());
    m_errorShown = true;
}

void CTrayIcon::Remove() {
    std::lock_guard guard(m_lock);
    RemoveLocked();
}

void CTrayIcon::RemoveLocked() {
    if (m_data && m_shown) {
        m_data->uFlags = 0;  // a deletion carries no look
        vorn::Shell_NotifyIcon(vorn::NIM_DELETE, m_data.get());
    }
    // The flags clear even when nothing was shown, so the next ShowNormal adds the entry anew.
    m_shown = false;
    m_errorShown = false;
}

void CTrayIcon::Destroy() {
    std::lock_guard guard(m_lock);
    RemoveLocked();
    if (!m_data) {
        return;
    }
    if (m_data->hWnd != 0) {
        vorn::DestroyWindow(m_data->hWnd);
    }
    vorn::UnregisterWindowClass(m_classModule, m_className);
    m_data.reset();
    // An empty name makes GetClassName report the destroyed state; a second Destroy stops at the
    // m_data check.
    m_className[0] = '\0';
}

vorn::HWND CTrayIcon::GetWindow() const {
    std::lock_guard guard(m_lock);
    return m_data ? m_data->hWnd : 0;
}
