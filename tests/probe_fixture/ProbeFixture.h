// A fixture for the suites that drive the emission library through
// eobd-probe against the VCI emulator: a folder of its own holding the
// registry root and the .elog2 log, the emulator with its virtual HID bus,
// the probe's JSON lines and the log's lines read back through elog2-cat.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_capture.h"
#include "support/vci_emulator_process.h"

namespace probetest {

using nlohmann::json;

class ProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-probe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir + "/reg");
    }
    void TearDown() override {
        m_emulator.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Starts the emulator with the scenario on COM47 (its own port replaced).
    void StartEmulator(json scenario) {
        scenario["port"] = "COM" + std::to_string(kPort);
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        m_emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(m_emulator->Ready()) << m_emulator->Error();
    }
    // A DWORD of the user's SOFTWARE\Vorn\QD key, the only value of the hive.
    void SetUserSetting(const std::string& name, std::uint32_t value) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value);
        std::ofstream(m_dir + "/reg/user-" + std::to_string(getuid()) + ".reg")
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vorn\\QD]\n\""
            << name << "\"=dword:" << hex << "\n";
    }

    // Runs eobd-probe with args after the connection options; one JSON value
    // per output line (a line that is no JSON gives a discarded value). Its
    // exit status goes to m_status.
    std::vector<json> Probe(const std::string& args) {
        std::string command = "VORN_REGISTRY_ROOT=" + m_dir +
                              "/reg VORN_PORTS_DIR=" + m_emulator->PortsDir() +
                              " VORN_HID=socket:" + m_emulator->HidSocketPath() + " " +
                              vcitest::BinDir() + "/eobd-probe --port " + std::to_string(kPort);
        if (m_serial != 0) {
            command += " --serial " + std::to_string(m_serial);
        }
        command += " --timeout 500 --log " + Log() + " " + args;
        std::vector<json> out;
        for (const auto& line : vcitest::SplitLines(vcitest::Capture(command, &m_status))) {
            out.push_back(json::parse(line, nullptr, false));
        }
        return out;
    }
    // The same run expected to exit 0; its lines by operation (a repeated
    // operation keeps its last line).
    json ProbeByOp(const std::string& args) {
        json out = json::object();
        for (const json& line : Probe(args)) {
            if (line.is_object() && line.contains("op")) {
                out[line["op"].get<std::string>()] = line;
            }
        }
        EXPECT_EQ(m_status, 0);
        return out;
    }
    // The nth line of the operation, or null.
    static const json* Find(const std::vector<json>& lines, const std::string& op, int nth = 0) {
        for (const auto& l : lines) {
            if (l.is_object() && l.value("op", "") == op && nth-- == 0) {
                return &l;
            }
        }
        return nullptr;
    }
    // The same as a value: null when there is no such line.
    static json Op(const std::vector<json>& lines, const std::string& op, int nth = 0) {
        const json* line = Find(lines, op, nth);
        return line != nullptr ? *line : json();
    }

    std::string Log() const { return m_dir + "/session.elog2"; }
    // The texts of the log's lines at the level letter.
    std::vector<std::string> LogTexts(char level = 'I') {
        int status = 0;
        std::vector<std::string> out;
        for (const auto& line : vcitest::SplitLines(
                 vcitest::Capture(vcitest::BinDir() + "/elog2-cat " + Log(), &status))) {
            const auto at = line.find(" >> ");
            if (line.size() > 1 && line[1] == level && at != std::string::npos) {
                out.push_back(line.substr(at + 4));
            }
        }
        EXPECT_EQ(status, 0);
        return out;
    }
    // True when the lines hold `expected` in this order (others may lie between).
    static bool InOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected) {
        std::size_t next = 0;
        for (const auto& line : lines) {
            if (next < expected.size() && line == expected[next]) {
                ++next;
            }
        }
        return next == expected.size();
    }
    // True when the lines hold `expected` one right after the other.
    static bool Consecutive(const std::vector<std::string>& lines,
                            const std::vector<std::string>& expected) {
        for (std::size_t i = 0; i + expected.size() <= lines.size(); ++i) {
            if (std::equal(expected.begin(), expected.end(), lines.begin() + i)) {
                return true;
            }
        }
        return false;
    }

    static constexpr int kPort = 47;
    std::string m_dir;
    int m_status = 0;
    // The VCI serial number the probe is given; 0 gives none.
    std::uint32_t m_serial = 1234567;
    std::unique_ptr<vcitest::VciEmulatorProcess> m_emulator;
};

}  // namespace probetest
