// The multiplexer against the iWRAP module emulator: the module listed at
// start, active nodes called, data relayed between a node's published COM
// port and the module's frames, incoming calls, lost links and a module port
// that hangs up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "address.h"
#include "cmux.h"
#include "iwrap_emulator_process.h"
#include "iwrap_port.h"
#include "support/tethra_memory_log.h"
#include "ser_single_port.h"
#include "support/vci_emulator_process.h"
#include "support/tethra_temp_ports.h"
#include "vorn/serial_port.h"

namespace tethra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kActive = "00:11:22:33:44:55";
const std::string kPassive = "00:aa:bb:cc:dd:ee";

// relay_hub builds one module port on COM3 with two node ports, COM11 for kActive and COM12 for
// kPassive, each attached to that module under its node's address. The tests show the device
// flagged true being called after LIST, while the one flagged false only connects when it rings in
// itself.
class relay_hub final : public cmux {
public:
    explicit relay_hub(std::shared_ptr<logger_func> log) : cmux(std::move(log)) {}
    bool configure() override {
        auto carrier = std::make_unique<iwrap_port>(*this, serial_settings{"COM3", 115200, 100, 0},
                                                    "test module");
        // The raw pointer is taken before the unique_ptr is moved into attach, because the
        // moved-from carrier no longer holds it.
        iwrap_port* raw = carrier.get();
        raw->devices = {{parse_address(kActive), true}, {parse_address(kPassive), false}};
        attach(std::move(carrier));
        // The extra arguments bind this node port to the module and to one address, so bytes
        // written to COM11 reach the kActive link and the reverse.
        attach(std::make_unique<ser_single_port>(*this, serial_settings{"COM11", 115200, 50, 5}, 64,
                                                 "active node"),
               raw, parse_address(kActive));
        attach(std::make_unique<ser_single_port>(*this, serial_settings{"COM12", 115200, 50, 5}, 64,
                                                 "passive node"),
               raw, parse_address(kPassive));
        // module is stored only after every attach, so a test thread that sees it non-null sees
        // the fully configured module.
        module = raw;
        return true;
    }
    // The test thread reads this through LinkOf and TextOf while run() works on the worker thread,
    // hence the atomic; it stays nullptr until configure has stored it.
    std::atomic<iwrap_port*> module{nullptr};
};

class RelayTest : public ::testing::Test {
protected:
    // If the emulator is not ready, the ASSERT ends SetUp before the worker thread starts, which
    // is why TearDown checks joinable before joining.
    void SetUp() override {
        ASSERT_TRUE(emulator.Ready()) << emulator.Error();
        worker = std::thread([this] { hub.run(stop); });
    }
    void TearDown() override {
        stop = true;
        if (worker.joinable()) {
            worker.join();
        }
    }

