// The whole Bluetooth path of the tests, in one port directory: the VCI
// emulator in Bluetooth mode with a car on COM9, the iWRAP module emulator
// on COM3 with one node bridged to it, and tethra relaying that node to
// COM11, where the emission library opens it like any COM port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tethra_app/child_process.h"
#include "../tethra_e2e/iwrap_emulator_process.h"
#include "support/tethra_temp_ports.h"
#include "support/vci_emulator_process.h"

namespace bttest {

inline const std::string kNode = "00:11:22:33:44:55";
constexpr int kNodePort = 11;  // the node's COM port that tethra publishes

class BluetoothPath {
public:
    // The car is a kept scenario; it is played as a Bluetooth VCI on COM9.
    explicit BluetoothPath(nlohmann::json car) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::create_directories(ports.Dir() + "/reg");
        setenv("VORN_REGISTRY_ROOT", (ports.Dir() + "/reg").c_str(), 1);
        car["transport"] = "bluetooth";
        car["port"] = "COM9";
        vcitest::VciEmulatorProcess::Options options;
        options.extraArgs = {"--ports-dir", ports.Dir()};
        vci = std::make_unique<vcitest::VciEmulatorProcess>(car, options);
        if (!vci->Ready()) {
            error = "VCI emulator: " + vci->Error();
            return;
        }
        module = std::make_unique<tethratest::IwrapEmulatorProcess>(
            ports.Dir(), nlohmann::json{{"port", "COM3"},
                                        {"nodes", {{{"address", kNode}, {"bridge", "COM9"}}}}});
        if (!module->Ready()) {
            error = "module emulator: " + module->Error();
            return;
        }
        const std::string config = ports.Dir() + "/tethra.xml";
        std::ofstream(config)
            << "<config><log level=\"basic\">" << ports.Dir() << "/tethra.log</log><devices><hub>"
            << "<multiplexer><description>lane module</description>"
               "<port baudrate=\"115200\" total_tout=\"100\" inter_tout=\"0\">COM3</port>"
               "</multiplexer><node><description>VCI bay 1</description>"
               "<bt_mac type=\"active\">"
            << kNode << "</bt_mac><block>256</block><port baudrate=\"115200\" total_tout=\"20\" "
            << "inter_tout=\"5\">COM" << kNodePort << "</port></node></hub></devices></config>";
        tethra = std::make_unique<tethratest::ChildProcess>(
            std::vector<std::string>{tethratest::ChildProcess::Program("tethra"), config});
        const std::string first = tethra->FirstLine();
        if (first.rfind("READY ", 0) != 0) {
            error = "tethra did not start: " + first;
        }
    }
    ~BluetoothPath() {
        // tethra first, so that it never sees its module vanish.
        tethra.reset();
        module.reset();
        vci.reset();
    }
    BluetoothPath(const BluetoothPath&) = delete;
    BluetoothPath& operator=(const BluetoothPath&) = delete;

    bool Ready() const { return error.empty(); }

    // Log lines of the module emulator of one kind with a field of a value.
    std::size_t Count(const std::string& kind, const std::string& field,
                      const std::string& value) const {
        return module
            ->Matching([&](const nlohmann::json& j) {
                return j.value("kind", "") == kind && j.value(field, "") == value;
            })
            .size();
    }
    // Waits until the module has connected the node `count` times in all.
    bool Connected(std::size_t count, int timeoutMs) const {
        return module
            ->WaitFor(
                [](const nlohmann::json& j) {
                    return j["kind"] == "event" && j["event"] == "connected";
                },
                timeoutMs, count)
            .has_value();
    }

    // Waits until the node's COM port carries data to the VCI and back: a
    // keep-alive ping sent on it every 250 ms is answered. Stray bytes that
    // were on their way before are read and passed over.
    bool Carries(int timeoutMs) const {
        const std::string path = ports.Dir() + "/COM" + std::to_string(kNodePort);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int fd = -1;
        // tethra publishes the port once its hub runs.
        while ((fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd < 0) {
            return false;
        }
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        bool answered = false;
        std::vector<std::uint8_t> seen;
        while (!answered && std::chrono::steady_clock::now() < end) {
            const std::uint8_t ping[] = {0xFF, 0x55};
            if (write(fd, ping, sizeof ping) != static_cast<ssize_t>(sizeof ping)) {
                break;
            }
            const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (!answered && std::chrono::steady_clock::now() < slice) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) {
                    continue;
                }
                std::uint8_t buffer[256];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n < 0) {
                    break;
                }
                seen.insert(seen.end(), buffer, buffer + n);
                for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
                    answered = answered || (seen[i] == 0xFF && seen[i + 1] == 0xAA);
                }
            }
        }
        close(fd);
        return answered;
    }

    std::string Dir() const { return ports.Dir(); }

    tethratest::TempPorts ports;
    std::unique_ptr<vcitest::VciEmulatorProcess> vci;
    std::unique_ptr<tethratest::IwrapEmulatorProcess> module;
    std::unique_ptr<tethratest::ChildProcess> tethra;
    std::string error;
};

}  // namespace bttest
