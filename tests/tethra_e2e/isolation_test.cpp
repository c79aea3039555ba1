// Two active nodes on one module: a link number that the module hands from
// one node to the other, and a node whose client stops reading, never let
// one node's data reach the other or hold it up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "address.h"
#include "cmux.h"
#include "iwrap_emulator_process.h"
#include "iwrap_port.h"
#include "ser_single_port.h"
#include "support/tethra_memory_log.h"
#include "support/tethra_temp_ports.h"
#include "vorn/serial_port.h"

namespace tethra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kNodeA = "00:11:22:33:44:55";
const std::string kNodeB = "00:aa:bb:cc:dd:ee";

class two_node_hub final : public cmux {
public:
    explicit two_node_hub(std::shared_ptr<logger_func> log) : cmux(std::move(log)) {}
    bool configure() override {
        auto carrier =
            std::make_unique<iwrap_port>(*this, serial_settings{"COM3", 115200, 100, 0}, nullptr);
        iwrap_port* raw = carrier.get();
        raw->devices = {{parse_address(kNodeA), true}, {parse_address(kNodeB), true}};
        attach(std::move(carrier));
        attach(std::make_unique<ser_single_port>(*this, serial_settings{"COM11", 115200, 20, 5},
                                                 256, "node A"),
               raw, parse_address(kNodeA));
        auto b = std::make_unique<ser_single_port>(*this, serial_settings{"COM12", 115200, 20, 5},
                                                   256, "node B");
        node_b = b.get();
        attach(std::move(b), raw, parse_address(kNodeB));
        module = raw;
        return true;
    }
    std::atomic<iwrap_port*> module{nullptr};
    std::atomic<ser_single_port*> node_b{nullptr};
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(b));
        text += pair;
    }
    return text;
}