    // The predicate is checked at least once even with a zero limit, then every 10 ms, so a 3000
    // ms limit allows about 300 polls; a false predicate past the deadline returns false without a
    // final recheck.
    template <typename Pred>
    bool Eventually(Pred pred, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The result is -1 both before the hub has published its module and for a node without a link;
    // the tests treat any value of 0 or more as connected.
    std::int32_t LinkOf(const std::string& address) {
        iwrap_port* m = hub.module;
        return m == nullptr ? -1 : m->link_of(parse_address(address));
    }
    // The text is empty before the module exists and while the link is healthy; after a drop it
    // holds the reason, for example "error 408 LINK_LOSS".
    std::string TextOf(const std::string& address) {
        iwrap_port* m = hub.module;
        return m == nullptr ? "" : m->link_text(parse_address(address));
    }
    // Command matches one exact command text, while Reply matches by prefix: rfind(prefix, 0) only
    // tries position 0, so "NO CARRIER 0 ERROR 408" matches any reply that starts with it.
    static std::function<bool(const json&)> Command(const std::string& text) {
        return [text](const json& j) { return j["kind"] == "command" && j["text"] == text; };
    }
    static std::function<bool(const json&)> Reply(const std::string& prefix) {
        return [prefix](const json& j) {
            return j["kind"] == "reply" && j["text"].get<std::string>().rfind(prefix, 0) == 0;
        };
    }
    // The bytes the node received, joined across frames.
    std::string ToNode(const std::string& address) {
        // Data events are appended in log order, so callers take a snapshot first and compare
        // against snapshot plus the new hex, which keeps earlier traffic on the same node out of
        // the check.
        std::string hex;
        for (const auto& j : emulator.Matching([&](const json& e) {
                 return e["kind"] == "data" && e["dir"] == "to-node" && e["address"] == address;
             })) {
            hex += j["hex"].get<std::string>();
        }
        return hex;
    }
    // A single Read with a 3000 ms limit is used; the vector is shrunk to what arrived, and is
    // empty on an error or a time-out, so a short read fails the comparison instead of matching
    // zero padding.
    std::vector<std::uint8_t> ReadClient(vorn::SerialPort& port, std::size_t count) {
        std::vector<std::uint8_t> out(count);
        const auto n = port.Read(out, 3000);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    // This helper can be called repeatedly on the same node because the outgoing check is relative
    // to the ToNode snapshot taken before writing.
    void ExpectRelayedBothWays(const std::string& com, const std::string& address) {
        auto client = vorn::SerialPort::Open(com, 115200, nullptr);
        ASSERT_NE(client, nullptr) << com;
        const std::string before = ToNode(address);
        const std::vector<std::uint8_t> out = {0x55, 0x55, 0x01, 0xBF, 0xFF};
        ASSERT_EQ(client->Write(out, 1000), 5);
        EXPECT_TRUE(Eventually([&] { return ToNode(address) == before + "555501BFFF"; }, 3000ms))
            << ToNode(address);
        // The emulator plays the node's side here: the six bytes it sends must come out unchanged
        // on the client's COM port.
        ASSERT_TRUE(emulator.Script("SEND " + address + " AAAA00BF0D0A"));
        EXPECT_EQ(ReadClient(*client, 6),
                  (std::vector<std::uint8_t>{0xAA, 0xAA, 0x00, 0xBF, 0x0D, 0x0A}));
    }

    // Members are built in declaration order. ports must exist before the emulator uses its
    // directory, and log before the hub that takes it; the emulator's node list mirrors the hub's
    // two addresses.
    tethratest::TempPorts ports;
    tethratest::IwrapEmulatorProcess emulator{
        ports.Dir(), json{{"port", "COM3"},
                          {"nodes",
                           {{{"address", kActive}, {"answer", "accept"}, {"connectMs", 100}},
                            {{"address", kPassive}, {"answer", "accept"}}}}}};
    std::shared_ptr<tethratest::MemoryLog> log =
        std::make_shared<tethratest::MemoryLog>(log_extended);
    relay_hub hub{log};
    std::atomic<bool> stop{false};
    std::thread worker;
};

TEST_F(RelayTest, ListsAtStartCallsActiveNodesAfterThePauseAndRelaysBothWays) {
    // LIST is the first command the hub sends to the module; the later CALL is measured from it.
    const auto list = emulator.WaitFor(Command("LIST"), 5000);
    ASSERT_TRUE(list.has_value());
    const auto call = emulator.WaitFor(Command("CALL " + kActive + " 1101 RFCOMM"), 6000);
    ASSERT_TRUE(call.has_value());
    // Both timestamps come from the emulator's log, so the gap is in the emulator's unit, which
    // the 2450 to 3300 bounds assume.
    const double pause = call->at("t").get<double>() - list->at("t").get<double>();
    EXPECT_GE(pause, 2450);
    EXPECT_LE(pause, 3300);
    ASSERT_TRUE(Eventually([&] { return LinkOf(kActive) >= 0; }, 3000ms));
    EXPECT_TRUE(
        log->Has("CALL handler: starting connection to device " + kActive + " on channel 0"));
    ExpectRelayedBothWays("COM11", kActive);

    // A larger block from the client arrives whole, in order.
    auto client = vorn::SerialPort::Open("COM11", 115200, nullptr);
    ASSERT_NE(client, nullptr);
    // The values 0 to 299 wrap through the uint8_t cast, so i = 256 gives byte 0x00 and hex "00".
    // pair holds two digits plus the terminator, and %02X matches the upper-case hex the emulator
    // logs.
    std::vector<std::uint8_t> big(300);
    std::string hex;
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i);
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(big[i]));
        hex += pair;
    }
    const std::string before = ToNode(kActive);
    ASSERT_EQ(client->Write(big, 2000), 300);
    EXPECT_TRUE(Eventually([&] { return ToNode(kActive) == before + hex; }, 3000ms));

    // The passive node is never called, and its data has nowhere to go.
    EXPECT_TRUE(emulator.Matching(Command("CALL " + kPassive + " 1101 RFCOMM")).empty());
    EXPECT_EQ(LinkOf(kPassive), -1);
}

