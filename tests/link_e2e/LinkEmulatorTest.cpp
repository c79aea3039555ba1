// The link against the VCI emulator over its pty, with the USB bridge on the
// emulator's virtual HID bus: exchange, busy polling, NACK resend, keep-alive
// cadence and a device that goes away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPortRaw.h"
#include "link/transport/SerialUSB.h"
#include "support/vci_emulator_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Serial number handed to the USB transport in StartLink.
constexpr std::uint32_t kSerial = 1234567;

class LinkEmulatorTest : public ::testing::Test {
protected:
    // The third argument 1 makes setenv overwrite any value an earlier test left, so each test
    // points at its own fresh directory.
    void SetUp() override {
        // A registry of our own: the link key is the built-in one on both sides.
        char pattern[] = "/tmp/vorn-link-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_registry = pattern;
        setenv("VORN_REGISTRY_ROOT", m_registry.c_str(), 1);
    }

    void TearDown() override {
        // The port is released before the emulator, so the link stops while its peer still runs.
        // remove_all takes an error_code so a failed cleanup does not throw.
        m_port.reset();
        m_emulator.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_registry, ec);
    }

    // Starts the emulator with the scenario and a running link to it.
    void StartLink(json scenario) {
        // The port number 41 given to the transport below matches this name.
        scenario["port"] = "COM41";
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        m_emulator = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        ASSERT_TRUE(m_emulator->Ready()) << m_emulator->Error();
        // These variables are set only after the emulator is ready, because its ports directory
        // and socket path come from it.
        setenv("VORN_PORTS_DIR", m_emulator->PortsDir().c_str(), 1);
        setenv("VORN_HID", ("socket:" + m_emulator->HidSocketPath()).c_str(), 1);

        m_port = std::make_unique<CComPortRaw>(500);
        ASSERT_TRUE(m_port->SetTransport(
            std::make_unique<nsTransportLayer::CSerialUSB>(41, 115200, kSerial)));
        ASSERT_EQ(m_port->Start(false, false), LS_READY);
    }

    // Sends one request and blocks up to 30 s on the done event, then returns the link state. If
    // Command accepts fewer bytes than given, it returns an all-ones value at once instead of
    // waiting.
    LINK_STATE Run(const Bytes& request) {
        if (m_port->Command(request.data(), static_cast<std::uint32_t>(request.size()), 0) !=
            request.size()) {
            return static_cast<LINK_STATE>(0xFFFFFFFFu);
        }
        EXPECT_EQ(vorn::WaitForSingleObject(m_port->GetDoneEvent(), 30000), vorn::WAIT_OBJECT_0);
        return m_port->GetState();
    }

    Bytes Response() {
        // Fetches up to 64 bytes, then shrinks the vector to the count GetResponse reports.
        Bytes out(64);
        out.resize(m_port->GetResponse(out.data(), static_cast<std::uint32_t>(out.size()), 0));
        return out;
    }

    std::vector<json> Log(const std::string& kind) {
        std::vector<json> out;
        for (auto& line : m_emulator->LogLines()) {
            // value() with a default skips lines that have no kind field instead of throwing.
            if (line.value("kind", "") == kind) {
                out.push_back(line);
            }
        }
        return out;
    }

    std::vector<json> Frames(const std::string& cmd) {
        std::vector<json> out;
        for (auto& line : Log("frame")) {
            // Frames are matched by their command as a lowercase hex string, such as "13" or "fd".
            if (line.value("cmd", "") == cmd) {
                out.push_back(line);
            }
        }
        return out;
    }

    std::string m_registry;
    std::unique_ptr<vcitest::VciEmulatorProcess> m_emulator;
    std::unique_ptr<CComPortRaw> m_port;
};

TEST_F(LinkEmulatorTest, ExchangesACommand) {
    StartLink(json::object());
    ASSERT_EQ(Run({0x00}), LS_READY);
    EXPECT_EQ(Response(), (Bytes{0x00, 0x08}));  // 12 V present, vehicle there
    ASSERT_EQ(Run({0x10}), LS_READY);
    EXPECT_EQ(Response(), (Bytes{0x10, 0x00}));
}

