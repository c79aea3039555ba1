// Publishes the emulated VCI as a COM port: a pty whose slave is linked as
// COMn in the port directory, COMn.info with the port's texts, and a datagram
// socket on which the host's modem-line changes arrive.
#pragma once

#include <string>

namespace vciemu {

struct PortTexts {
    std::string manufacturer;
    std::string friendly;
};

class CPortPublisher {
public:
    CPortPublisher(std::string portsDir, std::string port, PortTexts texts);
    ~CPortPublisher();
    CPortPublisher(const CPortPublisher&) = delete;
    CPortPublisher& operator=(const CPortPublisher&) = delete;

    // Creates the pty, the link, the info file and the control socket.
    // Returns false with a message in Error() on failure (nothing left behind).
    bool Publish();
    // Closes the device's side and removes every published file.
    void Unpublish();
    bool Published() const { return m_master >= 0; }

    int MasterFd() const { return m_master; }
    int ControlFd() const { return m_control; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& Port() const { return m_port; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);

    std::string m_portsDir;
    std::string m_port;
    PortTexts m_texts;
    int m_master = -1;
    int m_slave = -1;
    int m_control = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    std::string m_infoPath;
    std::string m_controlPath;
    std::string m_error;
};

}  // namespace vciemu
