// The iWRAP emulator's process: publishes the module's port, runs the
// module, bridges nodes to other COM ports and follows the script socket.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Module.h"
#include "PortPublisher.h"
#include "Scenario.h"
#include "vorn/serial_port.h"

namespace iwrapemu {

struct EmulatorOptions {
    std::string portsDir;
    std::string port;        // overrides the scenario's
    std::string logPath;     // JSON lines
    std::string scriptPath;  // the script socket; default <portsDir>/<COMn>.script
};

class CEmulator {
public:
    CEmulator(Scenario scenario, EmulatorOptions options);
    ~CEmulator();

    bool Start();
    // Serves until SIGTERM or SIGINT arrives on signalFd; the exit code.
    int Run(int signalFd);
    std::string ReadyLine() const;
    const std::string& Error() const { return m_error; }

private:
    double NowMs() const;
    void Log(nlohmann::json entry);
    void Script(const std::string& line);
    void Flush();
    void ReadBridges();
    void OpenBridge(std::size_t node);

    Scenario m_scenario;
    EmulatorOptions m_options;
    std::unique_ptr<vciemu::CPortPublisher> m_publisher;
    std::unique_ptr<CModule> m_module;
    std::vector<std::unique_ptr<vorn::SerialPort>> m_bridges;
    std::vector<std::uint8_t> m_pending;  // output the pty did not take yet
    std::FILE* m_log = nullptr;
    int m_script = -1;
    double m_republishAt = -1;
    std::chrono::steady_clock::time_point m_start;
    std::string m_error;
};

}  // namespace iwrapemu