TEST_F(LinkEmulatorTest, PollsABusyVciUntilItAnswers) {
    // Command 0x13 answers busy three times and then with error state 7, which comes back as the
    // second response byte.
    StartLink({{"commands", {{"13", {{"busyPolls", 3}}}}}, {"vci", {{"errorStates", {7}}}}});
    ASSERT_EQ(Run({0x13}), LS_READY);
    EXPECT_EQ(Response(), (Bytes{0x13, 0x07}));

    auto request = Frames("13");
    auto polls = Frames("fd");
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(polls.size(), 3u);                   // three busy replies in all, then the answer
    const std::string busy = request[0]["reply"];  // "fd" token "13"
    ASSERT_EQ(busy.size(), 6u);
    double previous = request[0]["t"];
    for (auto& poll : polls) {
        EXPECT_EQ(poll["payload"], busy.substr(0, 4));  // exactly FD and the token
        // Each poll must come at least 100 ms after the frame before it; the first poll is
        // measured from the request.
        EXPECT_GE(poll["t"].get<double>() - previous, 100.0);
        previous = poll["t"];
    }
}

TEST_F(LinkEmulatorTest, ResendsOnceAfterANackAndGivesUpOnTheSecond) {
    // There are three NACKs for command 00. The first run meets two of them, the send and its
    // single resend, and fails. Clear returns the link to ready. In the second run the first send
    // meets the third NACK and the resend gets the answer, four frames in all.
    StartLink({{"faults", {{{"kind", "nack"}, {"commands", {"00"}}, {"count", 3}}}}});
    ASSERT_EQ(Run({0x00}), LS_ERROR);
    EXPECT_EQ(m_port->GetLastError(), LR_COMM_NACK);
    EXPECT_EQ(Frames("00").size(), 2u);

    ASSERT_EQ(m_port->Clear(), LS_READY);
    ASSERT_EQ(Run({0x00}), LS_READY);  // third NACK, then the answer
    EXPECT_EQ(Response(), (Bytes{0x00, 0x08}));
    EXPECT_EQ(Frames("00").size(), 4u);
}

TEST_F(LinkEmulatorTest, PingsAtTheKeepAlivePeriod) {
    StartLink(json::object());
    ASSERT_EQ(Run({0x10}), LS_READY);
    ASSERT_TRUE(
        m_emulator->WaitForLog([&](const json&) { return Log("ping").size() >= 5; }, 20000));
    auto pings = Log("ping");
    for (auto& ping : pings) {
        EXPECT_EQ(ping["payload"], "ff55");
        EXPECT_EQ(ping["reply"], "ffaa");
    }
    // The emulator stamps each ping as it arrives; the link pings again no
    // sooner than 300 ms after reading the answer (a few ms of stamping jitter).
    for (std::size_t i = 1; i < pings.size(); ++i) {
        EXPECT_GE(pings[i]["t"].get<double>() - pings[i - 1]["t"].get<double>(), 290.0) << i;
    }
    // Only the first ping stamped after the command frame is measured against it; the loop stops
    // there.
    const double command = Frames("10").at(0)["t"];
    for (auto& ping : pings) {
        const double t = ping["t"];
        if (t > command) {
            EXPECT_GE(t - command, 290.0);
            break;
        }
    }
}

TEST_F(LinkEmulatorTest, AnUnpluggedVciIsALostLink) {
    StartLink(json::object());
    ASSERT_EQ(Run({0x00}), LS_READY);
    ASSERT_TRUE(m_emulator->Unplug());
    // Polls every 50 ms for up to 400 rounds, about 20 s, for the link to notice the unplug.
    for (int i = 0; i < 400 && m_port->GetState() != LS_ERROR; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(m_port->GetState(), LS_ERROR);
    EXPECT_EQ(m_port->GetLastError(), LR_CONNECTION_LOST);
    // A zero timeout requires the done event to be signalled already once the link is in error.
    EXPECT_EQ(vorn::WaitForSingleObject(m_port->GetDoneEvent(), 0), vorn::WAIT_OBJECT_0);
    const Bytes request{0x00};
    // A lost link accepts no bytes.
    EXPECT_EQ(m_port->Command(request.data(), 1, 0), 0u);

    // Unlike after a NACK, clearing a lost link leaves it stopped. It needs a fresh Start once the
    // emulator has logged the replug.
    EXPECT_EQ(m_port->Clear(), LS_STOPPED);
    ASSERT_TRUE(m_emulator->Replug());
    ASSERT_TRUE(m_emulator->WaitForLog(
        [](const json& line) { return line.value("kind", "") == "replug"; }, 10000));
    EXPECT_EQ(m_port->Start(false, false), LS_READY);
    EXPECT_EQ(Run({0x00}), LS_READY);
}

}  // namespace
