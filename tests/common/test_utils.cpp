/*
 * Google Test cases for the shared helpers: name tables for result codes, protocols and data
 * bytes, protocol numbering, combining readiness records, appending lists of zero-terminated
 * entries ended by an extra zero, and DllEntryPoint's handling of the module handle.
 * OwnedHeapString gives each append test a process-heap block freed on scope exit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "vorn/heap.h"

namespace {

struct NameCase {
    std::uint32_t value;
    std::string expected;
};

class ResultCodeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResultCodeNames, NamesEveryCodeAndOnlyThose) {
    EXPECT_EQ(ResultCodeName(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ResultCodeNames,
                         ::testing::Values(NameCase{0, "OK"}, NameCase{1, "ERC_ERR"},
                                           NameCase{5, "ERC_INITCMD_NOVEH"}, NameCase{6, "???"},
                                           NameCase{8, "???"}, NameCase{9, "ERC_INITCMD_HW"},
                                           NameCase{13, "???"}, NameCase{14, "ERC_INITCMD_NOT_SET"},
                                           NameCase{24, "ERC_ERR_COM_PROBLEM"}, NameCase{25, "???"},
                                           NameCase{0xFFFFFFFFu, "???"}));

class ProtocolNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProtocolNames, NamesProtocolsAndSkipsEight) {
    EXPECT_EQ(ProtocolName(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ProtocolNames,
                         ::testing::Values(NameCase{0, "ISO_9141_2_CARB"},
                                           NameCase{5, "ISO_15765_CAN"},
                                           NameCase{7, "ISO_27145_WWHOBD"}, NameCase{8, "???"},
                                           NameCase{9, "UNDEF_PROTOCOL"}, NameCase{10, "???"},
                                           NameCase{0xFFFFFFFFu, "???"}));

TEST(ProtocolNumbers, OnlyRealProtocolsHaveNumbers) {
    // Numbers 0 to 7 map to themselves in both directions.
    for (std::uint32_t p = 0; p <= 7; ++p) {
        EXPECT_EQ(ProtocolNumber(p), static_cast<int>(p));
        EXPECT_EQ(ProtocolFromNumber(p), static_cast<EOBD_PROTOCOL>(p));
    }
    // Neither the gap at 8 nor UNDEF_PROTOCOL at 9 has a number, and numbers outside 0 to 7
    // convert to UNDEF_PROTOCOL.
    EXPECT_EQ(ProtocolNumber(8), -1);
    EXPECT_EQ(ProtocolNumber(9), -1);
    EXPECT_EQ(ProtocolFromNumber(8), UNDEF_PROTOCOL);
    EXPECT_EQ(ProtocolFromNumber(static_cast<std::uint32_t>(-1)), UNDEF_PROTOCOL);
}

TEST(DataByteNames, ReadinessTypesRequirementsAndEmissionClasses) {
    EXPECT_STREQ(ReadinessCodeTypeName(0), "RCT_OBD_SPARK_IGN");
    EXPECT_STREQ(ReadinessCodeTypeName(2), "RCT_J1939");
    EXPECT_STREQ(ReadinessCodeTypeName(3), "???");

    EXPECT_STREQ(ObdRequirementName(0), "");
    EXPECT_STREQ(ObdRequirementName(1), "OBD II");
    EXPECT_STREQ(ObdRequirementName(13), "JOBD, EOBD, and OBD II");
    EXPECT_STREQ(ObdRequirementName(14), "OBD, EOBD and KOBD");
    EXPECT_STREQ(ObdRequirementName(43), "CN-HDOBD-VI");
    EXPECT_STREQ(ObdRequirementName(44), "");
    // Only the low 8 bits of a wider value reach the table.
    EXPECT_STREQ(ObdRequirementName(static_cast<std::uint8_t>(256)), "");

    EXPECT_STREQ(EmissionClassName(13), "");
    EXPECT_STREQ(EmissionClassName(14), "EURO IV B1");
    EXPECT_STREQ(EmissionClassName(17), "EURO VI");
    EXPECT_STREQ(EmissionClassName(18), "");
}

TEST(CombineReadinessCodes, OrsTheBytesAndTakesTheSecondType) {
    // Bytes are ORed position by position: 0x04 | 0x01 gives 0x05, 0x00 | 0x20 gives 0x20, 0x11 |
    // 0x00 gives 0x11; the type comes from b alone.
    ReadinessRecord a{{0, 0, 0x04, 0x00, 0x11}, RCT_OBD_SPARK_IGN};
    ReadinessRecord b{{0, 0, 0x01, 0x20, 0x00}, RCT_OBD_COMPRESSION_IGN};
    ReadinessRecord r = CombineReadinessCodes(a, b);
    const std::uint8_t expected[5] = {0, 0, 0x05, 0x20, 0x11};
    EXPECT_EQ(std::memcmp(r.bytes, expected, 5), 0);
    EXPECT_EQ(r.type, RCT_OBD_COMPRESSION_IGN);
}

// A HeapString on the process heap holding the given bytes, freed on scope exit.
class OwnedHeapString {
public:
    OwnedHeapString() = default;
    // Allocates exactly the string's size with HEAP_ZERO_MEMORY and copies the bytes, embedded
    // zeros included; the size is kept as a signed 32-bit count.
    explicit OwnedHeapString(const std::string& bytes) {
        value.data = static_cast<char*>(
            vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, bytes.size()));
        std::memcpy(value.data, bytes.data(), bytes.size());
        value.size = static_cast<std::int32_t>(bytes.size());
    }
    ~OwnedHeapString() { vorn::HeapFree(vorn::GetProcessHeap(), 0, value.data); }
    // Copies are deleted so two owners never free the same block.
    OwnedHeapString(const OwnedHeapString&) = delete;
    OwnedHeapString& operator=(const OwnedHeapString&) = delete;

    std::string Bytes() const {
        return std::string(value.data, static_cast<std::size_t>(value.size));
    }
    HeapString value{nullptr, 0};
};

using namespace std::string_literals;

TEST(AppendHeapString, AllocatesAnEmptyTargetToTheEntryAndBothZeros) {
    OwnedHeapString target;
    OwnedHeapString source("ABC\0\0"s);
    // An empty target is allocated to hold the source's entry and both closing zeros, and the call
    // returns the target.
    ASSERT_EQ(AppendHeapString(&target.value, &source.value), &target.value);
    EXPECT_EQ(target.value.size, 5);
    EXPECT_EQ(target.Bytes(), "ABC\0\0"s);
}

TEST(AppendHeapString, JoinsListsInOrder) {
    OwnedHeapString target;
    OwnedHeapString ab("A1\0B22\0\0"s);
    OwnedHeapString c("C\0\0\0\0"s);
    AppendHeapString(&target.value, &ab.value);
    AppendHeapString(&target.value, &c.value);
    // The target grows only when it is too small, so it ends at the closing zero.
    EXPECT_EQ(target.Bytes(), "A1\0B22\0C\0\0"s);
    // Heap blocks grown by the append are zero-filled: the closing zero exists.
    EXPECT_EQ(target.value.data[target.value.size - 1], 0);
}

TEST(AppendHeapString, LargeTargetIsNotReallocated) {
    // Ten bytes hold the list "X" followed by spare zeros, so the source fits in place: pointer
    // and size stay the same and the bytes after the new list stay zero.
    OwnedHeapString target("X\0\0\0\0\0\0\0\0\0"s);
    char* before = target.value.data;
    OwnedHeapString source("Y\0\0"s);
    AppendHeapString(&target.value, &source.value);
    EXPECT_EQ(target.value.data, before);
    EXPECT_EQ(target.value.size, 10);
    EXPECT_EQ(target.Bytes(), "X\0Y\0\0\0\0\0\0\0"s);
}

TEST(AppendHeapString, EmptySourceListWritesOnlyTheClosingZero) {
    OwnedHeapString target;
    // A list of one zero has no entries; appended to an empty target it gives just that zero, and
    // to a non-empty one it changes nothing.
    OwnedHeapString empty("\0"s);
    AppendHeapString(&target.value, &empty.value);
    EXPECT_EQ(target.value.size, 1);
    EXPECT_EQ(target.Bytes(), "\0"s);

    OwnedHeapString full("A\0\0"s);
    AppendHeapString(&full.value, &empty.value);
    EXPECT_EQ(full.Bytes(), "A\0\0"s);
}

TEST(AppendHeapString, SingleTextWithoutClosingEntryContributesNothing) {
    OwnedHeapString target("A\0\0"s);
    // Without a second zero the text never ends a list, so nothing from it is appended.
    OwnedHeapString text("VIN\0"s);
    AppendHeapString(&target.value, &text.value);
    EXPECT_EQ(target.Bytes(), "A\0\0"s);
}

TEST(AppendHeapString, TargetWithoutListEndIsWrittenOver) {
    // Three bytes with no zero hold no list end, so the target counts as empty and the source's
    // three bytes replace its contents.
    OwnedHeapString target("OLD"s);
    OwnedHeapString source("N\0\0"s);
    AppendHeapString(&target.value, &source.value);
    EXPECT_EQ(target.Bytes(), "N\0\0"s);
}

TEST(AppendHeapString, NullAndBufferlessArguments) {
    OwnedHeapString source("A\0\0"s);
    // A null target returns null; a source with no buffer leaves the target as it was.
    EXPECT_EQ(AppendHeapString(nullptr, &source.value), nullptr);

    OwnedHeapString target("B\0\0"s);
    HeapString noBuffer{nullptr, 0};
    EXPECT_EQ(AppendHeapString(&target.value, &noBuffer), &target.value);
    EXPECT_EQ(target.Bytes(), "B\0\0"s);

    // A record that claims a size but has no buffer is not read through.
    OwnedHeapString lying;
    lying.value.size = 40;
    AppendHeapString(&lying.value, &source.value);
    EXPECT_EQ(lying.Bytes(), "A\0\0"s);

    // A negative size counts as an empty list.
    OwnedHeapString negative("Z\0\0"s);
    negative.value.size = -3;
    OwnedHeapString out;
    AppendHeapString(&out.value, &negative.value);
    EXPECT_EQ(out.Bytes(), "\0"s);
}

TEST(DllEntryPoint, KeepsTheModuleHandleOnProcessAttachOnly) {
    int moduleStandIn = 0;
    g_hDllInstance = nullptr;
    // Only DLL_PROCESS_ATTACH stores the handle; reasons 0 and 3 leave g_hDllInstance as it was,
    // and every call returns TRUE.
    EXPECT_TRUE(DllEntryPoint(&moduleStandIn, 0, nullptr));
    EXPECT_EQ(g_hDllInstance, nullptr);
    EXPECT_TRUE(DllEntryPoint(&moduleStandIn, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_hDllInstance, &moduleStandIn);
    EXPECT_TRUE(DllEntryPoint(nullptr, 3, nullptr));
    EXPECT_EQ(g_hDllInstance, &moduleStandIn);
    // Reset so the global does not carry over into other tests.
    g_hDllInstance = nullptr;
}

}  // namespace
