// The emulator process: publishes the port and the HID bus, runs the device
// link, and handles the modem lines, the bridge's reset output and the
// unplug/replug signals in one event loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DeviceLink.h"
#include "HidServer.h"
#include "HidVci.h"
#include "PortPublisher.h"
#include "RequestLog.h"
#include "Scenario.h"

namespace vciemu {

struct EmulatorOptions {
    std::string portsDir;
    std::string port;       // empty: the scenario's
    std::string hidSocket;  // empty: the scenario's
    std::string logPath;
    std::string flashPath;  // HID boot loader: flash written here after each block
};

// Bits of the USB bridge's general-purpose outputs.
constexpr uint8_t kBridgeGpBoot = 0x04;   // GP2: boot loader at reset
constexpr uint8_t kBridgeGpReset = 0x08;  // GP3: VCI reset line, high = asserted
constexpr uint8_t kBridgeCmdSetGpio = 0x08;

class CEmulator {
public:
    CEmulator(Scenario scenario, EmulatorOptions options);
    ~CEmulator();

    // Publishes everything; false with a message in Error().
    bool Start();
    // Line to print once serving: "READY COMn /dev/pts/N[ HID PATH]".
    std::string ReadyLine() const;
    // Runs until SIGTERM or SIGINT (blocked by the caller and read through a signalfd).
    int Run(int signalFd);
    const std::string& Error() const { return m_error; }

    // Parts exposed for tests and for the loop.
    void Unplug();
    bool Replug();
    void OnControlDatagram(const std::string& text);
    void OnBridgeReport(const std::vector<uint8_t>& report);

private:
    double Now() const { return m_log.NowMs(); }
    void ReadMaster();
    void FlushOutput();
    void ServiceLink();
    void StoreFlash(const CBootLoader& boot);

    Scenario m_scenario;
    EmulatorOptions m_options;
    CRequestLog m_log;
    CDeviceLink m_link;
    std::unique_ptr<CPortPublisher> m_port;
    std::unique_ptr<CHidServer> m_hid;
    std::unique_ptr<CHidVci> m_hidVci;
    int m_bridgeId = -1;
    uint8_t m_gpio = 0;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_plugged = false;
    std::optional<double> m_replugAt;
    std::vector<uint8_t> m_pendingOut;
    std::string m_error;
};

}  // namespace vciemu
