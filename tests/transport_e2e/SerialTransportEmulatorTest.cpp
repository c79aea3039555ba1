// The serial transports against the VCI emulator over its pty: opening with
// synchronisation or reset (the USB bridge on the emulator's virtual HID bus,
// the Bluetooth reset on the port's control socket), the Bluetooth
// identification check, a device that streams, sends garbage, cuts its reply
// short or goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/Frame.h"
#include "link/transport/SerialBT.h"
#include "link/transport/SerialUSB.h"
#include "support/vci_emulator_process.h"
#include "vorn/serial_port.h"

namespace {

using namespace nsTransportLayer;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

constexpr std::uint32_t kPort = 123;
constexpr std::uint32_t kBaud = 115200;
constexpr std::uint32_t kSerial = 1234567;
const std::string kDefaultIdentification = "ZARVO5 Vorn 0010  EMU001";

// What differs between the two serial transports of a test.
struct TransportCase {
    const char* name;
    bool usb;
};

const TransportCase kTransports[] = {{"Usb", true}, {"Bluetooth", false}};

std::string CaseName(const TransportCase& c) {
    return c.name;
}

// Cases print as their names in test output.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The emulator for one test, with the port directory and HID bus that the
// transports find through the environment.
class EmulatedVci {
public:
    EmulatedVci(const TransportCase& transport, json scenario) {
        scenario["transport"] = transport.usb ? "usb" : "bluetooth";
        scenario["port"] = "COM" + std::to_string(kPort);
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = transport.usb;
        m_process = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        if (!m_process->Ready()) {
            return;
        }
        setenv("VORN_PORTS_DIR", m_process->PortsDir().c_str(), 1);
        if (transport.usb) {
            setenv("VORN_HID", ("socket:" + m_process->HidSocketPath()).c_str(), 1);
        } else {
            unsetenv("VORN_HID");
        }
    }

    vcitest::VciEmulatorProcess& operator*() const { return *m_process; }
    vcitest::VciEmulatorProcess* operator->() const { return m_process.get(); }

