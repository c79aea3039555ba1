// The hub's run, its routing between single and multiplexed ports, and the
// serialised delivery into a port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "address.h"
#include "cmux.h"
#include "control_port.h"
#include "support/tethra_memory_log.h"
#include "mux.h"

namespace tethra {
namespace {

using namespace std::chrono_literals;

// What the memory ports of one test share.
struct Board {
    std::mutex mutex;
    std::vector<packet> sent;  // packets that reached a send, in order
    // Count of send calls running at this moment across every memory_port on this board. send
    // raises it on entry and lowers it on exit, so a value above 1 on entry means two sends
    // overlap.
    std::atomic<int> in_send{0};
    // Raised each time a send starts while another send is still running. The serialisation test
    // expects it to stay at zero.
    std::atomic<int> overlaps{0};
    std::atomic<int> thread_starts{0};
    std::atomic<int> thread_stops{0};
    // Raised on every receive call, before the fail_receive check, so failing calls count too. The
    // stop-already-set test uses it to prove that no port was polled.
    std::atomic<int> receives{0};
    // Raised by each memory_port destructor only after join() returns. Carriers leave it alone, so
    // it counts destroyed single ports only.
    std::atomic<int> destroyed{0};
};

// A single port that receives a script of packets and records what it sends.
class memory_port : public single_port {
public:
    // The description is handed to single_port. The routing test checks that it shows up in the
    // log as "Description: node one".
    memory_port(hub& owner, Board& board, std::deque<packet> script,
                const char* description = nullptr)
        : single_port(owner, description), board_(board), script_(std::move(script)) {}
    ~memory_port() override {
        join();
        ++board_.destroyed;
    }

    // Returns false while fail_receive is set. With the script used up it sleeps 5 ms and returns
    // true with data untouched, which keeps the port's loop from spinning. Otherwise it moves the
    // front scripted packet out.
    bool receive(packet& data) override {
        ++board_.receives;
        std::lock_guard<std::mutex> hold(mutex_);
        if (fail_receive) {
            return false;
        }
        if (script_.empty()) {
            std::this_thread::sleep_for(5ms);
            return true;
        }
        data = std::move(script_.front());
        script_.pop_front();
        return true;
    }
    // The sleep of send_ms comes before the record, so two overlapping deliveries stay inside the
    // in_send window long enough to be seen. The packet is recorded even when fail_send makes the
    // call return false; the failed-port test counts on exactly that.
    bool send(packet& data) override {
        if (++board_.in_send > 1) {
            ++board_.overlaps;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(send_ms));
        {
            std::lock_guard<std::mutex> hold(board_.mutex);
            board_.sent.push_back(data);
        }
        --board_.in_send;
        return !fail_send;
    }
    void on_thread_start() override { ++board_.thread_starts; }
    void on_thread_stop() override { ++board_.thread_stops; }

    // Knobs that a test sets in build, before the hub starts the port.
    bool fail_receive = false;
    bool fail_send = false;
    int send_ms = 0;

private:
    Board& board_;
    std::mutex mutex_;
    std::deque<packet> script_;
};

// A carrier whose frame is the UID's last byte before the payload.
class memory_carrier : public mux_port {
public:
    memory_carrier(hub& owner, Board& board, std::deque<packet> script)
        : mux_port(owner, nullptr), board_(board), script_(std::move(script)) {}
    ~memory_carrier() override { join(); }

