/*
 * Publishes a pseudo-terminal as a named COM port and moves bytes between it and the multiplexer.
 * publish creates the pty, makes the slave raw, binds a datagram control socket, writes the info
 * file through a temporary file and creates the link last; every failure goes through fail, which
 * records the errno text and undoes all steps. read_some is the port thread's loop that reads
 * client bytes while flushing the backlog and passing control datagrams on; write comes from the
 * delivering thread; backlog_mutex_ orders their writes on the master. The destructor unpublishes,
 * removing only a link that still points at this pty.
 */
#include "node_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tethra {
namespace {

using clock_type = std::chrono::steady_clock;

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

node_pty::node_pty(std::string ports_dir, std::string name)
    : ports_dir_(std::move(ports_dir)), name_(std::move(name)) {
    // For a directory "ports" and name "COM3" these are "ports/COM3", "ports/COM3.info" and
    // "ports/COM3.ctl".
    link_path_ = ports_dir_ + "/" + name_;
    info_path_ = link_path_ + ".info";
    control_path_ = link_path_ + ".ctl";
}

node_pty::~node_pty() {
    unpublish();
}

bool node_pty::fail(const std::string& what) {
    // errno is read before unpublish, whose closes and unlinks could change it.
    error_ = what + ": " + std::strerror(errno);
    unpublish();
    return false;
}

bool node_pty::publish() {
    if (published()) {
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(ports_dir_, ec);
    // A link left by a program that died is replaced; a live one is not.
    struct stat st {};
    // lstat looks at the link itself, while exists follows it and is true only while its target
    // pty still exists; so only a dangling symlink passes.
    if (lstat(link_path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || std::filesystem::exists(link_path_, ec)) {
            error_ = link_path_ + " already exists";
            return false;
        }
        unlink(link_path_.c_str());
        unlink(info_path_.c_str());
        unlink(control_path_.c_str());
    }
    // The master is non-blocking so read and write never wait; all waiting happens in ppoll.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        return fail("posix_openpt");
    }
    char name[128] = {};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        return fail("pty setup");
    }
    slave_path_ = name;
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        return fail("open " + slave_path_);
    }
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) {
        return fail("tcgetattr");
    }
    // cfmakeraw turns off echo, line editing and newline translation so bytes pass unchanged.
    cfmakeraw(&tio);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        return fail("tcsetattr");
    }
    control_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (control_ < 0) {
        return fail("socket");
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminator, or bind would receive a cut-off name.
    if (control_path_.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return fail("control socket " + control_path_);
    }
    std::memcpy(addr.sun_path, control_path_.c_str(), control_path_.size() + 1);
    // A socket file left from an earlier run would make bind fail.
    unlink(control_path_.c_str());
    if (bind(control_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return fail("bind " + control_path_);
    }
    {
        const std::string tmp = info_path_ + ".tmp";
        std::ofstream info(tmp, std::ios::trunc);
        info << "manufacturer=Generic Bluetooth Serial\n"
             << "friendly=Standard Serial over Bluetooth link (" << name_ << ")\n"
             << "control=" << control_path_ << "\n";
        info.close();
        // The stream is checked after close to catch failed writes; rename puts the complete file
        // in place in one step, so a reader never sees half of it.
        if (!info || std::rename(tmp.c_str(), info_path_.c_str()) != 0) {
            unlink(tmp.c_str());
            return fail("write " + info_path_);
        }
    }
    // The link last: a client that sees COMn finds its info and socket ready.
    if (symlink(slave_path_.c_str(), link_path_.c_str()) != 0) {
        return fail("symlink " + link_path_);
    }
    return true;
}

void node_pty::unpublish() {
    if (master_ < 0 && slave_ < 0 && control_ < 0) {
        return;
    }
    char target[256] = {};
    const ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
    // readlink does not terminate its result, so n sets the length; a link that now points
    // elsewhere is left alone.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_path_) {
        unlink(link_path_.c_str());
    }
    unlink(info_path_.c_str());
    {
        // A new pty is a new client: what the old one never took is gone.
        std::lock_guard<std::mutex> hold(backlog_mutex_);
        backlog_.clear();
        backlog_head_ = 0;
    }
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
        // Closing a bound Unix socket leaves its file behind, so the file is removed here.
        unlink(control_path_.c_str());
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

std::ptrdiff_t node_pty::read_some(std::span<std::uint8_t> data, std::chrono::nanoseconds wait,
                                   const std::function<void(const std::string&)>& on_control) {
    // An unpublished port reports a failure at once.
    if (master_ < 0) {
        return -1;
    }
    const auto deadline = clock_type::now() + wait;
    for (;;) {
        // Bytes already waiting return without a poll.
        const ssize_t n = ::read(master_, data.data(), data.size());
        if (n > 0) {
            return n;
        }
        // A read of 0, a would-block or EINTR falls through to the wait.
        if (n < 0 && !would_block() && errno != EINTR) {
            return -1;
        }
        // The whole remaining time, to the nanosecond: a wait cut to whole
        // milliseconds ends early and turns the end of every read into a
        // run of reads that return at once.
        const auto left = deadline - clock_type::now();
        if (left <= clock_type::duration::zero()) {
            return 0;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd fds[2] = {{master_, POLLIN, 0}, {control_, POLLIN, 0}};
        // POLLOUT is asked for only while bytes wait; a writable master would otherwise end every
        // ppoll at once.
        if (backlog() > 0) {
            fds[0].events |= POLLOUT;
        }
        // ppoll takes a timespec, so the wait keeps its nanoseconds instead of poll's whole
        // milliseconds.
        const int r = ::ppoll(fds, 2, &timeout, nullptr);
        if (r == 0) {
            return 0;  // the whole wait passed: no read needed to know
        }
        // On EINTR the loop reads again and recomputes the time left.
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return -1;
        }
        if ((fds[0].revents & POLLOUT) != 0) {
            std::lock_guard<std::mutex> hold(backlog_mutex_);
            // A flush the pty cannot take in full still returns true; the rest waits for the next
            // POLLOUT.
            if (!flush_backlog()) {
                return -1;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char text[64];
            // One recv takes one datagram; bytes past 64 in a longer one are discarded.
            const ssize_t got = ::recv(control_, text, sizeof text, 0);
            if (got > 0 && on_control) {
                on_control(std::string(text, static_cast<size_t>(got)));
            }
        }
    }
}

bool node_pty::flush_backlog() {
    // backlog_head_ is the offset of the first unsent byte; the sent part stays in the vector
    // until it is fully sent or write compacts it.
    while (backlog_head_ < backlog_.size()) {
        const ssize_t n =
            ::write(master_, backlog_.data() + backlog_head_, backlog_.size() - backlog_head_);
        if (n > 0) {
            backlog_head_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && would_block()) {
            // The pty is full: the rest stays in the backlog and this is no failure.
            return true;
        } else {
            // A write of 0 or any other error counts as a failure of the pty.
            return false;
        }
    }
    backlog_.clear();
    backlog_head_ = 0;
    return true;
}

std::size_t node_pty::backlog() const {
    std::lock_guard<std::mutex> hold(backlog_mutex_);
    return backlog_.size() - backlog_head_;
}

std::ptrdiff_t node_pty::write(std::span<const std::uint8_t> data) {
    std::lock_guard<std::mutex> hold(backlog_mutex_);
    // The backlog goes first so new bytes never overtake older ones.
    if (master_ < 0 || !flush_backlog()) {
        return -1;
    }
    // Nothing waiting: straight to the client as far as the pty takes it.
    while (backlog_.empty() && !data.empty()) {
        const ssize_t n = ::write(master_, data.data(), data.size());
        if (n > 0) {
            data = data.subspan(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && would_block()) {
            break;
        } else {
            return -1;
        }
    }
    if (backlog_head_ > 0) {
        // Compacting first makes room count only unsent bytes.
        backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<long>(backlog_head_));
        backlog_head_ = 0;
    }
    // backlog_.size() never passes backlog_limit, because only this method adds to it and caps
    // what it adds, so room cannot underflow.
    const std::size_t room = backlog_limit - backlog_.size();
    const std::size_t kept = std::min(room, data.size());
    backlog_.insert(backlog_.end(), data.begin(), data.begin() + static_cast<long>(kept));
    // For example, with 65,000 bytes waiting and 1,000 new ones, room is 536, 536 are kept and 464
    // are reported as dropped.
    return static_cast<std::ptrdiff_t>(data.size() - kept);
}

}  // namespace tethra
