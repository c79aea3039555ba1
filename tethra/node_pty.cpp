#include "node_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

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

int remaining_ms(clock_type::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

node_pty::node_pty(std::string ports_dir, std::string name)
    : ports_dir_(std::move(ports_dir)), name_(std::move(name)) {
    link_path_ = ports_dir_ + "/" + name_;
    info_path_ = link_path_ + ".info";
    control_path_ = link_path_ + ".ctl";
}

node_pty::~node_pty() {
    unpublish();
}

bool node_pty::fail(const std::string& what) {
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
    if (lstat(link_path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || std::filesystem::exists(link_path_, ec)) {
            error_ = link_path_ + " already exists";
            return false;
        }
        unlink(link_path_.c_str());
        unlink(info_path_.c_str());
        unlink(control_path_.c_str());
    }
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
    if (control_path_.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return fail("control socket " + control_path_);
    }
    std::memcpy(addr.sun_path, control_path_.c_str(), control_path_.size() + 1);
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
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_path_) {
        unlink(link_path_.c_str());
    }
    unlink(info_path_.c_str());
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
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

std::ptrdiff_t node_pty::read_some(std::span<std::uint8_t> data, std::uint32_t wait_ms,
                                   const std::function<void(const std::string&)>& on_control) {
    if (master_ < 0) {
        return -1;
    }
    const auto deadline = clock_type::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const ssize_t n = ::read(master_, data.data(), data.size());
        if (n > 0) {
            return n;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return -1;
        }
        const int wait = remaining_ms(deadline);
        if (wait == 0) {
            return 0;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {control_, POLLIN, 0}};
        const int r = ::poll(fds, 2, wait);
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return -1;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char text[64];
            const ssize_t got = ::recv(control_, text, sizeof text, 0);
            if (got > 0 && on_control) {
                on_control(std::string(text, static_cast<size_t>(got)));
            }
        }
    }
}

std::ptrdiff_t node_pty::write(std::span<const std::uint8_t> data, std::uint32_t timeout_ms) {
    if (master_ < 0) {
        return -1;
    }
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(master_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return -1;
        }
        const int wait = remaining_ms(deadline);
        if (wait == 0) {
            break;
        }
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) {
            return -1;
        }
    }
    return static_cast<std::ptrdiff_t>(done);
}

}  // namespace tethra
