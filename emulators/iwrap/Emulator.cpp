/*
 * Runs one emulated iWRAP module as a process. Start opens the optional JSON-lines log, publishes
 * the module's pty, binds a datagram script socket and builds the CModule with hooks that open,
 * close and write the bridge serial ports. Run then loops on poll with a 5 ms timeout. It feeds
 * host bytes to the module, script datagrams to Script and signals to the exit check. After each
 * pass it ticks the module, pulls bridge input and flushes module output to the pty. Start must
 * succeed before Run or ReadyLine, since both use the publisher and module it creates.
 */
#include "Emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace iwrapemu {
namespace {

// Parses pairs of hex digits, so "0d0a" gives 0D 0A. An odd length, or a pair strtoul does not
// read to its end (as "0g"), clears ok and stops the loop. Callers test ok before they use the
// bytes.
std::vector<std::uint8_t> FromHex(const std::string& text, bool& ok) {
    std::vector<std::uint8_t> out;
    ok = text.size() % 2 == 0;
    for (std::size_t i = 0; ok && i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        ok = end == pair.c_str() + 2;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Hex parts joined by spaces, each optionally repeated: "4c49 78*3 0d0a" is
// 4C 49 78 78 78 0D 0A. A datagram holds a line far longer than itself.
std::vector<std::uint8_t> FromHexParts(std::istream& words, bool& ok) {
    // A count after '*' must be decimal digits only and at most 0xFFFF. The repeat loop stops once
    // the output has passed 0xFFFF bytes, so "00*65535 00*65535" ends a little past 65535 bytes
    // rather than at 131070. RawLine then refuses anything over 0xFFFF.
    std::vector<std::uint8_t> out;
    ok = true;
    std::string part;
    while (ok && words >> part) {
        std::size_t times = 1;
        bool counted = true;
        if (const auto star = part.find('*'); star != std::string::npos) {
            char* end = nullptr;
            const std::string count = part.substr(star + 1);
            times = std::strtoul(count.c_str(), &end, 10);
            counted = !count.empty() && *end == '\0' && times <= 0xFFFF;
            part.resize(star);
        }
        const auto bytes = FromHex(part, ok);
        ok = ok && counted;
        for (std::size_t i = 0; ok && i < times && out.size() <= 0xFFFF; ++i) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return out;
}

}  // namespace

// A port given in the options replaces the scenario's, before the default script path is built
// from it. For example, portsDir "/tmp/p" with port COM7 gives "/tmp/p/COM7.script". The bridge
// slots are sized here, one per scenario node, because the module's up hook can index them as
// early as Start.
CEmulator::CEmulator(Scenario scenario, EmulatorOptions options)
    : m_scenario(std::move(scenario)),
      m_options(std::move(options)),
      m_start(std::chrono::steady_clock::now()) {
    if (!m_options.port.empty()) {
        m_scenario.port = m_options.port;
    }
    if (m_options.scriptPath.empty()) {
        m_options.scriptPath = m_options.portsDir + "/" + m_scenario.port + ".script";
    }
    m_bridges.resize(m_scenario.nodes.size());
}

// The module goes first, since its hooks capture this and reach m_bridges. The script socket's
// path is unlinked only when the socket was created.
CEmulator::~CEmulator() {
    m_module.reset();
    m_bridges.clear();
    if (m_script >= 0) {
        close(m_script);
        unlink(m_options.scriptPath.c_str());
    }
    if (m_publisher) {
        m_publisher->Unpublish();
    }
    if (m_log != nullptr) {
        std::fclose(m_log);
    }
}

// Milliseconds since construction as a double. This is the single clock passed to the module and
// stamped on every log line.
double CEmulator::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
        .count();
}

// Does nothing without a log file. Otherwise it adds the time as "t" and writes one JSON object
// per line, flushed each time so the file can be read while the emulator runs.
void CEmulator::Log(nlohmann::json entry) {
    if (m_log == nullptr) {
        return;
    }
    entry["t"] = NowMs();
    const std::string line = entry.dump() + "\n";
    std::fputs(line.c_str(), m_log);
    std::fflush(m_log);
}

// Reads the publisher, so it is only valid after a Start that got past publishing.
std::string CEmulator::ReadyLine() const {
    return "READY " + m_scenario.port + " " + m_publisher->SlavePath();
}

// The log opens first, so every later step can log. Each failure leaves the reason in m_error and
// returns false, with the parts made so far left for the destructor.
bool CEmulator::Start() {
    if (!m_options.logPath.empty()) {
        m_log = std::fopen(m_options.logPath.c_str(), "w");
        if (m_log == nullptr) {
            m_error = "cannot write the log " + m_options.logPath;
            return false;
        }
    }
    // Bridged nodes are COM ports of the same port directory.
    setenv("VORN_PORTS_DIR", m_options.portsDir.c_str(), 1);
    m_publisher = std::make_unique<vciemu::CPortPublisher>(
        m_options.portsDir, m_scenario.port,
        vciemu::PortTexts{"Bluegiga Technologies",
                          "iWRAP Bluetooth module (" + m_scenario.port + ")"});
    if (!m_publisher->Publish()) {
        m_error = m_publisher->Error();
        return false;
    }
    // The socket is non-blocking, and a path that does not fit sun_path with its terminating NUL
    // is refused. Any file left at the path is unlinked before bind, so a stale socket does not
    // make bind fail.
    m_script = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_script < 0 || m_options.scriptPath.size() >= sizeof addr.sun_path) {
        m_error = "cannot create the script socket " + m_options.scriptPath;
        return false;
    }
    std::memcpy(addr.sun_path, m_options.scriptPath.c_str(), m_options.scriptPath.size() + 1);
    unlink(m_options.scriptPath.c_str());
    if (bind(m_script, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        m_error =
            "cannot bind the script socket " + m_options.scriptPath + ": " + std::strerror(errno);
        return false;
    }
    CModule::NodeHooks hooks;
    hooks.up = [this](std::size_t node) { OpenBridge(node); };
    hooks.down = [this](std::size_t node) { m_bridges[node].reset(); };
    // Opens the bridge on first data if it is not open yet. A short or failed write within 1000 ms
    // is logged and drops the bridge, and the next data for that node tries to open it again.
    hooks.data = [this](std::size_t node, std::span<const std::uint8_t> bytes) {
        if (!m_bridges[node]) {
            OpenBridge(node);
        }
        if (m_bridges[node] &&
            m_bridges[node]->Write(bytes, 1000) != static_cast<std::ptrdiff_t>(bytes.size())) {
            Log({{"kind", "bridge"},
                 {"event", "write-failed"},
                 {"port", m_scenario.nodes[node].bridge}});
            m_bridges[node].reset();
        }
    };
    m_module = std::make_unique<CModule>(
        m_scenario, [this](nlohmann::json entry) { Log(std::move(entry)); }, std::move(hooks));
    // Nodes the scenario marks as connected come up here, and the up hook opens their bridges at
    // once.
    m_module->Start(NowMs());
    Log({{"kind", "event"}, {"event", "published"}, {"pty", m_publisher->SlavePath()}});
    return true;
}

// Does nothing for a node without a bridge or with one already open. A failed open leaves the slot
// empty and is logged, and the data hook retries it later.
void CEmulator::OpenBridge(std::size_t node) {
    const std::string& port = m_scenario.nodes[node].bridge;
    if (port.empty() || m_bridges[node]) {
        return;
    }
    m_bridges[node] = vorn::SerialPort::Open(port, 115200, nullptr);
    Log({{"kind", "bridge"},
         {"event", m_bridges[node] ? "opened" : "open-failed"},
         {"port", port}});
}

// Each burst of queued bytes, up to 512 at a time, goes to the module as data from that node on
// its link. A negative read result is taken as the port gone: it is logged, and the slot is
// emptied.
void CEmulator::ReadBridges() {
    for (std::size_t i = 0; i < m_bridges.size(); ++i) {
        if (!m_bridges[i]) {
            continue;
        }
        std::uint8_t buffer[512];
        std::ptrdiff_t n = 0;
        while ((n = m_bridges[i]->Read(std::span(buffer, 1), 0)) > 0) {
            // Take what is queued, a byte at a time past the first.
            std::size_t got = 1;
            while (got < sizeof buffer && m_bridges[i]->Read(std::span(buffer + got, 1), 0) == 1) {
                ++got;
            }
            m_module->NodeSends(i, std::span(buffer, got));
        }
        if (n < 0) {
            Log({{"kind", "bridge"}, {"event", "lost"}, {"port", m_scenario.nodes[i].bridge}});
            m_bridges[i].reset();
        }
    }
}

// Each ';' splits off the first command, and the rest recurses with its leading spaces skipped. So
// "RING a; SEND a 01" runs RING and then SEND.
void CEmulator::Script(const std::string& line) {
    // Commands joined by ';' run one after the other and what they make the
    // module say goes to the host in one write.
    if (const auto split = line.find(';'); split != std::string::npos) {
        Script(line.substr(0, split));
        const std::string rest = line.substr(split + 1);
        Script(rest.substr(std::min(rest.size(), rest.find_first_not_of(' '))));
        return;
    }
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    Log({{"kind", "script"}, {"text", line}});
    // LINE takes the rest of the line as hex parts and queues them as one raw frame. Bad hex, or
    // more than 0xFFFF bytes, is logged as refused.
    if (verb == "LINE") {
        bool ok = false;
        const auto bytes = FromHexParts(words, ok);
        if (!ok || !m_module->RawLine(bytes)) {
            Log({{"kind", "script"}, {"event", "line-refused"}, {"text", line}});
        }
        return;
    }
    std::string address;
    words >> address;
    const double now = NowMs();
    // For every other verb, the second word is the node address. For HANGUP it is the delay in
    // milliseconds instead.
    if (verb == "RING") {
        m_module->Ring(address, now);
    } else if (verb == "DROP") {
        std::string reason;
        std::getline(words >> std::ws, reason);
        // The reason is the rest of the line, as in "DROP aa:bb:cc:dd:ee:ff 406 X". Without one,
        // the drop uses "408 LINK_LOSS".
        m_module->Drop(address, reason.empty() ? "408 LINK_LOSS" : reason);
    } else if (verb == "SEND") {
        std::string hex;
        words >> hex;
        bool ok = false;
        const auto bytes = FromHex(hex, ok);
        if (!ok || !m_module->NodeSends(address, bytes)) {
            Log({{"kind", "script"}, {"event", "send-refused"}, {"text", line}});
        }
    } else if (verb == "ANSWER") {
        m_module->Answer(address);
    } else if (verb == "MUTE" || verb == "UNMUTE") {
        m_module->SetMuted(verb == "MUTE");
    } else if (verb == "HANGUP") {
        // The module's serial line goes away; its radio links stay.
        const double ms = std::strtod(address.c_str(), nullptr);
        // Unsent output is dropped with the line. The module republishes in the Run loop once
        // NowMs reaches m_republishAt. "HANGUP 500" at t=1000 republishes at about t=1500, and a
        // missing or non-positive delay republishes on the next pass.
        m_publisher->Unpublish();
        m_pending.clear();
        m_republishAt = now + (ms > 0 ? ms : 0);
        Log({{"kind", "event"}, {"event", "hangup"}});
    } else {
        Log({{"kind", "script"}, {"event", "unknown"}, {"text", line}});
    }
}

// The module's output is always taken, so nothing piles up in it while unpublished. Bytes the pty
// does not take stay in m_pending for the next call, and a result of zero or less ends this round.
void CEmulator::Flush() {
    auto out = m_module->TakeOutput();
    if (!m_publisher->Published()) {
        return;  // nobody on the line: what the module says is lost
    }
    m_pending.insert(m_pending.end(), out.begin(), out.end());
    while (!m_pending.empty()) {
        const ssize_t n = write(m_publisher->MasterFd(), m_pending.data(), m_pending.size());
        if (n <= 0) {
            break;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
    }
}

int CEmulator::Run(int signalFd) {
    for (;;) {
        // poll skips entries whose fd is negative, so an unpublished port leaves only the signal
        // and script entries live.
        const int master = m_publisher->Published() ? m_publisher->MasterFd() : -1;
        const int control = m_publisher->Published() ? m_publisher->ControlFd() : -1;
        pollfd fds[4] = {{signalFd, POLLIN, 0},
                         {m_script, POLLIN, 0},
                         {master, POLLIN, 0},
                         {control, POLLIN, 0}};
        // The 5 ms timeout keeps Tick, bridge reads and republishing running with no input at all.
        // EINTR is ignored and the pass runs on.
        const int r = poll(fds, 4, 5);
        if (r < 0 && errno != EINTR) {
            return 1;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            // Only SIGTERM or SIGINT ends the loop, with exit code 0. Other signals read from the
            // descriptor are ignored.
            if (read(signalFd, &info, sizeof info) == sizeof info &&
                (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)) {
                return 0;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char text[1024];
            // One datagram is one script line. A datagram longer than 1024 bytes is cut to the
            // first 1024.
            const ssize_t n = recv(m_script, text, sizeof text, 0);
            if (n > 0) {
                Script(std::string(text, static_cast<std::size_t>(n)));
            }
        }
        if (master >= 0 && (fds[2].revents & POLLIN) != 0) {
            std::uint8_t buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                m_module->Input(std::span(buffer, static_cast<std::size_t>(n)), NowMs());
            }
        }
        if (control >= 0 && (fds[3].revents & POLLIN) != 0) {
            char text[64];
            const ssize_t n = recv(control, text, sizeof text, 0);
            if (n > 0) {
                Log({{"kind", "lines"}, {"text", std::string(text, static_cast<std::size_t>(n))}});
            }
        }
        if (m_republishAt >= 0 && NowMs() >= m_republishAt) {
            m_republishAt = -1;
            // Half-received host bytes from before the hangup are dropped before the port comes
            // back, so they cannot join the new host's first frame.
            m_module->HostReset();
            if (m_publisher->Publish()) {
                Log({{"kind", "event"}, {"event", "published"}, {"pty", m_publisher->SlavePath()}});
            } else {
                Log({{"kind", "event"},
                     {"event", "publish-failed"},
                     {"error", m_publisher->Error()}});
            }
        }
        m_module->Tick(NowMs());
        ReadBridges();
        Flush();
    }
}

}  // namespace iwrapemu
