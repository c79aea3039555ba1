// A test fixture that runs the VCI emulator with a scenario and a started
// link to it as the library's g_pComPort, for end-to-end tests of the
// request functions. Each test gets its own registry folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPort.h"
#include "requests/Ecu_general.h"
#include "shared/SessionGlobals.h"
#include "support/vci_emulator_process.h"

namespace vcitest {

class EmulatorSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("VORN_REGISTRY_ROOT", m_dir.c_str(), 1);
        // The K-line init pause is the vehicle's pacing, not what these tests check.
        m_savedKLinePause = KLineSlowInitPauseMs();
        SetKLineSlowInitPauseMs(0);
    }

    void TearDown() override {
        g_pComPort = nullptr;
        m_port.reset();
        m_emulator.reset();
        SetKLineSlowInitPauseMs(m_savedKLinePause);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Starts the emulator on COM<comPort> (the scenario's own port is
    // replaced) and a link to it, logged to <dir>/link.elog2.
    void StartLink(nlohmann::json scenario, std::uint8_t comPort = 44,
                   std::uint32_t serial = 1234567, std::uint32_t baseTimeoutMs = 500) {
        scenario["port"] = "COM" + std::to_string(comPort);
        VciEmulatorProcess::Options options;
        options.hidSocket = true;
        m_emulator = std::make_unique<VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(m_emulator->Ready()) << m_emulator->Error();
        setenv("VORN_PORTS_DIR", m_emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + m_emulator->HidSocketPath()).c_str(), 1);
        const VCIConnection connection{comPort, 0, 115200, serial};
        const std::string log = m_dir + "/link.elog2";
        m_port = std::make_unique<CComPort>(&connection, baseTimeoutMs, log.c_str());
        ASSERT_EQ(m_port->Start(false, false), LS_READY);
        g_pComPort = m_port.get();
    }

    // The payloads of the OBD requests (command 16) the emulator saw, as hex.
    std::vector<std::string> ObdRequests() {
        std::vector<std::string> out;
        for (auto& line : m_emulator->LogLines()) {
            if (line.value("kind", "") == "frame" && line.value("cmd", "") == "16") {
                out.push_back(line["payload"].get<std::string>());
            }
        }
        return out;
    }

    std::string m_dir;
    std::unique_ptr<VciEmulatorProcess> m_emulator;
    std::unique_ptr<CComPort> m_port;

private:
    std::uint32_t m_savedKLinePause = 5000;
};

}  // namespace vcitest
