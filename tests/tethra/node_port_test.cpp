// A node's COM port: published as a pty for a client, read in blocks, and
// published again by the recovery.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mux.h"
#include "ser_single_port.h"
#include "serial_single.h"
#include "support/tethra_memory_log.h"
#include "support/tethra_temp_ports.h"
#include "vorn/serial_port.h"

namespace tethra {
namespace {

using namespace std::chrono_literals;

// A hub whose configure always answers true and attaches nothing, so single-port nodes can be
// built against a hub and log through it without any real multiplexer.
class test_hub final : public mux {
public:
    explicit test_hub(std::shared_ptr<logger_func> log) : mux(std::move(log)) {}
    bool configure() override { return true; }
};

class NodePortTest : public ::testing::Test {
protected:
    // Opens the published name the way a client program would, at 115200 bps; a null result means
    // the port could not be opened, which the tests assert against.
    std::unique_ptr<vorn::SerialPort> Client(const std::string& name) {
        return vorn::SerialPort::Open(name, 115200, nullptr);
    }
    // Every port of a test is published in this directory, so a test's names do not meet another
    // test's files.
    tethratest::TempPorts ports;
};

TEST_F(NodePortTest, PublishedAsABluetoothSerialPortAndRemovedAgain) {
    {
        // Name, baud rate, total and inter-byte time-outs, then a block size of 64, the publishing
        // directory and no log.
        serial_single node(serial_settings{"COM21", 115200, 50, 10}, 64, ports.Dir(), nullptr);
        ASSERT_TRUE(node.is_open()) << node.pty().error();
        // The lookup by name answers what a client sees: the manufacturer, a friendly name
        // carrying the port name, and a control path that is the ".ctl" file beside the port.
        const auto info = vorn::FindSerialPort("COM21");
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->manufacturer, "Generic Bluetooth Serial");
        EXPECT_EQ(info->friendlyName, "Standard Serial over Bluetooth link (COM21)");
        EXPECT_EQ(info->control, ports.Dir() + "/COM21.ctl");
        // A second publisher of the same name is refused while this one lives.
        serial_single twin(serial_settings{"COM21", 115200, 50, 10}, 64, ports.Dir(), nullptr);
        EXPECT_FALSE(twin.is_open());
        // The refused twin leaves the first publisher's port in place.
        EXPECT_TRUE(std::filesystem::exists(ports.Dir() + "/COM21"));
    }
    // Leaving the scope destroys the node, which must take the port, its ".info" and its ".ctl"
    // files with it.
    EXPECT_FALSE(std::filesystem::exists(ports.Dir() + "/COM21"));
    EXPECT_FALSE(std::filesystem::exists(ports.Dir() + "/COM21.info"));
    EXPECT_FALSE(std::filesystem::exists(ports.Dir() + "/COM21.ctl"));
}

// Each case sends the same three bytes 1, 2, 3 and lists what successive reads deliver: with block
// 1 each read takes one byte, with block 2 the reads give {1, 2} then {3}, and with block 64 a
// time-out ends the first read with all three and the next read with nothing.
TEST_F(NodePortTest, BlocksFollowTheSizeAndTheTimeOuts) {
    const struct {
        std::uint32_t block, total, inter;
        std::vector<std::vector<std::uint8_t>> reads;  // what successive reads deliver
    } cases[] = {
        {1, 50, 10, {{1}, {2}, {3}}},
        {2, 50, 10, {{1, 2}, {3}}},
        {64, 50, 10, {{1, 2, 3}, {}}},
        {64, 0, 20, {{1, 2, 3}, {}}},
        // Without time-outs a read ends only with a whole block.
        {4, 0, 0, {{}, {}}},
        {3, 0, 0, {{1, 2, 3}}},
    };
    // Each case publishes under its own name, COM30 upwards.
    int n = 30;
    for (const auto& c : cases) {
        const std::string name = "COM" + std::to_string(n++);
        serial_single node(serial_settings{name, 115200, c.total, c.inter}, c.block, ports.Dir(),
                           nullptr);
        ASSERT_TRUE(node.is_open());
        auto client = Client(name);
        ASSERT_NE(client, nullptr);
        const std::uint8_t bytes[] = {1, 2, 3};
        ASSERT_EQ(client->Write(bytes, 500), 3);
        // Gives the three bytes time to reach the node before the first read.
        std::this_thread::sleep_for(20ms);
        for (const auto& expected : c.reads) {
            packet out;
            ASSERT_TRUE(node.read_block(out));
            EXPECT_EQ(out, expected) << name;
        }
        // The bytes go out to the client whole.
        ASSERT_TRUE(node.write(packet{9, 8, 7}));
        std::uint8_t back[3] = {};
        EXPECT_EQ(client->Read(back, 500), 3);
        EXPECT_EQ(back[2], 7);
    }
}

// An idle read lasts its whole total time-out: a wait cut to whole
// milliseconds ended it early and made the port thread spin through the rest.
TEST_F(NodePortTest, AnIdleReadWaitsOutItsWholeTotalTimeOut) {
    // A block of 256 is never filled here, so only the 20 ms total time-out can end a read.
    serial_single node(serial_settings{"COM25", 115200, 20, 5}, 256, ports.Dir(), nullptr);
    ASSERT_TRUE(node.is_open());
    auto client = Client("COM25");
    ASSERT_NE(client, nullptr);
    // Ten turns, so one read that happens to wait long cannot hide another that returns early.
    for (int turn = 0; turn < 10; ++turn) {
        packet out;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(node.read_block(out));
        EXPECT_TRUE(out.empty());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms) << "turn " << turn;
    }
}

