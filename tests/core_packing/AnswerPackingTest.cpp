// Packed forms: exact bytes and round trips, counts out of range, and the
// engine-speed history.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/AnswerPacking.h"
#include "core/RPMHistory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sensor(i) gives each slot its own values, so a sensor that lands in the wrong slot shows up.
// Bank is i+1, Sensor alternates 2 and 1, ECUAddress is 0x10+i and PID is 0x24+i. For example, i=3
// gives bank 4, sensor 2-3%2=1, address 0x13 and PID 0x27.
O2Sensor Sensor(int i) {
    return O2Sensor{i + 1, 2 - i % 2, ZARVO_O2WIDECURRENT, static_cast<std::uint8_t>(0x10 + i),
                    static_cast<std::uint8_t>(0x24 + i)};
}

// Compares the five fields that the 14-byte packed form carries: three 4-byte integers, then two
// single bytes.
bool Same(const O2Sensor& a, const O2Sensor& b) {
    return a.Bank == b.Bank && a.Sensor == b.Sensor && a.Type == b.Type &&
           a.ECUAddress == b.ECUAddress && a.PID == b.PID;
}

// The output is prefilled with 0xEE, so every byte must be written. Bank 1 and Sensor -1 pack as
// little-endian 32-bit values (01 00 00 00, FF FF FF FF). O2NORMAL packs as 1, and the address and
// PID take one byte each.
TEST(AnswerPacking, O2SensorBytes) {
    Bytes out(14, 0xEE);
    EXPECT_EQ(PackO2Sensor(O2Sensor{1, -1, O2NORMAL, 0xE8, 0x14}, out.data()), 14u);
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xE8, 0x14}));
    O2Sensor back{};
    EXPECT_EQ(UnpackO2Sensor(back, out.data()), 14u);
    EXPECT_TRUE(Same(back, O2Sensor{1, -1, O2NORMAL, 0xE8, 0x14}));
    EXPECT_EQ(PackedO2SensorSize(), 14u);
}

// The packed configuration is always 340 bytes: a 4-byte count plus 24 slots of 14 bytes (4 +
// 336). Only the first Count sensors are written; the rest of the record is zeros.
TEST(AnswerPacking, O2ConfigurationRoundTripsAndClearsItsTail) {
    for (int count : {0, 1, 3, 24}) {
        SCOPED_TRACE(count);
        O2Configuration config{};
        config.Count = count;
        for (int i = 0; i < 24; ++i) {
            config.Sensors[i] = Sensor(i);  // also past the count: must not travel
        }
        Bytes out(340, 0xEE);
        EXPECT_EQ(PackO2Configuration(config, out.data()), 340u);
        EXPECT_EQ(out[0], count);
        EXPECT_EQ(out[1] | out[2] | out[3], 0);
        // For count 3, the sensors fill bytes 4..45 and everything from byte 46 to 339 must be
        // zero.
        for (std::size_t i = 4 + 14 * static_cast<std::size_t>(count); i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0) << "byte " << i;
        }
        O2Configuration back{};
        // A stale sensor is seeded in the last slot to show that unpacking resets every slot past
        // the count to a default O2Sensor.
        back.Sensors[23] = Sensor(5);
        EXPECT_EQ(UnpackO2Configuration(back, out.data()), 340u);
        EXPECT_EQ(back.Count, count);
        for (int i = 0; i < 24; ++i) {
            EXPECT_TRUE(Same(back.Sensors[i], i < count ? Sensor(i) : O2Sensor{})) << i;
        }
    }
}

// Any stored count above 24 unpacks as 24. This includes 0x80000000, which would be negative if
// read as a signed 32-bit value.
TEST(AnswerPacking, O2ConfigurationCountsOutsideTheRecordAreClamped) {
    const struct {
        std::uint32_t packedCount;
        int unpacked;
    } cases[] = {{25, 24}, {1000, 24}, {0xFFFFFFFF, 24}, {0x80000000, 24}};
    for (const auto& c : cases) {
        // Nonzero filler keeps the sensor bytes from looking like an empty record.
        Bytes in(340, 0x01);
        std::memcpy(in.data(), &c.packedCount, 4);
        O2Configuration back{};
        EXPECT_EQ(UnpackO2Configuration(back, in.data()), 340u);
        EXPECT_EQ(back.Count, c.unpacked) << c.packedCount;
    }
    // On the packing side, a negative count packs as zero sensors, so the whole 340-byte record
    // comes out zero. A count of 99 is cut to 24.
    O2Configuration config{};
    config.Count = -3;
    Bytes out(340, 0xEE);
    PackO2Configuration(config, out.data());
    EXPECT_EQ(out, Bytes(340, 0)) << "a negative count packs as none";
    config.Count = 99;
    PackO2Configuration(config, out.data());
    EXPECT_EQ(out[0], 24);
}

