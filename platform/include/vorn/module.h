// Modules: the executable and the shared objects loaded into the process.
// A module handle is the module's load address, as on Windows, so a handle
// from any of these calls names the same module.
#pragma once

#include <string>

#include "vorn/wintypes.h"

namespace vorn {

using HMODULE = void*;
using FARPROC = void*;

// The full path of the running executable (/proc/self/exe); empty when it
// cannot be read.
std::string GetExecutablePath();
// The folder of the running executable, without a trailing '/'; empty when
// the executable's path cannot be read.
std::string GetExecutableFolder();

// The module that holds address (code or data); null when no loaded module
// does.
HMODULE ModuleHandleFromAddress(const void* address);
// Null name: the executable. Otherwise the loaded module whose file name
// (the last path component) or full path equals name; null when none is
// loaded. The module's reference count is not changed.
HMODULE GetModuleHandle(const char* name);

// The full path of the module's file; empty when module is not a loaded
// module's handle. A null module is the executable.
std::string GetModuleFileName(HMODULE module);
// The Windows argument list: copies the path with its terminator, cut to
// size - 1 characters when the buffer is short (the result is then size).
// Returns the length copied without the terminator; 0 on failure.
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size);

// Loads a shared object from the executable's folder: a relative fileName
// is taken from that folder (never looked up along the library search
// path); an absolute path is taken as it is. Null for an empty name, a name
// with a ".." component, or a file that is missing or cannot be loaded.
// Each successful call must be matched by a FreeLibrary.
HMODULE LoadLibrary(const char* fileName);
// The address of an exported symbol; null when the module or the symbol is
// unknown. For the executable the search includes the libraries it loaded
// at start.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Releases one LoadLibrary of the module; false for a module that was not
// loaded by LoadLibrary (or already released as often as it was loaded).
// The image itself stays mapped until the process ends, so threads and
// thread-local state the module left behind never point into freed memory.
BOOL FreeLibrary(HMODULE module);

}  // namespace vorn