TEST_F(NodePortTest, ModemLinesFromTheClientAreLoggedOnly) {
    // The log keeps lines at the extended level, where the modem-line entries are checked.
    auto log = std::make_shared<tethratest::MemoryLog>(log_extended);
    test_hub hub(log);
    ser_single_port node(hub, serial_settings{"COM22", 9600, 30, 10}, 16, "VCI bay 1");
    // The title is built from the port name and baud rate; the description given does not appear
    // in it.
    EXPECT_EQ(node.title, "single port at COM22 (9600 bps)");
    auto client = Client("COM22");
    ASSERT_NE(client, nullptr);
    // The client changes DTR and RTS; the node only reports these, as the messages below say.
    ASSERT_TRUE(client->SetDtr(true));
    ASSERT_TRUE(client->SetRts(false));
    packet out;
    // Up to five receive calls, stopping as soon as two "Modem lines: " entries have been logged.
    for (int i = 0; i < 5 && log->Starting("Modem lines: ").size() < 2; ++i) {
        ASSERT_TRUE(node.receive(out));
    }
    EXPECT_TRUE(log->Has("Modem lines: DTR=1 (not carried by the Bluetooth link)"));
    EXPECT_TRUE(log->Has("Modem lines: RTS=0 (not carried by the Bluetooth link)"));
}

TEST_F(NodePortTest, RecoveryPublishesAgainOnceTheNameIsFree) {
    // Something else holds the name: the port starts closed.
    std::ofstream(ports.Dir() + "/COM23") << "not a tty";
    auto log = std::make_shared<tethratest::MemoryLog>(log_basic);
    test_hub hub(log);
    ser_single_port node(hub, serial_settings{"COM23", 115200, 30, 10}, 16, nullptr);
    packet out;
    EXPECT_FALSE(node.receive(out));

    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    // Frees the name one second into the recovery, well inside the first pause.
    std::thread freeing([&] {
        std::this_thread::sleep_for(1s);
        std::filesystem::remove(ports.Dir() + "/COM23");
    });
    // The recovery pauses about 3 s before trying again, so with the name freed after 1 s its
    // first retry succeeds, hence the window of 2900 to 4600 ms.
    EXPECT_TRUE(node.recover(stop));
    freeing.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LE(took, 4600ms);
    // Exactly one detection and one success are logged, so no extra attempt was made.
    EXPECT_EQ(log->Count("I/O error: detected, trying to recover"), 1u);
    EXPECT_EQ(log->Count("I/O error: recovery succeeded"), 1u);
    EXPECT_TRUE(node.receive(out));
    EXPECT_NE(Client("COM23"), nullptr);
}

TEST_F(NodePortTest, StopEndsARecoveryBeforeItsPauseIsOver) {
    std::ofstream(ports.Dir() + "/COM24") << "not a tty";
    test_hub hub(nullptr);
    ser_single_port node(hub, serial_settings{"COM24", 115200, 30, 10}, 16, nullptr);
    std::atomic<bool> stop{false};
    // Sets the stop 300 ms in, long before the pause would end.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // A stopped recovery answers false and leaves the port unpublished.
    EXPECT_FALSE(node.recover(stop));
    stopper.join();
    // A recovery that ignored the stop would wait out its whole 3 s pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

}  // namespace
}  // namespace tethra
