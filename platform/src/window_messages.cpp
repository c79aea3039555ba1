/*
 * Keeps a table of message targets, each a handle bound to a handler that PostMessage calls
 * synchronously on the posting thread, plus a set of window classes keyed by module and
 * case-folded name. Lookups happen under the table lock, and calls and removal under each target's
 * callLock. So removal waits for a call in progress, and a post that raced with removal sees
 * removed and returns 0. A message-only window is a target with an empty handler linked to its
 * class, and blocks unregistering that class while it exists.
 */
#include "vorn/window_messages.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace vorn {
namespace {

struct Target {
    MessageHandler handler;
    // Held while the handler runs, so that unregistering waits for a call in
    // progress. Recursive: the handler may post to itself.
    std::recursive_mutex callLock;
    // Set under callLock once the target is out of the table; a post that already holds the
    // pointer then does nothing.
    bool removed = false;
    std::thread::id callingThread;
};

struct Tables {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<Target>> targets;
    std::set<std::pair<const void*, std::string>> classes;
    std::map<HWND, std::pair<const void*, std::string>> windowClasses;
    HWND next = 1;
};

Tables& Instance() {
    static Tables* tables = new Tables;  // lives until exit; no order-of-destruction issues
    return *tables;
}

std::string FoldCase(const char* text) {
    // A null name folds to the empty string; only ASCII letters are lowered, so "Tool" and "TOOL"
    // name one class.
    std::string folded = text != nullptr ? text : "";
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

HWND AddTarget(MessageHandler handler) {
    Tables& t = Instance();
    auto target = std::make_shared<Target>();
    target->handler = std::move(handler);
    std::lock_guard guard(t.lock);
    // Skips 0, which callers read as failure, and any handle still in use once the counter wraps.
    while (t.next == 0 || t.targets.count(t.next) != 0) {
        ++t.next;
    }
    HWND id = t.next++;
    t.targets.emplace(id, std::move(target));
    return id;
}

}  // namespace

HWND RegisterMessageTarget(MessageHandler handler) {
    if (!handler) {
        return 0;
    }
    return AddTarget(std::move(handler));
}

void UnregisterMessageTarget(HWND window) {
    Tables& t = Instance();
    std::shared_ptr<Target> target;
    {
        std::lock_guard guard(t.lock);
        auto it = t.targets.find(window);
        if (it == t.targets.end()) {
            return;
        }
        target = it->second;
        t.targets.erase(it);
        // Dropping the class link here is what lets UnregisterWindowClass succeed after the last
        // window of a class is gone.
        t.windowClasses.erase(window);
    }
    // Wait for a handler call in progress (unless that call is ours).
    std::lock_guard wait(target->callLock);
    target->removed = true;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Target> target;
    {
        Tables& t = Instance();
        std::lock_guard guard(t.lock);
        auto it = t.targets.find(window);
        if (it == t.targets.end()) {
            return 0;
        }
        target = it->second;
    }
    // Only callLock is held while the handler runs, not the table lock, so the handler may also
    // register or unregister targets.
    std::lock_guard call(target->callLock);
    if (target->removed) {
        return 0;
    }
    if (target->handler) {
        target->handler(message, wParam, lParam);
    }
    // A target with an empty handler, such as a message-only window, still accepts the post and
    // returns 1.
    return 1;
}

BOOL IsWindow(HWND window) {
    Tables& t = Instance();
    std::lock_guard guard(t.lock);
    return t.targets.count(window) != 0 ? 1 : 0;
}

BOOL RegisterWindowClass(const void* module, const char* className) {
    if (className == nullptr || *className == '\0') {
        return 0;
    }
    Tables& t = Instance();
    std::lock_guard guard(t.lock);
    // second is false when the folded name already exists for this module, so duplicates fail.
    return t.classes.emplace(module, FoldCase(className)).second ? 1 : 0;
}

BOOL UnregisterWindowClass(const void* module, const char* className) {
    Tables& t = Instance();
    std::lock_guard guard(t.lock);
    auto key = std::make_pair(module, FoldCase(className));
    for (const auto& [window, cls] : t.windowClasses) {
        if (cls == key) {
            return 0;  // a window of the class still exists
        }
    }
    return t.classes.erase(key) != 0 ? 1 : 0;
}

BOOL IsWindowClassRegistered(const void* module, const char* className) {
    Tables& t = Instance();
    std::lock_guard guard(t.lock);
    return t.classes.count(std::make_pair(module, FoldCase(className))) != 0 ? 1 : 0;
}

HWND CreateMessageOnlyWindow(const void* module, const char* className) {
    auto key = std::make_pair(module, FoldCase(className));
    {
        Tables& t = Instance();
        std::lock_guard guard(t.lock);
        if (t.classes.count(key) == 0) {
            return 0;
        }
    }
    HWND window = AddTarget(MessageHandler{});
    Tables& t = Instance();
    std::lock_guard guard(t.lock);
    t.windowClasses.emplace(window, key);
    return window;
}

BOOL DestroyWindow(HWND window) {
    // Unknown handles fail here, since UnregisterMessageTarget returns nothing to report them.
    if (!IsWindow(window)) {
        return 0;
    }
    UnregisterMessageTarget(window);
    return 1;
}

}  // namespace vorn
