#include "GuardedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "vorn/unique_fd.h"

namespace {

// A name no other writer of the same target uses at the same time: the
// process and a counter, hidden, in the target's folder so rename stays on
// one file system.
std::string TempPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".tmp" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string* content, std::size_t maxBytes,
                     std::string* error) {
    content->clear();
    // O_NONBLOCK: a pipe's open would otherwise wait for a writer.
    const vorn::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    int reason = 0;
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
        reason = errno;
    } else if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else {
        // The size is a hint only: the loop reads to the end or the bound.
        content->reserve(std::min(maxBytes, static_cast<std::size_t>(info.st_size)));
        char buffer[65536];
        while (content->size() < maxBytes) {
            const std::size_t want = std::min(sizeof buffer, maxBytes - content->size());
            const ssize_t n = read(fd.get(), buffer, want);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                reason = errno;
                break;
            }
            if (n == 0) {
                break;
            }
            content->append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (reason != 0) {
        content->clear();
        if (error != nullptr) {
            *error = std::strerror(reason);
        }
        return false;
    }
    return true;
}

CWholeFileWriter::~CWholeFileWriter() {
    Discard();
}

bool CWholeFileWriter::Open(const std::string& path) {
    Discard();
    m_failed = false;
    m_error.clear();
    m_path = path;
    // No folder means no file: never a temporary one in the working folder.
    if (path.empty()) {
        Fail(ENOENT);
        return false;
    }
    m_tempPath = TempPathFor(path);
    // Mode 0666 less the umask, as the file would get if it were created in place.
    m_fd = open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (m_fd < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

void CWholeFileWriter::Write(std::string_view bytes) {
    while (m_fd >= 0 && !m_failed && !bytes.empty()) {
        const ssize_t n = write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fail(n < 0 ? errno : EIO);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool CWholeFileWriter::Commit() {
    if (m_fd < 0) {
        if (!m_failed) {
            Fail(EBADF);
        }
        return false;
    }
    // A full disk may show itself only when the data is flushed or closed.
    if (!m_failed && fsync(m_fd) != 0) {
        Fail(errno);
    }
    const int closed = close(m_fd);
    m_fd = -1;
    if (!m_failed && closed != 0) {
        Fail(errno);
    }
    if (!m_failed && rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        Fail(errno);
    }
    if (m_failed) {
        unlink(m_tempPath.c_str());
        return false;
    }
    // The rename lives in the folder: until the folder is synced, a power cut
    // may bring back the old name, or none.
    if (const int reason = vorn::SyncFolder(vorn::FolderOf(m_path)); reason != 0) {
        Fail(reason);
        return false;
    }
    return true;
}

void CWholeFileWriter::Discard() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        unlink(m_tempPath.c_str());
    }
}

void CWholeFileWriter::Fail(int error) {
    if (!m_failed) {
        m_failed = true;
        m_error = std::strerror(error);
    }
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string* error) {
    CWholeFileWriter file;
    if (file.Open(path)) {
        file.Write(bytes);
        if (file.Commit()) {
            return true;
        }
    }
    if (error != nullptr) {
        *error = file.Error();
    }
    return false;
}