TEST(AnswerPacking, ReadinessRecord) {
    // The five raw bytes are copied through unchanged, then the type follows as one byte;
    // RCT_J1939 packs as 0x02.
    const ReadinessRecord record{{0x00, 0x00, 0x07, 0xE5, 0x61}, RCT_J1939};
    Bytes out(6);
    EXPECT_EQ(PackReadinessRecord(record, out.data()), 6u);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x07, 0xE5, 0x61, 0x02}));
    ReadinessRecord back{};
    EXPECT_EQ(UnpackReadinessRecord(back, out.data()), 6u);
    EXPECT_EQ(std::memcmp(back.bytes, record.bytes, 5), 0);
    EXPECT_EQ(back.type, RCT_J1939);
    EXPECT_EQ(PackedReadinessRecordSize(), 6u);
}

// Describes one flag packer: how many flags it takes, its pack and unpack functions, and the bytes
// expected for all flags set and for alternating flags.
struct FlagCase {
    const char* label;
    int count;
    std::uint32_t (*pack)(const std::uint8_t*, std::uint8_t*);
    std::uint32_t (*unpack)(std::uint8_t*, const std::uint8_t*);
    Bytes allSet;
    Bytes alternate;  // flags 1, 0, 1, 0, ...
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.label;
}

class FlagSets : public ::testing::TestWithParam<FlagCase> {};

// The layouts differ. Twelve flags use 6 bits in each of two bytes, and twenty-six use 8+5+8+5
// bits. For twenty-six alternating flags, flags 0..7 give 0x55, flags 8..12 give 0x15, and flags
// 13..20 start on an odd index and give 0xAA. Flags 21..25 give 0x0A.
TEST_P(FlagSets, BitsAndRoundTrip) {
    const FlagCase& c = GetParam();
    std::vector<std::uint8_t> all(c.count, 7);  // any non-zero byte sets its bit
    Bytes out(c.allSet.size(), 0xEE);
    EXPECT_EQ(c.pack(all.data(), out.data()), c.allSet.size());
    EXPECT_EQ(out, c.allSet);
    std::vector<std::uint8_t> alternate(c.count);
    for (int i = 0; i < c.count; ++i) {
        alternate[i] = i % 2 == 0 ? 1 : 0;
    }
    c.pack(alternate.data(), out.data());
    EXPECT_EQ(out, c.alternate);
    // One spare guard byte past the flags catches an unpack that writes too far.
    std::vector<std::uint8_t> back(c.count + 1, 0xEE);
    EXPECT_EQ(c.unpack(back.data(), c.allSet.data()), c.allSet.size());
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end() - 1),
              std::vector<std::uint8_t>(c.count, 1));
    EXPECT_EQ(back.back(), 0xEE) << "wrote past the flags";
    c.unpack(back.data(), c.alternate.data());
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end() - 1), alternate);
    // Unused bits in the input are ignored.
    c.unpack(back.data(), Bytes(c.allSet.size(), 0xFF).data());
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end() - 1),
              std::vector<std::uint8_t>(c.count, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, FlagSets,
    ::testing::Values(
        FlagCase{"six", 6, PackFlags6, UnpackFlags6, {0x3F}, {0x15}},
        FlagCase{"sixteen", 16, PackFlags16, UnpackFlags16, {0xFF, 0xFF}, {0x55, 0x55}},
        FlagCase{"twelve", 12, PackFlags12, UnpackFlags12, {0x3F, 0x3F}, {0x15, 0x15}},
        FlagCase{"twenty-six",
                 26,
                 PackFlags26,
                 UnpackFlags26,
                 {0xFF, 0x1F, 0xFF, 0x1F},
                 {0x55, 0x15, 0xAA, 0x0A}}),
    [](const auto& info) { return std::to_string(info.param.count); });

