/*
 * Owns a file descriptor and helps make a directory entry durable: FolderOf gives a path's folder
 * ("a/b" to "a", "/b" to "/", "b" to ".") and SyncFolder fsyncs it, returning errno or 0.
 */
#include "vorn/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

bool UniqueFd::Reset() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int SyncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace vorn
