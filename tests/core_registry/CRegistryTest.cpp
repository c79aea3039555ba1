// CRegistry's result codes for every way a read or write can end, in the
// narrow and the wide form.
#include <sys/stat.h>

#include <cstring>

#include "core/CRegistry.h"
#include "core_common/TempRegistry.h"

using namespace vorn;
using coretest::Dw;
using coretest::PutValue;
using coretest::Sz;

namespace {

// The same key path as narrow text and as UTF-16, so both overloads of each CRegistry call hit the
// same stored value.
constexpr const char* kKey = "Software\\Vorn\\Velorum\\VCI";
constexpr const char16_t* kKeyW = u"Software\\Vorn\\Velorum\\VCI";

class CRegistryTest : public coretest::TempEnvironment {};

// One ReadDWORD scenario: whether the key exists, what value (if any) is stored under CommPort,
// the result code expected, and what the caller's DWORD holds afterwards.
struct DwordCase {
    const char* label;
    bool createKey;
    DWORD type;  // REG_NONE: no value
    std::vector<BYTE> data;
    int expected;
    DWORD expectedValue;  // what the caller's DWORD holds afterwards
};

void PrintTo(const DwordCase& c, std::ostream* os) {
    *os << c.label;
}

class ReadDwordCases : public CRegistryTest, public ::testing::WithParamInterface<DwordCase> {};

// A sibling value named Other creates the key without CommPort. Each output starts as 0xA5A5A5A5,
// so a read that leaves it alone is visible.
TEST_P(ReadDwordCases, NarrowAndWideGiveTheSameCode) {
    const DwordCase& c = GetParam();
    if (c.createKey) {
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "Other", REG_DWORD, Dw(9)), ERROR_SUCCESS);
    }
    if (c.type != REG_NONE) {
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "CommPort", c.type, c.data), ERROR_SUCCESS);
    }
    CRegistry reg;
    DWORD narrow = 0xA5A5A5A5;
    EXPECT_EQ(reg.ReadDWORD(HKEY_LOCAL_MACHINE, kKey, "CommPort", &narrow), c.expected);
    EXPECT_EQ(narrow, c.expectedValue);
    DWORD wide = 0xA5A5A5A5;
    EXPECT_EQ(reg.ReadDWORD(HKEY_LOCAL_MACHINE, kKeyW, u"CommPort", &wide), c.expected);
    EXPECT_EQ(wide, c.expectedValue);
}

// Result codes seen here: 0 for a DWORD, 1 when the key does not open, and 2 when the value is
// missing or its data exceeds 4 bytes (COM7 plus its terminator is 5). Code 5 means the wrong
// type, but the data was still copied in. For example, "ab" writes 61 62 00 over the low three
// bytes, leaving 0xA5006261.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReadDwordCases,
    ::testing::Values(
        DwordCase{"missing key", false, REG_NONE, {}, 1, 0xA5A5A5A5},
        DwordCase{"missing value", true, REG_NONE, {}, 2, 0xA5A5A5A5},
        DwordCase{"dword", true, REG_DWORD, Dw(7), 0, 7},
        DwordCase{"dword max", true, REG_DWORD, Dw(0xFFFFFFFF), 0, 0xFFFFFFFF},
        DwordCase{"text longer than 4 bytes", true, REG_SZ, Sz("COM7"), 2, 0xA5A5A5A5},
        DwordCase{"binary of 4 bytes", true, REG_BINARY, {1, 2, 3, 4}, 5, 0x04030201},
        DwordCase{"short text lands in the dword", true, REG_SZ, Sz("ab"), 5, 0xA5006261},
        DwordCase{"qword", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 2, 0xA5A5A5A5},
        DwordCase{"binary of 5 bytes", true, REG_BINARY, {1, 2, 3, 4, 5}, 2, 0xA5A5A5A5}));

