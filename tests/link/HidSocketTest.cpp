/*
 * Tests the socket-backed virtual HID bus that `VORN_HID` selects. A FakeBusServer listens on a
 * `SOCK_SEQPACKET` Unix socket and answers one text request per accepted connection: "ENUM" lists
 * devices and then "END", while "OPEN 3" keeps the connection as a device connection. A loop on
 * the server's own thread records reports the client writes to device connections, delivers one
 * queued 65-byte input report, and closes device connections after Unplug. The tests cover
 * enumeration, opening, string lookup, write and read round trips, loss of the device, an unknown
 * backend and a missing server.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn/hid.h"

namespace {

// A virtual HID bus server with the bridge (id 3) and one other device.
class FakeBusServer {
public:
    FakeBusServer() {
        // The pid keeps parallel test processes apart, and the unlink removes a stale socket that
        // would make bind fail.
        path_ = "/tmp/vorn-hid-test-" + std::to_string(::getpid()) + ".sock";
        ::unlink(path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // At most `sizeof sun_path - 1` characters are copied, so the zero-initialised `addr`
        // keeps its terminator.
        path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ok_ = ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listener_, 8) == 0;
        // Started last, so Serve only sees a listener that is already set up.
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeBusServer() {
        // Serve checks `stop_` once per 20 ms poll pass, so the join waits at most about one pass
        // plus any Handle in progress; the listener is closed only after that.
        stop_ = true;
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    bool Ok() const { return ok_; }
    const std::string& Path() const { return path_; }
    std::vector<std::vector<std::uint8_t>> Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // The device goes away: its connections are closed.
    void Unplug() { unplug_ = true; }
    // Only one report can be pending: a second call before Serve's next pass overwrites the first,
    // and -1 means none.
    void SendReport(std::uint8_t control) { pendingReport_ = control; }

private:
    void Serve() {
        std::vector<int> devices;
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0 && Handle(c)) {
                    devices.push_back(c);
                }
            }
            for (int d : devices) {
                std::uint8_t buffer[128];
                // `MSG_DONTWAIT` keeps an idle device connection from stalling the loop.
                const ssize_t n = ::recv(d, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    reports_.emplace_back(buffer, buffer + n);
                }
                // The exchange consumes the report, so with several device connections only the
                // first in the loop gets it; with none it stays pending.
                const int control = pendingReport_.exchange(-1);
                if (control >= 0) {
                    // Byte 1 carries the control value and all other bytes stay zero; the test
                    // checks `in[1]`.
                    std::uint8_t report[65] = {0, static_cast<std::uint8_t>(control)};
                    (void)::send(d, report, sizeof report, MSG_NOSIGNAL);
                }
            }
            // `unplug_` stays set, and Handle refuses "OPEN" from then on, so no device connection
            // is added afterwards.
            if (unplug_) {
                for (int d : devices) {
                    ::close(d);
                }
                devices.clear();
            }
        }
        for (int d : devices) {
            ::close(d);
        }
    }

    // True when the connection became a device connection.
    bool Handle(int c) {
        char buffer[256];
        pollfd p{c, POLLIN, 0};
        // Runs on the serve thread and blocks its loop for up to 2000 ms; a timeout or error
        // leaves the request empty, which gets "ERROR unknown request".
        const ssize_t n = ::poll(&p, 1, 2000) > 0 ? ::recv(c, buffer, sizeof buffer, 0) : -1;
        const std::string request = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
        auto send = [c](const std::string& text) {
            (void)::send(c, text.data(), text.size(), MSG_NOSIGNAL);
        };
        if (request == "ENUM") {
            // Each device goes out as its own message; id 1 is always listed, id 3 only while
            // plugged in, and the client must tolerate the extra `future_key`.
            send("DEVICE\nid=1\npath=vhid:1\nvendor_id=046d\nproduct_id=c31c\nrelease_number=0110");
            if (!unplug_) {
                send(
                    "DEVICE\nid=3\npath=vhid:3\nvendor_id=04d8\nproduct_id=00df\n"
                    "release_number=0101\nserial_number=VCIEMU-COM7\n"
                    "manufacturer_string=Microchip Technology Inc.\nproduct_string=MCP2200 "
                    "Emulator\nfuture_key=ignored");
            }
            send("END");
        } else if (request == "OPEN 3" && !unplug_) {
            send("OK");
            // The connection stays open and Serve takes ownership of it.
            return true;
        } else {
            send(request.starts_with("OPEN ") ? "ERROR no such device" : "ERROR unknown request");
        }
        ::close(c);
        return false;
    }

    std::string path_;
    int listener_ = -1;
    bool ok_ = false;
    std::thread thread_;
    // These three atomics are written by the test thread and read by Serve; `reports_` is guarded
    // by `mutex_` instead.
    std::atomic<bool> stop_{false};
    std::atomic<bool> unplug_{false};
    std::atomic<int> pendingReport_{-1};
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> reports_;
};

TEST(VirtualHidBus, EnumeratesOpensAndLosesADevice) {
    FakeBusServer server;
    ASSERT_TRUE(server.Ok());
    // Must be set before CreateEnumerator, which reads it.
    setenv("VORN_HID", ("socket:" + server.Path()).c_str(), 1);
    auto bus = vorn::hid::CreateEnumerator();
    ASSERT_NE(bus, nullptr);

    const auto devices = bus->Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].path, "vhid:3");
    EXPECT_EQ(devices[1].vendorId, 0x04D8);
    EXPECT_EQ(devices[1].productId, 0x00DF);
    EXPECT_EQ(devices[1].version, 0x0101);
    EXPECT_EQ(devices[0].productId, 0xC31C);

    // vhid:1 is listed, but the server answers "ERROR no such device" to its OPEN.
    EXPECT_EQ(bus->Open("vhid:1"), nullptr);  // the server refuses it
    EXPECT_EQ(bus->Open("vhid:x"), nullptr);
    auto bridge = bus->Open("vhid:3");
    ASSERT_NE(bridge, nullptr);

    std::string text;
    // Index 2 yields the product string and index 3 the serial number; index 7 has no string.
    ASSERT_TRUE(bridge->GetIndexedString(2, text));
    EXPECT_EQ(text, "MCP2200 Emulator");
    ASSERT_TRUE(bridge->GetIndexedString(3, text));
    EXPECT_EQ(text, "VCIEMU-COM7");
    EXPECT_FALSE(bridge->GetIndexedString(7, text));

    std::vector<std::uint8_t> report(17, 0);
    report[1] = 0x08;
    report[12] = 0x10;
    report[13] = 0xEF;
    EXPECT_EQ(bridge->Write(report, 500), 17);
    // Serve only picks up writes once per pass, so this waits up to 2 s for the report to arrive.
    for (int i = 0; i < 200 && server.Reports().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.Reports(), std::vector<std::vector<std::uint8_t>>{report});

    std::uint8_t in[65] = {};
    // With a zero timeout and nothing queued, Read returns 0 rather than -1.
    EXPECT_EQ(bridge->Read(in, 0), 0);  // nothing queued
    server.SendReport(0x05);
    EXPECT_EQ(bridge->Read(in, 5000), 65);
    EXPECT_EQ(in[1], 0x05);

    server.Unplug();
    std::ptrdiff_t r = 0;
    // After Unplug, Read must turn from 0 (timeout) into -1 (connection lost); this allows up to
    // 100 tries of 50 ms.
    for (int i = 0; i < 100 && r == 0; ++i) {
        r = bridge->Read(in, 50);
    }
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(bridge->GetIndexedString(2, text));
    // Devices enumerates again, and an unplugged server lists only id 1.
    EXPECT_EQ(bus->Devices().size(), 1u);
    unsetenv("VORN_HID");
}

TEST(VirtualHidBus, UnknownBackendOrMissingServer) {
    // An unknown scheme yields no enumerator at all.
    setenv("VORN_HID", "carrier-pigeon", 1);
    EXPECT_EQ(vorn::hid::CreateEnumerator(), nullptr);
    // An unreachable socket path still yields an enumerator, but it lists nothing and opens
    // nothing.
    setenv("VORN_HID", "socket:/nonexistent/vorn-hid.sock", 1);
    auto bus = vorn::hid::CreateEnumerator();
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(bus->Devices().empty());
    EXPECT_EQ(bus->Open("vhid:3"), nullptr);
    unsetenv("VORN_HID");
}

}  // namespace
