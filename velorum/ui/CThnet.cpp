/*
 * Finds, starts and stops the multiplexer process on Linux by scanning /proc. Processes spawned
 * here are recorded in g_started under g_startedLock, and only those are reaped with waitpid; any
 * other process is judged from its /proc state. FindOwnTethra reaps ended children first, then
 * picks a live process with the multiplexer's name that was started here or runs the configured
 * executable. StartMultiplexer spawns only when FindOwnTethra finds none. StopMultiplexer
 * escalates from the control-socket request to SIGTERM to SIGKILL, calling WaitForEnd after each
 * step.
 */
#include "ui/CThnet.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "core/CProgramConfig.h"
#include "vorn/folders.h"
#include "vorn/serial_port.h"

extern char** environ;

namespace {

// The processes this program started; only these are reaped here.
std::mutex g_startedLock;
// Every access to this set, whether insert, erase or count, holds g_startedLock.
std::set<pid_t> g_started;

// Reaps the processes of ours that have ended on their own (for example
// when another tethra already held the machine).
void ReapEnded() {
    std::lock_guard<std::mutex> lock(g_startedLock);
    for (auto it = g_started.begin(); it != g_started.end();) {
        const pid_t done = waitpid(*it, nullptr, WNOHANG);
        // A child is dropped when waitpid reports it ended or ECHILD says it is not ours to wait
        // for. A result of 0 means it still runs, so it stays.
        it = (done == *it || (done < 0 && errno == ECHILD)) ? g_started.erase(it) : std::next(it);
    }
}

bool Started(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_startedLock);
    return g_started.count(pid) != 0;
}

// The process's name and whether it is still alive (not a zombie).
bool ReadProcess(pid_t pid, std::string* comm, bool* alive) {
    // Fails when the process is gone, because the stat file can no longer be read.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "pid (comm) S ...": the name may hold blanks and parentheses.
    const auto open = line.find('(');
    // Using rfind lets the name contain ')': "12 (a) b) S" gives the name "a) b" and the state
    // 'S'.
    const auto close = line.rfind(')');
    // The state letter sits two characters after ')', so the line must be at least that long.
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= line.size()) {
        return false;
    }
    *comm = line.substr(open + 1, close - open - 1);
    // Z is a zombie and X is dead. Both count as not alive even though /proc still lists them.
    const char state = line[close + 2];
    *alive = state != 'Z' && state != 'X';
    return true;
}

std::string ExeOf(pid_t pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not add a NUL, so the string is built from exactly n bytes.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(n));
}

// The kernel truncates the name to 15 bytes. A 20-character name must match its first 15 here and
// then equal the executable's file name in full; an unreadable exe gives "" and no match.
bool NameMatches(pid_t pid, const std::string& comm, const std::string& name) {
    // The kernel keeps 15 bytes of the name; a longer name is checked on the
    // executable's file name as well.
    if (name.size() <= 15) {
        return comm == name;
    }
    if (comm != name.substr(0, 15)) {
        return false;
    }
    const std::string exe = ExeOf(pid);
    // When the path has no '/', rfind yields npos and npos + 1 wraps to 0, so the whole path is
    // compared.
    return exe.substr(exe.rfind('/') + 1) == name;
}

// Calls visit(pid) for every live process of the name until it returns true.
template <typename Visit>
pid_t WalkProcesses(const std::string& name, Visit visit) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        // Skips every entry of /proc that is not a plain positive decimal number, such as "self".
        if (end == entry->d_name || *end != '\0' || value <= 0) {
            continue;
        }
        const auto pid = static_cast<pid_t>(value);
        std::string comm;
        bool alive = false;
        // The checks short-circuit in this order, so visit only ever sees live processes whose
        // name matches.
        if (ReadProcess(pid, &comm, &alive) && alive && NameMatches(pid, comm, name) &&
            visit(pid)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // Resolves symlinks, so a configured path through a link still equals the resolved target the
    // exe link shows.
    if (path.empty() || realpath(path.c_str(), resolved) == nullptr) {
        return {};
    }
    return resolved;
}

}  // namespace

pid_t FindProcessIdByName(const std::string& name) {
    // The visitor accepts the first match, so the lowest-level walk order decides which of several
    // processes is returned.
    return WalkProcesses(name, [](pid_t) { return true; });
}

bool IsProcessRunning(const std::string& name) {
    return FindProcessIdByName(name) != 0;
}

