/*
 * Keeps the process-wide notification-area state behind one mutex: icon images registered per
 * module and name, the set of live (window, id) entries, and an optional backend. Shell_NotifyIcon
 * copies the caller's fields into a TrayCall, checks the entry against that set and attaches the
 * registered icon's name and image. It then hands the call to the backend, or, with none set,
 * records it for RecordedTrayCalls and logs it to stderr.
 */
#include "vorn/tray.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace vorn {
namespace {

struct IconResource {
    std::string name;
    std::vector<std::uint8_t> image;
};

struct TrayState {
    std::mutex lock;
    // Maps (module, name) to the handle given out; icons maps that handle back to the stored
    // image, so both are updated together.
    std::map<std::pair<const void*, std::string>, HICON> iconsByName;
    std::map<HICON, IconResource> icons;
    // Handles start at 1 so that 0 can mean "not found" from LoadIcon.
    HICON nextIcon = 1;
    std::set<std::pair<HWND, UINT>> entries;
    std::shared_ptr<TrayBackend> backend;
    std::vector<TrayCall> recorded;
};

TrayState& State() {
    // Allocated once and never destroyed, so calls made during static destruction still find it.
    static TrayState* state = new TrayState;
    return *state;
}

// The NOTIFYICONDATA text arrays need not be zero-terminated; strnlen stops at the array size, so
// a full array yields all its bytes.
std::string Bounded(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

const char* ActionName(DWORD action) {
    switch (action) {
        case NIM_ADD:
            return "add";
        case NIM_MODIFY:
            return "modify";
        case NIM_DELETE:
            return "delete";
        default:
            return "?";
    }
}

}  // namespace

void RegisterIconResource(const void* module, const char* name, std::vector<std::uint8_t> image) {
    if (name == nullptr) {
        return;
    }
    TrayState& s = State();
    std::lock_guard guard(s.lock);
    auto key = std::make_pair(module, std::string(name));
    auto it = s.iconsByName.find(key);
    // Registering the same module and name again keeps its handle and only replaces the image, so
    // handles already given out stay valid.
    HICON icon = it != s.iconsByName.end() ? it->second : s.nextIcon++;
    s.iconsByName[key] = icon;
    s.icons[icon] = IconResource{name, std::move(image)};
}

HICON LoadIcon(const void* module, const char* name) {
    if (name == nullptr) {
        return 0;
    }
    TrayState& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.iconsByName.find(std::make_pair(module, std::string(name)));
    return it != s.iconsByName.end() ? it->second : 0;
}

void SetTrayBackend(std::shared_ptr<TrayBackend> backend) {
    TrayState& s = State();
    std::lock_guard guard(s.lock);
    s.backend = std::move(backend);
}

BOOL Shell_NotifyIcon(DWORD action, const NOTIFYICONDATA* data) {
    if (data == nullptr || action > NIM_DELETE) {
        return 0;
    }
    TrayCall call{
        action,
        data->hWnd,
        data->uID,
        data->uFlags,
        {},
        {},
        (data->uFlags & NIF_TIP) ? Bounded(data->szTip, sizeof data->szTip) : "",
        (data->uFlags & NIF_INFO) ? Bounded(data->szInfoTitle, sizeof data->szInfoTitle) : "",
        (data->uFlags & NIF_INFO) ? Bounded(data->szInfo, sizeof data->szInfo) : "",
        data->uTimeout,
        data->dwInfoFlags};

    std::shared_ptr<TrayBackend> backend;
    {
        TrayState& s = State();
        std::lock_guard guard(s.lock);
        auto key = std::make_pair(data->hWnd, data->uID);
        bool known = s.entries.count(key) != 0;
        // Adding an entry that exists, or modifying or deleting one that does not, fails without
        // touching the set, the recording or the backend.
        if ((action == NIM_ADD) == known) {
            return 0;
        }
        if (action == NIM_ADD) {
            s.entries.insert(key);
        } else if (action == NIM_DELETE) {
            s.entries.erase(key);
        }
        if (data->uFlags & NIF_ICON) {
            auto it = s.icons.find(data->hIcon);
            if (it != s.icons.end()) {
                call.iconName = it->second.name;
                call.iconImage = it->second.image;
            }
        }
        // The backend is copied under the lock and called after it is released, so Apply runs
        // without the tray mutex held.
        backend = s.backend;
        if (!backend) {
            s.recorded.push_back(call);
        }
    }
    if (backend) {
        return backend->Apply(call) ? 1 : 0;
    }
    std::fprintf(stderr, "tray: %s %u/%u icon=%s tip=\"%s\"%s%s\n", ActionName(action),
                 static_cast<unsigned>(call.window), static_cast<unsigned>(call.id),
                 call.iconName.empty() ? "-" : call.iconName.c_str(), call.tip.c_str(),
                 call.info.empty() ? "" : " balloon=", call.infoTitle.c_str());
    return 1;
}

std::vector<TrayCall> RecordedTrayCalls() {
    TrayState& s = State();
    std::lock_guard guard(s.lock);
    return s.recorded;
}

void ClearRecordedTrayCalls() {
    TrayState& s = State();
    std::lock_guard guard(s.lock);
    s.recorded.clear();
}

}  // namespace vorn