    // Same idle behaviour as memory_port::receive: an empty script gives a 5 ms pause and true,
    // with data left as it was.
    bool receive(packet& data) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (script_.empty()) {
            std::this_thread::sleep_for(5ms);
            return true;
        }
        data = std::move(script_.front());
        script_.pop_front();
        return true;
    }
    // Never fails and never touches in_send, so carrier traffic cannot add to overlaps.
    bool send(packet& data) override {
        std::lock_guard<std::mutex> hold(board_.mutex);
        board_.sent.push_back(data);
        return true;
    }
    // Puts the UID's low byte in front of the payload. For example, UID 0x11 and {01 02} become
    // {11 01 02}. It refuses UID 0x66, which the routing test uses to give a port's packets no
    // destination.
    bool encode(packet& data, std::uint64_t uid) override {
        if (uid == 0x66) {
            return false;
        }
        data.insert(data.begin(), static_cast<std::uint8_t>(uid & 0xFF));
        return true;
    }
    // Takes the first byte as the UID and removes it, so {22 B1} yields UID 0x22 and payload {B1}.
    // An empty packet yields 0 and stays empty.
    std::uint64_t decode(packet& data) override {
        if (data.empty()) {
            return 0;
        }
        const std::uint64_t uid = data.front();
        data.erase(data.begin());
        return uid;
    }

private:
    Board& board_;
    std::mutex mutex_;
    std::deque<packet> script_;
};

// configure counts each call and runs build when one is set. Without build it returns true having
// added no ports.
class test_hub final : public cmux {
public:
    explicit test_hub(std::shared_ptr<logger_func> log) : cmux(std::move(log)) {}
    bool configure() override {
        ++configured;
        return build ? build(*this) : true;
    }
    std::function<bool(test_hub&)> build;
    int configured = 0;
};

// Runs the hub on a thread of its own until stop() is called.
class Runner {
public:
    // The thread starts inside the initialiser list. stop_ is declared before thread_, so it is
    // built before the lambda can read it.
    explicit Runner(hub& h) : thread_([this, &h] { h.run(stop_); }) {}
    ~Runner() { Stop(); }
    // Sets the flag and then joins. A second call, as from the destructor after an explicit Stop,
    // finds the thread no longer joinable and does nothing.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls pred every 5 ms. pred is checked before the deadline, so a true first check returns at
// once. Once the limit passes with pred still false it returns false, so a failing ASSERT ends the
// test instead of hanging it.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The first run has no build: configure succeeds but adds no ports, and run returns with stop
// still false. The second run's build adds a port and then fails. The checks show that port
// deleted without its thread starting, the hub left empty, and configure called once per run.
TEST(Hub, RunWithoutPortsOrWithABadConfigurationReturnsAtOnce) {
    auto log = std::make_shared<tethratest::MemoryLog>();
    Board board;
    test_hub h(log);
    std::atomic<bool> stop{false};
    h.run(stop);  // no ports: returns without the stop flag
    EXPECT_TRUE(log->Has("Info: port multiplexer"));
    EXPECT_TRUE(log->Has("Port container: starting operation"));
    EXPECT_TRUE(log->Has("Port container: operation finished"));
    EXPECT_FALSE(log->Has("Port container: configuration failed"));

    h.build = [&board](test_hub& self) {
        self.add_port(std::make_unique<memory_port>(self, board, std::deque<packet>{}));
        return false;
    };
    h.run(stop);
    EXPECT_TRUE(log->Has("Port container: configuration failed"));
    EXPECT_EQ(board.thread_starts, 0);
    EXPECT_EQ(board.destroyed, 1);  // built, never started, deleted
    EXPECT_EQ(h.port_count(), 0u);
    EXPECT_EQ(h.configured, 2);
}

TEST(Hub, StopAlreadySetStartsAndEndsEveryThreadWithoutReceiving) {
    Board board;
    test_hub h(nullptr);
    h.build = [&board](test_hub& self) {
        for (int i = 0; i < 3; ++i) {
            // Each script holds a packet, so a single receive would have had data. receives
            // staying at 0 shows that none was polled.
            self.add_port(std::make_unique<memory_port>(self, board, std::deque<packet>{{1}}));
        }
        return true;
    };
    std::atomic<bool> stop{true};
    h.run(stop);
    EXPECT_EQ(board.thread_starts, 3);
    EXPECT_EQ(board.thread_stops, 3);
    EXPECT_EQ(board.receives, 0);
    EXPECT_EQ(board.destroyed, 3);
}

TEST(Hub, RoutesByUidBothWaysAndDropsWhatHasNoDestination) {
    auto log = std::make_shared<tethratest::MemoryLog>(log_full);
    Board board;
    memory_port* device = nullptr;
    memory_port* unbound = nullptr;
    memory_port* refused = nullptr;
    test_hub h(log);
    // The device is bound to the carrier under UID 0x11. no_link is bound under 0x66, which encode
    // refuses. loose is bound to nothing, so its packet has no destination either way.
    h.build = [&](test_hub& self) {
        // The carrier hands device 0x11 a packet, one for an unbound UID and
        // one it cannot decode.
        auto carrier = std::make_unique<memory_carrier>(
            self, board, std::deque<packet>{{0x11, 0xA1, 0xA2}, {0x22, 0xB1}, {}});
        auto dev = std::make_unique<memory_port>(self, board, std::deque<packet>{{0x01, 0x02}},
                                                 "node one");
        device = dev.get();
        auto loose = std::make_unique<memory_port>(self, board, std::deque<packet>{{0x09}});
        unbound = loose.get();
        auto no_link = std::make_unique<memory_port>(self, board, std::deque<packet>{{0x07}});
        refused = no_link.get();
        // The raw pointers taken above stay in use after ownership moves to the hub, and they are
        // only read while the Runner is still going.
        self.attach(std::move(dev), carrier.get(), 0x11);
        self.attach(std::move(no_link), carrier.get(), 0x66);
        self.add_port(std::move(loose));
        self.add_port(std::move(carrier));
        return true;
    };
    Runner run(h);
    // Four ports: the carrier, the device, loose and no_link.
    ASSERT_TRUE(WaitFor([&] { return h.port_count() == 4; }));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(board.mutex);
        return board.sent.size() >= 2;
    }));
    ASSERT_TRUE(WaitFor([&] { return unbound->received == 1 && refused->received == 1; }));
    // The extra pause lets any packet that was routed wrongly reach a send before the check below
    // expects exactly two.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> hold(board.mutex);
        ASSERT_EQ(board.sent.size(), 2u);
        // Device to carrier: encoded with the UID's byte; carrier to device:
        // decoded payload.
        EXPECT_NE(std::find(board.sent.begin(), board.sent.end(), packet{0x11, 0x01, 0x02}),
                  board.sent.end());
        EXPECT_NE(std::find(board.sent.begin(), board.sent.end(), packet{0xA1, 0xA2}),
                  board.sent.end());
    }
    // The counters count bytes: the device read {01 02} from its script and was sent the decoded
    // {A1 A2}, two bytes each way.
    EXPECT_EQ(device->received, 2u);
    EXPECT_EQ(device->sent, 2u);
    // The title shows UID 0x11 formatted as an address, then the id of the carrier it is bound to.
    EXPECT_EQ(device->title,
              "single port with UID 00:00:00:00:00:11 bound to " + id_text(device->bound->id()));
    EXPECT_EQ(unbound->title, "single port");
    // Both ids are taken before Stop; after a run ends the hub holds no ports, as the
    // fresh-counters test checks.
    const std::string carrier_id = id_text(device->bound->id());
    const std::string device_id = id_text(device->id());
    run.Stop();
    EXPECT_TRUE(log->Has("Description: node one"));
    // Packets from loose and from no_link, whose encode was refused, are both logged with a null
    // destination.
    EXPECT_TRUE(log->Has("Packet: 09  => null"));
    EXPECT_TRUE(log->Has("Packet: 07  => null"));
    EXPECT_TRUE(log->Has("Packet: 01 02  => " + carrier_id));
    EXPECT_TRUE(log->Has("Packet: 11 a1 a2  => " + device_id));
    // The packet for the unbound UID 0x22 is logged once, with no destination.
    EXPECT_EQ(log->Starting("Packet: 22 b1  => null").size(), 1u);
}

