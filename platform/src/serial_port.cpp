/*
 * Lists, opens and drives serial ports that appear as "COMn" entries in one directory. The
 * directory comes from VORN_PORTS_DIR or defaults to /dev/vorn. An optional "<name>.info" file
 * beside each entry names the maker, a friendly name and a control socket path. Open looks the
 * name up, locks the device exclusively and sets raw 8-bit mode at one of the listed baud rates.
 * It drops DTR and RTS on a plain tty. Read and Write use the non-blocking descriptor with poll to
 * honour a millisecond timeout and may return a partial count. Modem lines and break go to the tty
 * through ioctl, or as "NAME=0/1" datagrams to the control socket when an info file gives one.
 */
#include "vorn/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The number of a "COMn" entry name, 0 when the name is not one.
unsigned long PortNumber(std::string_view name) {
    // Accepts "COM" in any case followed by 1 to 10 digits. "com12" gives 12, while "COM0", "COMx"
    // and "COM" give 0 and are skipped.
    if (name.size() < 4 || name.size() > 13 || !EqualsIgnoreCase(name.substr(0, 3), "COM")) {
        return 0;
    }
    unsigned long n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}

void ReadInfoFile(const std::string& dir, SerialPortInfo& info) {
    // When the info file is missing the stream fails, the loop never runs and the fields keep
    // their defaults.
    std::ifstream in(dir + "/" + info.name + ".info");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto eq = line.find('=');
        // Only the first '=' splits a line, so a value may itself contain '='. Keys match
        // case-sensitively; lines without '=' and '#' lines are skipped.
        if (eq == std::string::npos || line.starts_with('#')) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "manufacturer") {
            info.manufacturer = value;
        } else if (key == "friendly") {
            info.friendlyName = value;
        } else if (key == "control" && !value.empty()) {
            // A relative control path is resolved against the port directory. For example, "ctl"
            // becomes "<dir>/ctl".
            info.control = value.front() == '/' ? value : dir + "/" + value;
        }
    }
}

speed_t SpeedOf(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        default:
            // Any other rate maps to B0, which Open treats as a settings failure.
            return B0;
    }
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Truncates to whole milliseconds and clamps at 0. With 0.9 ms left the result is 0, so Read
    // and Write stop.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string SerialPortDirectory() {
    const char* dir = std::getenv("VORN_PORTS_DIR");
    // An empty VORN_PORTS_DIR counts as unset.
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/dev/vorn");
}

std::vector<SerialPortInfo> EnumerateSerialPorts() {
    std::vector<SerialPortInfo> ports;
    const std::string dir = SerialPortDirectory();
    DIR* d = opendir(dir.c_str());
    // A missing or unreadable directory gives an empty list.
    if (d == nullptr) {
        return ports;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (PortNumber(name) == 0) {
            continue;
        }
        SerialPortInfo info;
        info.name = name;
        info.device = dir + "/" + name;
        ReadInfoFile(dir, info);
        ports.push_back(std::move(info));
    }
    closedir(d);
    // Sorts by number rather than by text, so COM2 comes before COM10.
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return PortNumber(a.name) < PortNumber(b.name);
    });
    return ports;
}

std::optional<SerialPortInfo> FindSerialPort(std::string_view name) {
    // Scans the directory again on every call, so info files are read fresh and names match in any
    // case.
    for (auto& port : EnumerateSerialPorts()) {
        if (EqualsIgnoreCase(port.name, name)) {
            return std::move(port);
        }
    }
    return std::nullopt;
}

