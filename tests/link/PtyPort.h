// Test bench for the serial transports without the emulator: a pty published
// as a COM port in a port directory of the test's own, the datagram socket
// that receives its modem-line changes, a scripted VCI on the pty's master
// side, and a fake HID bus with the USB bridge on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/transport/HidApi.h"

namespace linktest {

using Bytes = std::vector<std::uint8_t>;

// A port directory of the test's own, set as $VORN_PORTS_DIR.
class PortDirectory {
public:
    PortDirectory() {
        char pattern[] = "/tmp/vorn-link-test-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("VORN_PORTS_DIR", path_.c_str(), 1);
    }
    ~PortDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

    void Publish(const std::string& name, const std::string& target, const std::string& info) {
        std::filesystem::create_symlink(target, path_ + "/" + name);
        if (!info.empty()) {
            std::ofstream(path_ + "/" + name + ".info") << info;
        }
    }

private:
    std::string path_;
};

// The device side of a pty: what the VCI would see.
class PtyPeer {
public:
    PtyPeer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slave_ = ptsname(master_);
            // A full queue drops the rest instead of blocking the test.
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPeer() { CloseMaster(); }
    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& SlavePath() const { return slave_; }

    void Write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Bytes the transport sent, waiting up to timeoutMs for the first.
    Bytes ReadSome(int timeoutMs) {
        Bytes out;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                out.assign(buffer, buffer + n);
            }
        }
        return out;
    }

    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    std::string slave_;
};

// A scripted VCI on the pty: answers the synchronisation and the ping, and
// sends its identification after synchronising or when told to.
class FakeVci {
public:
    explicit FakeVci(PtyPeer& peer) : peer_(peer) {}
    ~FakeVci() { Stop(); }

    bool answerSync = true;
    Bytes identification;
    void Start() {
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void SendIdentification() { peer_.Write(identification); }
    Bytes Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Run() {
        Bytes window;
        while (!stop_) {
            const Bytes in = peer_.ReadSome(20);
            if (in.empty()) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                received_.insert(received_.end(), in.begin(), in.end());
            }
            for (std::uint8_t b : in) {
                window.push_back(b);
                if (window.size() > 2) {
                    window.erase(window.begin());
                }
                if (window == Bytes{0x55, 0x55} && answerSync) {
                    peer_.Write({0xAA, 0xAA});
                    SendIdentification();
                    window.clear();
                } else if (window == Bytes{0xFF, 0x55}) {
                    peer_.Write({0xFF, 0xAA});
                    window.clear();
                }
            }
        }
    }

    PtyPeer& peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Bytes received_;
};

// The datagram socket that an emulated port's line changes go to.
class ControlSocket {
public:
    explicit ControlSocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~ControlSocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool Ok() const { return bound_; }

    // The next datagram, empty when none came within timeoutMs.
    std::string Next(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return {};
        }
        char buffer[64];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::string path_;
    int fd_;
    bool bound_ = false;
};

// A HID bus with an unrelated device, one that cannot be opened, and
// (optionally) the USB bridge; records the bridge's reports.
struct FakeHidBus {
    std::mutex mutex;
    bool bridgePresent = true;
    bool failWrites = false;
    std::vector<Bytes> reports;
    std::function<void(const Bytes&)> onReport;

    std::vector<Bytes> Reports() {
        std::lock_guard lock(mutex);
        return reports;
    }

    static FakeHidBus*& Current() {
        static FakeHidBus* bus = nullptr;
        return bus;
    }
};

class FakeHidDevice final : public vorn::hid::Device {
public:
    explicit FakeHidDevice(bool isBridge) : isBridge_(isBridge) {}
    std::ptrdiff_t Read(std::span<std::uint8_t>, std::uint32_t) override { return 0; }
    std::ptrdiff_t Write(std::span<const std::uint8_t> data, std::uint32_t) override {
        FakeHidBus* bus = FakeHidBus::Current();
        if (!isBridge_ || bus == nullptr) {
            return -1;
        }
        const Bytes report(data.begin(), data.end());
        std::function<void(const Bytes&)> callback;
        {
            std::lock_guard lock(bus->mutex);
            if (bus->failWrites) {
                return -1;
            }
            bus->reports.push_back(report);
            callback = bus->onReport;
        }
        if (callback) {
            callback(report);
        }
        return static_cast<std::ptrdiff_t>(data.size());
    }
    bool GetIndexedString(int, std::string&) override { return false; }

private:
    bool isBridge_;
};

class FakeHidEnumerator final : public vorn::hid::Enumerator {
public:
    std::vector<vorn::hid::DeviceInfo> Devices() override {
        std::vector<vorn::hid::DeviceInfo> list = {{"/fake/keyboard", 0x046D, 0xC31C, 0x0110},
                                                   {"/fake/locked", 0x04D8, 0x00DF, 0x0101}};
        FakeHidBus* bus = FakeHidBus::Current();
        if (bus != nullptr && bus->bridgePresent) {
            list.push_back({"/fake/bridge", 0x04D8, 0x00DF, 0x0101});
        }
        return list;
    }
    std::unique_ptr<vorn::hid::Device> Open(const std::string& path) override {
        if (path == "/fake/locked") {
            return nullptr;  // present but not ours to open
        }
        return std::make_unique<FakeHidDevice>(path == "/fake/bridge");
    }

    static std::unique_ptr<vorn::hid::Enumerator> Create() {
        return std::make_unique<FakeHidEnumerator>();
    }
};

}  // namespace linktest
