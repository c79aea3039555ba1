// One hive file: cached parse, change detection and atomic locked writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "registry_text.h"
#include "registry_tree.h"

namespace vorn::reg {

// Identity of a file version: a write by another program (a new inode after
// its rename) or an edit in place changes it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

struct HiveLocation {
    HiveKind kind = HiveKind::Machine;
    std::string path;  // the .reg file
    uid_t uid = 0;     // the user of a user hive
};

// Called between writing the temporary file and renaming it over the hive;
// returning false abandons the write. Tests only.
using BeforeRenameHook = bool (*)(const char* hivePath);
void SetBeforeRenameHook(BeforeRenameHook hook);

class Hive {
public:
    explicit Hive(HiveLocation location) : location_(std::move(location)) {}

    // The hive as it is on disk now (re-read when the file changed). A
    // missing file is an empty hive; an unreadable or malformed one is
    // reported once on stderr and read as empty or as far as it parses.
    const RegKey& Current();
    // The file's last write time in 100 ns units since 1601 (0 when none).
    std::uint64_t LastWriteFileTime() const;

    // Read-modify-write under the hive's lock: mutate sees the newest hive;
    // when it returns ERROR_SUCCESS with changed set, the result replaces the
    // file atomically (the previous file kept as .bak). Returns mutate's
    // error, ERROR_ACCESS_DENIED when the OS refuses the write, or
    // ERROR_WRITE_FAULT for other failures.
    LONG Modify(const std::function<LONG(RegKey& root, bool& changed)>& mutate);

    const HiveLocation& location() const { return location_; }
    // Changes (process-wide unique) whenever the contents held change: a
    // read of a changed file or a write of our own. Refreshes first.
    std::uint64_t Version();

private:
    // Loads the file when its stamp differs from the cached one; returns the
    // errno of a failed read (0 when read or missing).
    int Refresh();
    LONG WriteFile(const std::string& text, bool handToUser);

    HiveLocation location_;
    RegKey root_;
    FileStamp stamp_;
    int readError_ = 0;  // errno of the last failed read of this version
    bool loaded_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace vorn::reg
