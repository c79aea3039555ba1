// The virtual HID bus: a SOCK_SEQPACKET server (the VCI emulator) that lists
// its devices on "ENUM" and turns a connection into one device on
// "OPEN <id>"; a device connection then carries one 65-byte report per
// packet both ways and is closed by the server when the device goes away.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "hid_backends.h"

namespace vorn::hid {
namespace {

// The time allowed for sending ENUM or OPEN and for each of their replies.
constexpr int kReplyTimeoutMs = 2000;
// Read takes at most this many bytes of a packet, since recv on a sequenced-packet socket drops
// whatever does not fit. Write refuses anything longer.
constexpr std::size_t kReportSize = 65;
constexpr const char* kPathPrefix = "vhid:";

// The strings are kept from enumeration so that an opened device can answer string queries without
// asking the server.
struct VirtualDevice {
    DeviceInfo info;
    std::map<int, std::string> strings;  // string descriptors by index
};

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Move-only construction: the moved-from socket holds -1, so only one of the two closes the
    // descriptor.
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&&) = delete;
    int Fd() const { return fd_; }

    static Socket Connect(const std::string& path) {
        Socket s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path and its zero must fit sun_path. Every failure returns a socket whose Fd() is
        // negative.
        if (s.fd_ < 0 || path.size() >= sizeof addr.sun_path) {
            return Socket();
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            return Socket();
        }
        return s;
    }

    bool Send(const void* data, std::size_t size, int timeoutMs) {
        pollfd p{fd_, POLLOUT, 0};
        // Waits up to timeoutMs for room, then sends without blocking. A packet that is not sent
        // whole counts as a failure, and MSG_NOSIGNAL avoids SIGPIPE once the server has closed.
        if (fd_ < 0 || ::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLOUT) == 0) {
            return false;
        }
        ssize_t n;
        do {
            n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(size);
    }
    bool SendText(const std::string& text) {
        return Send(text.data(), text.size(), kReplyTimeoutMs);
    }

    // One packet: its size, 0 when none came in time, -1 at end of file or
    // on an error.
    std::ptrdiff_t Receive(void* data, std::size_t size, int timeoutMs) {
        if (fd_ < 0) {
            return -1;
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) {
            // An interrupted poll reports "nothing yet" (0) rather than an error.
            return errno == EINTR ? 0 : -1;
        }
        if (r == 0) {
            return 0;
        }
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        }
        // recv returning 0 means end of file, reported as -1.
        return n == 0 ? -1 : n;
    }
    bool ReceiveText(std::string& text, int timeoutMs) {
        // A packet longer than 4096 bytes is cut. A timeout and an error both give false.
        char buffer[4096];
        const auto n = Receive(buffer, sizeof buffer, timeoutMs);
        if (n <= 0) {
            return false;
        }
        text.assign(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // False once the server has closed the connection.
    bool Connected() const {
        char c;
        // Peeking consumes nothing, so a pending report stays for Read. EAGAIN means the
        // connection is open but idle, while 0 or any other error means it is closed.
        const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

private:
    int fd_;
};

// Text that is not hex gives 0. Larger values keep their low 16 bits, so "12345" gives 0x2345 and
// "046d" gives 0x046D.
std::uint16_t Hex16(const std::string& text) {
    unsigned long v = 0;
    try {
        v = std::stoul(text, nullptr, 16);
    } catch (...) {
        return 0;
    }
    return static_cast<std::uint16_t>(v);
}

// The first line must be DEVICE or ARRIVE, followed by key=value lines split at the first "=".
// Unknown keys and lines without "=" are skipped. String indexes 1 to 3 match the ones the hidapi
// backend answers. Only a path starting with "vhid:" is accepted.
bool ParseDevice(const std::string& message, VirtualDevice& device) {
    std::istringstream lines(message);
    std::string line;
    std::getline(lines, line);
    if (line != "DEVICE" && line != "ARRIVE") {
        return false;
    }
    bool haveId = false;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "path") {
            device.info.path = value;
            haveId = true;
        } else if (key == "vendor_id") {
            device.info.vendorId = Hex16(value);
        } else if (key == "product_id") {
            device.info.productId = Hex16(value);
        } else if (key == "release_number") {
            device.info.version = Hex16(value);
        } else if (key == "manufacturer_string") {
            device.strings[1] = value;
        } else if (key == "product_string") {
            device.strings[2] = value;
        } else if (key == "serial_number") {
            device.strings[3] = value;
        }
    }
    return haveId && device.info.path.starts_with(kPathPrefix);
}

