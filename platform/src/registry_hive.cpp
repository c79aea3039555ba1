#include "registry_hive.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "vorn/unique_fd.h"

namespace vorn::reg {
namespace {

BeforeRenameHook g_beforeRename = nullptr;

// Problems already reported, so that each file version is reported once per
// process however often it is read.
std::set<std::string>& Reported() {
    static std::set<std::string> reported;
    return reported;
}

void ReportOnce(const std::string& key, const std::string& line) {
    if (Reported().insert(key).second) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string StampKey(const std::string& path, const FileStamp& s) {
    return path + '|' + std::to_string(s.ino) + '|' + std::to_string(s.size) + '|' +
           std::to_string(s.mtimeNs);
}

FileStamp StampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

LONG MapErrno(int e) {
    switch (e) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
            return ERROR_OUTOFMEMORY;
        default:
            return ERROR_WRITE_FAULT;
    }
}

// Gives the file the group; a writer that may not (an unprivileged one
// outside the group) leaves it its own. errno of a failure, 0 on success.
int CopyGroup(int fd, gid_t group) {
    if (::fchown(fd, static_cast<uid_t>(-1), group) != 0 && ::geteuid() == 0) {
        return errno;
    }
    return 0;
}

// Gives a file this program has just created the access of its kind: the
// machine hive's files are read by the station's group, the folder's group,
// and written by root only; a user's files are the user's alone. errno of
// a failure, 0 on success.
int GiveNewFileAccess(int fd, HiveKind kind, const std::string& folder) {
    if (kind == HiveKind::User) {
        return ::fchmod(fd, 0600) == 0 ? 0 : errno;
    }
    struct stat dir {};
    struct stat file {};
    if (::stat(folder.c_str(), &dir) != 0 || ::fstat(fd, &file) != 0) {
        return errno;
    }
    if (file.st_gid != dir.st_gid) {
        if (const int e = CopyGroup(fd, dir.st_gid)) {
            return e;
        }
    }
    return ::fchmod(fd, 0640) == 0 ? 0 : errno;
}

// The hive's exclusive lock: flock on "<hive>.lock" beside it.
class HiveLock {
public:
    int Acquire(const std::string& path, HiveKind kind) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (const int e = GiveNewFileAccess(fd, kind, FolderOf(path))) {
                ::close(fd);
                return e;
            }
        } else if (errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (fd < 0 && (errno == EACCES || errno == EROFS)) {
            // flock needs no write access; the write itself will be refused.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0) {
            return errno;
        }
        fd_.emplace(fd);
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return errno;
            }
        }
        return 0;
    }

private:
    std::optional<UniqueFd> fd_;  // closing it releases the lock
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads a whole file; errno of the failure, 0 on success.
int ReadAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// mkdir -p. A user's folder made by an elevated program is handed to the user.
int MakeFolders(const std::string& folder, mode_t mode, uid_t owner, bool chownToOwner) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        return errno;
    }
    const std::string parent = FolderOf(folder);
    if (parent != folder) {
        if (const int e = MakeFolders(parent, mode, owner, chownToOwner)) {
            return e;
        }
    }
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return errno;
    }
    if (chownToOwner) {
        const passwd* pw = ::getpwuid(owner);
        // Best effort: the folder stays usable by the elevated program anyway.
        if (::chown(folder.c_str(), owner, pw != nullptr ? pw->pw_gid : static_cast<gid_t>(-1)) !=
            0) {
            std::fprintf(stderr, "vorn registry: %s: cannot hand the folder to uid %u\n",
                         folder.c_str(), static_cast<unsigned>(owner));
        }
    }
    return 0;
}

// Keeps the current hive file as "<hive>.bak": a hard link to the old
// inode (the exact previous bytes, no copy), or a copy where links fail,
// with the hive's group and mode.
int KeepBackup(const std::string& path) {
    const std::string bak = path + ".bak";
    const std::string bakTmp = bak + ".tmp";
    ::unlink(bakTmp.c_str());
    if (::link(path.c_str(), bakTmp.c_str()) != 0) {
        UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::string bytes;
        if (in.get() < 0) {
            return errno;
        }
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) {
            return errno;
        }
        if (const int e = ReadAll(in.get(), bytes)) {
            return e;
        }
        UniqueFd out(::open(bakTmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            return errno;
        }
        if (const int e = CopyGroup(out.get(), st.st_gid)) {
            return e;
        }
        if (::fchmod(out.get(), st.st_mode & 07777) != 0 ||
            !WriteAll(out.get(), bytes.data(), bytes.size()) || ::fsync(out.get()) != 0 ||
            !out.Reset()) {
            const int e = errno;
            ::unlink(bakTmp.c_str());
            return e;
        }
    }
    if (::rename(bakTmp.c_str(), bak.c_str()) != 0) {
        const int e = errno;
        ::unlink(bakTmp.c_str());
        return e;
    }
    return 0;
}

}  // namespace

void SetBeforeRenameHook(BeforeRenameHook hook) {
    g_beforeRename = hook;
}

const RegKey& Hive::Current() {
    Refresh();
    return root_;
}

std::uint64_t Hive::Version() {
    Refresh();
    return version_;
}

namespace {
// Versions of all hives come from one count, so a hive parsed anew (after
// its cache was dropped) never repeats a number seen before.
std::uint64_t NextVersion() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}
}  // namespace