// The two floats pack first as little-endian IEEE singles: 12.5f is 0x41480000 and -0.25f is
// 0xBE800000. A flag byte follows, with J1939 in bit 0, Bank1 in bit 1 and Bank2 in bit 2, so
// 1,0,1 gives 0x05.
TEST(AnswerPacking, DPFData) {
    const DPFData data{1, 0, 12.5f, 1, -0.25f};
    Bytes out(9);
    EXPECT_EQ(PackDPFData(data, out.data()), 9u);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x48, 0x41, 0x00, 0x00, 0x80, 0xBE, 0x05}));
    DPFData back{};
    EXPECT_EQ(UnpackDPFData(back, out.data()), 9u);
    EXPECT_EQ(back.bJ1939Interpretation, 1);
    EXPECT_EQ(back.bSensorSignalSupported_Bank1, 0);
    EXPECT_EQ(back.fSensorSignal_Bank1, 12.5f);
    EXPECT_EQ(back.bSensorSignalSupported_Bank2, 1);
    EXPECT_EQ(back.fSensorSignal_Bank2, -0.25f);
    // Nonzero values other than 1 still set their bit: 9,9,0 gives 0x03.
    const DPFData flags{9, 9, 0, 0, 0};
    PackDPFData(flags, out.data());
    EXPECT_EQ(out[8], 0x03);
    // 0xFA has bit 0 clear, bit 1 set and bit 2 clear; the upper bits set in it must not leak into
    // any flag.
    out[8] = 0xFA;  // other bits are not flags
    UnpackDPFData(back, out.data());
    EXPECT_EQ(back.bJ1939Interpretation, 0);
    EXPECT_EQ(back.bSensorSignalSupported_Bank1, 1);
    EXPECT_EQ(back.bSensorSignalSupported_Bank2, 0);
}

TEST(RPMHistoryTest, KeepsTheLastTenNewestFirst) {
    RPMHistory history;
    // The history is filled with garbage first, so the test relies on ClearRPMHistory to reset
    // every field used.
    std::memset(&history, 0x5A, sizeof(history));
    ClearRPMHistory(history);
    std::int32_t rpm = -1;
    std::uint32_t tick = 99;
    NewestRPMSample(history, rpm, tick);
    EXPECT_EQ(rpm, 0);
    EXPECT_EQ(tick, 0u) << "empty: no sample yet";
    EXPECT_EQ(history.Count, 0);
    // Twelve pushes into a history that holds at most ten: the count stops at 10 and the two
    // oldest samples, 801 and 802, are dropped.
    for (int i = 1; i <= 12; ++i) {
        PushRPMSample(history, 800 + i, 1000u * i);
        EXPECT_EQ(history.Count, std::min(i, 10));
    }
    // Index 0 is the newest sample, so RPMs runs 812 down to 803 and Times runs 12000 down to
    // 3000.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(history.RPMs[i], 812 - i);
        EXPECT_EQ(history.Times[i], 1000u * (12 - i));
    }
    NewestRPMSample(history, rpm, tick);
    EXPECT_EQ(rpm, 812);
    EXPECT_EQ(tick, 12000u);
    EXPECT_EQ(history.NewestRPM, 812);
}

// SampleAge takes the current tick, then the sample's tick, in milliseconds, and subtracts them
// unsigned, so wraparound works. For example, 5 - 0xFFFFFFFB is 10 ms, or 0.01 s, while 0 - 1
// wraps to 4294967295 ms.
TEST(RPMHistoryTest, SampleAgeAcrossTheTickWrap) {
    EXPECT_DOUBLE_EQ(SampleAge(5, 0xFFFFFFFBu), 0.01);
    EXPECT_DOUBLE_EQ(SampleAge(6000, 1000), 5.0);
    EXPECT_DOUBLE_EQ(SampleAge(1000, 1000), 0.0);
    EXPECT_DOUBLE_EQ(SampleAge(0, 1), 4294967.295);
}

}  // namespace