class SocketDevice final : public Device {
public:
    SocketDevice(Socket socket, std::map<int, std::string> strings)
        : socket_(std::move(socket)), strings_(std::move(strings)) {}

    // The packet is passed on as it came, with no byte added. Bytes beyond data.size() are lost.
    // The result is 0 on a timeout and -1 once the server has closed.
    std::ptrdiff_t Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs) override {
        std::uint8_t report[kReportSize];
        const int ms = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
        const auto n = socket_.Receive(report, sizeof report, ms);
        if (n <= 0) {
            return n;
        }
        const std::size_t count = std::min(data.size(), static_cast<std::size_t>(n));
        std::memcpy(data.data(), report, count);
        return static_cast<std::ptrdiff_t>(count);
    }

    std::ptrdiff_t Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) override {
        if (data.empty() || data.size() > kReportSize) {
            return -1;
        }
        const int ms = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
        // The whole report goes out as one packet, with a result of its size or -1.
        return socket_.Send(data.data(), data.size(), ms) ? static_cast<std::ptrdiff_t>(data.size())
                                                          : -1;
    }

    bool GetIndexedString(int index, std::string& text) override {
        const auto it = strings_.find(index);
        // The strings come from the last enumeration. The connection check makes a device that has
        // gone away answer false.
        if (it == strings_.end() || !socket_.Connected()) {
            return false;
        }
        text = it->second;
        return true;
    }

private:
    Socket socket_;
    std::map<int, std::string> strings_;
};

class SocketEnumerator final : public Enumerator {
public:
    explicit SocketEnumerator(std::string path) : path_(std::move(path)) {}

    std::vector<DeviceInfo> Devices() override {
        std::vector<DeviceInfo> list;
        std::map<std::string, VirtualDevice> found;
        // Each call uses a new connection. If connecting or sending ENUM fails, the list is empty
        // and known_ keeps its previous contents.
        Socket bus = Socket::Connect(path_);
        if (bus.Fd() < 0 || !bus.SendText("ENUM")) {
            return list;
        }
        std::string message;
        // Collecting stops at "END", at a reply that does not come in time, or at an error, and
        // whatever was gathered is kept. For a duplicate path the list holds both entries, and
        // found keeps the last one.
        while (bus.ReceiveText(message, kReplyTimeoutMs) && message != "END") {
            VirtualDevice device;
            if (ParseDevice(message, device)) {
                list.push_back(device.info);
                found[device.info.path] = std::move(device);
            }
        }
        // mutex_ guards known_ between Devices and Open when they run on different threads.
        std::lock_guard lock(mutex_);
        known_ = std::move(found);
        return list;
    }

    std::unique_ptr<Device> Open(const std::string& path) override {
        std::map<int, std::string> strings;
        {
            std::lock_guard lock(mutex_);
            // A path not seen in the last enumeration still opens, only without strings.
            const auto it = known_.find(path);
            if (it != known_.end()) {
                strings = it->second.strings;
            }
        }
        if (!path.starts_with(kPathPrefix)) {
            return nullptr;
        }
        const std::string id = path.substr(std::strlen(kPathPrefix));
        // The id must be decimal digits only: "vhid:3" sends "OPEN 3".
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            return nullptr;
        }
        Socket device = Socket::Connect(path_);
        std::string reply;
        // Any reply other than exactly "OK" fails, and the connection closes as device goes out of
        // scope.
        if (device.Fd() < 0 || !device.SendText("OPEN " + id) ||
            !device.ReceiveText(reply, kReplyTimeoutMs) || reply != "OK") {
            return nullptr;
        }
        return std::make_unique<SocketDevice>(std::move(device), std::move(strings));
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::map<std::string, VirtualDevice> known_;
};

}  // namespace

std::unique_ptr<Enumerator> CreateSocketEnumerator(const std::string& path) {
    return std::make_unique<SocketEnumerator>(path);
}

}  // namespace vorn::hid
