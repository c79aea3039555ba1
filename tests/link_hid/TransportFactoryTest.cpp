/*
 * Checks that CreateTransport builds the transport the settings ask for. Port 0 without Bluetooth
 * gives HID, another port gives a USB serial transport, and the Bluetooth flag gives a Bluetooth
 * serial one whatever the port. Each transport must keep the serial number and report its port
 * text. A port above 255 is refused when the transport opens, and null settings give no transport
 * at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/transport/TransportFactory.h"

using namespace nsTransportLayer;

namespace {

// One table row: the settings passed in, the kind expected back and the exact text GetPortText
// must write.
struct FactoryCase {
    const char* name;
    TransportSettings settings;
    TRANSPORT_KIND kind;
    const char* portText;
};

class TransportFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(TransportFactoryTest, BuildsTheTransportTheConnectionAsksFor) {
    const auto& p = GetParam();
    auto transport = CreateTransport(&p.settings);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->GetKind(), p.kind);
    EXPECT_EQ(transport->GetSerialNumber(), p.settings.serialNumber);
    // Room for every expected text; the longest, "COM0 (Bluetooth)", has 16 characters plus the
    // terminator.
    char text[40];
    transport->GetPortText(text, sizeof text);
    EXPECT_STREQ(text, p.portText);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TransportFactoryTest,
    ::testing::Values(
        FactoryCase{"hid", {0, false, 115200, 42}, TK_HID, "HID (USB)"},
        FactoryCase{"usb", {5, false, 115200, 43}, TK_SERIAL_USB, "COM5 (USB)"},
        // The whole port number reaches the serial transports.
        FactoryCase{"usbHighPort", {261, false, 115200, 44}, TK_SERIAL_USB, "COM261 (USB)"},
        FactoryCase{
            "bluetoothWithoutPort", {0, true, 115200, 45}, TK_SERIAL_BT, "COM0 (Bluetooth)"},
        FactoryCase{"bluetooth", {7, true, 115200, 46}, TK_SERIAL_BT, "COM7 (Bluetooth)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A port above 255 is never cut down to its low 8 bits (COM261 would open
// COM5): the transport refuses it when it opens, with error 1.
TEST(TransportFactory, APortAbove255IsRefusedNotTruncated) {
    // Port 261 gives a USB serial transport without the flag and a Bluetooth one with it, so both
    // serial kinds must refuse it.
    for (const bool bluetooth : {false, true}) {
        SCOPED_TRACE(bluetooth);
        const TransportSettings settings{261, bluetooth, 115200, 44};
        auto transport = CreateTransport(&settings);
        ASSERT_NE(transport, nullptr);
        EXPECT_FALSE(transport->Open(false, false));
        EXPECT_EQ(transport->GetLastError(), TL_CANNOT_OPEN_PORT);
        EXPECT_EQ(TL_CANNOT_OPEN_PORT, 1);
    }
}

TEST(TransportFactory, NullSettingsBuildNothing) {
    EXPECT_EQ(CreateTransport(nullptr), nullptr);
}

}  // namespace
