// Special folders and folder creation.
//
// Documents is the user's XDG documents folder: XDG_DOCUMENTS_DIR from
// ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs, else $HOME/Documents.
// "Program Files" is the folder of the running executable. Paths carry no
// trailing '/'.
#pragma once

#include <optional>
#include <string>

#include "vorn/handle_table.h"
#include "vorn/wintypes.h"

namespace vorn {

// The Documents folder, whether or not it exists yet; nullopt when the
// user's home folder is unknown.
std::optional<std::string> GetDocumentsFolder();
// The executable's folder; nullopt when it cannot be read.
std::optional<std::string> GetProgramFilesFolder();

// Creates the folder with any missing parents (mkdir -p). True when the
// folder exists afterwards; false for an empty path, a path through a file,
// or a folder that cannot be created.
bool CreateDirectories(const std::string& path);

using HRESULT = LONG;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD MAX_PATH = 260;

// The Windows call for the two folders above: copies the path (at most
// MAX_PATH bytes with the terminator) into path. With CSIDL_FLAG_CREATE in
// csidl the folder is created when missing. S_OK; E_INVALIDARG for a null
// path or another folder; E_FAIL when the folder is unknown, its path is too
// long, or it cannot be created (path is then an empty text).
HRESULT SHGetFolderPath(void* window, int csidl, HANDLE token, DWORD flags, char* path);

}  // namespace vorn
