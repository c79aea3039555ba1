// The emulator as a process, driven through its real pty, control socket and
// HID socket the way the library drives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "LinkCipher.h"
#include "Scenario.h"
#include "support/vci_emulator_process.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vcitest::VciEmulatorProcess;
using namespace std::chrono_literals;

// Owns one descriptor and closes it once on destruction; -1 means none, and copying is deleted so
// two owners never close the same one.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens the pty without making it the controlling terminal and puts it in raw mode, so bytes pass
// without echo, line editing or newline translation; -1 if the path cannot be opened.
int OpenRaw(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

bool WriteAll(int fd, const Bytes& bytes) {
    // True only when a single write call took every byte.
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Reads exactly n bytes within the time-out; fewer on time-out or error.
Bytes ReadExactly(int fd, size_t n, int timeoutMs = 5000) {
    Bytes out;
    // One deadline for the whole read, so several short reads cannot stretch the wait beyond
    // timeoutMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        uint8_t buffer[512];
        // Never asks for more than is still missing, so bytes of a following message stay unread.
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// Splits each line at its first '=', skips lines without one; a repeated key keeps its last value.
std::map<std::string, std::string> ReadInfo(const std::string& path) {
    std::map<std::string, std::string> info;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            info[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return info;
}

// Sends one datagram from an unbound socket; false when sendto fails, as the unplug test expects
// once the control socket is gone.
bool SendDatagram(const std::string& path, const std::string& text) {
    Fd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte short of sun_path, leaving the zeroed last byte as terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return sendto(sock.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                  sizeof addr) == static_cast<ssize_t>(text.size());
}

// A sequenced-packet socket keeps message boundaries, so each recv in Message returns one whole
// message; -1 when connect fails.
int ConnectSeqpacket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Message(int fd, int timeoutMs = 5000) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) {
        // Bracketed markers differ from any message the tests expect, so a failed comparison shows
        // what happened.
        return "<timeout>";
    }
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n <= 0 ? "<closed>" : std::string(buffer, static_cast<size_t>(n));
}

// Finds key=value on a line after the first, since the search needs a preceding newline; empty
// when absent. start skips the newline and '=' (key size + 2), and on the last line the value runs
// to the end.
std::string Field(const std::string& message, const std::string& key) {
    const size_t at = message.find("\n" + key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + key.size() + 2;
    return message.substr(start, message.find('\n', start) - start);
}

Bytes Identification(const std::string& text) {
    Bytes id(text.begin(), text.end());
    // Pads with zeros or cuts to 24 bytes, the identification length answered on sync and after
    // reset; the ids used here are exactly 24 characters.
    id.resize(24, 0);
    return id;
}

TEST(EmulatorProcess, BluetoothPortSyncPingFrameAndDtrReset) {
    const std::string id = "ZARVO5 Vorn 0010  BT0042";
    VciEmulatorProcess emu({{"transport", "bluetooth"},
                            {"port", "COM12"},
                            {"identification", id},
                            {"vci", {{"power12V", false}}}});
    ASSERT_TRUE(emu.Ready()) << emu.Error();
    EXPECT_EQ(emu.ComName(), "COM12");
    const auto info = ReadInfo(emu.PortPath() + ".info");
    EXPECT_EQ(info.at("control"), emu.ControlSocketPath());
    EXPECT_FALSE(info.at("manufacturer").empty());
    EXPECT_FALSE(info.at("friendly").empty());

    Fd port(OpenRaw(emu.PortPath()));
    ASSERT_GE(port.get(), 0);

    ASSERT_TRUE(WriteAll(port.get(), {0x55, 0x55}));
    Bytes expected = {0xAA, 0xAA};
    const Bytes ident = Identification(id);
    expected.insert(expected.end(), ident.begin(), ident.end());
    // 26 bytes: AA AA and the 24-byte identification.
    EXPECT_EQ(ReadExactly(port.get(), 26), expected);

    ASSERT_TRUE(WriteAll(port.get(), {0xFF, 0x55}));
    EXPECT_EQ(ReadExactly(port.get(), 2), (Bytes{0xFF, 0xAA}));

    // One framed exchange with the built-in key.
    vciemu::CLinkCipher cipher(vciemu::kDefaultLinkKey);
    Bytes frame = *vciemu::EncodeFrame(cipher, 77, Bytes{0x00});
    // A one-byte payload makes a 16-byte frame, so the high length byte is 0.
    Bytes out = {0x00, static_cast<uint8_t>(frame.size())};
    out.insert(out.end(), frame.begin(), frame.end());
    ASSERT_TRUE(WriteAll(port.get(), out));
    const Bytes prefix = ReadExactly(port.get(), 2);
    ASSERT_EQ(prefix.size(), 2u);
    const Bytes reply = ReadExactly(port.get(), size_t{prefix[0]} << 8 | prefix[1]);
    const auto decoded = vciemu::DecodeFrame(cipher, reply);
    EXPECT_EQ(decoded.error, vciemu::FrameError::None);
    // power12V false with the vehicle left at its default gives status 0x00, so the reply is 00
    // 00.
    EXPECT_EQ(decoded.payload, (Bytes{0x00, 0x00}));

    // The reset pulse as the Bluetooth transport gives it.
    ASSERT_TRUE(SendDatagram(emu.ControlSocketPath(), "RTS=0"));
    ASSERT_TRUE(SendDatagram(emu.ControlSocketPath(), "DTR=0"));
    ASSERT_TRUE(SendDatagram(emu.ControlSocketPath(), "DTR=1"));
    ASSERT_TRUE(
        emu.WaitForLog([](const auto& l) { return l.value("event", "") == "reset-assert"; }));
    // Discards anything still queued in the pty, so the 24 bytes read next come only from the
    // release.
    tcflush(port.get(), TCIOFLUSH);
    ASSERT_TRUE(SendDatagram(emu.ControlSocketPath(), "DTR=0"));
    EXPECT_EQ(ReadExactly(port.get(), 24), ident);
    EXPECT_TRUE(ReadExactly(port.get(), 1, 200).empty());  // nothing more

    const auto lines = emu.LogLines();
    const auto count = [&lines](const std::string& kind) {
        return std::count_if(lines.begin(), lines.end(),
                             [&kind](const auto& l) { return l.value("kind", "") == kind; });
    };
    EXPECT_EQ(count("sync"), 1);
    EXPECT_EQ(count("ping"), 1);
    EXPECT_EQ(count("frame"), 1);
    // One line entry per control datagram: RTS=0 and three DTR changes.
    EXPECT_EQ(count("line"), 4);
}

TEST(EmulatorProcess, UsbBridgeResetOverHidSocket) {
    VciEmulatorProcess::Options options;
    options.hidSocket = true;
    VciEmulatorProcess emu({{"transport", "usb"}, {"port", "COM3"}}, options);
    ASSERT_TRUE(emu.Ready()) << emu.Error();
    EXPECT_EQ(ReadInfo(emu.PortPath() + ".info").at("manufacturer"), "Microchip Technology, Inc.");

    Fd bus(ConnectSeqpacket(emu.HidSocketPath()));
    ASSERT_GE(bus.get(), 0);
    ASSERT_EQ(send(bus.get(), "ENUM", 4, 0), 4);
    const std::string device = Message(bus.get());
    EXPECT_EQ(device.substr(0, 7), "DEVICE\n");
    EXPECT_EQ(Field(device, "vendor_id"), "04d8");
    EXPECT_EQ(Field(device, "product_id"), "00df");
    EXPECT_EQ(Message(bus.get()), "END");

    // A second connection opens the device by the id from the listing; the reset reports go
    // through it.
    Fd bridge(ConnectSeqpacket(emu.HidSocketPath()));
    const std::string open = "OPEN " + Field(device, "id");
    ASSERT_EQ(send(bridge.get(), open.data(), open.size(), 0), static_cast<ssize_t>(open.size()));
    ASSERT_EQ(Message(bridge.get()), "OK");

    Fd port(OpenRaw(emu.PortPath()));
    ASSERT_GE(port.get(), 0);
    // A 65-byte report with 0x08 in byte 1, a value in byte 12 and its complement in byte 13; 0x18
    // and 0x10 differ only in bit 0x08, and the test uses 0x18 to assert and 0x10 to release.
    auto report = [](uint8_t set) {
        Bytes r(65, 0);
        r[1] = 0x08;
        r[12] = set;
        r[13] = static_cast<uint8_t>(~set);
        return r;
    };
    const Bytes assert = report(0x18);
    const Bytes release = report(0x10);
    // A release without an assert before it is no reset.
    ASSERT_EQ(send(bridge.get(), release.data(), release.size(), 0), 65);
    EXPECT_TRUE(ReadExactly(port.get(), 1, 300).empty());
    ASSERT_EQ(send(bridge.get(), assert.data(), assert.size(), 0), 65);
    ASSERT_TRUE(
        emu.WaitForLog([](const auto& l) { return l.value("event", "") == "reset-assert"; }));
    ASSERT_EQ(send(bridge.get(), release.data(), release.size(), 0), 65);
    EXPECT_EQ(ReadExactly(port.get(), 24), Identification("ZARVO5 Vorn 0010  EMU001"));

    // Unplug: the port and the bridge go, the host sees both.
    ASSERT_TRUE(emu.Unplug());
    EXPECT_EQ(Message(bus.get()), "REMOVE\nid=" + Field(device, "id"));
    EXPECT_EQ(Message(bridge.get()), "<closed>");
    EXPECT_FALSE(std::filesystem::exists(emu.PortPath()));
    EXPECT_FALSE(SendDatagram(emu.ControlSocketPath(), "BREAK=0"));
    uint8_t byte = 0;
    EXPECT_LE(read(port.get(), &byte, 1), 0);

    // Replug announces the device with a new id; the port opens afresh and the control socket
    // takes datagrams again.
    ASSERT_TRUE(emu.Replug());
    const std::string arrived = Message(bus.get());
    EXPECT_EQ(arrived.substr(0, 7), "ARRIVE\n");
    EXPECT_NE(Field(arrived, "id"), Field(device, "id"));
    ASSERT_TRUE(emu.WaitForLog([](const auto& l) { return l.value("kind", "") == "replug"; }));
    Fd again(OpenRaw(emu.PortPath()));
    ASSERT_GE(again.get(), 0);
    ASSERT_TRUE(WriteAll(again.get(), {0xFF, 0x55}));
    EXPECT_EQ(ReadExactly(again.get(), 2), (Bytes{0xFF, 0xAA}));
    EXPECT_TRUE(SendDatagram(emu.ControlSocketPath(), "BREAK=0"));

    const std::string portPath = emu.PortPath();
    const std::string hidPath = emu.HidSocketPath();
    // Stop returns the wait status; exit 0 must leave no port, info, control or HID path, and
    // symlink_status counts a dangling link as still present.
    const int status = emu.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(portPath)));
    EXPECT_FALSE(std::filesystem::exists(portPath + ".info"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(portPath + ".ctl")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(hidPath)));
}

TEST(EmulatorProcess, UnplugFaultAfterCommandsAndReplugByItself) {
    const nlohmann::json scenario = {
        {"faults", {{{"kind", "unplug"}, {"after", 1}, {"replugAfterMs", 300}}}}};
    VciEmulatorProcess emu(scenario);
    ASSERT_TRUE(emu.Ready()) << emu.Error();
    Fd port(OpenRaw(emu.PortPath()));
    vciemu::CLinkCipher cipher(vciemu::kDefaultLinkKey);
    auto request = [&](uint8_t cmd) {
        Bytes frame = *vciemu::EncodeFrame(cipher, 5, Bytes{cmd});
        Bytes out = {0x00, static_cast<uint8_t>(frame.size())};
        out.insert(out.end(), frame.begin(), frame.end());
        return WriteAll(port.get(), out);
    };
    ASSERT_TRUE(request(0x10));
    // 18 bytes: the two-byte prefix and the 16-byte frame of the reply to the first 0x10.
    EXPECT_EQ(ReadExactly(port.get(), 18).size(), 18u);
    ASSERT_TRUE(request(0x10));
    // The second 0x10 fires the unplug rule: no reply, then the emulator replugs itself after 300
    // ms.
    EXPECT_TRUE(ReadExactly(port.get(), 1, 500).empty());
    ASSERT_TRUE(emu.WaitForLog([](const auto& l) { return l.value("kind", "") == "replug"; }));
    EXPECT_TRUE(std::filesystem::exists(emu.PortPath()));
    const auto lines = emu.LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].value("event", ""), "unplug");
    EXPECT_TRUE(lines[1]["reply"].is_null());
    EXPECT_EQ(lines[2].value("kind", ""), "unplug");
}