// Two carriers each deliver six packets for UID 0x11 to one device whose send sleeps 15 ms, so
// overlapping calls would show up as overlaps.
TEST(Hub, SendersIntoOnePortNeverOverlap) {
    Board board;
    memory_port* sink = nullptr;
    test_hub h(nullptr);
    h.build = [&](test_hub& self) {
        auto carrier = std::make_unique<memory_carrier>(self, board, std::deque<packet>{});
        std::deque<packet> burst;
        for (int i = 0; i < 6; ++i) {
            burst.push_back({0x11, static_cast<std::uint8_t>(i)});
        }
        // Two carriers deliver to the same device at the same time.
        auto second = std::make_unique<memory_carrier>(self, board, burst);
        auto first = std::make_unique<memory_carrier>(self, board, burst);
        auto dev = std::make_unique<memory_port>(self, board, std::deque<packet>{});
        dev->send_ms = 15;
        sink = dev.get();
        self.attach(std::move(dev), first.get(), 0x11);
        // The second carrier gets the device through its bound_ports map directly, so the device
        // is handed to the hub only once, through attach.
        second->bound_ports[0x11] = sink;
        self.add_port(std::move(first));
        self.add_port(std::move(second));
        self.add_port(std::move(carrier));
        return true;
    };
    Runner run(h);
    ASSERT_TRUE(WaitFor([&] { return h.port_count() == 4; }));
    // 12 bytes: six one-byte payloads from each of the two carriers.
    ASSERT_TRUE(WaitFor([&] { return sink->sent == 12u; }));
    run.Stop();
    EXPECT_EQ(board.overlaps, 0);
}

