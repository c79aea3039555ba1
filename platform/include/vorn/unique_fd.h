// A file descriptor that closes when its holder goes, and the folder sync
// that makes a rename or a new file's name survive a power cut.
#pragma once

#include <string>

namespace vorn {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }
    int get() const { return fd_; }
    // Closes now; false (errno set) when close reports a failed write.
    bool Reset();

private:
    int fd_;
};

// The folder holding path: its name, "/" for a name at the root, "." for a
// bare name.
std::string FolderOf(const std::string& path);

// Syncs the folder's entries to the disk: 0, else the system's reason.
int SyncFolder(const std::string& folder);

}  // namespace vorn