// Link numbers are polled rather than waited on as events, because the hub updates them on its own
// thread.
TEST_F(RelayTest, RingsAcceptedOrRefusedAndALostLinkIsCalledAgain) {
    ASSERT_TRUE(Eventually([&] { return LinkOf(kActive) >= 0; }, 8000ms));

    // kPassive is in the hub's device list, so its incoming call is accepted and relayed on COM12.
    ASSERT_TRUE(emulator.Script("RING " + kPassive));
    ASSERT_TRUE(Eventually([&] { return LinkOf(kPassive) >= 0; }, 3000ms));
    ExpectRelayedBothWays("COM12", kPassive);

    // The drop's reason must reach both the link state text and a NO CARRIER reply; that reply's
    // timestamp later anchors the redial timing.
    ASSERT_TRUE(emulator.Script("DROP " + kActive + " 408 LINK_LOSS"));
    ASSERT_TRUE(Eventually([&] { return LinkOf(kActive) == -1; }, 3000ms));
    EXPECT_EQ(TextOf(kActive), "error 408 LINK_LOSS");
    const auto dropped = emulator.WaitFor(Reply("NO CARRIER 0 ERROR 408"), 1000);
    ASSERT_TRUE(dropped.has_value());

    // The active node calls in itself: refused, the multiplexer calls it.
    ASSERT_TRUE(emulator.Script("RING " + kActive));
    // The passive node's RING came first, so this wait passes 2, as the LIST wait after a hang-up
    // below does.
    const auto ring = emulator.WaitFor(Reply("RING "), 2000, 2);
    ASSERT_TRUE(ring.has_value());
    // This takes the one character after the five-character prefix "RING ", the link the emulator
    // offered.
    const std::string link = ring->at("text").get<std::string>().substr(5, 1);
    // A CLOSE of that link shows that an active node calling in is refused; its link number stays
    // -1 until the hub dials out itself.
    EXPECT_TRUE(emulator.WaitFor(Command("CLOSE " + link), 3000).has_value());
    EXPECT_EQ(LinkOf(kActive), -1);

    const auto again = emulator.WaitFor(Command("CALL " + kActive + " 1101 RFCOMM"), 11000, 2);
    ASSERT_TRUE(again.has_value()) << ::testing::PrintToString(log->Lines()) << "\n"
                                   << nlohmann::json(emulator.LogLines()).dump();
    // The redial is timed from the drop's NO CARRIER reply, not from the refused RING, so the
    // bounds cover the whole wait before calling again.
    const double redial = again->at("t").get<double>() - dropped->at("t").get<double>();
    EXPECT_GE(redial, 4950);
    EXPECT_LE(redial, 9700);
    ASSERT_TRUE(Eventually([&] { return LinkOf(kActive) >= 0; }, 3000ms));
    // A fresh connection clears the earlier error text.
    EXPECT_EQ(TextOf(kActive), "");
    ExpectRelayedBothWays("COM11", kActive);
}