// HKEY_CLASSES_ROOT has no store behind it here, so the key cannot be opened: code 1.
TEST_F(CRegistryTest, ReadDwordWithoutStoreIsKeyNotOpened) {
    CRegistry reg;
    DWORD v = 0;
    EXPECT_EQ(reg.ReadDWORD(HKEY_CLASSES_ROOT, "Software", "X", &v), 1);
}

// The size argument is in bytes. "Novák 😀" is 8 UTF-16 units, the emoji being a surrogate pair,
// plus a terminator: 9 units × 2 = 18 bytes. One byte fewer gives code 2.
TEST_F(CRegistryTest, WideReadStringSizesAndTypes) {
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "Name", REG_SZ, Sz("Novák 😀")), ERROR_SUCCESS);
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "Port", REG_DWORD, Dw(3)), ERROR_SUCCESS);
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "Exp", REG_EXPAND_SZ, Sz("%HOME%")),
              ERROR_SUCCESS);
    const std::u16string expected = u"Novák 😀";
    const DWORD exact = static_cast<DWORD>((expected.size() + 1) * 2);  // surrogate pair counts 2
    CRegistry reg;

    std::vector<char16_t> buffer(64, u'#');
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKeyW, u"Name", buffer.data(), exact), 0);
    EXPECT_EQ(std::u16string(buffer.data()), expected);
    // Index 9 is the first unit past the 18 bytes allowed, so it must still hold '#'.
    EXPECT_EQ(buffer[expected.size() + 1], u'#') << "wrote past the stored size";

    std::fill(buffer.begin(), buffer.end(), u'#');
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKeyW, u"Name", buffer.data(), exact - 1), 2);
    EXPECT_EQ(buffer[0], u'#') << "a refused read leaves the buffer alone";

    // Both a DWORD and a REG_EXPAND_SZ are refused with code 5, so only REG_SZ counts as a string.
    // A missing value gives 2 and a missing key gives 1.
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKeyW, u"Port", buffer.data(), 128), 5);
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKeyW, u"Exp", buffer.data(), 128), 5);
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKeyW, u"None", buffer.data(), 128), 2);
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", u"Name", buffer.data(), 128),
              1);
}

TEST_F(CRegistryTest, NarrowReadStringSizesAndTypes) {
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "Name", REG_SZ, Sz("Čáp")), ERROR_SUCCESS);
    ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, kKey, "Port", REG_DWORD, Dw(3)), ERROR_SUCCESS);
    // Narrow sizes count UTF-8 bytes: Č and á take two bytes each and p one, so 5 plus the
    // terminator gives 6.
    const DWORD exact = static_cast<DWORD>(std::strlen("Čáp") + 1);
    CRegistry reg;
    char buffer[32];
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKey, "Name", buffer, exact), 0);
    EXPECT_STREQ(buffer, "Čáp");
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKey, "Name", buffer, exact - 1), 2);
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, kKey, "Port", buffer, sizeof(buffer)), 5);
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, "Software\\Nowhere", "Name", buffer, 32), 1);
}

