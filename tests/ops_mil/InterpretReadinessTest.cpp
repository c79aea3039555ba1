// Readiness interpretation: record bytes in, monitor flags out, one table per
// layout. Every flag of both arrays is written on each call.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session/EobdEmission.h"

namespace {

using Flags = std::vector<int>;

template <std::size_t N>
Flags ToFlags(const std::uint8_t (&a)[N]) {
    // Copies a flag array into a vector so that whole arrays can be compared in one expectation.
    return Flags(a, a + N);
}

Flags Repeat(int value, std::size_t n) {
    return Flags(n, value);
}

Flags Join(Flags a, const Flags& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct InterpretCase {
    const char* name;
    std::array<std::uint8_t, 5> bytes;
    Flags continuous;
    Flags monitors;
};

class InterpretTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-interpret-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The registry root is pointed at a fresh temporary directory before the object is built,
        // so each test's object gets a directory of its own.
        setenv("VORN_REGISTRY_ROOT", pattern, 1);
        m_e = std::make_unique<CEobdEmission>();
    }
    void TearDown() override {
        // The object is destroyed before its directory is removed.
        m_e.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    static ReadinessRecord Record(const std::array<std::uint8_t, 5>& b,
                                  EOBD_READINESS_CODE_TYPE type) {
        ReadinessRecord r{};
        std::memcpy(r.bytes, b.data(), 5);
        r.type = type;
        return r;
    }
    // Both arrays pre-filled with a value no flag takes.
    template <typename Monitors>
    std::pair<Flags, Flags> Interpret(const ReadinessRecord& record) {
        ContinuousMonitorFlags continuous;
        Monitors monitors;
        // 0x5A is neither 0 nor 1, so any flag left unwritten shows up in the comparison.
        std::memset(continuous, 0x5A, sizeof continuous);
        std::memset(monitors, 0x5A, sizeof monitors);
        m_e->InterpretReadinessCode(record, &continuous, &monitors);
        return {ToFlags(continuous), ToFlags(monitors)};
    }
    std::string m_dir;
    std::unique_ptr<CEobdEmission> m_e;
};

class SparkIgnitionTest : public InterpretTest,
                          public ::testing::WithParamInterface<InterpretCase> {};

TEST_P(SparkIgnitionTest, Unpacks) {
    const InterpretCase& c = GetParam();
    const auto [continuous, monitors] =
        Interpret<SparkIgnitionMonitorFlags>(Record(c.bytes, RCT_OBD_SPARK_IGN));
    EXPECT_EQ(continuous, c.continuous);
    EXPECT_EQ(monitors, c.monitors);
}

// In the continuous byte, bits 2 to 0 give the three support flags and bits 6 to 4 the three
// completion flags, each read from the high bit down, with completion inverted. So 0x41 sets bit
// 0, the third support flag, and bit 6, which clears the first completion flag. The next two bytes
// give eight support flags and eight inverted completion flags, bit 7 first, so 0x65 yields
// 0,1,1,0,0,1,0,1.
INSTANTIATE_TEST_SUITE_P(
    Table, SparkIgnitionTest,
    ::testing::Values(InterpretCase{"AllCompleteSomeSupported",
                                    {0, 0, 0x07, 0x65, 0x00},
                                    {1, 1, 1, 1, 1, 1},
                                    Join({0, 1, 1, 0, 0, 1, 0, 1}, Repeat(1, 8))},
                      InterpretCase{"NothingComplete",
                                    {0, 0, 0x77, 0xFF, 0xFF},
                                    {1, 1, 1, 0, 0, 0},
                                    Join(Repeat(1, 8), Repeat(0, 8))},
                      // Bits 3 and 7 of the continuous byte mean nothing.
                      InterpretCase{"UnusedContinuousBits",
                                    {0xFF, 0xFF, 0x88, 0x00, 0x00},
                                    {0, 0, 0, 1, 1, 1},
                                    Join(Repeat(0, 8), Repeat(1, 8))},
                      InterpretCase{"SingleBits",
                                    {0, 0, 0x41, 0x80, 0x01},
                                    {0, 0, 1, 0, 1, 1},
                                    {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0}}),
    [](const auto& info) { return info.param.name; });

class CompressionIgnitionTest : public InterpretTest,
                                public ::testing::WithParamInterface<InterpretCase> {};

TEST_P(CompressionIgnitionTest, Unpacks) {
    const InterpretCase& c = GetParam();
    const auto [continuous, monitors] =
        Interpret<CompressionIgnitionMonitorFlags>(Record(c.bytes, RCT_OBD_COMPRESSION_IGN));
    EXPECT_EQ(continuous, c.continuous);
    EXPECT_EQ(monitors, c.monitors);
}

// The support and status bytes each give six flags, bit 7 first, with bits 4 and 2 skipped. So
// 0xA9 reads bits 7, 6, 5, 3, 1 and 0 as 1,0,1,1,0,1, and the status byte 0x42, inverted, gives
// the same pattern. The continuous byte works as for spark ignition, and its bit 3 is no flag.
INSTANTIATE_TEST_SUITE_P(Table, CompressionIgnitionTest,
                         ::testing::Values(InterpretCase{"AllSupportedNoneComplete",
                                                         {0, 0, 0x0F, 0xFF, 0xFF},
                                                         {1, 1, 1, 1, 1, 1},
                                                         Join(Repeat(1, 6), Repeat(0, 6))},
                                           // Bits 4 and 2 are not monitors on this ignition.
                                           InterpretCase{"UnusedBitsOnly",
                                                         {0, 0, 0x00, 0x14, 0x14},
                                                         {0, 0, 0, 1, 1, 1},
                                                         Join(Repeat(0, 6), Repeat(1, 6))},
                                           InterpretCase{"EachBitItsPlace",
                                                         {0, 0, 0x70, 0xA9, 0x42},
                                                         {0, 0, 0, 0, 0, 0},
                                                         {1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1}}),
                         [](const auto& info) { return info.param.name; });

class J1939InterpretTest : public InterpretTest,
                           public ::testing::WithParamInterface<InterpretCase> {};

TEST_P(J1939InterpretTest, Unpacks) {
    const InterpretCase& c = GetParam();
    const auto [continuous, monitors] = Interpret<J1939MonitorFlags>(Record(c.bytes, RCT_J1939));
    EXPECT_EQ(continuous, c.continuous);
    EXPECT_EQ(monitors, c.monitors);
}

// Byte 0 is the continuous byte. Bytes 1 and 2 give thirteen support flags and bytes 3 and 4
// thirteen inverted completion flags, each byte read high bit first and only bits 4 to 0 of the
// second byte used. So 0x81 and then 0x11 give 1,0,0,0,0,0,0,1 and then 1,0,0,0,1.
INSTANTIATE_TEST_SUITE_P(
    Table, J1939InterpretTest,
    ::testing::Values(InterpretCase{"AllSupportedAllComplete",
                                    {0x07, 0xFF, 0x1F, 0x00, 0x00},
                                    {1, 1, 1, 1, 1, 1},
                                    Repeat(1, 26)},
                      // Bits 5 to 7 of the second support and status bytes mean nothing.
                      InterpretCase{"UnusedHighBits",
                                    {0x00, 0x00, 0xE0, 0x00, 0xE0},
                                    {0, 0, 0, 1, 1, 1},
                                    Join(Repeat(0, 13), Repeat(1, 13))},
                      InterpretCase{"EachByteItsPlace",
                                    {0x70, 0x81, 0x11, 0x7E, 0x1E},
                                    {0, 0, 0, 0, 0, 0},
                                    Join({1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1},
                                         {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})}),
    [](const auto& info) { return info.param.name; });

// The overload follows the caller's choice, not the record's type.
TEST_F(InterpretTest, TypeIsNotLookedAt) {
    const std::array<std::uint8_t, 5> bytes{0x07, 0xFF, 0x1F, 0x00, 0x00};
    const auto asSpark = Interpret<SparkIgnitionMonitorFlags>(Record(bytes, RCT_J1939));
    const auto asSparkTyped =
        Interpret<SparkIgnitionMonitorFlags>(Record(bytes, RCT_OBD_SPARK_IGN));
    EXPECT_EQ(asSpark, asSparkTyped);
    // Read as spark ignition, byte 2 (0x1F) is the continuous byte. Its support bits 2 to 0 are
    // set, and status bit 4 marks the third monitor incomplete, hence the final 0.
    EXPECT_EQ(asSpark.first, (Flags{1, 1, 1, 1, 1, 0}));
}

TEST_F(InterpretTest, MissingArraysAreLeftOut) {
    ContinuousMonitorFlags continuous;
    std::memset(continuous, 0x5A, sizeof continuous);
    const ReadinessRecord record = Record({0, 0, 0x07, 0x65, 0x00}, RCT_OBD_SPARK_IGN);
    // A null monitor array is skipped, and the continuous flags are still written.
    m_e->InterpretReadinessCode(record, &continuous,
                                static_cast<SparkIgnitionMonitorFlags*>(nullptr));
    EXPECT_EQ(ToFlags(continuous), (Flags{1, 1, 1, 1, 1, 1}));
    J1939MonitorFlags j1939;
    // With no continuous array the J1939 flags are still written. Record byte 1 is 0, so the first
    // support flag is 0.
    m_e->InterpretReadinessCode(record, nullptr, &j1939);
    EXPECT_EQ(j1939[0], 0);
}

}  // namespace