std::uint64_t Hive::LastWriteFileTime() const {
    if (!stamp_.exists) {
        return 0;
    }
    constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(stamp_.mtimeNs / 100);
}

int Hive::Refresh() {
    const std::string& path = location_.path;
    struct stat st {};
    FileStamp now;
    int statError = 0;
    if (::stat(path.c_str(), &st) == 0) {
        now = StampOf(st);
    } else if (errno != ENOENT) {
        statError = errno;
    }
    if (loaded_ && now == stamp_ && (statError == 0 || statError == readError_)) {
        return readError_;
    }
    root_ = RegKey{};
    stamp_ = now;
    readError_ = statError;
    loaded_ = true;
    version_ = NextVersion();
    if (statError == 0 && !now.exists) {
        return 0;  // no file yet: an empty hive
    }
    std::string text;
    int error = statError;
    if (error == 0) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            error = errno;
        } else if (::fstat(fd.get(), &st) != 0) {
            error = errno;
        } else {
            stamp_ = StampOf(st);
            error = ReadAll(fd.get(), text);
        }
    }
    if (error == ENOENT) {
        stamp_ = FileStamp{};  // replaced between stat and open: read it next time
        loaded_ = false;
        return 0;
    }
    if (error != 0) {
        readError_ = error;
        ReportOnce(path + "|unreadable|" + std::to_string(error),
                   "vorn registry: " + path + ": cannot read (" + std::strerror(error) +
                       "); read as empty");
        return error;
    }
    ParseReport report;
    root_ = ParseHive(text, location_.kind, report);
    if (report.badLines > 0) {
        ReportOnce(StampKey(path, stamp_),
                   "vorn registry: " + path + ':' + std::to_string(report.firstBadLine) + ": " +
                       report.firstReason + " (" + std::to_string(report.badLines) +
                       " bad line(s) skipped)");
    }
    return 0;
}

LONG Hive::Modify(const std::function<LONG(RegKey& root, bool& changed)>& mutate) {
    const std::string& path = location_.path;
    const bool handToUser =
        location_.kind == HiveKind::User && ::geteuid() == 0 && location_.uid != 0;
    const mode_t folderMode = location_.kind == HiveKind::User ? 0700 : 0755;
    if (const int e = MakeFolders(FolderOf(path), folderMode, location_.uid, handToUser)) {
        return MapErrno(e);
    }
    HiveLock lock;
    if (const int e = lock.Acquire(path + ".lock", location_.kind)) {
        return MapErrno(e);
    }
    // Inside the lock the newest file is the base, so concurrent writers
    // never lose each other's changes. An unreadable hive is never replaced.
    if (const int e = Refresh()) {
        return MapErrno(e);
    }
    if (stamp_.exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return MapErrno(errno);
    }
    RegKey updated = root_;
    bool changed = false;
    const LONG result = mutate(updated, changed);
    if (result != ERROR_SUCCESS || !changed) {
        return result;
    }
    if (const LONG r = WriteFile(FormatHive(updated, location_.kind), handToUser)) {
        return r;
    }
    root_ = std::move(updated);
    version_ = NextVersion();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        stamp_ = StampOf(st);
    } else {
        loaded_ = false;
    }
    readError_ = 0;
    return ERROR_SUCCESS;
}

LONG Hive::WriteFile(const std::string& text, bool handToUser) {
    const std::string& path = location_.path;
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());  // left by a writer that died; we hold the lock
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return MapErrno(errno);
    }
    auto fail = [&tmp](int e) {
        ::unlink(tmp.c_str());
        return MapErrno(e);
    };
    struct stat old {};
    const bool hadFile = ::stat(path.c_str(), &old) == 0;
    // Keep an existing file's mode (an installation may widen it) and owner.
    if (hadFile && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        return fail(errno);
    }
    if (!hadFile) {
        if (const int e = GiveNewFileAccess(fd.get(), location_.kind, FolderOf(path))) {
            return fail(e);
        }
    }
    if (hadFile && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Only possible where we may; otherwise the file becomes ours.
        if (::fchown(fd.get(), ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1),
                     old.st_gid) != 0 &&
            ::geteuid() == 0) {
            return fail(errno);
        }
    } else if (!hadFile && handToUser) {
        const passwd* pw = ::getpwuid(location_.uid);
        if (::fchown(fd.get(), location_.uid,
                     pw != nullptr ? pw->pw_gid : static_cast<gid_t>(-1)) != 0) {
            return fail(errno);
        }
    }
    if (!WriteAll(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (!fd.Reset()) {
        return fail(errno);
    }
    if (g_beforeRename != nullptr && !g_beforeRename(path.c_str())) {
        return fail(EIO);
    }
    if (hadFile) {
        if (const int e = KeepBackup(path)) {
            return fail(e);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    // The new hive is in place; a failed folder sync only weakens durability
    // after a power cut, so it is reported rather than failing the write.
    if (const int reason = SyncFolder(FolderOf(path)); reason != 0) {
        std::fprintf(stderr, "vorn registry: %s: cannot sync the folder (%s)\n", path.c_str(),
                     std::strerror(reason));
    }
    return ERROR_SUCCESS;
}

}  // namespace vorn::reg
