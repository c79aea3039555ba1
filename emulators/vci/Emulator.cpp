/*
 * Runs one emulated VCI as a single-threaded event loop. Start publishes the serial port pair and,
 * when a HID socket path is set, a HID bus that can carry a USB bridge device, a HID VCI, or both;
 * Run then polls the signal descriptor, the port's master and control descriptors and the bus
 * sockets. Bytes read from the master go to the device link, and the link's due answers are queued
 * in m_pendingOut and written back whenever the master accepts them. Modem-line datagrams and
 * bridge GPIO reports can both drive the link's reset, and the link can ask for an unplug that
 * schedules a timed replug. m_plugged gates reading, writing and control handling, and Start must
 * succeed before ReadyLine or Run is called.
 */
#include "Emulator.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>

namespace vciemu {

namespace {

// More than this waiting for a host that does not read is dropped.
constexpr size_t kMaxPendingOut = 64 * 1024;

// The serial number carries the port name, so each emulator's bridge can be told apart: port
// "COM7" gives "VCIEMU-COM7".
HidDeviceInfo BridgeInfo(const std::string& port) {
    HidDeviceInfo info;
    info.vendorId = 0x04D8;
    info.productId = 0x00DF;
    info.releaseNumber = 0x0101;
    info.serialNumber = "VCIEMU-" + port;
    info.manufacturer = "Microchip Technology Inc.";
    info.product = "MCP2200 USB Serial Port Emulator";
    return info;
}

// Each call draws a fresh seed, so the link and the HID VCI each get their own random sequence.
uint32_t Seed() {
    std::random_device rd;
    return rd();
}

}  // namespace

// m_link takes references to m_scenario and m_log, which works because both are declared, and so
// built, before it.
CEmulator::CEmulator(Scenario scenario, EmulatorOptions options)
    : m_scenario(std::move(scenario)),
      m_options(std::move(options)),
      m_link(m_scenario, m_log, Seed()) {}

CEmulator::~CEmulator() = default;

bool CEmulator::Start() {
    // An empty logPath means no log file is written; a log that cannot be opened stops the start.
    if (!m_options.logPath.empty() && !m_log.Open(m_options.logPath)) {
        m_error = "cannot create log " + m_options.logPath;
        return false;
    }
    // A port given in the options wins over the scenario's.
    const std::string port = m_options.port.empty() ? m_scenario.port : m_options.port;
    const bool usb = m_scenario.transport == Transport::Usb;
    const bool hidVci = m_scenario.transport == Transport::Hid;
    PortTexts texts{m_scenario.manufacturer, m_scenario.friendly};
    // The default friendly text depends on the transport and ends with the port, e.g. "Standard
    // Serial over Bluetooth link (COM7)".
    if (texts.friendly.empty()) {
        texts.friendly = (usb || hidVci ? "MCP2200 USB Serial Port Emulator ("
                                        : "Standard Serial over Bluetooth link (") +
                         port + ")";
    }
    m_port = std::make_unique<CPortPublisher>(m_options.portsDir, port, texts);
    if (!m_port->Publish()) {
        m_error = m_port->Error();
        return false;
    }
    const std::string hidPath =
        m_options.hidSocket.empty() ? m_scenario.hidSocket : m_options.hidSocket;
    // The Hid transport cannot work without a bus; the other transports open one only when a path
    // is given.
    if (hidVci && hidPath.empty()) {
        m_error = "transport hid needs hid.socket or --hid-socket";
        return false;
    }
    if (!hidPath.empty()) {
        m_hid = std::make_unique<CHidServer>(hidPath);
        if (!m_hid->Listen()) {
            m_error = m_hid->Error();
            return false;
        }
        // Routes host reports by device id. m_bridgeId stays -1 until the bridge arrives, and bus
        // ids start at 1, so no report reaches OnBridgeReport before that.
        m_hid->SetReportHandler([this](int deviceId, const std::vector<uint8_t>& report) {
            if (deviceId == m_bridgeId) {
                OnBridgeReport(report);
            } else if (m_hidVci && deviceId == m_hidVci->DeviceId()) {
                m_hidVci->OnReport(report, Now());
            }
        });
        if (hidVci) {
            // The HID VCI is given the link's command table, so both paths answer from the same
            // command state.
            m_hidVci =
                std::make_unique<CHidVci>(m_scenario, m_log, *m_hid, m_link.Commands(), Seed());
            if (!m_options.flashPath.empty()) {
                m_hidVci->SetFlashWritten([this](const CBootLoader& boot) { StoreFlash(boot); });
            }
            m_hidVci->Plug(Now());
        }
        // The bridge exists only for the USB transport with the scenario's bridge flag set; on
        // replug it comes back with a new id.
        if (usb && m_scenario.bridge) {
            m_bridgeId = m_hid->Arrive(BridgeInfo(port));
        }
    }
    m_plugged = true;
    return true;
}

std::string CEmulator::ReadyLine() const {
    std::string line = "READY " + m_port->Port() + " " + m_port->SlavePath();
    if (m_hid) {
        line += " HID " + m_hid->Path();
    }
    return line;
}

// Does nothing when already unplugged. The line mirrors and GPIO are cleared so that after a
// replug the first DTR high or reset bit counts as a rising edge again.
void CEmulator::Unplug() {
    if (!m_plugged) {
        return;
    }
    m_log.Write({"unplug", "", "", std::nullopt, ""});
    m_link.Forget();
    m_port->Unpublish();
    m_pendingOut.clear();
    if (m_hid && m_bridgeId >= 0) {
        m_hid->Remove(m_bridgeId);
        m_bridgeId = -1;
    }
    if (m_hidVci) {
        m_hidVci->Unplug();
    }
    m_gpio = 0;
    m_dtr = false;
    m_rts = false;
    m_plugged = false;
}

// The scheduled replug is cleared even when publishing fails, so no timed retry follows a failure.
// Calling this while plugged is a no-op that returns true.
bool CEmulator::Replug() {
    m_replugAt.reset();
    if (m_plugged) {
        return true;
    }
    if (!m_port->Publish()) {
        std::fprintf(stderr, "vci-emulator: replug failed: %s\n", m_port->Error().c_str());
        m_log.Write({"replug", "", "", std::nullopt, "failed"});
        return false;
    }
    if (m_hid && m_scenario.transport == Transport::Usb && m_scenario.bridge) {
        m_bridgeId = m_hid->Arrive(BridgeInfo(m_port->Port()));
    }
    if (m_hidVci) {
        m_hidVci->Plug(Now());
    }
    m_plugged = true;
    m_log.Write({"replug", "", m_port->SlavePath(), std::nullopt, ""});
    return true;
}

// Accepts three-letter lines in the form "DTR=1" (line "DTR", level true), plus "BREAK=0" and
// "BREAK=1". Any other text, such as "FOO=1" or "DTR=x", is logged as "unknown"; a BREAK is logged
// without an event.
void CEmulator::OnControlDatagram(const std::string& text) {
    std::string event;
    bool level = false;
    std::string line;
    if (text.size() == 5 && text[3] == '=' && (text[4] == '0' || text[4] == '1')) {
        line = text.substr(0, 3);
        level = text[4] == '1';
    } else if (text == "BREAK=0" || text == "BREAK=1") {
        line = "BREAK";
    }
    const bool bluetooth = m_scenario.transport == Transport::Bluetooth;
    // Only changes of level act, compared with m_dtr, so a repeated "DTR=1" does nothing. Other
    // transports just track the level.
    if (line == "DTR") {
        // On the Bluetooth VCI the DTR pulse is the reset: high asserts it,
        // the return to low lets the VCI start, with RTS high for the boot loader.
        if (bluetooth && level && !m_dtr) {
            m_link.AssertReset();
            event = "reset-assert";
        } else if (bluetooth && !level && m_dtr) {
            // RTS is sampled at the moment of release, so it must be raised before DTR drops for
            // the VCI to start in the boot loader.
            m_link.ReleaseReset(Now(), m_rts);
            event = m_rts ? "reset-release-boot" : "reset-release";
        }
        m_dtr = level;
    } else if (line == "RTS") {
        m_rts = level;
    } else if (line != "BREAK") {
        event = "unknown";
    }
    m_log.Write({"line", "", text, std::nullopt, event});
}

// Byte 1 holds the command, and bytes 12 and 13 are the set and clear masks. From m_gpio 0x00, set
// 0x0C gives 0x0C and a rising reset ("reset-assert"); then clear 0x08 gives 0x04, a falling reset
// with the boot bit set ("reset-release-boot").
void CEmulator::OnBridgeReport(const std::vector<uint8_t>& report) {
    std::string event = "ignored";
    if (report.size() >= 14 && report[1] == kBridgeCmdSetGpio) {
        const uint8_t before = m_gpio;
        // A bit that is in both masks ends up cleared.
        m_gpio = static_cast<uint8_t>((before | report[12]) & ~report[13]);
        event = "gpio";
        const bool wasReset = (before & kBridgeGpReset) != 0;
        const bool isReset = (m_gpio & kBridgeGpReset) != 0;
        if (!wasReset && isReset) {
            m_link.AssertReset();
            event = "reset-assert";
        } else if (wasReset && !isReset) {
            const bool boot = (m_gpio & kBridgeGpBoot) != 0;
            m_link.ReleaseReset(Now(), boot);
            event = boot ? "reset-release-boot" : "reset-release";
        }
    }
    m_log.Write({"hid", "", ToHex(report), std::nullopt, event});
}

// Keeps reading until read has nothing to give, so one POLLIN drains all that the host wrote. The
// loop also stops once ServiceLink unplugs.
void CEmulator::ReadMaster() {
    uint8_t buffer[4096];
    while (m_plugged) {
        const ssize_t n = read(m_port->MasterFd(), buffer, sizeof buffer);
        if (n <= 0) {
            return;  // EAGAIN, or EIO while no host has the port open
        }
        m_link.Receive(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), Now());
        // Answers go out before the next chunk, and an unplug stops the reading.
        ServiceLink();
    }
}

