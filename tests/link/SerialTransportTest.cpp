/*
 * Tests the USB and Bluetooth serial transports and the serial port helpers without hardware. Each
 * test publishes COM7 as a pty in a private port directory, with a scripted VCI on the master
 * side, a datagram socket that receives modem-line changes, and a fake HID bus standing in for the
 * USB bridge. USB opens are judged by the bridge reports written to the fake bus. Bluetooth opens
 * are judged by the DTR/RTS datagrams and the identification check. SerialBytesTest runs length,
 * frame, ping and purge operations on a port that is already open.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "PtyPort.h"
#include "link/transport/SerialBT.h"
#include "link/transport/SerialUSB.h"
#include "vorn/serial_port.h"

using namespace nsTransportLayer;
using linktest::Bytes;

namespace {

// Publish names the port COM7, so port number 7 reaches it.
constexpr std::uint32_t kPort = 7;
constexpr std::uint32_t kBaud = 115200;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Both identifications are 24 bytes long, which is what GetDeviceText returns in the tests.
const Bytes kBtIdentification = Text("ZARVO5 Vorn 0010  A1B2C3");
const Bytes kUsbIdentification = Text("VCI-USB fw 2.31 #000042!");

// Report the bridge gets: command 0x08, set mask at 12, clear mask at 13.
Bytes BridgeReport(std::uint8_t set) {
    // For set 0x10, byte 12 is 0x10 and byte 13 is its complement 0xEF, so every line not set is
    // cleared; the virtual bus test writes this same report.
    Bytes r(17, 0);
    r[1] = 0x08;
    r[12] = set;
    r[13] = static_cast<std::uint8_t>(~set);
    return r;
}

class SerialTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pty must exist before anything is published that points at it.
        ASSERT_TRUE(peer.Ok());
        control = std::make_unique<linktest::ControlSocket>(ports.Path() + "/ctl.sock");
        ASSERT_TRUE(control->Ok());
        // The bus pointer is installed before the factory, so every enumerator the transport
        // creates sees this fixture's bus.
        linktest::FakeHidBus::Current() = &bus;
        SetHidEnumeratorFactory(&linktest::FakeHidEnumerator::Create);
    }
    void TearDown() override {
        // The VCI thread is stopped first. The static bus pointer is then cleared so it does not
        // outlive the fixture.
        vci.Stop();
        SetHidEnumeratorFactory(nullptr);
        linktest::FakeHidBus::Current() = nullptr;
    }

    void Publish(const std::string& manufacturer = "Microchip Technology, Inc.") {
        // `control=ctl.sock` is relative and resolves inside the port directory, which is where
        // SetUp bound the control socket.
        ports.Publish(
            "COM7", peer.SlavePath(),
            "manufacturer=" + manufacturer + "\nfriendly=Test port (COM7)\ncontrol=ctl.sock\n");
    }

    std::vector<std::string> Datagrams() {
        std::vector<std::string> out;
        // Collects datagrams until 200 ms pass with none.
        for (std::string d = control->Next(200); !d.empty(); d = control->Next(200)) {
            out.push_back(d);
        }
        return out;
    }

    // Declaration order matters: vci holds a reference to peer, so it is destroyed before peer.
    linktest::PortDirectory ports;
    linktest::PtyPeer peer;
    std::unique_ptr<linktest::ControlSocket> control;
    linktest::FakeHidBus bus;
    linktest::FakeVci vci{peer};
};

TEST_F(SerialTransportTest, PortsAreEnumeratedWithTheirInfo) {
    Publish();
    // Empty info writes no .info file, so COM12 has no manufacturer.
    ports.Publish("COM12", peer.SlavePath(), "");
    const auto list = vorn::EnumerateSerialPorts();
    ASSERT_EQ(list.size(), 2u);
    // COM7 comes before COM12, so the listing does not follow plain string order.
    EXPECT_EQ(list[0].name, "COM7");
    EXPECT_EQ(list[0].manufacturer, "Microchip Technology, Inc.");
    EXPECT_EQ(list[0].friendlyName, "Test port (COM7)");
    EXPECT_EQ(list[0].control, ports.Path() + "/ctl.sock");
    EXPECT_EQ(list[1].name, "COM12");
    EXPECT_TRUE(list[1].manufacturer.empty());
    // Lookup ignores case.
    EXPECT_TRUE(vorn::FindSerialPort("com7").has_value());
    EXPECT_FALSE(vorn::FindSerialPort("COM8").has_value());
}

TEST_F(SerialTransportTest, PortIsOpenedExclusively) {
    Publish();
    vorn::SerialOpenError error;
    auto first = vorn::SerialPort::Open("COM7", kBaud, &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, vorn::SerialOpenError::None);
    EXPECT_EQ(vorn::SerialPort::Open("COM7", kBaud, &error), nullptr);
    EXPECT_EQ(error, vorn::SerialOpenError::CannotOpen);

    // The transport sees the held port as one it cannot open.
    vci.identification = kUsbIdentification;
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    // While `first` holds the port, the transport's open fails with TL_CANNOT_OPEN_PORT.
    EXPECT_FALSE(usb.Open(false, false));
    EXPECT_EQ(usb.GetLastError(), TL_CANNOT_OPEN_PORT);
    first.reset();
    EXPECT_TRUE(usb.Open(false, false));
}

TEST_F(SerialTransportTest, UnsupportedBaudRateIsASettingsError) {
    Publish();
    CSerialUSB usb(kPort, 12345, 0);
    EXPECT_FALSE(usb.Open(false, false));
    // Both an unlisted rate and zero are settings errors, not open errors.
    EXPECT_EQ(usb.GetLastError(), TL_WRITING_DCB_ERROR);
    CSerialUSB zero(kPort, 0, 0);
    EXPECT_FALSE(zero.Open(false, false));
    EXPECT_EQ(zero.GetLastError(), TL_WRITING_DCB_ERROR);
}

TEST_F(SerialTransportTest, PortNumbersOutsideTheRangeAreRefusedNotCut) {
    Publish();
    vci.identification = kUsbIdentification;
    vci.Start();
    // 263 would be COM7 with its high bits cut off.
    for (std::uint32_t port : {0u, 256u + kPort, 999u}) {
        CSerialUSB usb(port, kBaud, 0);
        EXPECT_FALSE(usb.Open(false, false)) << port;
        EXPECT_EQ(usb.GetLastError(), TL_CANNOT_OPEN_PORT) << port;
    }
    EXPECT_TRUE(vci.Received().empty());
}

TEST_F(SerialTransportTest, UsbSynchronisedVciGetsOnlyTheReleaseReport) {
    Publish();
    vci.identification = kUsbIdentification;
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 4242);
    ASSERT_TRUE(usb.Open(false, false)) << TransportErrorText(usb.GetLastError());
    EXPECT_EQ(usb.GetLastError(), TL_OK);
    // The VCI answered the sync, so only the release report (bit 0x08 clear) is written and no
    // reset pulse.
    EXPECT_EQ(bus.Reports(), std::vector<Bytes>{BridgeReport(0x10)});

    char text[600];
    usb.GetTransportName(text, sizeof text);
    // The transport name is "USB " followed by the bridge's HID path.
    EXPECT_STREQ(text, "USB /fake/bridge");
    EXPECT_EQ(usb.GetDeviceText(text, sizeof text), 24u);
    EXPECT_EQ(std::string(text), "VCI-USB fw 2.31 #000042!");
    // Only the two sync bytes reached the VCI, so no ping was sent during the open.
    EXPECT_EQ(vci.Received(), (Bytes{0x55, 0x55}));
    EXPECT_TRUE(usb.IsAlive());

    // A second Open on the open port runs the whole sequence again and does
    // not add the path twice.
    ASSERT_TRUE(usb.Open(false, false));
    usb.GetTransportName(text, sizeof text);
    EXPECT_STREQ(text, "USB /fake/bridge");
}

TEST_F(SerialTransportTest, UsbWithoutBridgeFailsEvenWhenSynchronised) {
    Publish();
    bus.bridgePresent = false;
    vci.identification = kUsbIdentification;
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    EXPECT_FALSE(usb.Open(false, false));
    // The VCI synchronised, but a missing bridge still fails the open and closes the port.
    EXPECT_EQ(usb.GetLastError(), TL_HID_NOT_FOUND);
    EXPECT_FALSE(usb.IsAlive());  // closed
    // Closed means the port is free again.
    EXPECT_NE(vorn::SerialPort::Open("COM7", kBaud, nullptr), nullptr);
}

class UsbResetTest : public SerialTransportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UsbResetTest, SilentVciIsResetThroughTheBridge) {
    const bool bootMode = GetParam();
    Publish();
    // Without a sync answer, the transport must reset through the bridge.
    vci.answerSync = false;
    vci.identification = kUsbIdentification;
    // The VCI comes out of reset and identifies itself.
    bus.onReport = [this](const Bytes& report) {
        // The second report clears bit 0x08, which ends the reset, and only then does the VCI
        // identify itself.
        if ((report[12] & 0x08) == 0) {
            vci.SendIdentification();
        }
    };
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    ASSERT_TRUE(usb.Open(false, bootMode)) << TransportErrorText(usb.GetLastError());
    const std::uint8_t boot = bootMode ? 0x04 : 0x00;
    EXPECT_EQ(bus.Reports(),
              (std::vector<Bytes>{BridgeReport(0x18 | boot), BridgeReport(0x10 | boot)}));
}

TEST_P(UsbResetTest, ForcedResetSkipsTheSynchronisation) {
    Publish();
    vci.identification = kUsbIdentification;
    bus.onReport = [this](const Bytes& report) {
        if ((report[12] & 0x08) == 0) {
            vci.SendIdentification();
        }
    };
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    ASSERT_TRUE(usb.Open(true, GetParam()));
    // A forced reset writes both reports and sends the VCI nothing, not even the sync bytes.
    EXPECT_EQ(bus.Reports().size(), 2u);
    EXPECT_TRUE(vci.Received().empty());
}

INSTANTIATE_TEST_SUITE_P(BootMode, UsbResetTest, ::testing::Bool());

TEST_F(SerialTransportTest, FailedBridgeReportIsAResetControlError) {
    Publish();
    bus.failWrites = true;
    vci.identification = kUsbIdentification;
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    EXPECT_FALSE(usb.Open(true, false));
    // A failed bridge write is reported as TL_RESET_CONTROL_ERROR.
    EXPECT_EQ(usb.GetLastError(), TL_RESET_CONTROL_ERROR);
}

TEST_F(SerialTransportTest, UsbVciThatNeverIdentifiesIsNoResponse) {
    Publish();
    vci.answerSync = false;
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    EXPECT_FALSE(usb.Open(false, false));
    EXPECT_EQ(usb.GetLastError(), TL_NO_RESPONSE);
    // After a failed open, the device text is empty and a null buffer is accepted.
    EXPECT_EQ(usb.GetDeviceText(nullptr, 0), 0u);
}

TEST_F(SerialTransportTest, DrainOfAStreamingDeviceIsBounded) {
    Publish();
    bus.bridgePresent = false;
    vci.answerSync = false;
    const Bytes chunk(64, 0x3C);
    std::atomic<bool> streaming{true};
    // Streams 64 bytes every millisecond, and the non-blocking master drops what the pty cannot
    // take.
    std::thread streamer([&] {
        while (streaming) {
            peer.Write(chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    // Open runs on its own thread so the test can bound how long it waits.
    auto open = std::async(std::launch::async, [&usb] { return usb.Open(false, false); });
    // Without a bound the drain never ends while the device streams.
    const auto status = open.wait_for(std::chrono::seconds(60));
    // The streamer stops before the assertion, so its thread is joined even when Open hangs.
    streaming = false;
    streamer.join();
    vci.Stop();
    ASSERT_EQ(status, std::future_status::ready) << "Open is still draining";
    EXPECT_FALSE(open.get());
    EXPECT_EQ(usb.GetLastError(), TL_HID_NOT_FOUND);
}

TEST_F(SerialTransportTest, UsbLostPeerIsNotAlive) {
    Publish();
    vci.identification = kUsbIdentification;
    vci.Start();
    CSerialUSB usb(kPort, kBaud, 0);
    ASSERT_TRUE(usb.Open(false, false));
    EXPECT_TRUE(usb.IsAlive());
    // Opening the USB port leaves BREAK cleared on the control socket.
    EXPECT_EQ(control->Next(1000), "BREAK=0");
    vci.Stop();
    peer.CloseMaster();
    EXPECT_FALSE(usb.IsAlive());
    std::uint8_t buffer[4];
    // Once the master is closed, Read returns 0 with TL_READING_DATA_ERROR.
    EXPECT_EQ(usb.Read(buffer, 4, 100), 0u);
    EXPECT_EQ(usb.GetLastError(), TL_READING_DATA_ERROR);
}

// Byte operations on an open port, against what the peer sends.
class SerialBytesTest : public SerialTransportTest {
protected:
    void SetUp() override {
        SerialTransportTest::SetUp();
        Publish();
        vci.identification = kUsbIdentification;
        vci.Start();
        ASSERT_TRUE(usb.Open(false, false));
        // Stopping the VCI leaves the master side to the test, so FakeVci no longer consumes bytes
        // the test reads.
        vci.Stop();
    }
    CSerialUSB usb{kPort, kBaud, 0};
};

TEST_F(SerialBytesTest, LengthPrefixAndFrameGoOutInOrder) {
    // 0x1038 goes out high byte first as 0x10, 0x38, ahead of the frame.
    ASSERT_TRUE(usb.WriteLength(0x1038));
    const Bytes frame(16, 0xC3);
    EXPECT_EQ(usb.Write(frame.data(), 16), 16u);
    EXPECT_EQ(usb.GetLastError(), TL_OK);
    Bytes got;
    // Pty reads can split the 18 bytes, so parts are gathered until 18 arrive or 2 s pass with
    // none.
    while (got.size() < 18) {
        const Bytes part = peer.ReadSome(2000);
        if (part.empty()) {
            break;
        }
        got.insert(got.end(), part.begin(), part.end());
    }
    Bytes expected = {0x10, 0x38};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(got, expected);
}

TEST_F(SerialBytesTest, ReadLengthTakesTwoBytesHighFirst) {
    // 0xFF 0xFF reads as 0xFFFF, and 0x00 0x10 then reads as 0x10.
    peer.Write({0xFF, 0xFF, 0x00, 0x10});
    // Any 16-bit value comes back; the exchange judges lengths above a frame.
    EXPECT_EQ(usb.ReadLength(2000), 0xFFFFu);
    EXPECT_EQ(usb.ReadLength(2000), 0x10u);
    EXPECT_EQ(usb.GetLastError(), TL_OK);
}

TEST_F(SerialBytesTest, TruncatedInputIsAReadingError) {
    peer.Write({0x00});
    // One of two bytes within 300 ms yields 0 and a reading error.
    EXPECT_EQ(usb.ReadLength(300), 0u);
    EXPECT_EQ(usb.GetLastError(), TL_READING_DATA_ERROR);

    peer.Write(Bytes(10, 0x42));
    std::uint8_t buffer[16];
    // A short read of 10 of 16 bytes reports 0, not a partial count.
    EXPECT_EQ(usb.Read(buffer, 16, 300), 0u);
    EXPECT_EQ(usb.GetLastError(), TL_READING_DATA_ERROR);
}

TEST_F(SerialBytesTest, PingAnswers) {
    struct Case {
        Bytes answer;
        bool ok;
        TL_ERROR_CODE error;
    };
    const Case cases[] = {
        {{0xFF, 0xAA}, true, TL_OK},
        {{0xAA, 0xFF}, false, TL_OK},  // wrong order: an answer, but not the ping's
        {{0x12, 0x34}, false, TL_OK},
        {{0xFF}, false, TL_READING_DATA_ERROR},
        {{}, false, TL_READING_DATA_ERROR},
    };
    for (const Case& c : cases) {
        // Purge drops leftovers from the previous case, such as an unanswered ping.
        usb.Purge();
        ASSERT_TRUE(usb.SendPing());
        EXPECT_EQ(peer.ReadSome(2000), (Bytes{0xFF, 0x55}));
        peer.Write(c.answer);
        EXPECT_EQ(usb.CheckPing(300), c.ok);
        // A wrong two-byte answer is false with TL_OK; one byte or none is a reading error.
        EXPECT_EQ(usb.GetLastError(), c.error);
    }
}

TEST_F(SerialBytesTest, PurgeDropsWhatWasQueued) {
    peer.Write(Bytes(8, 0x99));
    // The wait lets the eight bytes arrive before Purge, so the next length reads 8 rather than
    // 0x9999.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    usb.Purge();
    peer.Write({0x00, 0x08});
    EXPECT_EQ(usb.ReadLength(2000), 8u);
}

TEST_F(SerialBytesTest, CloseFreesThePort) {
    EXPECT_TRUE(usb.Close());
    EXPECT_EQ(usb.GetLastError(), TL_OK);
    // A second Close also succeeds.
    EXPECT_TRUE(usb.Close());
    EXPECT_NE(vorn::SerialPort::Open("COM7", kBaud, nullptr), nullptr);
}

// Bluetooth: the reset goes over DTR and RTS to the control socket.
class BluetoothTest : public SerialTransportTest {
protected:
    // The VCI identifies itself when the reset pulse ends (DTR low after high).
    void IdentifyAfterReset() {
        vci.answerSync = false;
        // Waits up to 10 s for the first datagram and then 3 s between datagrams, recording each;
        // the VCI identifies itself at the first DTR=0 after DTR=1.
        observer = std::thread([this] {
            bool dtrWasHigh = false;
            for (std::string d = control->Next(10000); !d.empty(); d = control->Next(3000)) {
                lines.push_back(d);
                if (d == "DTR=1") {
                    dtrWasHigh = true;
                } else if (d == "DTR=0" && dtrWasHigh) {
                    vci.SendIdentification();
                    return;
                }
            }
        });
    }
    void TearDown() override {
        // The observer uses `control` and `vci`, so it is joined before the base TearDown.
        if (observer.joinable()) {
            observer.join();
        }
        SerialTransportTest::TearDown();
    }
    std::thread observer;
    std::vector<std::string> lines;
};

TEST_F(BluetoothTest, PortLookupNamesTheManufacturerAndDecidesCancelling) {
    struct Case {
        std::string manufacturer;
        bool cancel;
    };
    // Only the exact manufacturer string in the first case turns cancelling off; a trailing space
    // or a different case turns it on.
    const Case cases[] = {{"IVT Corporation", false},
                          {"IVT Corporation ", true},
                          {"ivt corporation", true},
                          {"Microsoft", true}};
    for (const Case& c : cases) {
        std::filesystem::remove(ports.Path() + "/COM7");
        std::filesystem::remove(ports.Path() + "/COM7.info");
        Publish(c.manufacturer);
        CSerialBT bt(kPort, kBaud, 0);
        char text[600];
        bt.GetTransportName(text, sizeof text);
        // The name is "Bluetooth " followed by the manufacturer.
        EXPECT_EQ(std::string(text), "Bluetooth " + c.manufacturer);
        EXPECT_EQ(bt.GetCancelOnFailure(), c.cancel) << c.manufacturer;
    }
    // A port that is not there, or has no manufacturer, keeps the bare name.
    CSerialBT missing(9, kBaud, 0);
    char text[600];
    missing.GetTransportName(text, sizeof text);
    EXPECT_STREQ(text, "Bluetooth ");
    EXPECT_TRUE(missing.GetCancelOnFailure());
}

TEST_F(BluetoothTest, SynchronisedVciIsNotReset) {
    Publish("Microsoft");
    vci.identification = kBtIdentification;
    vci.Start();
    CSerialBT bt(kPort, kBaud, 0);
    ASSERT_TRUE(bt.Open(false, false)) << TransportErrorText(bt.GetLastError());
    // A synchronised VCI gets no line changes at all.
    EXPECT_TRUE(Datagrams().empty());
    char text[64];
    EXPECT_EQ(bt.GetDeviceText(text, sizeof text), 24u);
    EXPECT_STREQ(text, "ZARVO5 Vorn 0010  A1B2C3");
    // Unlike USB after a synchronised open, the Bluetooth transport reports not alive here.
    EXPECT_FALSE(bt.IsAlive());
}

class BluetoothResetTest : public BluetoothTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BluetoothResetTest, ResetPulseOnTheLines) {
    const bool bootMode = GetParam();
    Publish("Microsoft");
    vci.identification = kBtIdentification;
    IdentifyAfterReset();
    vci.Start();
    CSerialBT bt(kPort, kBaud, 0);
    ASSERT_TRUE(bt.Open(false, bootMode)) << TransportErrorText(bt.GetLastError());
    observer.join();
    // RTS follows boot mode first; then DTR goes 0, 1, 0 as the reset pulse.
    EXPECT_EQ(lines,
              (std::vector<std::string>{bootMode ? "RTS=1" : "RTS=0", "DTR=0", "DTR=1", "DTR=0"}));
}

INSTANTIATE_TEST_SUITE_P(BootMode, BluetoothResetTest, ::testing::Bool());

TEST_F(BluetoothTest, ForcedResetSendsNoSynchronisation) {
    Publish("Microsoft");
    vci.identification = kBtIdentification;
    IdentifyAfterReset();
    vci.Start();
    CSerialBT bt(kPort, kBaud, 0);
    ASSERT_TRUE(bt.Open(true, false));
    // A forced reset skips the sync bytes.
    EXPECT_TRUE(vci.Received().empty());
}

TEST_F(BluetoothTest, IdentificationPrefixDecides) {
    struct Case {
        Bytes identification;
        bool ok;
    };
    Bytes zeroInside = kBtIdentification;
    // Index 10 is the 'n' of "Vorn".
    zeroInside[10] = 0;
    // Bytes 0 to 17 must match exactly and the last six are free: a '#' there is accepted, an 'X'
    // at index 17 is refused.
    const Case cases[] = {
        {Text("ZARVO5 Vorn 0010  ######"), true},
        {Text("ZARVO5 Vorn 0010 X######"), false},
        {Text("ZARVO6 Vorn 0010  A1B2C3"), false},
        {zeroInside, false},
        {Bytes(24, 0), false},
    };
    Publish("Microsoft");
    for (const Case& c : cases) {
        // Each case needs the VCI restarted with its own identification.
        vci.Stop();
        vci.identification = c.identification;
        vci.Start();
        CSerialBT bt(kPort, kBaud, 0);
        EXPECT_EQ(bt.Open(false, false), c.ok);
        EXPECT_EQ(bt.GetLastError(), c.ok ? TL_OK : TL_INCOMPATIBLE_VCI);
        if (!c.ok) {
            // Refused means closed: the port can be taken again.
            EXPECT_NE(vorn::SerialPort::Open("COM7", kBaud, nullptr), nullptr);
        }
    }
}

TEST_F(BluetoothTest, UnsendableLineChangeIsAResetControlError) {
    Publish("Microsoft");
    // With no socket bound at the control path, the first line change cannot be sent.
    control.reset();  // nobody listens on the control socket
    vci.answerSync = false;
    vci.Start();
    CSerialBT bt(kPort, kBaud, 0);
    EXPECT_FALSE(bt.Open(false, false));
    EXPECT_EQ(bt.GetLastError(), TL_RESET_CONTROL_ERROR);
}

TEST_F(BluetoothTest, MissingPortFailsAfterThreeTries) {
    // Port 0 and an unpublished COM7 both end in TL_CANNOT_OPEN_PORT.
    CSerialBT bt(0, kBaud, 0);
    EXPECT_FALSE(bt.Open(false, false));
    EXPECT_EQ(bt.GetLastError(), TL_CANNOT_OPEN_PORT);
    CSerialBT absent(kPort, kBaud, 0);  // COM7 not published
    EXPECT_FALSE(absent.Open(false, false));
    EXPECT_EQ(absent.GetLastError(), TL_CANNOT_OPEN_PORT);
}

}  // namespace