TEST_F(RelayTest, ModulePortHungUpIsRecoveredAndListedAgain) {
    ASSERT_TRUE(Eventually([&] { return LinkOf(kActive) >= 0; }, 8000ms));
    ASSERT_TRUE(emulator.Script("RING " + kPassive));
    ASSERT_TRUE(Eventually([&] { return LinkOf(kPassive) >= 0; }, 3000ms));
    auto client = vorn::SerialPort::Open("COM11", 115200, nullptr);
    ASSERT_NE(client, nullptr);

    // The emulator's serial line goes away for the given time, while both radio links stay up on
    // its side.
    ASSERT_TRUE(emulator.Script("HANGUP 500"));
    ASSERT_TRUE(
        Eventually([&] { return log->Has("I/O error: detected, trying to recover"); }, 3000ms));
    ASSERT_TRUE(Eventually([&] { return log->Has("I/O error: recovery succeeded"); }, 6000ms));
    // Listed again: the radio links outlived the serial line.
    EXPECT_TRUE(emulator.WaitFor(Command("LIST"), 3000, 2).has_value());
    EXPECT_TRUE(emulator.WaitFor(Reply("LIST 2"), 3000).has_value());
    ASSERT_TRUE(Eventually([&] { return LinkOf(kActive) >= 0 && LinkOf(kPassive) >= 0; }, 3000ms));
    // There is still exactly one CALL, the first one: after recovery the links were taken over
    // from the LIST reply, not dialled again.
    EXPECT_EQ(emulator.Matching(Command("CALL " + kActive + " 1101 RFCOMM")).size(), 1u);
    EXPECT_TRUE(log->Has("LIST handler: device " + kActive + " connected on channel 0 (outbound)"));
    EXPECT_TRUE(log->Has("LIST handler: device " + kPassive + " connected on channel 1 (inbound)"));

    // The client kept its port open through it all.
    ASSERT_TRUE(emulator.Script("SEND " + kActive + " 0A0B"));
    EXPECT_EQ(ReadClient(*client, 2), (std::vector<std::uint8_t>{0x0A, 0x0B}));
}

}  // namespace
}  // namespace tethra