// Whether a process has ended (gone, or a zombie no one has reaped yet).
bool Ended(pid_t pid) {
    // The state letter follows the last ')' and a space, searched from the end because the name in
    // parentheses may hold ')'; an unreadable file counts as ended, as do Z and X.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    const auto name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] == 'Z' ||
           stat[name + 2] == 'X';
}

// A test that halts (a sanitizer report, a crash) runs no destructor: the
// emulator it started must end with it, not hold ctest's pipe until the
// time-out.
TEST(EmulatorProcess, EndsWithTheTestProcessThatStartedIt) {
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);  // the emulator must not keep it open
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    // The child plays the test: it starts an emulator and reports its pid and folder through the
    // pipe.
    if (test == 0) {
        close(channel[0]);
        VciEmulatorProcess emu(nlohmann::json::object());
        const std::string line = emu.Ready() ? std::to_string(emu.Pid()) + " " + emu.Dir() : "";
        (void)!write(channel[1], line.data(), line.size());
        _exit(0);  // as a halted test: no destructor stops the emulator
    }
    close(channel[1]);
    std::string line;
    char buffer[512];
    // Reads to end-of-file, which comes only once every write end is closed; O_CLOEXEC kept the
    // emulator from holding one.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    // Reaps the child so only the emulator is left to watch.
    waitpid(test, nullptr, 0);
    std::istringstream words(line);
    pid_t emulator = -1;
    std::string dir;
    words >> emulator >> dir;
    ASSERT_GT(emulator, 0) << "the emulator did not start";
    // Polls every 20 ms; an emulator still alive at the end is killed and its folder removed
    // either way.
    const auto end = std::chrono::steady_clock::now() + 10s;  // generous
    while (!Ended(emulator) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    const bool ended = Ended(emulator);
    if (!ended) {
        kill(emulator, SIGKILL);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_TRUE(ended);
}

}  // namespace
