// The controller's handlers of LIST and CALL replies and of the module's
// events, on a port that is not running.
#include <gtest/gtest.h>

#include "address.h"
#include "cmux.h"
#include "iwrap_handlers.h"
#include "iwrap_port.h"
#include "support/tethra_memory_log.h"
#include "support/tethra_temp_ports.h"

namespace tethra {
namespace {

// A hub that reports success from configure and passes the given log to cmux, so the handlers' log
// lines land in MemoryLog.
class test_hub final : public cmux {
public:
    explicit test_hub(std::shared_ptr<logger_func> log) : cmux(std::move(log)) {}
    bool configure() override { return true; }
};

// Two active devices and one passive one. In std::map order active_a comes before active_b, which
// comes before passive.
constexpr std::uint64_t active_a = 0x001122334455ull;
constexpr std::uint64_t active_b = 0x0011223344AAull;
constexpr std::uint64_t passive = 0x00AABBCCDDEEull;

class HandlersTest : public ::testing::Test {
protected:
    // Every configured device gets an entry in links. The command link is opened so that commands
    // can be encoded.
    HandlersTest() {
        port.devices = {{active_a, true}, {active_b, true}, {passive, false}};
        for (auto [uid, active] : port.devices) {
            port.links.add(uid);
        }
        port.links.open_command_link();
    }

    // The scheduled commands, in due order, with their delay from now in ms.
    std::vector<std::pair<std::string, long>> Schedule() const {
        std::vector<std::pair<std::string, long>> out;
        const std::int64_t now = schedule_now();
        for (const auto& [text, due] : port.commands.listing()) {
            // Delay is (due - now) / units_per_ms, truncated toward zero. A command already due
            // shows 0 or a negative value.
            out.emplace_back(text, static_cast<long>((due - now) / units_per_ms));
        }
        return out;
    }

