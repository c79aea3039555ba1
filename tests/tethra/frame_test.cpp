// The multiplexing frame, its decoding to a device, and frames read out of a
// byte stream.
#include <gtest/gtest.h>

#include <atomic>

#include "address.h"
#include "cmux.h"
#include "iwrap_frame.h"
#include "iwrap_port.h"
#include "serial_mux.h"
#include "support/tethra_temp_ports.h"

namespace tethra {
namespace {

// A hub with a null logger whose configure reports success without doing anything, which is enough
// to own an iwrap_port in these tests.
class test_hub final : public cmux {
public:
    test_hub() : cmux(nullptr) {}
    bool configure() override { return true; }
};

// One row of the table: a payload and a link go in, and the whole frame comes out.
struct EncodeCase {
    packet payload;
    std::uint8_t link;
    packet frame;
};

// A frame is 0xBF, the link, a big-endian two-byte length, the payload, then one check byte. In
// every row the check byte equals the link XOR 0xFF whatever the payload; link 6, for example,
// gives 0x06 ^ 0xFF = 0xF9.
TEST(Frame, EncodeTable) {
    const EncodeCase cases[] = {
        {{}, 2, {0xBF, 0x02, 0x00, 0x00, 0xFD}},
        {{'L', 'I', 'S', 'T'}, 0xFF, {0xBF, 0xFF, 0x00, 0x04, 'L', 'I', 'S', 'T', 0x00}},
        {{0xAA, 0xBB}, 0, {0xBF, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0xFF}},
        {{0x01}, 6, {0xBF, 0x06, 0x00, 0x01, 0x01, 0xF9}},
    };
    for (const auto& c : cases) {
        packet data = c.payload;
        ASSERT_TRUE(frame_encode(data, c.link));
        EXPECT_EQ(data, c.frame);
        EXPECT_TRUE(frame_valid(data));
    }
}

// A 0x1234-byte payload puts 0x12 and then 0x34 in the length bytes. The frame grows by 4 header
// bytes and 1 check byte.
TEST(Frame, LengthUsesBothBytesAndNeverWraps) {
    packet data(0x1234, 0x55);
    ASSERT_TRUE(frame_encode(data, 1));
    EXPECT_EQ(data[2], 0x12);
    EXPECT_EQ(data[3], 0x34);
    EXPECT_EQ(data.size(), 0x1234u + 5);

    packet largest(65535, 0);
    ASSERT_TRUE(frame_encode(largest, 1));
    EXPECT_EQ(largest[2], 0xFF);
    EXPECT_EQ(largest[3], 0xFF);

    // 65536 bytes would wrap to a length of 0 and corrupt the stream.
    packet too_big(65536, 0);
    // A refused encoding leaves the payload untouched, so the caller still holds its data.
    EXPECT_FALSE(frame_encode(too_big, 1));
    EXPECT_EQ(too_big.size(), 65536u);
}

// Each invalid row changes one field of the valid empty frame on link 2. The last row is a valid
// command-link frame, whose check byte is 0xFF ^ 0xFF = 0x00.
TEST(Frame, ValidityTable) {
    const struct {
        packet frame;
        bool valid;
    } cases[] = {
        {{0xBF, 0x02, 0x00, 0x00, 0xFD}, true},
        {{0xBF, 0x02, 0x00, 0x00, 0xFC}, false},        // check byte
        {{0xBE, 0x02, 0x00, 0x00, 0xFD}, false},        // start byte
        {{0xBF, 0x02, 0x00, 0x01, 0xFD}, false},        // length one too many
        {{0xBF, 0x02, 0x00, 0x00, 0x41, 0xFD}, false},  // length one too few
        {{0xBF, 0x02, 0x00, 0xFD}, false},              // short
        {{0xBF, 0x02, 0x01, 0x00, 0xFD}, false},        // high byte counts 256
        {{0xBF, 0xFF, 0x00, 0x01, 0x0A, 0x00}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_valid(c.frame), c.valid) << ::testing::PrintToString(c.frame);
    }
}

// COM90 has no fake device, so the module port stays closed. The null description falls back to
// "Bluegiga module".
class IwrapPortTest : public ::testing::Test {
protected:
    tethratest::TempPorts ports;
    test_hub hub;
    iwrap_port port{hub, serial_settings{"COM90", 115200, 100, 0}, nullptr};
    const std::uint64_t device = parse_address("00:11:22:33:44:55");
};

TEST_F(IwrapPortTest, TitleNamesTheModuleAndItsPort) {
    EXPECT_EQ(port.title,
              "multiplexed port with controller (Bluegiga iWRAP) at COM90 (115200 bps)");
    EXPECT_EQ(port.description, "Bluegiga module");
    EXPECT_FALSE(port.module_port.is_open());
}

// Link 2 goes from connecting to connected for the device. Opening the command link makes link
// 0xFF frames decode to command_uid.
TEST_F(IwrapPortTest, DecodeFindsTheDeviceOfTheLink) {
    port.links.add(device);
    port.links.set_connecting(2, device);
    port.links.set_connected(2);
    port.links.open_command_link();

    packet empty_payload = {0xBF, 0x02, 0x00, 0x00, 0xFD};
    EXPECT_EQ(port.decode(empty_payload), device);
    // A valid frame is stripped in place down to its payload, which here is empty.
    EXPECT_TRUE(empty_payload.empty());

    packet data = {0xBF, 0x02, 0x00, 0x02, 0x41, 0x42, 0xFD};
    EXPECT_EQ(port.decode(data), device);
    EXPECT_EQ(data, (packet{0x41, 0x42}));

    packet line = {0xBF, 0xFF, 0x00, 0x02, 'O', 'K', 0x00};
    EXPECT_EQ(port.decode(line), command_uid);
    EXPECT_EQ(line, (packet{'O', 'K'}));

    // Each of these returns 0 and leaves the packet as it was. The last one has the right check
    // byte for link 3 (0x03 ^ 0xFF = 0xFC) but no device on that link.
    const packet rejected[] = {
        {0xBF, 0x02, 0x00, 0x00, 0xFC},  // check byte
        {0xBF, 0x02, 0x00, 0x01, 0xFD},  // length
        {0xBF, 0x03, 0x00, 0x00, 0xFC},  // link without a device
    };
    for (packet bad : rejected) {
        const packet before = bad;
        EXPECT_EQ(port.decode(bad), 0u);
        EXPECT_EQ(bad, before);
    }
}

// encode frames the data in place only once the device's link is connected. Link 4 gives check
// byte 0x04 ^ 0xFF = 0xFB.
TEST_F(IwrapPortTest, EncodeOnlyWhileConnected) {
    port.links.add(device);
    packet data = {0x01, 0x02};
    EXPECT_FALSE(port.encode(data, device));  // idle
    port.links.set_connecting(4, device);
    EXPECT_FALSE(port.encode(data, device));  // still connecting
    EXPECT_EQ(data, (packet{0x01, 0x02}));
    port.links.set_connected(4);
    ASSERT_TRUE(port.encode(data, device));
    EXPECT_EQ(data, (packet{0xBF, 0x04, 0x00, 0x02, 0x01, 0x02, 0xFB}));

    packet command = {'L', 'I', 'S', 'T'};
    // Command frames are refused until the command link is opened.
    EXPECT_FALSE(port.encode(command, command_uid));
    port.links.open_command_link();
    ASSERT_TRUE(port.encode(command, command_uid));
    EXPECT_EQ(command.front(), 0xBF);
    EXPECT_EQ(command[1], 0xFF);
    EXPECT_EQ(command.back(), 0x00);
}

// The fake device on COM91 sits at the other end of the serial port each reader opens.
class FrameReaderTest : public ::testing::Test {
protected:
    tethratest::TempPorts ports;
    tethratest::FakeDevice module{ports.Dir(), "COM91"};
};

// Two reads succeed with an empty packet while the stray bytes 0x41 and 0x00 are passed over.
// Whole frames, header and check byte included, come out after that.
TEST_F(FrameReaderTest, GarbageBeforeAFrameIsDropped) {
    serial_mux reader(serial_settings{"COM91", 115200, 100, 0});
    ASSERT_TRUE(reader.is_open());
    ASSERT_TRUE(module.Write({0x41, 0x00, 0xBF, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0xFF, 0xBF, 0xFF,
                              0x00, 0x01, 0x0A, 0x00}));
    packet out;
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_EQ(out, (packet{0xBF, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0xFF}));
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_EQ(out, (packet{0xBF, 0xFF, 0x00, 0x01, 0x0A, 0x00}));
    // Nothing more: an empty packet after the wait.
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_TRUE(out.empty());
}

// The header declares 3 payload bytes, so the reader delivers 4 + 3 + 1 = 8 bytes. The two payload
// bytes and the check byte that never arrived read as 0xCC.
TEST_F(FrameReaderTest, CutFramesAreDeliveredFilledOrDropped) {
    serial_mux reader(serial_settings{"COM91", 115200, 100, 0});
    ASSERT_TRUE(reader.is_open());
    // The payload stops after one byte: the rest reads 0xCC and the frame
    // fails decoding downstream.
    ASSERT_TRUE(module.Write({0xBF, 0x01, 0x00, 0x03, 0x11}));
    packet out;
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_EQ(out, (packet{0xBF, 0x01, 0x00, 0x03, 0x11, 0xCC, 0xCC, 0xCC}));
    EXPECT_FALSE(frame_valid(out));
    // The header itself stops: nothing is delivered.
    ASSERT_TRUE(module.Write({0xBF, 0x01}));
    ASSERT_TRUE(reader.read_frame(out));
    EXPECT_TRUE(out.empty());
}

// After a hang-up a read fails outright instead of returning an empty packet. A port with no
// device never opens and fails both reads and writes, yet describe still gives its name and rate.
TEST_F(FrameReaderTest, HangUpFailsTheReadAndMissingPortNeverOpens) {
    serial_mux reader(serial_settings{"COM91", 115200, 100, 0});
    ASSERT_TRUE(reader.is_open());
    packet out;
    module.HangUp();
    EXPECT_FALSE(reader.read_frame(out));
    serial_mux missing(serial_settings{"COM92", 115200, 100, 0});
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.read_frame(out));
    EXPECT_FALSE(missing.write(packet{1}));
    EXPECT_EQ(missing.describe(), "COM92 (115200 bps)");
}

TEST_F(FrameReaderTest, WritesReachTheDevice) {
    serial_mux writer(serial_settings{"COM91", 115200, 100, 0});
    ASSERT_TRUE(writer.write(packet{0xBF, 0xFF, 0x00, 0x00, 0x00}));
    // An empty write succeeds and sends nothing: the device reads back only the five frame bytes.
    EXPECT_TRUE(writer.write(packet{}));
    EXPECT_EQ(module.Read(500, 5), (packet{0xBF, 0xFF, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace tethra