bool RequestTethraExit(const std::string& socketPath) {
    sockaddr_un address{};
    // sun_path must hold the path plus a NUL. The zeroed address leaves that NUL in place after
    // the memcpy.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    // SOCK_CLOEXEC keeps this descriptor out of any process spawned meanwhile.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // tethra's control protocol: the command number as a line, answered by
    // a line with the result. 3 is its exit command.
    static const char kExit[] = "3\n";
    bool ok =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, kExit, sizeof kExit - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kExit - 1);
    if (ok) {
        timeval timeout{3, 0};
        // Bounds each recv to 3 s, so a silent peer cannot block the stop.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string line;
        char c = 0;
        // Reads one byte at a time up to LF or 32 characters. Any non-empty line counts as the
        // acknowledgement; its content is not checked.
        while (recv(fd, &c, 1, 0) == 1 && c != '\n' && line.size() < 32) {
            line += c;
        }
        ok = c == '\n' && !line.empty();
    }
    close(fd);
    return ok;
}

CThnet::CThnet() {
    m_settings.tethraFlag = CProgramConfig::GetInstance()->TethraFlag;
    m_settings.executable = DefaultExecutable();
    m_settings.controlSocket = DefaultControlSocket();
}

CThnet::CThnet(TSettings settings) : m_settings(std::move(settings)) {}

std::string CThnet::DefaultExecutable() {
    // The variable overrides the path only when it is set and non-empty.
    if (const char* path = std::getenv("VORN_TETHRA_EXE"); path != nullptr && *path != '\0') {
        return path;
    }
    const auto folder = vorn::GetProgramFilesFolder();
    // With no installation folder the path is empty, and StartMultiplexer then treats the
    // multiplexer as not installed.
    return folder ? *folder + "/" + kTethraExecutableName : std::string();
}

std::string CThnet::DefaultControlSocket() {
    if (const char* path = std::getenv("VORN_TETHRA_CONTROL"); path != nullptr && *path != '\0') {
        return path;
    }
    return vorn::SerialPortDirectory() + "/tethra.ctl";
}

pid_t CThnet::FindOwnTethra() const {
    // Reaping first drops ended children from g_started, so a pid reused by another process is not
    // taken for ours.
    ReapEnded();
    const std::string configured = RealPath(m_settings.executable);
    return WalkProcesses(kTethraExecutableName, [&](pid_t pid) {
        // With no resolvable configured path, only processes started here qualify.
        return Started(pid) || (!configured.empty() && ExeOf(pid) == configured);
    });
}

bool CThnet::StartMultiplexer() {
    // Any flag other than 1 means the multiplexer is not managed, which counts as success.
    if (m_settings.tethraFlag != 1) {
        return true;
    }
    if (FindOwnTethra() != 0) {
        return true;
    }
    struct stat status {};
    // stat checks only that the file exists. Whether it can run shows in the posix_spawn result.
    if (m_settings.executable.empty() || stat(m_settings.executable.c_str(), &status) != 0) {
        return true;  // not installed: the scan goes on without it
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no blocked signals, whatever mask this thread has.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Its own process group: a terminal's interrupt for Velorum is not its.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without these flags the mask and process-group attributes set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string arg0 = kTethraExecutableName;
    // argv[0] is the fixed name, so the new process's /proc name matches what FindOwnTethra looks
    // for.
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, m_settings.executable.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return false;
    }
    // Recorded so that later reaping and WaitForEnd may call waitpid on this pid.
    std::lock_guard<std::mutex> lock(g_startedLock);
    g_started.insert(pid);
    return true;
}

// Polls every 10 ms until the deadline; with ms 0 it checks exactly once.
bool CThnet::WaitForEnd(pid_t pid, int ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Our own child must be reaped with waitpid, because a zombie still appears in /proc. For
        // other processes, a name change means the pid was reused, which counts as ended.
        if (Started(pid)) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno == ECHILD)) {
                std::lock_guard<std::mutex> lock(g_startedLock);
                g_started.erase(pid);
                return true;
            }
        } else {
            std::string comm;
            bool alive = false;
            if (!ReadProcess(pid, &comm, &alive) || !alive || comm != kTethraExecutableName) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CThnet::StopMultiplexer() {
    if (m_settings.tethraFlag != 1) {
        return true;
    }
    const pid_t pid = FindOwnTethra();
    // No matching process means nothing of ours to stop, which is reported as false.
    if (pid == 0) {
        return false;
    }
    // An orderly end first, so tethra closes its ports and links.
    if (requestExit && requestExit(m_settings.controlSocket) &&
        WaitForEnd(pid, m_settings.exitWaitMs)) {
        return true;
    }
    if (kill(pid, SIGTERM) == 0 && WaitForEnd(pid, m_settings.exitWaitMs)) {
        return true;
    }
    // When SIGKILL cannot be sent, for example because the process is already gone, one immediate
    // check decides.
    if (kill(pid, SIGKILL) != 0) {
        return WaitForEnd(pid, 0);
    }
    return WaitForEnd(pid, m_settings.exitWaitMs);
}