std::unique_ptr<SerialPort> SerialPort::Open(std::string_view name, std::uint32_t baudRate,
                                             SerialOpenError* error) {
    SerialOpenError ignored;
    SerialOpenError& err = error != nullptr ? *error : ignored;
    // Every early return below reports CannotOpen unless a later step sets a more specific error.
    err = SerialOpenError::CannotOpen;
    const auto info = FindSerialPort(name);
    if (!info) {
        return nullptr;
    }
    // O_NONBLOCK makes read and write return at once, so the timeouts in Read and Write come only
    // from poll. O_NOCTTY keeps the port from becoming the controlling terminal.
    const int fd = ::open(info->device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Exclusive like a COM port: a second open, in this process or another,
    // is refused.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Owning the descriptor from here means any later failure closes it, and with it the lock,
    // through the destructor.
    std::unique_ptr<SerialPort> port(new SerialPort(fd, *info));

    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        err = SerialOpenError::ReadSettings;
        return nullptr;
    }
    const speed_t speed = SpeedOf(baudRate);
    // Raw mode with 8 data bits, no parity, one stop bit and no hardware or software flow control.
    // CLOCAL ignores modem status and CREAD enables the receiver.
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN = VTIME = 0 makes read return 0 at once when nothing is queued. Read relies on this
    // before it polls.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // An unlisted rate fails here before any setting is written to the device.
    if (speed == B0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        err = SerialOpenError::WriteSettings;
        return nullptr;
    }
    // A real tty raises DTR and RTS on open; the VCI expects them low until
    // they are driven. An emulated port's lines start low at its peer.
    if (port->info_.control.empty()) {
        int bits = TIOCM_DTR | TIOCM_RTS;
        (void)ioctl(fd, TIOCMBIC, &bits);
    }
    err = SerialOpenError::None;
    return port;
}

SerialPort::SerialPort(int fd, SerialPortInfo info) : fd_(fd), info_(std::move(info)) {}

SerialPort::~SerialPort() {
    if (controlFd_ >= 0) {
        ::close(controlFd_);
    }
    ::close(fd_);
}

std::ptrdiff_t SerialPort::Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs) {
    // A timeout of 0 makes one read attempt and then returns whatever it got, possibly 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    bool hungUp = false;
    while (done < data.size()) {
        const ssize_t n = ::read(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Reached only on the pass after poll reported a hang-up. Whatever is still queued has
        // been read, so the call returns the bytes so far, or -1 if none.
        if (n <= 0 && hungUp && errno != EINTR) {
            return done > 0 ? static_cast<std::ptrdiff_t>(done) : -1;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A raw tty answers 0 when nothing is queued; a hang-up shows in poll.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // EIO: the other side is gone.
            return done > 0 ? static_cast<std::ptrdiff_t>(done) : -1;
        }
        const int wait = RemainingMs(deadline);
        if (wait == 0) {
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        // An error or invalid descriptor ends the read. Bytes already read are still returned; -1
        // comes only when none were.
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
            return done > 0 ? static_cast<std::ptrdiff_t>(done) : -1;
        }
        // After a hang-up, read what is still queued, then fail.
        hungUp = r > 0 && (p.revents & POLLHUP) != 0;
    }
    // On timeout this is a partial count, possibly 0, not an error.
    return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t SerialPort::Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < data.size()) {
        // Stops with the count written so far when the deadline passes. A descriptor error or a
        // hang-up returns -1 even after some bytes went out.
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        const int wait = RemainingMs(deadline);
        if (wait == 0) {
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return -1;
        }
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool SerialPort::Purge() {
    // Discards both unread input and unsent output.
    return tcflush(fd_, TCIOFLUSH) == 0;
}

bool SerialPort::HungUp() const {
    // No events are requested because poll always reports hang-up, error and invalid descriptor.
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool SerialPort::SendControl(const std::string& text) {
    if (controlFd_ < 0) {
        // Created on first use and kept until the port is destroyed. The socket is never bound,
        // since it only sends.
        controlFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (controlFd_ < 0) {
            return false;
        }
        // A peer that stops reading must not hold the caller.
        timeval tv{0, 500000};
        (void)setsockopt(controlFd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero in sun_path.
    if (info_.control.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, info_.control.c_str(), info_.control.size() + 1);
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a missing peer into an error return instead of SIGPIPE. Success
        // requires the whole datagram to be sent.
        n = ::sendto(controlFd_, text.data(), text.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(text.size());
}

bool SerialPort::SetLine(int bit, const char* name, bool on) {
    if (!info_.control.empty()) {
        // With a control path the line goes to the peer as text, for example "DTR=1". Otherwise
        // the modem bit is set or cleared on the tty.
        return SendControl(std::string(name) + (on ? "=1" : "=0"));
    }
    return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::SetDtr(bool on) {
    return SetLine(TIOCM_DTR, "DTR", on);
}

bool SerialPort::SetRts(bool on) {
    return SetLine(TIOCM_RTS, "RTS", on);
}

bool SerialPort::SetBreak(bool on) {
    // A device that went away must fail this, as a vanished USB port does.
    if (HungUp()) {
        return false;
    }
    if (!info_.control.empty()) {
        return SendControl(on ? "BREAK=1" : "BREAK=0");
    }
    return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
}

}  // namespace vorn