// A partial write keeps the rest at the front of the queue for the next pass.
void CEmulator::FlushOutput() {
    if (!m_plugged || m_pendingOut.empty()) {
        return;
    }
    const ssize_t n = write(m_port->MasterFd(), m_pendingOut.data(), m_pendingOut.size());
    if (n > 0) {
        m_pendingOut.erase(m_pendingOut.begin(), m_pendingOut.begin() + n);
    }
}

// The link ticks at the same timestamp before its due bytes are taken. Output beyond the 64 KiB
// cap is dropped: with 65000 bytes pending, only 536 more are queued.
void CEmulator::ServiceLink() {
    const double now = Now();
    m_link.Tick(now);
    std::vector<uint8_t> due = m_link.TakeDue(now);
    if (m_plugged && !due.empty()) {
        const size_t room =
            kMaxPendingOut > m_pendingOut.size() ? kMaxPendingOut - m_pendingOut.size() : 0;
        if (due.size() > room) {
            due.resize(room);
        }
        m_pendingOut.insert(m_pendingOut.end(), due.begin(), due.end());
    }
    FlushOutput();
    // A negative replugAfterMs leaves the device unplugged until SIGUSR2.
    if (auto unplug = m_link.TakeUnplug()) {
        Unplug();
        if (unplug->replugAfterMs >= 0) {
            m_replugAt = Now() + unplug->replugAfterMs;
        }
    }
}