class IsolationTest : public ::testing::Test {
protected:
    void Start(const json& nodes) {
        emulator = std::make_unique<tethratest::IwrapEmulatorProcess>(
            ports.Dir(), json{{"port", "COM3"}, {"nodes", nodes}});
        ASSERT_TRUE(emulator->Ready()) << emulator->Error();
        worker = std::thread([this] { hub.run(stop); });
    }
    void TearDown() override {
        stop = true;
        if (worker.joinable()) {
            worker.join();
        }
    }
    bool Connected(const std::string& address, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            iwrap_port* m = hub.module;
            if (m != nullptr && m->link_of(parse_address(address)) >= 0) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // The bytes the module passed on to a node.
    std::vector<std::uint8_t> ToNode(const std::string& address) {
        std::vector<std::uint8_t> bytes;
        for (const auto& j : emulator->Matching([&](const json& e) {
                 return e["kind"] == "data" && e["dir"] == "to-node" && e["address"] == address;
             })) {
            const std::string hex = j["hex"].get<std::string>();
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(
                    static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            }
        }
        return bytes;
    }

    // Both nodes linked and echoing, each with its client (null on failure).
    void StartEchoingNodes() {
        Start(json{{{"address", kNodeA}, {"connected", true}, {"echo", true}},
                   {{"address", kNodeB}, {"connected", true}, {"echo", true}}});
        if (Connected(kNodeA, 5000ms) && Connected(kNodeB, 1000ms)) {
            echoA = vorn::SerialPort::Open("COM11", 115200, nullptr);
            echoB = vorn::SerialPort::Open("COM12", 115200, nullptr);
        }
    }
    // Each node's client sends four bytes and reads them back, one frame
    // each way per node, timed on its own. The slowest round trip of a few
    // such rounds.
    std::chrono::milliseconds SlowestEcho() {
        std::chrono::milliseconds slowest{0};
        for (std::uint8_t round = 0; round < 4; ++round) {
            for (vorn::SerialPort* client : {echoA.get(), echoB.get()}) {
                const std::uint8_t node = client == echoA.get() ? 0xA0 : 0xB0;
                const std::vector<std::uint8_t> sent{0x5A, round, node, 0xA5};
                const auto asked = std::chrono::steady_clock::now();
                EXPECT_EQ(client->Write(sent, 1000), 4);
                std::vector<std::uint8_t> back(4);
                EXPECT_EQ(client->Read(back, 5000), 4);
                EXPECT_EQ(back, sent);
                slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - asked));
            }
        }
        return slowest;
    }
    // The module sends a command-link frame of its own (see the emulator's
    // LINE); answers once it has gone out.
    bool ModuleSendsRaw(const std::string& parts, std::size_t length) {
        const std::size_t before = emulator->Matching(IsRaw(length)).size();
        return emulator->Script("LINE " + parts) &&
               emulator->WaitFor(IsRaw(length), 3000, before + 1).has_value();
    }
    static std::function<bool(const json&)> IsRaw(std::size_t length) {
        return [length](const json& j) {
            return j["kind"] == "reply" && j.contains("raw") && j["raw"] == length;
        };
    }

    tethratest::TempPorts ports;
    std::unique_ptr<tethratest::IwrapEmulatorProcess> emulator;
    std::unique_ptr<vorn::SerialPort> echoA;
    std::unique_ptr<vorn::SerialPort> echoB;
    std::shared_ptr<tethratest::MemoryLog> log =
        std::make_shared<tethratest::MemoryLog>(log_extended);
    two_node_hub hub{log};
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Node A on link 0 drops while a call to node B is outstanding; the module
// gives link 0 to B and B speaks at once, all in one write, while A's client
// keeps writing.
TEST_F(IsolationTest, ALinkNumberHandedToAnotherNodeCarriesOnlyThatNodesBytes) {
    Start(json{{{"address", kNodeA}, {"connected", true}}, {{"address", kNodeB}}});
    ASSERT_TRUE(Connected(kNodeA, 5000ms));
    auto clientA = vorn::SerialPort::Open("COM11", 115200, nullptr);
    auto clientB = vorn::SerialPort::Open("COM12", 115200, nullptr);
    ASSERT_NE(clientA, nullptr);
    ASSERT_NE(clientB, nullptr);
    // The call to B stays unanswered until the script answers it.
    ASSERT_TRUE(emulator->Script("MUTE"));
    ASSERT_TRUE(emulator
                    ->WaitFor(
                        [](const json& j) {
                            return j["kind"] == "command" &&
                                   j["text"] == "CALL " + kNodeB + " 1101 RFCOMM";
                        },
                        6000)
                    .has_value());

    // A writes 0xA1 until B's bytes have reached B's port, then 0xA2.
    std::atomic<bool> handed_over{false};
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing) {
            const std::uint8_t byte = handed_over ? 0xA2 : 0xA1;
            clientA->Write(std::span(&byte, 1), 100);
            std::this_thread::sleep_for(2ms);
        }
    });
    ASSERT_TRUE(Connected(kNodeA, 1000ms));
    ASSERT_TRUE(emulator->Script("DROP " + kNodeA + " 0;ANSWER " + kNodeB + ";SEND " + kNodeB +
                                 " B0B1B2B3"));
    std::vector<std::uint8_t> atB(4);
    const auto gotB = clientB->Read(atB, 3000);
    handed_over = true;
    // Longer than a turn of the controller, which once left the table stale.
    std::this_thread::sleep_for(400ms);
    writing = false;
    writer.join();
    std::vector<std::uint8_t> atA(4096);
    const auto gotA = clientA->Read(atA, 200);
    atA.resize(gotA > 0 ? static_cast<std::size_t>(gotA) : 0);

    // B's first bytes on the reused link reach B, and only B.
    ASSERT_EQ(gotB, 4) << ::testing::PrintToString(log->Lines());
    EXPECT_EQ(atB, (std::vector<std::uint8_t>{0xB0, 0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(Hex(atA).find("B0"), std::string::npos) << Hex(atA);
    // A's bytes written once the module's events were known never went out on
    // B's link (those in flight before the module's write may).
    const auto toB = ToNode(kNodeB);
    EXPECT_EQ(std::count(toB.begin(), toB.end(), std::uint8_t{0xA2}), 0) << Hex(toB);
    EXPECT_EQ(hub.module.load()->link_of(parse_address(kNodeB)), 0);
    EXPECT_EQ(hub.module.load()->link_of(parse_address(kNodeA)), -1);
}

// Node B's client stops reading while the module sends it 128 KiB; node A's
// frames still go through at once, B keeps its pty and, reading again, gets
// the bounded backlog and what follows.
TEST_F(IsolationTest, AClientThatStopsReadingHoldsUpNoOtherNodeAndKeepsItsPort) {
    Start(json{{{"address", kNodeA}, {"connected", true}},
               {{"address", kNodeB}, {"connected", true}}});
    ASSERT_TRUE(Connected(kNodeA, 5000ms));
    ASSERT_TRUE(Connected(kNodeB, 1000ms));
    auto clientA = vorn::SerialPort::Open("COM11", 115200, nullptr);
    auto clientB = vorn::SerialPort::Open("COM12", 115200, nullptr);
    ASSERT_NE(clientA, nullptr);
    ASSERT_NE(clientB, nullptr);
    const auto ptyB = std::filesystem::read_symlink(ports.Dir() + "/COM12");

    constexpr std::size_t chunk = 256;
    constexpr std::size_t flood = 128 * 1024;
    std::vector<std::uint8_t> sent(flood);
    for (std::size_t i = 0; i < flood; ++i) {
        sent[i] = static_cast<std::uint8_t>(i + i / 251);
    }
    for (std::size_t at = 0; at < flood; at += chunk) {
        ASSERT_TRUE(emulator->Script(
            "SEND " + kNodeB + " " +
            Hex(std::vector<std::uint8_t>(sent.begin() + static_cast<long>(at),
                                          sent.begin() + static_cast<long>(at + chunk)))));
    }
    // Timed once the relay has taken the whole flood for B (kept or dropped)
    // while B's client still reads nothing, so the figure is the relay's and
    // not the emulator's own pace through 128 KiB.
    for (int i = 0; i < 2000 && hub.node_b.load()->sent < flood; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(hub.node_b.load()->sent, flood) << "B's stalled client held up the relay";
    const std::string full = "Output backlog full: the client is not reading, its data is dropped";
    ASSERT_TRUE(log->Has(full));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(emulator->Script("SEND " + kNodeA + " 01020304"));
    std::vector<std::uint8_t> atA(4);
    ASSERT_EQ(clientA->Read(atA, 8000), 4);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(atA, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Generous: behind a stalled client it once took the 5 s write limit.
    EXPECT_LT(took, 100ms) << "A's frame took " << took.count() << " ms";
    std::printf("A's frame behind B's stalled client: %lld ms\n",
                static_cast<long long>(took.count()));

    // B reads again: the oldest bytes, in order, up to the bound (and what the
    // pty itself held); the rest was dropped and counted.
    std::vector<std::uint8_t> atB(flood);
    const auto got = clientB->Read(atB, 1500);
    ASSERT_GT(got, 0);
    atB.resize(static_cast<std::size_t>(got));
    EXPECT_GE(atB.size(), node_pty::backlog_limit);
    EXPECT_LT(atB.size(), flood);
    EXPECT_TRUE(std::equal(atB.begin(), atB.end(), sent.begin()));
    ASSERT_TRUE(emulator->Script("SEND " + kNodeB + " C0C1C2"));
    std::vector<std::uint8_t> next(3);
    EXPECT_EQ(clientB->Read(next, 3000), 3);
    EXPECT_EQ(next, (std::vector<std::uint8_t>{0xC0, 0xC1, 0xC2}));
    EXPECT_EQ(log->Count("Output backlog full: the client is not reading, its data is dropped"),
              1u);
    // Counted once the backlog takes data again (the marker), just after it.
    const std::string count = "Output backlog full: " + std::to_string(flood - atB.size()) +
                              " byte(s) dropped for the client";
    for (int i = 0; i < 100 && !log->Has(count); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(log->Has(count)) << ::testing::PrintToString(log->Starting("Output backlog"));

    // The same pty all along: never marked failed and published again.
    EXPECT_EQ(std::filesystem::read_symlink(ports.Dir() + "/COM12"), ptyB);
    EXPECT_FALSE(log->Has("I/O error: detected, trying to recover"));
}

// An empty frame on the command link once stayed "in hand" with the
// controller, so every node's frames waited out the whole settling limit.
TEST_F(IsolationTest, AnEmptyCommandFrameHoldsUpNoNode) {
    StartEchoingNodes();
    ASSERT_TRUE(echoA && echoB);
    const auto before = SlowestEcho();

    ASSERT_TRUE(ModuleSendsRaw("", 0));
    const auto afterOne = SlowestEcho();
    ASSERT_TRUE(ModuleSendsRaw(";LINE", 0));
    const auto afterTwo = SlowestEcho();
    std::printf("slowest echo: %lld ms before, %lld ms after one empty frame, %lld ms after two\n",
                static_cast<long long>(before.count()), static_cast<long long>(afterOne.count()),
                static_cast<long long>(afterTwo.count()));
    // Generous: the fault cost a whole second each way.
    EXPECT_LT(afterOne, 500ms);
    EXPECT_LT(afterTwo, 500ms);
    EXPECT_EQ(log->Count("Empty frame on the command link ignored"), 3u);
    EXPECT_EQ(hub.module.load()->link_of(parse_address(kNodeA)), 0);
    EXPECT_EQ(hub.module.load()->link_of(parse_address(kNodeB)), 1);
}

// Line noise can make a command line as long as the frame allows; matching
// it once took the controller's stack with it, and tethra with every node.
TEST_F(IsolationTest, ACommandLineAsLongAsTheFrameAllowsNeitherEndsNorStallsTheRelay) {
    StartEchoingNodes();
    ASSERT_TRUE(echoA && echoB);
    const std::string noCarrier6 = "4e4f20434152524945522036204552524f5220";  // NO CARRIER 6 ERROR
    for (const std::size_t length : {30'000u, 65'000u}) {
        ASSERT_TRUE(
            ModuleSendsRaw(noCarrier6 + " 78*" + std::to_string(length) + " 0d0a", length + 21));
        const auto slowest = SlowestEcho();
        std::printf("slowest echo after a %zu-byte command line: %lld ms\n", length + 21,
                    static_cast<long long>(slowest.count()));
        EXPECT_LT(slowest, 500ms);
    }
    // Both lines were taken for what they are, a drop of a link nobody holds,
    // and logged shortened.
    EXPECT_EQ(log->Count("Event handler: connection on channel 6 failed/dropped"), 2u);
    const auto received = log->Starting("Command received: NO CARRIER 6 ERROR xxx");
    ASSERT_EQ(received.size(), 2u);
    for (const auto& line : received) {
        EXPECT_LT(line.size(), 1000u);
    }
    EXPECT_EQ(hub.module.load()->link_of(parse_address(kNodeA)), 0);
    EXPECT_EQ(hub.module.load()->link_of(parse_address(kNodeB)), 1);
}

}  // namespace
}  // namespace tethra
