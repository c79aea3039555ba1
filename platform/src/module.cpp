/*
 * Maps the module calls onto the dynamic loader, with a module handle being the base address the
 * loader reports for an object. LoadLibrary resolves a name against the executable's folder, opens
 * it with dlopen and records the loader handle in g_loaded under the module base, counting loads.
 * GetProcAddress looks up symbols through that recorded handle, or through a short-lived dlopen
 * for modules it did not load. FreeLibrary gives back one load at a time. File names come from
 * /proc/self/exe, the loader's own name or /proc/self/maps.
 */
#include "vorn/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace vorn {
namespace {

// Loader handle from the first dlopen, plus how many LoadLibrary calls on this module are not yet
// matched by FreeLibrary.
struct LoadedLibrary {
    void* handle;
    unsigned count;
};

// Held for every read or change of g_loaded, so concurrent loads and frees keep each count equal
// to the dlopen references held.
std::mutex g_loadedMutex;
std::map<HMODULE, LoadedLibrary> g_loaded;  // LoadLibrary's modules by handle

// AT_PHDR in the auxiliary vector points at the executable's program headers; dladdr on that
// address yields the executable's load base. Returns null when either step fails.
HMODULE ExecutableHandle() {
    // The program headers of the executable lie inside its first mapping.
    Dl_info info{};
    const auto phdr = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (phdr == nullptr || dladdr(phdr, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

// The file mapped at base, from the kernel's map of the process; for the
// rare module whose loader name is not an absolute path.
std::string MappedFileAt(HMODULE base) {
    // Each line holds address range, permissions, offset, device, inode and an optional path. Only
    // lines whose path starts with '/' are file mappings worth matching. The start of the range is
    // parsed as hex and compared with base, so only a mapping beginning exactly at the module base
    // counts. Empty string when nothing matches or the file cannot be read.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        const auto dash = range.find('-');
        if (dash == std::string::npos || path.empty() || path[0] != '/') {
            continue;
        }
        std::uintptr_t start = 0;
        std::istringstream(range.substr(0, dash)) >> std::hex >> start;
        if (start == reinterpret_cast<std::uintptr_t>(base)) {
            return path;
        }
    }
    return {};
}

// Walks the path one '/'-separated component at a time and reports true only for a component that
// is exactly "..": "a/../b" is true, "a/..b" and "..." are false. Empty components from doubled or
// trailing slashes compare unequal and are passed over.
bool HasParentComponent(const std::string& path) {
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        if (path.compare(begin, end - begin, "..") == 0) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// Carries the wanted name into the dl_iterate_phdr callback and the found segment address back
// out; address stays null when no module matches.
struct FindByName {
    const char* name;
    const void* address = nullptr;
};

// Skips objects without a name. A module matches when the name equals its full loader name or just
// the part after the last '/'. The first PT_LOAD segment's address, dlpi_addr plus p_vaddr, lies
// inside the module, so ModuleHandleFromAddress turns it into the module base. Returning 1 stops
// the iteration at the first match.
int MatchModule(dl_phdr_info* info, std::size_t /*size*/, void* data) {
    auto* find = static_cast<FindByName*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        return 0;
    }
    const char* slash = std::strrchr(info->dlpi_name, '/');
    const char* fileName = slash != nullptr ? slash + 1 : info->dlpi_name;
    if (std::strcmp(info->dlpi_name, find->name) != 0 && std::strcmp(fileName, find->name) != 0) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            find->address =
                reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// readlink writes no terminator and silently cuts a long target, so a result that fills the buffer
// is treated as possibly cut: the buffer doubles (256, 512, 1024, ...) and the read repeats until
// the length is strictly smaller.
std::string GetExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// "/opt/app/bin/tool" gives "/opt/app/bin"; "/tool" gives "/" rather than an empty string. Empty
// when the executable path is unknown.
std::string GetExecutableFolder() {
    const std::string path = GetExecutablePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

HMODULE ModuleHandleFromAddress(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

// A null name means the executable itself. When no module matches, find.address stays null and the
// result is null.
HMODULE GetModuleHandle(const char* name) {
    if (name == nullptr) {
        return ExecutableHandle();
    }
    FindByName find{name};
    dl_iterate_phdr(MatchModule, &find);
    return ModuleHandleFromAddress(find.address);
}

// dladdr must report module itself as the base, so an address that is merely inside a module, or
// not in any module, yields an empty string.
std::string GetModuleFileName(HMODULE module) {
    if (module == nullptr || module == ExecutableHandle()) {
        return GetExecutablePath();
    }
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fbase != module) {
        return {};
    }
    if (info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        return info.dli_fname;
    }
    return MappedFileAt(module);
}

// A path that does not fit is cut to size-1 bytes plus terminator and size is returned; e.g. size
// 8 and a 12-character path copy 7 characters and return 8. A path that fits returns its length
// without the terminator.
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::string path = GetModuleFileName(module);
    if (path.empty()) {
        buffer[0] = '\0';
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// Names with a ".." component are refused outright; a relative name is taken only from the
// executable's folder, never from the loader's search path.
HMODULE LoadLibrary(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0' || HasParentComponent(fileName)) {
        return nullptr;
    }
    std::string path = fileName;
    if (path[0] != '/') {
        const std::string folder = GetExecutableFolder();
        if (folder.empty()) {
            return nullptr;
        }
        path = folder + "/" + path;
    }
    // The path always holds a '/', so dlopen takes the file itself and does
    // not search.
    // NODELETE: a library keeps thread-local state in threads that outlive
    // FreeLibrary (and code that such threads may still be leaving), so its
    // image stays mapped until the process ends; a later load gets it back.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        return nullptr;
    }
    link_map* map = nullptr;
    HMODULE module = nullptr;
    // The address of the library's dynamic section lies inside its image, so dladdr on it gives
    // the same base value that GetModuleHandle and ModuleHandleFromAddress return for this module.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        module = ModuleHandleFromAddress(map->l_ld);
    }
    if (module == nullptr) {
        dlclose(handle);
        return nullptr;
    }
    std::lock_guard lock(g_loadedMutex);
    // A second load of a module gets the same handle back from dlopen, with
    // the loader's count raised; each FreeLibrary gives one back.
    auto entry = g_loaded.try_emplace(module, LoadedLibrary{handle, 0}).first;
    ++entry->second.count;
    return module;
}

// Modules loaded here use their recorded handle. For the executable, dlopen(nullptr) gives the
// global symbol scope; for other modules RTLD_NOLOAD reopens only an object already in memory by
// its file name and never loads a new one. That temporary reference is closed again right after
// dlsym.
FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard lock(g_loadedMutex);
        const auto entry = g_loaded.find(module);
        if (entry != g_loaded.end()) {
            return dlsym(entry->second.handle, name);
        }
    }
    void* handle = nullptr;
    if (module == nullptr || module == ExecutableHandle()) {
        handle = dlopen(nullptr, RTLD_LAZY);
    } else {
        const std::string path = GetModuleFileName(module);
        if (path.empty()) {
            return nullptr;
        }
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    }
    if (handle == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    dlclose(handle);
    return symbol;
}

// Each call releases one dlopen reference and one count; the entry disappears at zero, after which
// further calls on the module return 0. Modules never loaded through LoadLibrary also return 0.
BOOL FreeLibrary(HMODULE module) {
    std::lock_guard lock(g_loadedMutex);
    const auto entry = g_loaded.find(module);
    if (entry == g_loaded.end()) {
        return 0;
    }
    dlclose(entry->second.handle);
    if (--entry->second.count == 0) {
        g_loaded.erase(entry);
    }
    return 1;
}

}  // namespace vorn