    tethratest::TempPorts ports;
    std::shared_ptr<tethratest::MemoryLog> log = std::make_shared<tethratest::MemoryLog>();
    test_hub hub{log};
    iwrap_port port{hub, serial_settings{"COM93", 115200, 100, 0}, "module"};
};

TEST(CallCommand, NamesTheSerialPortProfile) {
    // The address is written in lower-case hex with colons, followed by 1101 and RFCOMM.
    EXPECT_EQ(call_command(0x00112233AABBull), "CALL 00:11:22:33:aa:bb 1101 RFCOMM");
}

// "OK" is not a LIST reply and is left unhandled, while "LIST 0" completes the listing at once.
TEST_F(HandlersTest, EmptyListCallsEveryActiveDeviceWithItsPause) {
    handler_list list(&port);
    bool done = false;
    EXPECT_FALSE(list.handle("OK", done));
    EXPECT_TRUE(list.handle("LIST 0", done));
    EXPECT_TRUE(done);
    EXPECT_TRUE(log->Has("LIST handler: 0 connected device(s)"));
    const auto schedule = Schedule();
    ASSERT_EQ(schedule.size(), 2u);
    EXPECT_EQ(schedule[0].first, "CALL 00:11:22:33:44:55 1101 RFCOMM");
    EXPECT_EQ(schedule[1].first, "CALL 00:11:22:33:44:aa 1101 RFCOMM");
    // The first call is due 2500 ms from now and the next one 3119 ms after it. The passive device
    // is never called.
    EXPECT_NEAR(schedule[0].second, 2500, 30);
    EXPECT_NEAR(schedule[1].second, 2500 + 3119, 30);
}

TEST_F(HandlersTest, ListedConnectionsAreTakenOverAndStrangersRefused) {
    port.links.set_connecting(5, passive);  // forgotten by the LIST header's reset
    handler_list list(&port);
    bool done = false;
    ASSERT_TRUE(list.handle("LIST 2", done));
    EXPECT_FALSE(done);
    // The header "LIST 2" clears link 5 before any entry is read.
    EXPECT_EQ(port.links.uid_of(5), 0u);
    ASSERT_TRUE(
        list.handle("LIST 0 CONNECTED RFCOMM 668 0 0 3 8d 8d 00:11:22:33:44:55 1 OUTGOING ACTIVE "
                    "MASTER PLAIN 0",
                    done));
    EXPECT_FALSE(done);
    ASSERT_TRUE(list.handle(
        "LIST 1 CONNECTED RFCOMM 668 0 0 3 8d 8d 66:66:66:66:66:66 1 INCOMING ACTIVE SLAVE PLAIN 0",
        done));
    EXPECT_TRUE(done);
    // active_a is taken over on channel 0. The stranger on inbound link 1 is recorded nowhere and
    // is sent a CLOSE.
    EXPECT_EQ(port.links.link_of(active_a), 0);
    EXPECT_EQ(port.links.uid_of(1), 0u);
    EXPECT_TRUE(
        log->Has("LIST handler: device 00:11:22:33:44:55 connected on channel 0 (outbound)"));
    EXPECT_TRUE(log->Has(
        "LIST handler: device 66:66:66:66:66:66 connected on channel 1 (inbound), refusing"));
    const auto schedule = Schedule();
    ASSERT_EQ(schedule.size(), 2u);
    // The CLOSE is due before the call of active_b, the one device left unlinked, which keeps the
    // 2500 ms pause.
    EXPECT_EQ(schedule[0].first, "CLOSE 1");
    EXPECT_EQ(schedule[1].first, "CALL 00:11:22:33:44:aa 1101 RFCOMM");
    EXPECT_NEAR(schedule[1].second, 2500, 30);
}

// done comes from counting lines against the header's count, whatever the lines hold. Two lines
// after "LIST 2" complete the listing; one line after "LIST 3" does not.
TEST_F(HandlersTest, ShortListNeverCompletes) {
    handler_list list(&port);
    bool done = false;
    ASSERT_TRUE(list.handle("LIST 2", done));
    ASSERT_TRUE(list.handle("LIST 0 CONNECTED RFCOMM 1 00:11:22:33:44:55 x OUTGOING", done));
    ASSERT_TRUE(list.handle("LIST garbled", done));  // a LIST line that is no connection
    EXPECT_TRUE(done);  // the count is reached by lines, matching or not
    handler_list never(&port);
    done = false;
    ASSERT_TRUE(never.handle("LIST 3", done));
    ASSERT_TRUE(never.handle("LIST 0 CONNECTED RFCOMM 1 00:11:22:33:44:55 x OUTGOING", done));
    EXPECT_FALSE(done);
}

// The call handler leaves RING unhandled. A CALL reply without a usable link is consumed without
// finishing, and only "CALL 3" starts the connection.
TEST_F(HandlersTest, CallReplyStartsConnecting) {
    handler_call call(&port, active_a);
    bool done = false;
    EXPECT_FALSE(call.handle("RING 0 00:aa:bb:cc:dd:ee 1 RFCOMM", done));
    EXPECT_TRUE(call.handle("CALL 7", done));  // not a link number: keeps waiting
    EXPECT_TRUE(call.handle("CALL", done));
    EXPECT_FALSE(done);
    EXPECT_TRUE(call.handle("CALL 3", done));
    EXPECT_TRUE(done);
    EXPECT_TRUE(port.links.any_connecting());
    EXPECT_EQ(port.links.text_of(active_a), "connecting ...");
    EXPECT_TRUE(
        log->Has("CALL handler: starting connection to device 00:11:22:33:44:55 on channel 3"));

    // CONNECT on the connecting link makes it active_a's link and clears the connecting state.
    handler_events events(&port);
    EXPECT_TRUE(events.handle("CONNECT 3 RFCOMM 1", done));
    EXPECT_EQ(port.links.link_of(active_a), 3);
    EXPECT_FALSE(port.links.any_connecting());
    EXPECT_TRUE(log->Has("Event handler: outbound connection on channel 3 established"));
}

// Only a configured passive device is accepted, taking its link at once. Every other RING is
// answered with a CLOSE of its link.
TEST_F(HandlersTest, RingIsAcceptedOnlyFromConfiguredPassiveDevices) {
    handler_events events(&port);
    bool done = false;
    events.handle("RING 2 00:aa:bb:cc:dd:ee 1 RFCOMM", done);
    EXPECT_EQ(port.links.link_of(passive), 2);  // at once, no CONNECT awaited
    EXPECT_TRUE(log->Has(
        "Event handler: inbound connection from device 00:aa:bb:cc:dd:ee on channel 2 accepted"));

    events.handle("RING 3 00:11:22:33:44:55 1 RFCOMM", done);  // active: we call it
    events.handle("RING 4 12:34:56:78:9a:bc 1 RFCOMM", done);  // unknown
    events.handle("RING 5 00 aa bb cc dd ee 1 RFCOMM", done);  // spaces do not parse
    EXPECT_EQ(port.links.link_of(active_a), -1);
    EXPECT_TRUE(log->Has(
        "Event handler: inbound connection from device 00:11:22:33:44:55 on channel 3, refusing"));
    const auto schedule = Schedule();
    ASSERT_EQ(schedule.size(), 3u);
    std::vector<std::string> texts;
    for (const auto& [text, delay] : schedule) {
        texts.push_back(text);
        // Refusals are due now, with no pause.
        EXPECT_LE(delay, 0);
    }
    // The texts are sorted because the order of commands due at the same moment is not what this
    // test checks.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"CLOSE 3", "CLOSE 4", "CLOSE 5"}));
    // The event is still handled, but the address must match the configured lower-case form to be
    // accepted.
    EXPECT_TRUE(events.handle("RING 6 00:AA:BB:CC:DD:EE 1 RFCOMM", done));
    EXPECT_EQ(port.links.uid_of(6), 0u);  // upper-case digits do not match
}

// Active link 1 and passive link 2 are connected, and a LIST is already queued 20 s ahead.
TEST_F(HandlersTest, NoCarrierDropsAndRedialsActiveDevicesAfterTheSchedule) {
    handler_events events(&port);
    bool done = false;
    port.links.set_connecting(1, active_a);
    port.links.set_connected(1);
    port.links.set_connecting(2, passive);
    port.links.set_connected(2);
    port.commands.schedule(command{"LIST", nullptr, schedule_now() + 20'000 * units_per_ms});

    // The text after the link number becomes the device's status text, and the device loses its
    // link.
    events.handle("NO CARRIER 1 ERROR 406 RFC_CONNECTION_FAILED", done);
    EXPECT_EQ(port.links.link_of(active_a), -1);
    EXPECT_EQ(port.links.text_of(active_a), "error 406 RFC_CONNECTION_FAILED");
    EXPECT_TRUE(log->Has("Event handler: connection on channel 1 failed/dropped"));
    auto schedule = Schedule();
    ASSERT_EQ(schedule.size(), 2u);
    EXPECT_EQ(schedule[1].first, "CALL 00:11:22:33:44:55 1101 RFCOMM");
    // The redial is queued after the pending LIST, 5000 to 9000 ms past it, with 30 ms of slack.
    EXPECT_GE(schedule[1].second, 20'000 + 5000 - 30);
    EXPECT_LE(schedule[1].second, 20'000 + 9000 + 30);

    events.handle("NO CARRIER 2 ERROR 0", done);  // passive: not called back
    events.handle("NO CARRIER 6 ERROR 0", done);  // no such link: only the log line
    EXPECT_EQ(Schedule().size(), 2u);
    EXPECT_EQ(port.links.text_of(passive), "error 0");
    // A link with no device still writes the log line, and writes it exactly once.
    EXPECT_EQ(log->Count("Event handler: connection on channel 6 failed/dropped"), 1u);
}

// The module answers neither a CALL nor a LIST within the controller's
// time-out: nothing else would call the device or list the links again, so
// each is sent once more after the redial pause (after what is scheduled).
TEST_F(HandlersTest, CommandsWithoutReplyAreSentAgainAfterTheRedialPause) {
    port.links.set_connecting(2, active_b);
    port.links.set_connected(2);
    // After a time-out only an active device with no link is called again. active_b is connected
    // and passive is never called, so one CALL is scheduled.
    handler_call idle(&port, active_a);
    handler_call linked(&port, active_b);  // connected meanwhile: not called
    handler_call notActive(&port, passive);
    handler_list list(&port);
    idle.on_timeout();
    linked.on_timeout();
    notActive.on_timeout();
    auto schedule = Schedule();
    ASSERT_EQ(schedule.size(), 1u);
    EXPECT_EQ(schedule[0].first, "CALL 00:11:22:33:44:55 1101 RFCOMM");
    EXPECT_GE(schedule[0].second, 5000 - 30);
    EXPECT_LE(schedule[0].second, 9000 + 30);
    EXPECT_TRUE(log->Has(
        "CALL handler: no reply to the call of device 00:11:22:33:44:55, calling again later"));

    // The new LIST is queued after the CALL just scheduled, with its own pause of 5000 to 9000 ms.
    list.on_timeout();
    schedule = Schedule();
    ASSERT_EQ(schedule.size(), 2u);
    EXPECT_EQ(schedule[1].first, "LIST");
    EXPECT_GE(schedule[1].second, schedule[0].second + 5000 - 30);
    EXPECT_LE(schedule[1].second, schedule[0].second + 9000 + 30);
    EXPECT_TRUE(log->Has("LIST handler: no complete reply, listing again later"));
}

}  // namespace
}  // namespace tethra