// On any failure the previous flash file is left as it was and a message goes to stderr.
void CEmulator::StoreFlash(const CBootLoader& boot) {
    // Written whole and renamed into place, so a reader never sees half.
    const std::string temp = m_options.flashPath + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "vci-emulator: cannot write %s\n", temp.c_str());
        return;
    }
    const std::vector<uint8_t> image = boot.FlashImage();
    const bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    if (std::fclose(file) != 0 || !ok ||
        std::rename(temp.c_str(), m_options.flashPath.c_str()) != 0) {
        std::fprintf(stderr, "vci-emulator: cannot write %s\n", m_options.flashPath.c_str());
    }
}

// The descriptor list is rebuilt every pass because plugging and HID clients change the set; index
// 0 is always the signal descriptor.
int CEmulator::Run(int signalFd) {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({signalFd, POLLIN, 0});
        int masterIndex = -1;
        int controlIndex = -1;
        if (m_plugged) {
            masterIndex = static_cast<int>(fds.size());
            fds.push_back({m_port->MasterFd(),
                           static_cast<short>(POLLIN | (m_pendingOut.empty() ? 0 : POLLOUT)), 0});
            controlIndex = static_cast<int>(fds.size());
            fds.push_back({m_port->ControlFd(), POLLIN, 0});
        }
        const size_t hidStart = fds.size();
        if (m_hid) {
            for (int fd : m_hid->PollFds()) {
                fds.push_back({fd, POLLIN, 0});
            }
        }
        // The timeout is the earliest of the link's deadline, the replug time and the HID VCI's
        // deadline, in milliseconds. Rounding up keeps poll from waking early: 2.3 ms left gives
        // 3. With no deadline, poll blocks until a descriptor is ready.
        std::optional<double> deadline = m_link.NextDeadline();
        if (m_replugAt && (!deadline || *m_replugAt < *deadline)) {
            deadline = m_replugAt;
        }
        if (m_hidVci) {
            const auto hidDeadline = m_hidVci->NextDeadline();
            if (hidDeadline && (!deadline || *hidDeadline < *deadline)) {
                deadline = hidDeadline;
            }
        }
        int timeout = -1;
        if (deadline) {
            timeout = static_cast<int>(std::ceil(std::max(0.0, *deadline - Now())));
        }
        // After EINTR the revents are still zero, so the pass runs only the timers.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::perror("vci-emulator: poll");
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                    return 0;
                }
                if (info.ssi_signo == SIGUSR1) {
                    Unplug();
                } else if (info.ssi_signo == SIGUSR2) {
                    Replug();
                }
            }
            // After an unplug or a replug the other entries may be stale, so the pass restarts.
            continue;  // the descriptors may have changed
        }
        if (masterIndex >= 0 && (fds[static_cast<size_t>(masterIndex)].revents & POLLIN)) {
            ReadMaster();
        }
        // m_plugged is checked again because ReadMaster may have unplugged. The loop drains every
        // queued datagram until recv fails; a datagram longer than 256 bytes is cut.
        if (controlIndex >= 0 && m_plugged &&
            (fds[static_cast<size_t>(controlIndex)].revents & POLLIN)) {
            char datagram[256];
            ssize_t n;
            while ((n = recv(m_port->ControlFd(), datagram, sizeof datagram, MSG_DONTWAIT)) >= 0) {
                OnControlDatagram(std::string(datagram, static_cast<size_t>(n)));
            }
        }
        // POLLHUP and POLLERR are passed on too, so the bus can close clients that went away.
        if (m_hid) {
            for (size_t i = hidStart; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    m_hid->OnReadable(fds[i].fd);
                }
            }
        }
        // This runs every pass, and its flush is also what answers a POLLOUT wakeup.
        ServiceLink();
        if (m_hidVci) {
            m_hidVci->Tick(Now());
        }
        if (m_replugAt && Now() >= *m_replugAt) {
            Replug();
        }
    }
}

}  // namespace vciemu