// Every missing level of the path, including non-ASCII key names, is created by the write itself.
TEST_F(CRegistryTest, WritesCreateTheWholePathAndReadBack) {
    CRegistry reg;
    const char16_t* deep = u"Software\\Vorn\\Velorum\\ISTP\\Čidla\\Nové";
    EXPECT_EQ(reg.WriteDWORD(HKEY_LOCAL_MACHINE, deep, u"Mode", 2), 0);
    EXPECT_EQ(reg.WriteString(HKEY_LOCAL_MACHINE, deep, u"URL", u"https://stanice.example/ü"), 0);
    EXPECT_EQ(reg.WriteString(HKEY_LOCAL_MACHINE, deep, u"Empty", u""), 0);
    EXPECT_EQ(reg.WriteDWORD(HKEY_CURRENT_USER, "Software\\Vorn\\Velorum", "Simulator", 1), 0);
    EXPECT_EQ(reg.WriteString(HKEY_CURRENT_USER, "Software\\Vorn\\Velorum", "Language", "cze"), 0);

    DWORD mode = 0;
    EXPECT_EQ(reg.ReadDWORD(HKEY_LOCAL_MACHINE, deep, u"Mode", &mode), 0);
    EXPECT_EQ(mode, 2u);
    char16_t text[64] = {};
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, deep, u"URL", text, sizeof(text)), 0);
    EXPECT_EQ(std::u16string(text), u"https://stanice.example/ü");
    // An empty text is a REG_SZ of just its terminator: 2 bytes as UTF-16.
    char16_t empty[1] = {u'#'};
    EXPECT_EQ(reg.ReadString(HKEY_LOCAL_MACHINE, deep, u"Empty", empty, 2), 0);
    EXPECT_EQ(empty[0], u'\0');
    DWORD type = 0;
    DWORD size = 0;
    HKEY key = 0;
    // Opening the key with the raw narrow API and a UTF-8 path reaches the key written through the
    // UTF-16 overload, and confirms the stored type.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\ISTP\\Čidla\\Nové", 0,
                           KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    RegCloseKey(key);

    DWORD sim = 0;
    EXPECT_EQ(reg.ReadDWORD(HKEY_CURRENT_USER, "Software\\Vorn\\Velorum", "Simulator", &sim), 0);
    EXPECT_EQ(sim, 1u);
    // The machine hive stays closed to others after our writes.
    struct stat st {};
    // Permissions are checked on the hive file itself, after the writes have saved it.
    ASSERT_EQ(::stat(registry::MachineHivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640);
}

// Code 4 means the key could neither be opened nor created. Code 2 means the key opened but the
// value could not be set.
TEST_F(CRegistryTest, WriteFailures) {
    CRegistry reg;
    // No store behind the root: neither opened nor created.
    EXPECT_EQ(reg.WriteDWORD(HKEY_CLASSES_ROOT, "Software\\X", "V", 1), 4);
    EXPECT_EQ(reg.WriteString(HKEY_CLASSES_ROOT, u"Software\\X", u"V", u"t"), 4);
    // Text the hive cannot keep: the set call fails, the key is still closed.
    EXPECT_EQ(reg.WriteString(HKEY_LOCAL_MACHINE, kKey, "Bad", "\xFF\xFE"), 2);
    // A lone high surrogate (0xD800) with no low surrogate after it.
    const char16_t lone[] = {u'a', static_cast<char16_t>(0xD800), u'\0'};
    EXPECT_EQ(reg.WriteString(HKEY_LOCAL_MACHINE, kKeyW, u"Bad", lone), 2);
    DWORD v = 0;
    // Reading the value back with code 2 (missing) shows that the failed write left nothing
    // behind.
    EXPECT_EQ(reg.ReadDWORD(HKEY_LOCAL_MACHINE, kKey, "Bad", &v), 2) << "nothing was stored";
}

// The hive is made read-only and the root folder read-and-enter only. Setting a value in an
// existing key then fails with 2, and creating a new key fails with 4. The folder is made writable
// again afterwards, and the earlier value 7 must still read back.
TEST_F(CRegistryTest, WriteWithoutTheRightFailsLikeTheRegistry) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes every file";
    }
    CRegistry reg;
    ASSERT_EQ(reg.WriteDWORD(HKEY_LOCAL_MACHINE, kKey, "CommPort", 7), 0);
    ASSERT_EQ(::chmod(registry::MachineHivePath().c_str(), 0400), 0);
    ASSERT_EQ(::chmod(registry::RootFolder().c_str(), 0500), 0);
    EXPECT_EQ(reg.WriteDWORD(HKEY_LOCAL_MACHINE, kKey, "CommPort", 8), 2);
    EXPECT_EQ(reg.WriteDWORD(HKEY_LOCAL_MACHINE, "Software\\Vorn\\New", "CommPort", 8), 4);
    ::chmod(registry::RootFolder().c_str(), 0700);
    DWORD v = 0;
    EXPECT_EQ(reg.ReadDWORD(HKEY_LOCAL_MACHINE, kKey, "CommPort", &v), 0);
    EXPECT_EQ(v, 7u);
}

}  // namespace