TEST(Hub, FailedPortsDropDeliveriesAndEndTheirThreadWhenRecoveryGivesUp) {
    auto log = std::make_shared<tethratest::MemoryLog>();
    Board board;
    memory_port* dev = nullptr;
    memory_port* broken = nullptr;
    test_hub h(log);
    h.build = [&](test_hub& self) {
        auto carrier = std::make_unique<memory_carrier>(
            self, board, std::deque<packet>{{0x11, 1}, {0x11, 2}, {0x11, 3}});
        auto d = std::make_unique<memory_port>(self, board, std::deque<packet>{});
        d->fail_send = true;  // the first delivery fails and marks it failed
        dev = d.get();
        auto b = std::make_unique<memory_port>(self, board, std::deque<packet>{});
        // Every receive fails, starting with the first.
        b->fail_receive = true;
        broken = b.get();
        self.attach(std::move(d), carrier.get(), 0x11);
        self.add_port(std::move(b));
        self.add_port(std::move(carrier));
        return true;
    };
    Runner run(h);
    ASSERT_TRUE(WaitFor([&] { return h.port_count() == 3; }));
    // Waits until two port threads have ended before Stop. The third "operation finished" line,
    // checked after Stop, belongs to the remaining port.
    ASSERT_TRUE(WaitFor([&] { return log->Count("Port: operation finished") >= 2; }))
        << ::testing::PrintToString(log->Lines());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(broken->failed);
    // The failing send is not counted in sent. Packets 2 and 3 never reach send, so board.sent
    // holds only the first delivery.
    EXPECT_EQ(dev->sent, 0u);
    EXPECT_TRUE(dev->failed);
    {
        std::lock_guard<std::mutex> hold(board.mutex);
        EXPECT_EQ(board.sent.size(), 1u);  // only the first reached send
    }
    run.Stop();
    EXPECT_EQ(log->Count("Port: operation finished"), 3u);
    EXPECT_TRUE(log->Has("Port container: operation finished"));
}

// The same hub runs twice. Each run calls configure again and builds new ports, so sent has to
// reach 3 again in round two instead of carrying on from the first.
TEST(Hub, EachRunBuildsNewPortsWithFreshCounters) {
    Board board;
    test_hub h(nullptr);
    std::vector<std::uint32_t> counts;
    h.build = [&](test_hub& self) {
        auto carrier =
            std::make_unique<memory_carrier>(self, board, std::deque<packet>{{0x11, 5, 6, 7}});
        auto d = std::make_unique<memory_port>(self, board, std::deque<packet>{});
        self.attach(std::move(d), carrier.get(), 0x11);
        self.add_port(std::move(carrier));
        return true;
    };
    for (int round = 0; round < 2; ++round) {
        Runner run(h);
        std::uint32_t sent = 0;
        ASSERT_TRUE(WaitFor([&] {
            // Looks through the hub's ports for the single memory_port. Its sent becomes 3 once
            // the payload {5 6 7} has been delivered.
            h.visit_ports([&](port& p) {
                if (dynamic_cast<memory_port*>(&p) != nullptr) {
                    sent = p.sent;
                }
            });
            return sent == 3;
        }));
        run.Stop();
        EXPECT_EQ(h.port_count(), 0u);
    }
    EXPECT_EQ(h.configured, 2);
    // One memory_port per run was destroyed; carriers do not raise this counter.
    EXPECT_EQ(board.destroyed, 2);
}

TEST(Cmux, AttachPutsTheControlPortBeforeItsCarrier) {
    Board board;
    test_hub h(nullptr);
    // The controller's loop does nothing, so only what attach builds and the control port's queue
    // handling are tested.
    class carrier_with_controller final : public cmux_port {
    public:
        using cmux_port::cmux_port;
        ~carrier_with_controller() override { stop_controller(); }
        bool receive(packet&) override { return true; }
        bool send(packet&) override { return true; }
        bool encode(packet&, std::uint64_t) override { return false; }
        std::uint64_t decode(packet&) override { return 0; }
        void controller_loop(std::atomic<bool>&) override {}
    };
    auto carrier = std::make_unique<carrier_with_controller>(h, "module");
    cmux_port* raw = carrier.get();
    // attach given only the carrier also creates a control port. The checks below show it placed
    // first in the list and bound under command_uid.
    h.attach(std::move(carrier));
    std::vector<port*> list;
    h.visit_ports([&](port& p) { list.push_back(&p); });
    ASSERT_EQ(list.size(), 2u);
    auto* control = dynamic_cast<control_port*>(list[0]);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(list[1], raw);
    EXPECT_EQ(control->title, "control port bound to " + id_text(raw->id()));
    EXPECT_EQ(raw->bound_ports.at(command_uid), control);
    EXPECT_EQ(raw->title, "multiplexed port with controller");

    // The control port: queued texts out, received lines in, a pause when idle.
    raw->to_module.push(packet{'L', 'I', 'S', 'T'});
    packet out;
    EXPECT_TRUE(control->receive(out));
    EXPECT_EQ(out, (packet{'L', 'I', 'S', 'T'}));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(control->receive(out));
    EXPECT_TRUE(out.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - before, 95ms);
    packet line = {'O', 'K'};
    // A line sent into the control port is queued in from_module. Popping that queue when it is
    // empty gives an empty packet.
    EXPECT_TRUE(control->send(line));
    EXPECT_EQ(raw->from_module.pop(), (packet{'O', 'K'}));
    EXPECT_TRUE(raw->from_module.pop().empty());
}

}  // namespace
}  // namespace tethra
