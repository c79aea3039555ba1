/*
 * A registry kept in hive files, one machine hive and one per user, served through key handles.
 * Each public call takes g_mutex, resolves its handle into a KeyTarget (hive location plus key
 * path), and reads through the hive's Current() tree or changes it inside Modify. Handles store
 * paths rather than key pointers, so a key deleted under an open handle is noticed on next use and
 * reported as ERROR_KEY_DELETED. HKEY_USERS is synthetic and lists only the current user's SID.
 * The registry:: helpers open, read or write and close a key in one call.
 */
#include "vorn/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "registry_hive.h"

namespace vorn {
namespace {

using reg::HiveKind;
using reg::HiveLocation;
using reg::RegKey;
using reg::RegValue;

// Root folder for the machine hive when VORN_REGISTRY_ROOT is unset or empty.
constexpr const char* kDefaultRoot = "/var/lib/vorn/registry";
// A user's SID is this prefix followed by the decimal uid.
constexpr const char* kSidPrefix = "S-1-5-21-0-0-0-";
// Length limits for key and value names, counted in bytes of the UTF-8 text.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

// One lock for the whole registry: calls are short and the hives and the
// handle table are shared by every thread of the process.
std::mutex g_mutex;
// Created on first use by HiveAt and kept until ForgetCachedHives; reached only with g_mutex held.
std::map<std::string, std::unique_ptr<reg::Hive>> g_hives;  // by file path

// What a handle names: a key of one hive, or the HKEY_USERS root, which only
// lists the current user's SID.
struct KeyTarget {
    // True only for the HKEY_USERS root itself; hive and path are then unused.
    bool usersRoot = false;
    HiveLocation hive;
    // Key names from the hive's root down to the key; empty means the hive root.
    std::vector<std::string> path;
};

// Open handles and the targets they name.
std::map<HKEY, KeyTarget> g_handles;
// Where NewHandle starts looking for a free id.
HKEY g_nextHandle = 1;

// Unset and empty variables both come back as an empty string.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// At most ten decimal digits, so the 64-bit sum cannot overflow. Values from 0xFFFFFFFF up are
// refused: "1000" gives 1000, "4294967295" and "12a" give nothing.
std::optional<uid_t> ParseUid(std::string_view text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v >= 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uid_t>(v);
}

// The user whose HKEY_CURRENT_USER we use: the one who ran sudo, if any.
uid_t CurrentUid() {
    // Read on every call, so HKEY_CURRENT_USER follows the environment at the time of the call.
    if (auto sudo = ParseUid(Env("SUDO_UID"))) {
        return *sudo;
    }
    return ::getuid();
}

// An empty VORN_REGISTRY_ROOT counts as unset.
std::string RegistryRoot() {
    std::string root = Env("VORN_REGISTRY_ROOT");
    return root.empty() ? std::string(kDefaultRoot) : root;
}

// With VORN_REGISTRY_ROOT set, every user's hive sits in that root, kept apart by the uid in the
// file name. For our own uid, an absolute XDG_CONFIG_HOME wins over HOME. The folder is only named
// here, not created.
std::string UserFolder(uid_t uid) {
    std::string root = Env("VORN_REGISTRY_ROOT");
    if (!root.empty()) {
        return root;
    }
    if (uid == ::getuid()) {
        const std::string xdg = Env("XDG_CONFIG_HOME");
        if (!xdg.empty() && xdg.front() == '/') {
            return xdg + "/vorn";
        }
        const std::string home = Env("HOME");
        if (!home.empty()) {
            return home + "/.config/vorn";
        }
    }
    // Another user's (the sudo caller's) folder: their home from the
    // password database, since our environment describes someone else.
    if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_dir != nullptr) {
        return std::string(pw->pw_dir) + "/.config/vorn";
    }
    return RegistryRoot();
}

HiveLocation MachineLocation() {
    // The uid 0 stored here is not a user; the kind is Machine.
    return HiveLocation{HiveKind::Machine, RegistryRoot() + "/machine.reg", 0};
}

HiveLocation UserLocation(uid_t uid) {
    // E.g. uid 1000 with HOME=/home/a gives /home/a/.config/vorn/user-1000.reg.
    return HiveLocation{HiveKind::User, UserFolder(uid) + "/user-" + std::to_string(uid) + ".reg",
                        uid};
}

// Keyed by file path, so different routes to the same file share one Hive object. Caller must hold
// g_mutex.
reg::Hive& HiveAt(const HiveLocation& location) {
    auto& slot = g_hives[location.path];
    if (!slot) {
        slot = std::make_unique<reg::Hive>(location);
    }
    return *slot;
}

// The predefined roots are rebuilt on each call, never stored in g_handles; other handles return a
// copy of their stored target. Unknown handles give nothing.
std::optional<KeyTarget> Resolve(HKEY key) {
    switch (key) {
        case HKEY_LOCAL_MACHINE:
            return KeyTarget{false, MachineLocation(), {}};
        case HKEY_CURRENT_USER:
            return KeyTarget{false, UserLocation(CurrentUid()), {}};
        case HKEY_USERS:
            return KeyTarget{true, {}, {}};
        default:
            break;
    }
    auto it = g_handles.find(key);
    if (it == g_handles.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Bytes below 0x20 are refused; longer names, or text that is not valid UTF-8, are refused as
// well.
bool IsValidName(std::string_view name, std::size_t maxLength) {
    if (name.size() > maxLength || !reg::IsValidUtf8(name)) {
        return false;
    }
    for (char c : name) {
        // A control character would break the line it is written on.
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

// Splits "A\B\C" into names; empty parts (doubled or outer backslashes) are
// skipped.
LONG SplitSubKey(const char* subKey, std::vector<std::string>& parts) {
    // A null or empty subKey leaves parts empty, which names the key itself.
    parts.clear();
    if (subKey == nullptr) {
        return ERROR_SUCCESS;
    }
    // E.g. "\\A\\\\B\\" yields {"A", "B"}; the first invalid part stops the split with
    // ERROR_INVALID_PARAMETER.
    std::string_view rest(subKey);
    while (!rest.empty()) {
        const std::size_t sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        if (!part.empty()) {
            if (!IsValidName(part, kMaxKeyName)) {
                return ERROR_INVALID_PARAMETER;
            }
            parts.emplace_back(part);
        }
        if (sep == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(sep + 1);
    }
    return ERROR_SUCCESS;
}

// The prefix is compared after reg::FoldName on both sides, and something must follow it:
// "S-1-5-21-0-0-0-1000" gives 1000, the bare prefix gives nothing.
std::optional<uid_t> UidOfSid(std::string_view sid) {
    const std::string_view prefix(kSidPrefix);
    if (sid.size() <= prefix.size() ||
        reg::FoldName(sid.substr(0, prefix.size())) != reg::FoldName(prefix)) {
        return std::nullopt;
    }
    return ParseUid(sid.substr(prefix.size()));
}

// The target of subKey below base. Below HKEY_USERS only user SIDs exist:
// notFound is the result for any other name.
LONG Descend(const KeyTarget& base, const char* subKey, KeyTarget& out, LONG notFound) {
    std::vector<std::string> parts;
    if (const LONG r = SplitSubKey(subKey, parts)) {
        return r;
    }
    // Starts from base so a relative subkey path is appended to the base key's own path.
    out = base;
    if (base.usersRoot) {
        if (parts.empty()) {
            return ERROR_SUCCESS;
        }
        // Below HKEY_USERS the first part picks the user's hive and the rest is a path in it:
        // "S-1-5-21-0-0-0-1000\\Software" names Software in uid 1000's hive.
        const auto uid = UidOfSid(parts.front());
        if (!uid) {
            return notFound;
        }
        out.usersRoot = false;
        out.hive = UserLocation(*uid);
        out.path.assign(parts.begin() + 1, parts.end());
        return ERROR_SUCCESS;
    }
    out.path.insert(out.path.end(), parts.begin(), parts.end());
    return ERROR_SUCCESS;
}

// The key a target names as the hive is now; null with ERROR_KEY_DELETED when
// it is gone. The HKEY_USERS root has no key of its own (null, success).
LONG FindKey(const KeyTarget& t, const RegKey** key) {
    *key = nullptr;
    // Success with a null key, so callers must test for null before reading from the key.
    if (t.usersRoot) {
        return ERROR_SUCCESS;
    }
    *key = reg::FindPath(HiveAt(t.hive).Current(), t.path);
    return *key != nullptr ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Ids stay below the predefined roots and wrap past ids still open, so a
// closed id is not reused until the range has gone round.
HKEY NewHandle(KeyTarget target) {
    // Skips ids still in g_handles: with next at 5 and 5 and 6 open, the new id is 7 and the next
    // search starts at 8. After kLastId the search wraps to 1.
    constexpr HKEY kLastId = 0x7FFFFFFF;
    HKEY id = g_nextHandle;
    while (g_handles.count(id) != 0) {
        id = id == kLastId ? 1 : id + 1;
    }
    g_nextHandle = id == kLastId ? 1 : id + 1;
    g_handles.emplace(id, std::move(target));
    return id;
}

// A null data pointer asks only for the size. A buffer too small gets ERROR_MORE_DATA and the size
// needed: a 10-byte value with *dataSize 8 sets *dataSize to 10 and copies nothing.
LONG CopyData(const RegValue& v, DWORD* type, BYTE* data, DWORD* dataSize) {
    if (type != nullptr) {
        *type = v.type;
    }
    const auto needed = static_cast<DWORD>(v.data.size());
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = needed;
        }
        return ERROR_SUCCESS;
    }
    if (dataSize == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0) {
        std::memcpy(data, v.data.data(), needed);
    }
    *dataSize = needed;
    return ERROR_SUCCESS;
}

// Copies a name with its terminator; the size is in characters, without the
// terminator on return.
LONG CopyName(const std::string& src, char* name, DWORD* nameSize) {
    // Both pointers are required, unlike CopyData, which allows a size-only query.
    if (name == nullptr || nameSize == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Room for the terminator is required: for "Run", *nameSize 3 gives ERROR_MORE_DATA with the
    // size untouched, 4 copies four bytes and sets 3.
    if (*nameSize <= src.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, src.c_str(), src.size() + 1);
    *nameSize = static_cast<DWORD>(src.size());
    return ERROR_SUCCESS;
}

// memcpy writes the 64-bit value without needing an aligned destination.
void PutFileTime(void* lastWrite, std::uint64_t fileTime) {
    if (lastWrite != nullptr) {
        std::memcpy(lastWrite, &fileTime, sizeof fileTime);
    }
}

// A null value name means the empty name.
std::string ValueNameOf(const char* valueName) {
    return valueName != nullptr ? std::string(valueName) : std::string();
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM /*access*/,
                  HKEY* result) {
    // *result is zeroed before any other check, so a failed call leaves no stale handle.
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = 0;
    std::lock_guard lock(g_mutex);
    const auto base = Resolve(key);
    if (!base) {
        return ERROR_INVALID_HANDLE;
    }
    const RegKey* found = nullptr;
    // The base key is checked first, so a handle whose key was deleted reports ERROR_KEY_DELETED
    // rather than a missing subkey.
    if (const LONG r = FindKey(*base, &found)) {
        return r;
    }
    KeyTarget target;
    if (const LONG r = Descend(*base, subKey, target, ERROR_FILE_NOT_FOUND)) {
        return r;
    }
    if (FindKey(target, &found) != ERROR_SUCCESS) {
        return ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(std::move(target));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD /*reserved*/, const char* /*className*/,
                    DWORD /*options*/, REGSAM /*access*/, const void* /*security*/, HKEY* result,
                    DWORD* disposition) {
    // Like RegOpenKeyEx, but a missing key path is created, each missing level in turn.
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = 0;
    std::lock_guard lock(g_mutex);
    const auto base = Resolve(key);
    if (!base) {
        return ERROR_INVALID_HANDLE;
    }
    const RegKey* found = nullptr;
    if (const LONG r = FindKey(*base, &found)) {
        return r;
    }
    KeyTarget target;
    // No new keys directly below HKEY_USERS: those are the users' hives.
    if (const LONG r = Descend(*base, subKey, target, ERROR_ACCESS_DENIED)) {
        return r;
    }
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    // An existing key opens without a write, so it works on a hive we may
    // only read.
    if (FindKey(target, &found) != ERROR_SUCCESS) {
        // Inside Modify the base key is looked up again, since it may be gone from this tree. Each
        // name of the path is then opened or created; changed and REG_CREATED_NEW_KEY are set only
        // when some level was actually added.
        const LONG r = HiveAt(target.hive).Modify([&](RegKey& root, bool& changed) {
            RegKey* parent = reg::FindPath(root, base->path);
            if (parent == nullptr) {
                return ERROR_KEY_DELETED;
            }
            RegKey* k = &root;
            for (const auto& name : target.path) {
                bool created = false;
                k = &k->SubKey(name, &created);
                if (created) {
                    changed = true;
                    outcome = REG_CREATED_NEW_KEY;
                }
            }
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) {
            return r;
        }
    }
    if (disposition != nullptr) {
        *disposition = outcome;
    }
    *result = NewHandle(std::move(target));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // The predefined roots are never in g_handles, so closing them does nothing and succeeds.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS) {
        return ERROR_SUCCESS;
    }
    std::lock_guard lock(g_mutex);
    // A second close of the same handle fails with ERROR_INVALID_HANDLE.
    return g_handles.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                     DWORD* dataSize) {
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(key);
    if (!target) {
        return ERROR_INVALID_HANDLE;
    }
    const RegKey* k = nullptr;
    if (const LONG r = FindKey(*target, &k)) {
        return r;
    }
    // The HKEY_USERS root has no key and so no values.
    const RegValue* v = k != nullptr ? k->FindValue(ValueNameOf(valueName)) : nullptr;
    if (v == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    return CopyData(*v, type, data, dataSize);
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type,
                   const BYTE* data, DWORD dataSize) {
    // Sizes are checked before anything else: a DWORD needs exactly 4 bytes, a QWORD 8, and a null
    // pointer is only accepted with size 0.
    if ((data == nullptr && dataSize > 0) || (type == REG_DWORD && dataSize != 4) ||
        (type == REG_QWORD && dataSize != 8)) {
        return ERROR_INVALID_PARAMETER;
    }
    RegValue value;
    value.name = ValueNameOf(valueName);
    value.type = type;
    if (!IsValidName(value.name, kMaxValueName)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Text types go through reg::NormaliseText, which can refuse the bytes; other types are stored
    // byte for byte.
    if (reg::IsTextType(type)) {
        auto text = reg::NormaliseText(type, data, dataSize);
        if (!text) {
            return ERROR_INVALID_PARAMETER;
        }
        value.data = std::move(*text);
    } else if (dataSize > 0) {
        value.data.assign(data, data + dataSize);
    }
    // The value is built and checked before the lock is taken, keeping the time under g_mutex
    // short.
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(key);
    if (!target) {
        return ERROR_INVALID_HANDLE;
    }
    if (target->usersRoot) {
        return ERROR_ACCESS_DENIED;
    }
    return HiveAt(target->hive).Modify([&](RegKey& root, bool& changed) {
        RegKey* k = reg::FindPath(root, target->path);
        if (k == nullptr) {
            return ERROR_KEY_DELETED;
        }
        k->SetValue(std::move(value));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, const char* valueName) {
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(key);
    if (!target) {
        return ERROR_INVALID_HANDLE;
    }
    if (target->usersRoot) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Checked before taking the write lock so that a missing value is
    // reported as such on a hive we may only read.
    const RegKey* found = nullptr;
    if (const LONG r = FindKey(*target, &found)) {
        return r;
    }
    if (found->FindValue(ValueNameOf(valueName)) == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The key and value are looked up again in the tree Modify passes in, rather than reusing
    // found.
    return HiveAt(target->hive).Modify([&](RegKey& root, bool& changed) {
        RegKey* k = reg::FindPath(root, target->path);
        if (k == nullptr) {
            return ERROR_KEY_DELETED;
        }
        if (!k->RemoveValue(ValueNameOf(valueName))) {
            return ERROR_FILE_NOT_FOUND;
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Deletes the key subKey names below key: whole (tree) or only when it has
// no subkeys; with keepKey only its contents.
LONG DeleteKey(HKEY key, const char* subKey, bool tree) {
    std::lock_guard lock(g_mutex);
    const auto base = Resolve(key);
    if (!base) {
        return ERROR_INVALID_HANDLE;
    }
    KeyTarget target;
    if (const LONG r = Descend(*base, subKey, target, ERROR_FILE_NOT_FOUND)) {
        return r;
    }
    if (target.usersRoot) {
        return ERROR_ACCESS_DENIED;
    }
    // Only RegDeleteTree with a null or empty subKey clears the key's contents while keeping the
    // key.
    const bool contentsOnly = tree && (subKey == nullptr || *subKey == '\0');
    if (!contentsOnly && target.path.empty()) {
        return ERROR_ACCESS_DENIED;  // a hive's root cannot be deleted
    }
    const RegKey* found = nullptr;
    if (const LONG r = FindKey(*base, &found); r != ERROR_SUCCESS && !base->usersRoot) {
        return r;
    }
    if (FindKey(target, &found) != ERROR_SUCCESS) {
        return ERROR_FILE_NOT_FOUND;
    }
    return HiveAt(target.hive).Modify([&](RegKey& root, bool& changed) {
        if (contentsOnly) {
            RegKey* k = reg::FindPath(root, target.path);
            if (k == nullptr) {
                return ERROR_KEY_DELETED;
            }
            changed = !k->values.empty() || !k->subKeys.empty();
            k->values.clear();
            k->subKeys.clear();
            return ERROR_SUCCESS;
        }
        // The key is removed from its parent: for path {A, B, C} the parent is {A, B} and C is
        // taken out of it.
        std::vector<std::string> parentPath(target.path.begin(), target.path.end() - 1);
        RegKey* parent = reg::FindPath(root, parentPath);
        RegKey* k = parent != nullptr ? parent->FindSubKey(target.path.back()) : nullptr;
        if (k == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        // RegDeleteKey refuses a key that still has subkeys; values alone do not block it.
        if (!tree && !k->subKeys.empty()) {
            return ERROR_ACCESS_DENIED;
        }
        parent->RemoveSubKey(target.path.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LONG RegDeleteKey(HKEY key, const char* subKey) {
    // RegDeleteKey needs a subKey. An empty string names the handle's own key, which is refused
    // when that key is a hive root.
    if (subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return DeleteKey(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
    return DeleteKey(key, subKey, true);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* /*reserved*/,
                  char* className, DWORD* classSize, void* lastWrite) {
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(key);
    if (!target) {
        return ERROR_INVALID_HANDLE;
    }
    const RegKey* k = nullptr;
    if (const LONG r = FindKey(*target, &k)) {
        return r;
    }
    std::string found;
    // Below HKEY_USERS the only entry is the current user's SID, at index 0.
    if (target->usersRoot) {
        if (index > 0) {
            return ERROR_NO_MORE_ITEMS;
        }
        found = registry::CurrentUserSid();
    } else {
        if (index >= k->subKeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        // Indexes follow the order of the subKeys vector, so a change between calls can shift or
        // skip entries.
        found = k->subKeys[index].name;
    }
    if (const LONG r = CopyName(found, name, nameSize)) {
        return r;
    }
    // Keys carry no class: the class is always empty with size 0.
    if (className != nullptr && classSize != nullptr && *classSize > 0) {
        className[0] = '\0';
    }
    if (classSize != nullptr) {
        *classSize = 0;
    }
    // The HKEY_USERS entry takes its time from the current user's hive, the one that SID names.
    const auto fileTime = target->usersRoot ? HiveAt(UserLocation(CurrentUid())).LastWriteFileTime()
                                            : HiveAt(target->hive).LastWriteFileTime();
    PutFileTime(lastWrite, fileTime);
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* /*reserved*/,
                  DWORD* type, BYTE* data, DWORD* dataSize) {
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(key);
    if (!target) {
        return ERROR_INVALID_HANDLE;
    }
    const RegKey* k = nullptr;
    if (const LONG r = FindKey(*target, &k)) {
        return r;
    }
    // k is null for the HKEY_USERS root, which thus lists no values.
    if (k == nullptr || index >= k->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const RegValue& v = k->values[index];
    // The name is copied before the data, so ERROR_MORE_DATA may come from either.
    if (const LONG r = CopyName(v.name, valueName, valueNameSize)) {
        return r;
    }
    return CopyData(v, type, data, dataSize);
}

LONG RegQueryInfoKey(HKEY key, char* className, DWORD* classSize, DWORD* /*reserved*/,
                     DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                     DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptorSize,
                     void* lastWrite) {
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(key);
    if (!target) {
        return ERROR_INVALID_HANDLE;
    }
    const RegKey* k = nullptr;
    if (const LONG r = FindKey(*target, &k)) {
        return r;
    }
    DWORD nSub = 0;
    DWORD maxSub = 0;
    DWORD nValues = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    // HKEY_USERS reports one subkey, the SID, and no values; lengths are in characters without the
    // terminator.
    if (target->usersRoot) {
        nSub = 1;
        maxSub = static_cast<DWORD>(registry::CurrentUserSid().size());
    } else {
        nSub = static_cast<DWORD>(k->subKeys.size());
        for (const auto& s : k->subKeys) {
            maxSub = std::max(maxSub, static_cast<DWORD>(s.name.size()));
        }
        nValues = static_cast<DWORD>(k->values.size());
        for (const auto& v : k->values) {
            maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
            maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
        }
    }
    if (className != nullptr && classSize != nullptr && *classSize > 0) {
        className[0] = '\0';
    }
    auto put = [](DWORD* out, DWORD v) {
        if (out != nullptr) {
            *out = v;
        }
    };
    put(classSize, 0);
    put(subKeys, nSub);
    put(maxSubKeyLen, maxSub);
    put(maxClassLen, 0);
    put(values, nValues);
    put(maxValueNameLen, maxName);
    put(maxValueLen, maxData);
    put(securityDescriptorSize, 0);
    // The HKEY_USERS root reports a last-write time of zero.
    PutFileTime(lastWrite, target->usersRoot ? 0 : HiveAt(target->hive).LastWriteFileTime());
    return ERROR_SUCCESS;
}

namespace registry {

std::string CurrentUserSid() {
    return kSidPrefix + std::to_string(CurrentUid());
}

std::string RootFolder() {
    const std::string root = RegistryRoot();
    // Creates the whole folder chain if missing; a failure is ignored and left for the first write
    // to report.
    std::error_code ignored;  // a folder we cannot create is reported by the first write
    std::filesystem::create_directories(root, ignored);
    return root;
}

std::string MachineHivePath() {
    return MachineLocation().path;
}

std::string UserHivePath() {
    return UserLocation(CurrentUid()).path;
}

namespace {

// The first query only asks for the size. If the value grew before the second query,
// ERROR_MORE_DATA loops back to resize and read again. The final resize keeps only the bytes
// returned. The key is closed on every path once opened.
LONG ReadValue(HKEY root, const char* subKey, const char* name, DWORD* type,
               std::vector<BYTE>& bytes) {
    HKEY k = 0;
    if (const LONG r = RegOpenKeyEx(root, subKey, 0, KEY_READ, &k)) {
        return r;
    }
    DWORD size = 0;
    LONG r = RegQueryValueEx(k, name, nullptr, type, nullptr, &size);
    // Another program may grow the value between the two calls.
    while (r == ERROR_SUCCESS) {
        bytes.resize(size);
        r = RegQueryValueEx(k, name, nullptr, type, bytes.data(), &size);
        if (r == ERROR_MORE_DATA) {
            r = ERROR_SUCCESS;
            continue;
        }
        bytes.resize(size);
        break;
    }
    RegCloseKey(k);
    return r;
}

// The key path is created when missing, so a write needs no earlier RegCreateKeyEx.
LONG WriteValue(HKEY root, const char* subKey, const char* name, DWORD type, const BYTE* data,
                DWORD size) {
    HKEY k = 0;
    if (const LONG r =
            RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr)) {
        return r;
    }
    const LONG r = RegSetValueEx(k, name, 0, type, data, size);
    RegCloseKey(k);
    return r;
}

}  // namespace

LONG GetDword(HKEY root, const char* subKey, const char* name, DWORD* value) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (const LONG r = ReadValue(root, subKey, name, &type, bytes)) {
        return r;
    }
    // Only a REG_DWORD of exactly 4 bytes is read; any other type or size gives
    // ERROR_UNSUPPORTED_TYPE and leaves *value untouched.
    if (type != REG_DWORD || bytes.size() != 4) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    std::memcpy(value, bytes.data(), 4);
    return ERROR_SUCCESS;
}

LONG GetString(HKEY root, const char* subKey, const char* name, std::string* value) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (const LONG r = ReadValue(root, subKey, name, &type, bytes)) {
        return r;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    value->assign(bytes.begin(), bytes.end());
    // Cuts the text at its first NUL, dropping the stored terminator and anything after it.
    value->resize(std::strlen(value->c_str()));
    return ERROR_SUCCESS;
}

LONG GetBinary(HKEY root, const char* subKey, const char* name, std::vector<BYTE>* value) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (const LONG r = ReadValue(root, subKey, name, &type, bytes)) {
        return r;
    }
    if (type != REG_BINARY) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    *value = std::move(bytes);
    return ERROR_SUCCESS;
}

LONG SetDword(HKEY root, const char* subKey, const char* name, DWORD value) {
    return WriteValue(root, subKey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

LONG SetString(HKEY root, const char* subKey, const char* name, const std::string& value) {
    // The size counts the terminator, so "abc" is stored as 4 bytes.
    return WriteValue(root, subKey, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
}

LONG SetBinary(HKEY root, const char* subKey, const char* name, const std::vector<BYTE>& value) {
    return WriteValue(root, subKey, name, REG_BINARY, value.data(),
                      static_cast<DWORD>(value.size()));
}

std::uint64_t HiveVersion(HKEY root) {
    // Only the two predefined hive roots have a version; other handles, including opened keys,
    // give 0.
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER) {
        return 0;
    }
    std::lock_guard lock(g_mutex);
    const auto target = Resolve(root);
    return target ? HiveAt(target->hive).Version() : 0;
}

namespace test {

// Taken under g_mutex so the hook never changes while a registry call is running.
void SetBeforeRenameHook(BeforeRenameHook hook) {
    std::lock_guard lock(g_mutex);
    reg::SetBeforeRenameHook(hook);
}

// The next access builds a new Hive object for each path.
void ForgetCachedHives() {
    std::lock_guard lock(g_mutex);
    g_hives.clear();
}

}  // namespace test

}  // namespace registry

}  // namespace vorn
