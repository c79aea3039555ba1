/*
 * Checks the transport layer's plain outputs without opening any port. It covers the error-code
 * text table and its fallback, and how the USB and Bluetooth serial transports write port, name
 * and device text into caller buffers. It also checks their state right after construction, and
 * that byte operations on a transport never opened fail and set the matching last error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/transport/SerialBT.h"
#include "link/transport/SerialUSB.h"
#include "link/transport/TransportLayer.h"

using namespace nsTransportLayer;

namespace {

TEST(TransportErrorText, EveryCodeAndBeyond) {
    // Codes 0 to 15 each have their own entry, and code 10 reads the same as the fallback. Codes
    // 16 and the largest 32-bit value show that anything past the table falls back to that text.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "TL - OK"},
        {1, "TL - cannot open port"},
        {2, "TL - reading DCB error"},
        {3, "TL - writing DCB error"},
        {4, "TL - writing timeouts error"},
        {5, "TL - writing data error"},
        {6, "TL - reading data error"},
        {7, "TL - no response"},
        {8, "TL - reset control error"},
        {9, "TL - HID not found"},
        {10, "TL - unknown error"},
        {11, "TL - incompatible VCI"},
        {12, "TL - WinUsb device not found"},
        {13, "TL - bootloader not supported"},
        {14, "TL - device driver not loaded"},
        {15, "TL - code/decode data"},
        {16, "TL - unknown error"},
        {0xFFFFFFFFu, "TL - unknown error"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_STREQ(TransportErrorText(code), text) << code;
    }
}

// One buffer-size case: the text expected in the buffer and the count GetPortText returns, which
// leaves out the terminator.
struct CopyCase {
    std::uint32_t size;
    const char* expected;
    std::uint32_t copied;
};

TEST(TransportText, UsbPortTextIsCutToTheBuffer) {
    CSerialUSB usb(3, 115200, 0);
    // "COM3 (USB)" has 10 characters. Size 20 or 11 holds it whole, size 10 keeps 9 plus the
    // terminator, size 5 keeps 4, and size 1 holds only the terminator. In each case the copy is
    // at most size minus one characters.
    const CopyCase cases[] = {{5, "COM3", 4},
                              {20, "COM3 (USB)", 10},
                              {11, "COM3 (USB)", 10},
                              {10, "COM3 (USB", 9},
                              {1, "", 0}};
    for (const CopyCase& c : cases) {
        char buffer[32];
        // Filling with 'x' lets the last check see whether the byte at index size was touched.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(usb.GetPortText(buffer, c.size), c.copied) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past a buffer of " << c.size;
    }
}

TEST(TransportText, EmptyOrMissingBufferGetsNothing) {
    CSerialUSB usb(3, 115200, 0);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // A zero size writes not even a terminator, and a null buffer gives 0 from both text getters.
    EXPECT_EQ(usb.GetPortText(buffer, 0), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(usb.GetPortText(nullptr, 10), 0u);
    EXPECT_EQ(usb.GetTransportName(nullptr, 10), 0u);
}

TEST(TransportText, ConstructedState) {
    CSerialUSB usb(255, 115200, 123456);
    char text[64];
    // The three-digit port 255 makes the text 12 characters long. The transport name carries a
    // trailing space, and a fresh transport has no device text.
    EXPECT_EQ(usb.GetPortText(text, sizeof text), 12u);
    EXPECT_STREQ(text, "COM255 (USB)");
    usb.GetTransportName(text, sizeof text);
    EXPECT_STREQ(text, "USB ");
    EXPECT_EQ(usb.GetDeviceText(text, sizeof text), 0u);
    EXPECT_EQ(usb.GetKind(), TK_SERIAL_USB);
    EXPECT_EQ(usb.GetSerialNumber(), 123456u);
    EXPECT_EQ(usb.GetLastError(), TL_OK);
    // The keep-alive period depends on the kind, 300 for USB against 1000 for Bluetooth, and
    // neither kind counts as alive when freshly built.
    EXPECT_EQ(usb.KeepAlivePeriod(), 300u);
    EXPECT_FALSE(usb.IsAlive());

    CSerialBT bt(12, 115200, 7);
    EXPECT_EQ(bt.GetPortText(text, sizeof text), 17u);
    EXPECT_STREQ(text, "COM12 (Bluetooth)");
    EXPECT_EQ(bt.GetKind(), TK_SERIAL_BT);
    EXPECT_EQ(bt.KeepAlivePeriod(), 1000u);
    EXPECT_FALSE(bt.IsAlive());
}

TEST(TransportText, ClosedTransportFailsItsByteOperations) {
    CSerialUSB usb(3, 115200, 0);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    // Every byte operation fails. Write-side calls report zero bytes or false and set the writing
    // error, and read-side calls do the same with the reading error.
    EXPECT_EQ(usb.Write(data, 4), 0u);
    EXPECT_EQ(usb.GetLastError(), TL_WRITING_DATA_ERROR);
    EXPECT_FALSE(usb.WriteLength(16));
    EXPECT_FALSE(usb.SendPing());
    EXPECT_EQ(usb.GetLastError(), TL_WRITING_DATA_ERROR);
    std::uint8_t in[4];
    EXPECT_EQ(usb.Read(in, 4, 0), 0u);
    EXPECT_EQ(usb.GetLastError(), TL_READING_DATA_ERROR);
    EXPECT_EQ(usb.ReadLength(0), 0u);
    EXPECT_FALSE(usb.CheckPing(0));
    EXPECT_EQ(usb.GetLastError(), TL_READING_DATA_ERROR);
    // Purge resets the last error to OK, and Close on a transport that was never opened still
    // returns true.
    usb.Purge();
    EXPECT_EQ(usb.GetLastError(), TL_OK);
    EXPECT_TRUE(usb.Close());
}

}  // namespace
