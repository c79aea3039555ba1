/*
 * Serves numbered commands over a Unix stream socket, and keeps one instance per machine with a
 * file lock. open binds the socket and starts a server thread that polls both the listener and a
 * wake pipe. close writes to the pipe so that thread ends, joins it, then closes the descriptors
 * and removes the socket file. The server thread answers clients one at a time, one decimal number
 * per line, through the handler; send_command is the matching client call.
 */
#include "control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "vorn/serial_port.h"

namespace tethra {
namespace {

// sun_path must hold the path plus its terminating zero, so a path as long as the array is
// refused.
bool fill_address(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A line of at most a few characters within the time; false otherwise.
bool read_line(int fd, std::string& line, int timeout_ms) {
    line.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        // The time left is recomputed before each character, so the whole line, not each byte,
        // must arrive within timeout_ms.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char c = 0;
        // Reading one byte per recv leaves anything after the newline in the socket for the next
        // read_line.
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (line.size() >= 16) {
            return false;  // no command is this long
        }
        line += c;
    }
}

bool write_all(int fd, const std::string& text) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a partial send counts as failure.
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string control_socket_path() {
    return vorn::SerialPortDirectory() + "/tethra.ctl";
}

std::string instance_lock_path() {
    return vorn::SerialPortDirectory() + "/tethra.lock";
}

control_socket::control_socket(std::string path, std::function<int(int)> handler)
    : path_(std::move(path)), handler_(std::move(handler)) {}

control_socket::~control_socket() {
    close();
}

bool control_socket::open() {
    sockaddr_un addr{};
    if (!fill_address(path_, addr)) {
        error_ = "socket path too long: " + path_;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The pipe lets close wake the server thread out of its blocking poll.
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        close();
        return false;
    }
    // The instance lock is held: a socket file left here is a dead one's.
    unlink(path_.c_str());
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 8) != 0) {
        error_ = "cannot serve " + path_ + ": " + std::strerror(errno);
        close();
        return false;
    }
    server_ = std::thread([this] { serve(); });
    return true;
}

void control_socket::close() {
    if (server_.joinable()) {
        // The byte makes the pipe's read end readable; serve returns on seeing it, and join then
        // completes.
        const char wake = 1;
        (void)!write(wake_[1], &wake, 1);
        server_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        unlink(path_.c_str());
    }
    for (int& fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void control_socket::serve() {
    for (;;) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        // EINTR only repeats the poll; any other poll error ends the server thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // The wake pipe is checked first, so close is obeyed even while a client is waiting.
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                answer(client);
                ::close(client);
            }
        }
    }
}

void control_socket::answer(int client) {
    // One client at a time, each briefly: a silent one is let go after 2 s.
    std::string line;
    while (read_line(client, line, 2000)) {
        int number = 0;
        bool ok = !line.empty();
        for (char c : line) {
            // A non-digit, or a further digit once the number has reached 100000, makes ok false.
            // An empty line does the same. In each case the answer is 0 without calling the
            // handler: "42" calls handler_(42), while "12a" answers 0.
            ok = ok && c >= '0' && c <= '9' && number < 100000;
            number = ok ? number * 10 + (c - '0') : 0;
        }
        const int result = ok ? handler_(number) : 0;
        if (!write_all(client, std::to_string(result) + "\n")) {
            return;
        }
    }
}

int control_socket::send_command(const std::string& path, int number, int timeout_ms) {
    sockaddr_un addr{};
    if (!fill_address(path, addr)) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int result = -1;
    std::string line;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        write_all(fd, std::to_string(number) + "\n") && read_line(fd, line, timeout_ms) &&
        !line.empty()) {
        // atoi reads the number at the start of the reply; the result stays -1 when connecting,
        // sending or the timed read fails.
        result = std::atoi(line.c_str());
    }
    ::close(fd);
    return result;
}

instance_lock::instance_lock(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes the lock fail at once when another process holds it, leaving held() false. The
    // lock lasts as long as fd_ stays open.
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

instance_lock::~instance_lock() {
    // Closing the descriptor releases the flock; the lock file itself stays.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace tethra