namespace tethra {
namespace {

// A node whose data the module bridges to a VCI emulator in Bluetooth mode:
// the VCI answers the synchronisation through the node's COM port.
TEST(BridgeTest, ANodesDataReachesTheVciBehindIt) {
    // Both emulators share one ports directory: the VCI publishes COM9 there, and the module
    // bridges kActive's data to it.
    tethratest::TempPorts ports;
    vcitest::VciEmulatorProcess::Options options;
    options.extraArgs = {"--ports-dir", ports.Dir()};
    vcitest::VciEmulatorProcess vci(json{{"transport", "bluetooth"},
                                         {"port", "COM9"},
                                         {"identification", "ZARVO5 Vorn 0010  EMU001"}},
                                    options);
    ASSERT_TRUE(vci.Ready()) << vci.Error();
    tethratest::IwrapEmulatorProcess module(
        ports.Dir(),
        json{{"port", "COM3"}, {"nodes", {{{"address", kActive}, {"bridge", "COM9"}}}}});
    ASSERT_TRUE(module.Ready()) << module.Error();
    auto log = std::make_shared<tethratest::MemoryLog>(log_basic);
    relay_hub hub(log);
    std::atomic<bool> stop{false};
    std::thread worker([&] { hub.run(stop); });
    // There is no assertion inside the wait. If the link never comes up, got stays -1, and the
    // check only fails after stop and join, since a std::thread destroyed while joinable would
    // call std::terminate.
    const auto end = std::chrono::steady_clock::now() + 8s;
    while ((hub.module == nullptr || hub.module.load()->link_of(parse_address(kActive)) < 0) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    // 26 bytes are the two 0xAA bytes of the synchronisation answer plus the 24 characters of the
    // identification.
    std::vector<std::uint8_t> answer(26);
    std::ptrdiff_t got = -1;
    {
        // The inner scope closes the client port before the hub is stopped.
        auto client = vorn::SerialPort::Open("COM11", 115200, nullptr);
        if (client != nullptr) {
            const std::uint8_t sync[] = {0x55, 0x55};
            client->Write(sync, 1000);
            got = client->Read(answer, 3000);
        }
    }
    stop = true;
    worker.join();
    ASSERT_EQ(got, 26);
    EXPECT_EQ(answer[0], 0xAA);
    EXPECT_EQ(answer[1], 0xAA);
    EXPECT_EQ(std::string(answer.begin() + 2, answer.end()), "ZARVO5 Vorn 0010  EMU001");
    EXPECT_TRUE(vci.WaitForLog([](const json& j) { return j.value("kind", "") == "sync"; }, 1000)
                    .has_value());
}

}  // namespace
}  // namespace tethra

namespace tethra {
namespace {

// Both devices are flagged true here, so the hub dials both; no module pointer is kept, because
// the test watches only the emulator's log.
class two_active_hub final : public cmux {
public:
    explicit two_active_hub(std::shared_ptr<logger_func> log) : cmux(std::move(log)) {}
    bool configure() override {
        auto carrier =
            std::make_unique<iwrap_port>(*this, serial_settings{"COM3", 115200, 100, 0}, nullptr);
        iwrap_port* raw = carrier.get();
        raw->devices = {{parse_address(kActive), true}, {parse_address(kSlow), true}};
        attach(std::move(carrier));
        attach(std::make_unique<ser_single_port>(*this, serial_settings{"COM11", 115200, 50, 5}, 64,
                                                 nullptr),
               raw, parse_address(kActive));
        attach(std::make_unique<ser_single_port>(*this, serial_settings{"COM12", 115200, 50, 5}, 64,
                                                 nullptr),
               raw, parse_address(kSlow));
        return true;
    }
    static constexpr const char* kSlow = "00:01:02:03:04:05";
};

// While one link is still connecting, a CALL that falls due is put off.
TEST(ControllerTest, CallsWaitWhileAnotherLinkIsConnecting) {
    // The slow node takes 4500 before its link completes, which keeps the first CALL in progress
    // when the second one falls due.
    tethratest::TempPorts ports;
    const std::string slow = two_active_hub::kSlow;
    tethratest::IwrapEmulatorProcess module(ports.Dir(),
                                            json{{"port", "COM3"},
                                                 {"nodes",
                                                  {{{"address", slow}, {"connectMs", 4500}},
                                                   {{"address", kActive}, {"connectMs", 100}}}}});
    ASSERT_TRUE(module.Ready()) << module.Error();
    auto log = std::make_shared<tethratest::MemoryLog>(log_extended);
    two_active_hub hub(log);
    std::atomic<bool> stop{false};
    std::thread worker([&] { hub.run(stop); });
    // Ascending UIDs: the slow node is called first, the other 3.119 s later,
    // while the first still connects.
    const auto first = module.WaitFor(
        [&](const json& j) {
            return j["kind"] == "command" && j["text"] == "CALL " + slow + " 1101 RFCOMM";
        },
        6000);
    const auto second = module.WaitFor(
        [&](const json& j) {
            return j["kind"] == "command" && j["text"] == "CALL " + kActive + " 1101 RFCOMM";
        },
        12000);
    // The wait is short because by the time the second CALL is seen, this reply should already be
    // in the emulator's log.
    const auto connected = module.WaitFor(
        [&](const json& j) { return j["kind"] == "reply" && j["text"] == "CONNECT 0 RFCOMM 1"; },
        1000);
    // The hub is stopped before any assertion, so a failed check never leaves the worker thread
    // running.
    stop = true;
    worker.join();
    ASSERT_TRUE(first && second && connected);
    EXPECT_TRUE(log->Has("Command rescheduled: CALL " + kActive + " 1101 RFCOMM"));
    // Sent only once the slow link stopped connecting.
    EXPECT_GE(second->at("t").get<double>(), connected->at("t").get<double>());
    // The gap is at least the slow node's connectMs, showing that the second CALL waited for the
    // first link to finish.
    EXPECT_GE(second->at("t").get<double>() - first->at("t").get<double>(), 4500);
}

}  // namespace
}  // namespace tethra
