/*
 * Serves the virtual HID bus on a nonblocking seqpacket Unix socket. The owner polls PollFds and
 * calls OnReadable: the listener accepts new connections, and each client message is either a
 * control request ("ENUM", "OPEN id") or, once the connection has opened a device, a report that
 * goes to the report handler. Arrive and Remove keep m_devices and tell the watching connections,
 * while SendReport delivers to connections that opened the device. A connection either watches
 * (after ENUM) or has one device open, never both, and a send that fails other than with EAGAIN
 * closes it.
 */
#include "HidServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vciemu {

namespace {

// Largest message read at once. With MSG_TRUNC, recv reports the real length, so longer messages
// are noticed and cut to this.
constexpr size_t kMaxMessage = 4096;

// Four lowercase hex digits, e.g. 0x1A gives "001a".
std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
    return text;
}

}  // namespace

CHidServer::CHidServer(std::string path) : m_path(std::move(path)) {}

// The socket file is unlinked only if listening had succeeded.
CHidServer::~CHidServer() {
    for (const Client& c : m_clients) {
        close(c.fd);
    }
    if (m_listen >= 0) {
        close(m_listen);
        unlink(m_path.c_str());
    }
}

bool CHidServer::Listen() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path, so a path exactly as long as sun_path
    // is refused.
    if (m_path.empty() || m_path.size() >= sizeof addr.sun_path) {
        m_error = "HID socket path is empty or too long: " + m_path;
        return false;
    }
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // A socket file left from an earlier run would make bind fail.
    unlink(m_path.c_str());
    if (bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 16) != 0) {
        m_error = "cannot listen on " + m_path + ": " + std::strerror(errno);
        close(m_listen);
        m_listen = -1;
        return false;
    }
    return true;
}

// Newline-separated key=value text headed by the verb; the path is "vhid:" plus the id.
std::string CHidServer::Describe(const char* verb, const Device& d) const {
    return std::string(verb) + "\nid=" + std::to_string(d.id) +
           "\npath=vhid:" + std::to_string(d.id) + "\nvendor_id=" + Hex4(d.info.vendorId) +
           "\nproduct_id=" + Hex4(d.info.productId) +
           "\nrelease_number=" + Hex4(d.info.releaseNumber) +
           "\nserial_number=" + d.info.serialNumber +
           "\nmanufacturer_string=" + d.info.manufacturer + "\nproduct_string=" + d.info.product;
}

// Ids count up from 1 and are not reused while this server lives.
int CHidServer::Arrive(const HidDeviceInfo& info) {
    const Device device{m_nextId++, info};
    m_devices.push_back(device);
    const std::string message = Describe("ARRIVE", device);
    // Iterates a copy because SendTo can close a client and erase it from m_clients.
    for (const Client& c : std::vector<Client>(m_clients)) {
        if (c.watching) {
            SendTo(c.fd, message.data(), message.size());
        }
    }
    return device.id;
}

void CHidServer::Remove(int deviceId) {
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [deviceId](const Device& d) { return d.id == deviceId; });
    if (it == m_devices.end()) {
        return;
    }
    m_devices.erase(it);
    const std::string message = "REMOVE\nid=" + std::to_string(deviceId);
    // Connections that have the device open are closed instead of being told.
    for (const Client& c : std::vector<Client>(m_clients)) {
        if (c.openedDevice == deviceId) {
            CloseClient(c.fd);
        } else if (c.watching) {
            SendTo(c.fd, message.data(), message.size());
        }
    }
}

// Longer reports are cut to 65 bytes and shorter ones are zero-padded. With no connection holding
// the device open, nothing is sent.
void CHidServer::SendReport(int deviceId, const std::vector<uint8_t>& report) {
    std::vector<uint8_t> padded(report);
    padded.resize(kHidReportSize, 0);
    for (const Client& c : std::vector<Client>(m_clients)) {
        if (c.openedDevice == deviceId) {
            SendTo(c.fd, padded.data(), padded.size());
        }
    }
}

std::vector<int> CHidServer::PollFds() const {
    std::vector<int> fds;
    if (m_listen >= 0) {
        fds.push_back(m_listen);
    }
    for (const Client& c : m_clients) {
        fds.push_back(c.fd);
    }
    return fds;
}

// An fd that is no longer a client, for example one closed earlier in the same pass, is ignored. A
// zero read means the peer closed.
void CHidServer::OnReadable(int fd) {
    if (fd == m_listen) {
        Accept();
        return;
    }
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [fd](const Client& c) { return c.fd == fd; });
    if (it == m_clients.end()) {
        return;
    }
    std::vector<uint8_t> buffer(kMaxMessage);
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        CloseClient(fd);
        return;
    }
    // With MSG_TRUNC, n can exceed the buffer, so only the bytes received are kept. A 5000-byte
    // message becomes 4096 bytes, and on an open device it is then ignored for being longer than
    // 65.
    buffer.resize(std::min(static_cast<size_t>(n), buffer.size()));
    HandleMessage(*it, buffer);
}

void CHidServer::Accept() {
    for (;;) {
        // Accepts every pending connection until accept4 fails, normally with EAGAIN.
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        m_clients.push_back({fd});
    }
}

// On an open device every message of 1 to 65 bytes is a report; a zero-length read never gets here
// because it closes the client.
void CHidServer::HandleMessage(Client& client, const std::vector<uint8_t>& message) {
    if (client.openedDevice >= 0) {
        if (message.size() > kHidReportSize) {
            return;  // not a report; a device ignores what it cannot take
        }
        if (m_onReport) {
            m_onReport(client.openedDevice, message);
        }
        return;
    }
    const std::string text(message.begin(), message.end());
    const int fd = client.fd;
    if (text == "ENUM") {
        client.watching = true;
        for (const Device& d : m_devices) {
            const std::string m = Describe("DEVICE", d);
            SendTo(fd, m.data(), m.size());
        }
        SendTo(fd, "END", 3);
        return;
    }
    // The id must take up the rest of the text: "OPEN 3x" gives -1 and the reply "ERROR no such
    // device".
    if (text.rfind("OPEN ", 0) == 0) {
        int id = -1;
        try {
            size_t used = 0;
            id = std::stoi(text.substr(5), &used);
            if (used != text.size() - 5) {
                id = -1;
            }
        } catch (const std::exception&) {
            id = -1;
        }
        const bool present = std::any_of(m_devices.begin(), m_devices.end(),
                                         [id](const Device& d) { return d.id == id; });
        // A watching connection cannot also open a device; the host has to use another connection.
        if (!present || client.watching) {
            const char* reply = present ? "ERROR connection is watching" : "ERROR no such device";
            SendTo(fd, reply, std::strlen(reply));
            return;
        }
        client.openedDevice = id;
        SendTo(fd, "OK", 2);
        return;
    }
    const char* reply = "ERROR unknown request";
    SendTo(fd, reply, std::strlen(reply));
}

void CHidServer::CloseClient(int fd) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [fd](const Client& c) { return c.fd == fd; });
    if (it != m_clients.end()) {
        close(it->fd);
        m_clients.erase(it);
    }
}

// On EAGAIN the message is lost but the connection stays open; a short send or any other error
// closes it.
bool CHidServer::SendTo(int fd, const void* data, size_t size) {
    const ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(size)) {
        // A host that does not read its messages loses its connection rather
        // than stall the device.
        if (n < 0 && errno == EAGAIN) {
            return false;
        }
        CloseClient(fd);
        return false;
    }
    return true;
}

}  // namespace vciemu