    std::vector<json> Log(const std::string& kind) const {
        std::vector<json> out;
        for (auto& line : m_process->LogLines()) {
            if (line.value("kind", "") == kind) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The events of the reset line as the VCI saw them, in order.
    std::vector<std::string> ResetEvents() const {
        std::vector<std::string> out;
        for (auto& line : m_process->LogLines()) {
            const std::string event = line.value("event", "");
            if (event.starts_with("reset-")) {
                out.push_back(event);
            }
        }
        return out;
    }

    bool WaitFor(const std::string& kind) const {
        return m_process
            ->WaitForLog([&](const json& line) { return line.value("kind", "") == kind; }, 20000)
            .has_value();
    }

private:
    std::unique_ptr<vcitest::VciEmulatorProcess> m_process;
};

std::unique_ptr<CSerial> MakeTransport(const TransportCase& transport) {
    if (transport.usb) {
        return std::make_unique<CSerialUSB>(kPort, kBaud, kSerial);
    }
    return std::make_unique<CSerialBT>(kPort, kBaud, kSerial);
}

std::string DeviceText(CTransportLayer& transport) {
    char text[64] = {};
    transport.GetDeviceText(text, sizeof text);
    return text;
}

// One command as the link's exchange moves it: frame out, length prefix and
// frame back, each step's transport result kept.
struct Exchange {
    std::uint32_t length = 0;
    TL_ERROR_CODE lengthError = TL_OK;
    std::uint32_t received = 0;
    TL_ERROR_CODE readError = TL_OK;
    bool decoded = false;
    Bytes payload;
};

Exchange RunCommand(CTransportLayer& transport, const Bytes& request) {
    Exchange result;
    Bytes buffer(kMaxFrameLength);
    std::copy(request.begin(), request.end(), buffer.begin());
    std::uint32_t length = static_cast<std::uint32_t>(request.size());
    if (!EncodeFrame(kBuiltInLinkKey, buffer.data(), length) || !transport.WriteLength(length) ||
        transport.Write(buffer.data(), length) != length) {
        ADD_FAILURE() << "request did not go out: " << TransportErrorText(transport.GetLastError());
        return result;
    }
    result.length = transport.ReadLength(1000);
    result.lengthError = transport.GetLastError();
    // Read what the prefix announces, even past the largest frame, to see
    // the transport give up on bytes that never come; a prefix the device
    // could not possibly fill in time is not worth the wait.
    if (result.length == 0 || result.length > 2 * kMaxFrameLength) {
        return result;
    }
    Bytes frame(std::max<std::size_t>(result.length, kMaxFrameLength));
    result.received = transport.Read(frame.data(), result.length, 300);
    result.readError = transport.GetLastError();
    if (result.received != result.length) {
        return result;
    }
    std::uint32_t payloadLength = result.length;
    if (result.length <= kMaxFrameLength &&
        DecodeFrame(kBuiltInLinkKey, frame.data(), payloadLength)) {
        result.decoded = true;
        result.payload.assign(frame.begin(), frame.begin() + payloadLength);
    }
    return result;
}

// The status command and the emulated VCI's answer (12 V present, vehicle there).
const Bytes kStatus{0x00};
const Bytes kStatusAnswer{0x00, 0x08};

void ExpectWorkingExchange(CTransportLayer& transport) {
    const Exchange exchange = RunCommand(transport, kStatus);
    EXPECT_TRUE(exchange.decoded) << "length " << exchange.length << ", "
                                  << TransportErrorText(exchange.lengthError) << ", "
                                  << TransportErrorText(exchange.readError);
    EXPECT_EQ(exchange.payload, kStatusAnswer);
    EXPECT_TRUE(transport.SendPing());
    EXPECT_TRUE(transport.CheckPing(1000));
    EXPECT_EQ(transport.GetLastError(), TL_OK);
}

// ---------------------------------------------------------------------------
// Opening: synchronisation when the VCI answers, reset when it does not or
// when the caller forces it.

struct OpenCase {
    const char* name;
    json scenario;
    bool forceReset;
    bool bootMode;
    // The reset line events the VCI sees: none when it synchronised.
    std::vector<std::string> resetEvents;
    // How many synchronisations the VCI was sent.
    std::size_t syncs;
};

const OpenCase kOpenCases[] = {
    {"Synchronised", json::object(), false, false, {}, 1},
    {"SilentOnSyncIsReset",
     {{"faults", {{{"kind", "drop"}, {"on", "sync"}}}}},
     false,
     false,
     {"reset-assert", "reset-release"},
     1},
    {"WrongSyncAnswerIsReset",
     {{"faults", {{{"kind", "garbage"}, {"on", "sync"}, {"bytes", "AA55"}}}}},
     false,
     false,
     {"reset-assert", "reset-release"},
     1},
    {"ForcedReset", json::object(), true, false, {"reset-assert", "reset-release"}, 0},
    {"ForcedBootReset", json::object(), true, true, {"reset-assert", "reset-release-boot"}, 0},
};

class SerialOpenTest : public ::testing::TestWithParam<std::tuple<TransportCase, OpenCase>> {};

TEST_P(SerialOpenTest, IdentifiesTheVciAndExchanges) {
    const auto& [transportCase, openCase] = GetParam();
    EmulatedVci vci(transportCase, openCase.scenario);
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    auto transport = MakeTransport(transportCase);

    ASSERT_TRUE(transport->Open(openCase.forceReset, openCase.bootMode))
        << TransportErrorText(transport->GetLastError());
    EXPECT_EQ(transport->GetLastError(), TL_OK);
    EXPECT_EQ(DeviceText(*transport), kDefaultIdentification);
    EXPECT_EQ(vci.Log("sync").size(), openCase.syncs);
    EXPECT_EQ(vci.ResetEvents(), openCase.resetEvents);
    if (transportCase.usb) {
        // The bridge is told to release the reset line also when the VCI
        // synchronised; its last report leaves GP4 high and GP3 low. The
        // emulator logs that report on its own time, after Open returned.
        const std::string released = openCase.bootMode ? "14eb" : "10ef";
        ASSERT_TRUE(vci->WaitForLog([&](const json& line) {
            const std::string payload = line.value("payload", "");
            return line.value("kind", "") == "hid" && payload.size() >= 28 &&
                   payload.substr(24, 4) == released;
        }));
        auto reports = vci.Log("hid");
        ASSERT_FALSE(reports.empty());
        const std::string last = reports.back()["payload"];
        EXPECT_EQ(last.substr(2, 2), "08");
        EXPECT_EQ(last.substr(24, 4), released);
        EXPECT_EQ(reports.size(), openCase.resetEvents.empty() ? 1u : 2u);
    } else {
        EXPECT_TRUE(vci.Log("hid").empty());
    }
    ExpectWorkingExchange(*transport);

    // Opening again on the open port goes through the whole sequence again.
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());
    EXPECT_EQ(DeviceText(*transport), kDefaultIdentification);
    ExpectWorkingExchange(*transport);
    EXPECT_TRUE(transport->Close());
}

INSTANTIATE_TEST_SUITE_P(Emulator, SerialOpenTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(kOpenCases)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// The identification decides on Bluetooth only: its first 18 bytes must be
// the prefix of our VCIs.

struct IdentificationCase {
    const char* name;
    json scenario;
    TL_ERROR_CODE usbError;
    TL_ERROR_CODE btError;
};

const IdentificationCase kIdentificationCases[] = {
    {"PrefixAndAnySixBytes",
     {{"identificationHex", "5A4152564F3520566F726E20303031302020FF00017F8081"}},
     TL_OK,
     TL_OK},
    {"OtherPrefix", {{"identification", "VCI-USB fw 2.31 #000042!"}}, TL_OK, TL_INCOMPATIBLE_VCI},
    {"PrefixOneDigitOff",
     {{"identification", "ZARVO5 Vorn 0011  EMU001"}},
     TL_OK,
     TL_INCOMPATIBLE_VCI},
    {"PrefixWithOneBlank",
     {{"identification", "ZARVO5 Vorn 0010 EMU0012"}},
     TL_OK,
     TL_INCOMPATIBLE_VCI},
    // A zero byte ends the text before the prefix is complete.
    {"ZeroInsidePrefix",
     {{"identificationHex",
       "5A4152564F3520566F726E2030303130200045"
       "4D55303031"}},
     TL_OK,
     TL_INCOMPATIBLE_VCI},
    // Answers the synchronisation but never identifies itself.
    {"NoIdentification",
     {{"faults", {{{"kind", "garbage"}, {"on", "sync"}, {"bytes", "AAAA"}, {"count", -1}}}}},
     TL_NO_RESPONSE,
     TL_NO_RESPONSE},
    // Identifies itself with 10 of its 24 bytes.
    {"TruncatedIdentification",
     {{"faults",
       {{{"kind", "garbage"},
         {"on", "sync"},
         {"bytes", "AAAA5A4152564F3520566F72"},
         {"count", -1}}}}},
     TL_NO_RESPONSE,
     TL_NO_RESPONSE},
};

class IdentificationTest
    : public ::testing::TestWithParam<std::tuple<TransportCase, IdentificationCase>> {};

TEST_P(IdentificationTest, OpenJudgesTheIdentification) {
    const auto& [transportCase, idCase] = GetParam();
    EmulatedVci vci(transportCase, idCase.scenario);
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    auto transport = MakeTransport(transportCase);
    const TL_ERROR_CODE expected = transportCase.usb ? idCase.usbError : idCase.btError;

    const bool opened = transport->Open(false, false);
    EXPECT_EQ(opened, expected == TL_OK);
    EXPECT_EQ(transport->GetLastError(), expected) << TransportErrorText(transport->GetLastError());
    if (opened) {
        ExpectWorkingExchange(*transport);
        return;
    }
    // A failed open leaves the port closed: nothing more goes out, and the
    // port can be taken by another program.
    EXPECT_EQ(transport->Write(kStatus.data(), 1), 0u);
    EXPECT_EQ(transport->GetLastError(), TL_WRITING_DATA_ERROR);
    auto other = vorn::SerialPort::Open("COM" + std::to_string(kPort), kBaud, nullptr);
    EXPECT_NE(other, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Emulator, IdentificationTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(kIdentificationCases)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

TEST(IdentificationText, IncompatibleVciIsNamed) {
    EXPECT_STREQ(TransportErrorText(TL_INCOMPATIBLE_VCI), "TL - incompatible VCI");
    EXPECT_STREQ(TransportErrorText(TL_NO_RESPONSE), "TL - no response");
}

// ---------------------------------------------------------------------------
// Bad replies from the device: the transport reports what it got, by its
// error code, and the port goes on working afterwards.

enum class Outcome {
    NoLength,    // ReadLength fails: nothing or one byte came
    ShortFrame,  // the prefix came, the frame it announces did not
    BadFrame,    // a whole frame came that does not decipher
};

struct FaultCase {
    const char* name;
    json fault;
    Outcome outcome;
    std::uint32_t length;  // announced frame length, where one came
};

const FaultCase kFaultCases[] = {
    {"Dropped", {{"kind", "drop"}}, Outcome::NoLength, 0},
    {"OneGarbageByte", {{"kind", "garbage"}, {"bytes", "DE"}}, Outcome::NoLength, 0},
    {"TruncatedFrame", {{"kind", "garbage"}, {"bytes", "0010A1B2C3"}}, Outcome::ShortFrame, 16},
    {"GarbageFrame",
     {{"kind", "garbage"}, {"bytes", "0010DEADBEEFDEADBEEF0123456789ABCDEF"}},
     Outcome::BadFrame,
     16},
    {"OverlongPrefix", {{"kind", "overlong"}}, Outcome::ShortFrame, 4153},
    {"PrefixBeyondAnyFrame", {{"kind", "overlong"}, {"length", 65535}}, Outcome::ShortFrame, 65535},
    {"OddLength",
     {{"kind", "garbage"}, {"bytes", "000BDEADBEEFDEADBEEF012345"}},
     Outcome::BadFrame,
     11},
    {"CorruptLastByte", {{"kind", "corrupt"}}, Outcome::BadFrame, 16},
    {"CorruptLengthPrefix",
     {{"kind", "corrupt"}, {"offset", 1}, {"xor", 8}},
     Outcome::ShortFrame,
     24},
};

class FaultyReplyTest : public ::testing::TestWithParam<std::tuple<TransportCase, FaultCase>> {};

TEST_P(FaultyReplyTest, TransportReportsTheFaultAndRecovers) {
    const auto& [transportCase, faultCase] = GetParam();
    json fault = faultCase.fault;
    fault["commands"] = {"00"};
    EmulatedVci vci(transportCase, {{"faults", {fault}}});
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    auto transport = MakeTransport(transportCase);
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());

    const Exchange bad = RunCommand(*transport, kStatus);
    EXPECT_EQ(bad.length, faultCase.length);
    EXPECT_FALSE(bad.decoded);
    switch (faultCase.outcome) {
        case Outcome::NoLength:
            EXPECT_EQ(bad.lengthError, TL_READING_DATA_ERROR);
            EXPECT_STREQ(TransportErrorText(bad.lengthError), "TL - reading data error");
            break;
        case Outcome::ShortFrame:
            EXPECT_EQ(bad.lengthError, TL_OK);
            if (bad.length <= 2 * kMaxFrameLength) {
                EXPECT_EQ(bad.received, 0u);
                EXPECT_EQ(bad.readError, TL_READING_DATA_ERROR);
            }
            break;
        case Outcome::BadFrame:
            EXPECT_EQ(bad.lengthError, TL_OK);
            EXPECT_EQ(bad.received, bad.length);
            EXPECT_EQ(bad.readError, TL_OK);
            break;
    }

    // Whatever is left of the bad reply is purged; the next command is fine.
    transport->Purge();
    ExpectWorkingExchange(*transport);
}

INSTANTIATE_TEST_SUITE_P(Emulator, FaultyReplyTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(kFaultCases)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

// The keep-alive answer: a wrong answer is told apart from none at all.
struct PingCase {
    const char* name;
    json fault;
    TL_ERROR_CODE error;
};

const PingCase kPingCases[] = {
    {"Dropped", {{"kind", "drop"}, {"on", "ping"}}, TL_READING_DATA_ERROR},
    {"HalfAnswer", {{"kind", "garbage"}, {"on", "ping"}, {"bytes", "FF"}}, TL_READING_DATA_ERROR},
    {"Corrupt", {{"kind", "corrupt"}, {"on", "ping"}}, TL_OK},
    {"WrongOrder", {{"kind", "garbage"}, {"on", "ping"}, {"bytes", "AAFF"}}, TL_OK},
};

class FaultyPingTest : public ::testing::TestWithParam<std::tuple<TransportCase, PingCase>> {};

TEST_P(FaultyPingTest, CheckPingTellsNoAnswerFromAWrongOne) {
    const auto& [transportCase, pingCase] = GetParam();
    EmulatedVci vci(transportCase, {{"faults", {pingCase.fault}}});
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    auto transport = MakeTransport(transportCase);
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());

    ASSERT_TRUE(transport->SendPing());
    EXPECT_FALSE(transport->CheckPing(500));
    EXPECT_EQ(transport->GetLastError(), pingCase.error);

    transport->Purge();
    ExpectWorkingExchange(*transport);
}

INSTANTIATE_TEST_SUITE_P(Emulator, FaultyPingTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(kPingCases)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Per transport, with the default VCI.

class SerialEmulatorTest : public ::testing::TestWithParam<TransportCase> {};

// A device that streams without pause cannot hold Open in its drain.
TEST_P(SerialEmulatorTest, OpenReturnsWhileTheDeviceStreams) {
    EmulatedVci vci(
        GetParam(),
        {{"faults",
          {{{"kind", "stream"}, {"on", "ping"}, {"bytes", "3C"}, {"durationMs", 60000}}}}});
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    auto transport = MakeTransport(GetParam());
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());
    ASSERT_TRUE(transport->SendPing());
    ASSERT_TRUE(
        vci->WaitForLog([](const json& line) { return line.value("event", "") == "stream"; }));

    auto open = std::async(std::launch::async, [&] { return transport->Open(false, false); });
    const auto status = open.wait_for(std::chrono::seconds(40));
    ASSERT_EQ(status, std::future_status::ready) << "Open is still draining the stream";
    // Whether the synchronisation answer got through the stream or the VCI
    // was reset, Open ends cleanly.
    if (!open.get()) {
        EXPECT_TRUE(transport->GetLastError() == TL_NO_RESPONSE ||
                    transport->GetLastError() == TL_INCOMPATIBLE_VCI)
            << TransportErrorText(transport->GetLastError());
    } else {
        EXPECT_EQ(transport->GetLastError(), TL_OK);
    }
    // A reset ends the stream; after it the VCI is as good as new.
    ASSERT_TRUE(transport->Open(true, false)) << TransportErrorText(transport->GetLastError());
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());
    EXPECT_EQ(DeviceText(*transport), kDefaultIdentification);
    ExpectWorkingExchange(*transport);
}

// Unplugging closes the emulator's side of the pty and removes the port, its
// control socket and the bridge; plugging back in publishes a new pty.
TEST_P(SerialEmulatorTest, UnpluggedDeviceIsGoneUntilItComesBack) {
    const bool usb = GetParam().usb;
    EmulatedVci vci(GetParam(), json::object());
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    auto transport = MakeTransport(GetParam());
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());
    // Only the USB port can tell that its device is there; Bluetooth never can.
    EXPECT_EQ(transport->IsAlive(), usb);

    ASSERT_TRUE(vci->Unplug());
    ASSERT_TRUE(vci.WaitFor("unplug"));
    // The pty node goes when the emulator has closed its side.
    for (int i = 0; i < 400 && std::filesystem::exists(vci->SlavePath()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(std::filesystem::exists(vci->SlavePath()));
    EXPECT_FALSE(transport->IsAlive());
    std::uint8_t buffer[24];
    EXPECT_EQ(transport->Read(buffer, sizeof buffer, 200), 0u);
    EXPECT_EQ(transport->GetLastError(), TL_READING_DATA_ERROR);
    EXPECT_EQ(transport->ReadLength(200), 0u);
    EXPECT_EQ(transport->GetLastError(), TL_READING_DATA_ERROR);
    EXPECT_FALSE(transport->SendPing());
    EXPECT_EQ(transport->GetLastError(), TL_WRITING_DATA_ERROR);
    EXPECT_FALSE(transport->CheckPing(200));
    EXPECT_EQ(transport->GetLastError(), TL_READING_DATA_ERROR);

    // Opening over the dead port cannot synchronise, and the reset has
    // nothing to drive: the bridge left the HID bus, the control socket is gone.
    EXPECT_FALSE(transport->Open(false, false));
    EXPECT_EQ(transport->GetLastError(), usb ? TL_HID_NOT_FOUND : TL_RESET_CONTROL_ERROR);
    // The port itself is gone.
    EXPECT_FALSE(transport->Open(false, false));
    EXPECT_EQ(transport->GetLastError(), TL_CANNOT_OPEN_PORT);
    EXPECT_FALSE(transport->IsAlive());

    ASSERT_TRUE(vci->Replug());
    ASSERT_TRUE(vci.WaitFor("replug"));
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());
    EXPECT_EQ(transport->IsAlive(), usb);
    EXPECT_EQ(DeviceText(*transport), kDefaultIdentification);
    ExpectWorkingExchange(*transport);
}

// The display texts of the emulator's port, cut to the caller's buffer.
TEST_P(SerialEmulatorTest, PortTextNamesTheEmulatorsPort) {
    EmulatedVci vci(GetParam(), json::object());
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    ASSERT_EQ(vci->ComName(), "COM123");
    auto transport = MakeTransport(GetParam());
    ASSERT_TRUE(transport->Open(false, false)) << TransportErrorText(transport->GetLastError());
    const std::string whole = GetParam().usb ? "COM123 (USB)" : "COM123 (Bluetooth)";
    const auto size = static_cast<std::uint32_t>(whole.size());

    struct Cut {
        std::uint32_t bufferSize;
        std::string text;
    };
    for (const Cut& cut :
         {Cut{64, whole}, Cut{size + 1, whole}, Cut{size, whole.substr(0, size - 1)},
          Cut{7, "COM123"}, Cut{2, "C"}, Cut{1, ""}}) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(transport->GetPortText(buffer, cut.bufferSize), cut.text.size())
            << cut.bufferSize;
        EXPECT_EQ(std::string(buffer), cut.text) << cut.bufferSize;
        EXPECT_EQ(buffer[cut.bufferSize], '#') << "wrote past the buffer of " << cut.bufferSize;
    }
    char untouched = '#';
    EXPECT_EQ(transport->GetPortText(&untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');

    char name[64] = {};
    transport->GetTransportName(name, sizeof name);
    if (GetParam().usb) {
        // The bridge's HID path on the emulator's bus.
        EXPECT_TRUE(std::string(name).starts_with("USB vhid:")) << name;
    } else {
        EXPECT_STREQ(name, "Bluetooth Generic Bluetooth Serial");
    }
}

INSTANTIATE_TEST_SUITE_P(Emulator, SerialEmulatorTest, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return CaseName(info.param); });

// A port of the Bluetooth stack whose timed-out I/O is left pending: on our
// ports nothing stays pending, so a time-out there spoils nothing after it.
TEST(BluetoothStackEmulatorTest, NoCancelStackStillRecoversFromATimeOut) {
    EmulatedVci vci(kTransports[1], {{"manufacturer", "IVT Corporation"},
                                     {"faults", {{{"kind", "drop"}, {"on", "ping"}}}}});
    ASSERT_TRUE(vci->Ready()) << vci->Error();
    CSerialBT transport(kPort, kBaud, kSerial);
    EXPECT_FALSE(transport.GetCancelOnFailure());
    char name[64] = {};
    transport.GetTransportName(name, sizeof name);
    EXPECT_STREQ(name, "Bluetooth IVT Corporation");

    ASSERT_TRUE(transport.Open(false, false)) << TransportErrorText(transport.GetLastError());
    ASSERT_TRUE(transport.SendPing());
    EXPECT_FALSE(transport.CheckPing(300));
    EXPECT_EQ(transport.GetLastError(), TL_READING_DATA_ERROR);
    ExpectWorkingExchange(transport);
}

}  // namespace
