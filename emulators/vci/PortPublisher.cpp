/*
 * Creates and removes what a host uses to find the emulated port: a pty pair, the COMn link to its
 * slave, an info file with the port texts and control socket path, and a bound datagram socket.
 * Publish builds these so that the link appears only once the rest is in place. Any failure goes
 * through Fail, which records the error and tears down what was already made. Unpublish does
 * nothing once every descriptor is closed, so the destructor can call it after an earlier
 * Unpublish.
 */
#include "PortPublisher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vciemu {

CPortPublisher::CPortPublisher(std::string portsDir, std::string port, PortTexts texts)
    : m_portsDir(std::move(portsDir)), m_port(std::move(port)), m_texts(std::move(texts)) {
    m_linkPath = m_portsDir + "/" + m_port;
    m_infoPath = m_linkPath + ".info";
    m_controlPath = m_linkPath + ".ctl";
}

CPortPublisher::~CPortPublisher() {
    Unpublish();
}

bool CPortPublisher::Fail(const std::string& what) {
    // errno is read before Unpublish runs, since the close and unlink calls there can change it.
    m_error = what + ": " + std::strerror(errno);
    Unpublish();
    return false;
}

bool CPortPublisher::Publish() {
    std::error_code ec;
    std::filesystem::create_directories(m_portsDir, ec);
    if (ec) {
        m_error = "cannot create port directory " + m_portsDir + ": " + ec.message();
        return false;
    }
    // A link left by an emulator that died is replaced; a live one is not.
    struct stat st {};
    // lstat looks at the link itself, while exists follows it. Only a link whose target is gone is
    // taken as left behind, and it is removed together with its info file and socket path.
    if (lstat(m_linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || std::filesystem::exists(m_linkPath, ec)) {
            m_error = m_linkPath + " already exists";
            return false;
        }
        unlink(m_linkPath.c_str());
        unlink(m_infoPath.c_str());
        unlink(m_controlPath.c_str());
    }

    // With O_NONBLOCK, reads from the master return at once when no data is waiting.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) {
        return Fail("posix_openpt");
    }
    // The slave cannot be opened until the pty is granted and unlocked.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        return Fail("grantpt/unlockpt");
    }
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        return Fail("ptsname_r");
    }
    m_slavePath = name;
    // Holding the slave open keeps the master readable while no host has the
    // port open; raw mode so that nothing is echoed or translated.
    m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        return Fail("open " + m_slavePath);
    }
    termios tio{};
    if (tcgetattr(m_slave, &tio) != 0) {
        return Fail("tcgetattr");
    }
    cfmakeraw(&tio);
    if (tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        return Fail("tcsetattr");
    }

    m_control = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_control < 0) {
        return Fail("socket");
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the path and its terminating zero, which the memcpy below copies.
    if (m_controlPath.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return Fail("control socket " + m_controlPath);
    }
    std::memcpy(addr.sun_path, m_controlPath.c_str(), m_controlPath.size() + 1);
    // A socket file left at the path would make bind fail with the address already in use.
    unlink(m_controlPath.c_str());
    if (bind(m_control, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return Fail("bind " + m_controlPath);
    }

    {
        // The info is written under a temporary name and then renamed, so a reader sees either no
        // file or a complete one.
        const std::string tmp = m_infoPath + ".tmp";
        std::ofstream info(tmp, std::ios::trunc);
        info << "manufacturer=" << m_texts.manufacturer << "\n"
             << "friendly=" << m_texts.friendly << "\n"
             << "control=" << m_controlPath << "\n";
        info.close();
        if (!info || std::rename(tmp.c_str(), m_infoPath.c_str()) != 0) {
            unlink(tmp.c_str());
            return Fail("write " + m_infoPath);
        }
    }
    // The link last: a host that sees COMn finds its info and socket ready.
    if (symlink(m_slavePath.c_str(), m_linkPath.c_str()) != 0) {
        return Fail("symlink " + m_linkPath);
    }
    return true;
}

void CPortPublisher::Unpublish() {
    // Returns when nothing is open, so a second call, or a Fail before posix_openpt succeeded,
    // does nothing.
    if (m_master < 0 && m_slave < 0 && m_control < 0) {
        return;
    }
    // The link first, so that no host opens a port that is going away.
    char target[256] = {};
    const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
    // The link is removed only while it still points at this pty's slave, so a link that another
    // emulator has put in its place stays.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == m_slavePath) {
        unlink(m_linkPath.c_str());
    }
    unlink(m_infoPath.c_str());
    if (m_control >= 0) {
        close(m_control);
        m_control = -1;
        unlink(m_controlPath.c_str());
    }
    if (m_slave >= 0) {
        close(m_slave);
        m_slave = -1;
    }
    if (m_master >= 0) {
        close(m_master);
        m_master = -1;
    }
}

}  // namespace vciemu
