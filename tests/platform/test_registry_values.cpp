// Registry calls: Windows' type, size and "more data" rules, names, handles,
// enumeration and deletion.
#include <cstring>

#include "test_registry_fixture.h"

namespace vorn::regtest {
namespace {

// Key under which the value tests store data.
constexpr const char* kVci = "Software\\Vorn\\Velorum\\VCI";

// The stored and expected bytes differ where the store normalises strings, by adding terminators
// or cutting at the first NUL.
struct SizeCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> set;       // bytes handed to RegSetValueEx
    std::vector<BYTE> expected;  // bytes RegQueryValueEx returns
};

// Lets gtest show the case label instead of a dump of the vectors.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.label;
}

class RegistrySizes : public RegistryTest, public ::testing::WithParamInterface<SizeCase> {};

// Checks four ways of querying the same value: size only, an exact buffer, a buffer one byte
// short, and a buffer without a size pointer.
TEST_P(RegistrySizes, QueryFollowsWindowsSizeRules) {
    const SizeCase& c = GetParam();
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "V", c.type, c.set), ERROR_SUCCESS);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVci, 0, KEY_READ, &key), ERROR_SUCCESS);
    const auto needed = static_cast<DWORD>(c.expected.size());

    // Size only.
    DWORD type = 0xFFFF;
    DWORD size = 0;
    // With a null data pointer the call reports only the needed size and the type. Type starts at
    // 0xFFFF, so a call that left it untouched would fail the type check.
    EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, c.type);

    // Exact buffer.
    std::vector<BYTE> buf(needed + 4, 0xCC);
    // The buffer has four 0xCC guard bytes past the needed length; buf[needed] must still hold
    // 0xCC afterwards.
    size = needed;
    EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::vector<BYTE>(buf.begin(), buf.begin() + needed), c.expected);
    EXPECT_EQ(buf[needed], 0xCC) << "wrote past the buffer";

    // One byte short.
    if (needed > 0) {
        // A short buffer must fail with ERROR_MORE_DATA and report the full size. For example,
        // "hello\0" needs 6, so 5 goes in and 6 comes back. This check is skipped for empty
        // values, where needed - 1 would wrap the DWORD round.
        size = needed - 1;
        EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, &type, buf.data(), &size), ERROR_MORE_DATA);
        EXPECT_EQ(size, needed);
    }
    // A buffer without a size is refused.
    EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, &type, buf.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Little-endian encoding of v over n bytes, with zeros past the eighth byte. For example, Le(42,
// 4) gives 2A 00 00 00. The i < 8 guard keeps the shift below 64 bits.
std::vector<BYTE> Le(std::uint64_t v, int n) {
    std::vector<BYTE> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(i < 8 ? static_cast<BYTE>(v >> (8 * i)) : 0);
    }
    return out;
}

// In these cases an unterminated REG_SZ gains a NUL (3 bytes become 4), and an empty REG_SZ reads
// back as a single 0. A REG_SZ is cut after its first NUL (6 bytes become 3), and REG_EXPAND_SZ
// comes back unexpanded. An unterminated REG_MULTI_SZ gains both terminators (4 bytes become 6).
// DWORD, QWORD, binary and REG_NONE bytes come back unchanged, and empty binary stays empty.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistrySizes,
    ::testing::Values(
        SizeCase{"sz", REG_SZ, Bytes(std::string_view("hello", 6)),
                 Bytes(std::string_view("hello", 6))},
        SizeCase{"sz_unterminated", REG_SZ, Bytes("abc"), Bytes(std::string_view("abc", 4))},
        SizeCase{"sz_empty", REG_SZ, {}, {0}},
        SizeCase{"sz_utf8", REG_SZ, Bytes(std::string_view("Měření", 10)),
                 Bytes(std::string_view("Měření", 10))},
        SizeCase{"sz_stops_at_zero", REG_SZ, Bytes(std::string_view("ab\0cd\0", 6)),
                 Bytes(std::string_view("ab\0", 3))},
        SizeCase{"expand_sz_not_expanded", REG_EXPAND_SZ, Bytes(std::string_view("%HOME%\\x\0", 9)),
                 Bytes(std::string_view("%HOME%\\x\0", 9))},
        SizeCase{"multi_sz", REG_MULTI_SZ, Bytes(std::string_view("a\0bc\0\0", 6)),
                 Bytes(std::string_view("a\0bc\0\0", 6))},
        SizeCase{"multi_sz_unterminated", REG_MULTI_SZ, Bytes(std::string_view("a\0bc", 4)),
                 Bytes(std::string_view("a\0bc\0\0", 6))},
        SizeCase{"dword", REG_DWORD, Le(42, 4), Le(42, 4)},
        SizeCase{"qword", REG_QWORD, Le(0x0102030405060708ull, 8), Le(0x0102030405060708ull, 8)},
        SizeCase{"binary", REG_BINARY, Le(0xDEADBEEF00FF, 16), Le(0xDEADBEEF00FF, 16)},
        SizeCase{"binary_empty", REG_BINARY, {}, {}}, SizeCase{"none", REG_NONE, {1, 2}, {1, 2}}),
    [](const auto& info) { return std::string(info.param.label); });

// A type and data pair that RegSetValueEx must reject.
struct BadSetCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
};

void PrintTo(const BadSetCase& c, std::ostream* os) {
    *os << c.label;
}

class RegistryBadSet : public RegistryTest, public ::testing::WithParamInterface<BadSetCase> {};

// Put creates the key before setting the value, so the read that follows fails on the value, which
// must not exist after the refused write.
TEST_P(RegistryBadSet, IsRefusedAndStoresNothing) {
    const BadSetCase& c = GetParam();
    EXPECT_EQ(Put(HKEY_CURRENT_USER, kVci, "V", c.type, c.data), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kVci, "V").result, ERROR_FILE_NOT_FOUND);
}

// A DWORD must be exactly 4 bytes and a QWORD exactly 8. The REG_SZ case holds 0xE8, a UTF-8 lead
// byte, followed by 0x00 instead of a continuation byte.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryBadSet,
                         ::testing::Values(BadSetCase{"dword_3", REG_DWORD, {1, 2, 3}},
                                           BadSetCase{"dword_8", REG_DWORD, Le(1, 8)},
                                           BadSetCase{"dword_0", REG_DWORD, {}},
                                           BadSetCase{"qword_4", REG_QWORD, Le(1, 4)},
                                           BadSetCase{"sz_not_utf8", REG_SZ, {0x41, 0xE8, 0x00}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Opening a missing key leaves the output handle at 0. Creating the key accepts KEY_WOW64_32KEY
// combined with KEY_ALL_ACCESS.
TEST_F(RegistryTest, ErrorsOfMissingKeysValuesAndHandles) {
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVci, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, 0u);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kVci, 0, nullptr, 0,
                             KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key, "Missing"), ERROR_FILE_NOT_FOUND);

    // A handle to a key deleted through another handle.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, kVci), ERROR_SUCCESS);
    // The key was deleted by path, but the handle opened earlier is still live: writes through it
    // return ERROR_KEY_DELETED, and closing it still succeeds.
    const DWORD v = 1;
    EXPECT_EQ(RegSetValueEx(key, "X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Closed and unknown handles.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // Once closed, the handle is unknown, like 0x7777, a value not returned by any open call in
    // this test.
    EXPECT_EQ(RegQueryValueEx(key, "X", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueEx(0x7777, "X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
              ERROR_INVALID_HANDLE);
    HKEY other = 0;
    EXPECT_EQ(RegOpenKeyEx(0x7777, "A", 0, KEY_READ, &other), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, HandlesAreDistinctIdsAndSubKeysOpenRelativeToThem) {
    HKEY vorn = 0;
    HKEY again = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &vorn, nullptr),
              ERROR_SUCCESS);
    // A null subkey opens the same key again and yields a second, distinct handle.
    ASSERT_EQ(RegOpenKeyEx(vorn, nullptr, 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_NE(vorn, again);
    DWORD disposition = 0;
    HKEY vci = 0;
    ASSERT_EQ(RegCreateKeyEx(vorn, "Velorum\\VCI", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &vci,
                             &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(vci);
    // The lowercase path through the other handle finds the key created through the first one, so
    // the disposition reports an existing key.
    ASSERT_EQ(RegCreateKeyEx(again, "velorum\\vci", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &vci,
                             &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // The value is written through a full path from HKEY_LOCAL_MACHINE and read through the
    // relative handle with a lowercase name. GetString then refuses the DWORD value with
    // ERROR_UNSUPPORTED_TYPE instead of converting it.
    EXPECT_EQ(registry::SetDword(HKEY_LOCAL_MACHINE, kVci, "Port", 7), ERROR_SUCCESS);
    DWORD port = 0;
    EXPECT_EQ(registry::GetDword(vci, nullptr, "port", &port), ERROR_SUCCESS);
    EXPECT_EQ(port, 7u);
    std::string text;
    EXPECT_EQ(registry::GetString(vci, nullptr, "Port", &text), ERROR_UNSUPPORTED_TYPE);
    for (HKEY k : {vorn, again, vci}) {
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTest, UsersSidAndCurrentUserAreOneStore) {
    const std::string sid = registry::CurrentUserSid();
    // The SID is built from the uid, e.g. uid 1000 gives S-1-5-21-0-0-0-1000. HKEY_USERS\<sid> and
    // HKEY_CURRENT_USER then read and write one store.
    EXPECT_EQ(sid, "S-1-5-21-0-0-0-" + std::to_string(::getuid()));
    const std::string viaUsers = sid + "\\Software\\Vorn";

    ASSERT_EQ(Put(HKEY_USERS, viaUsers.c_str(), "FromUsers", REG_SZ, Bytes("u")), ERROR_SUCCESS);
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "software\\vorn", "FromCurrent", REG_DWORD, {5, 0, 0, 0}),
              ERROR_SUCCESS);
    // "u" was stored without a terminator, so it reads back as two bytes.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Vorn", "FromUsers").data,
              Bytes(std::string_view("u", 2)));
    EXPECT_EQ(Get(HKEY_USERS, viaUsers.c_str(), "FromCurrent").data,
              (std::vector<BYTE>{5, 0, 0, 0}));

    // HKEY_USERS lists the user's SID; other SIDs do not exist.
    HKEY users = 0;
    // Enumerating HKEY_USERS at index 0 yields the current SID, while another SID such as S-1-5-18
    // is not found.
    ASSERT_EQ(RegOpenKeyEx(HKEY_USERS, nullptr, 0, KEY_READ, &users), ERROR_SUCCESS);
    char name[64];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(users, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameSize), sid);
    RegCloseKey(users);
    HKEY other = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, "S-1-5-18", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    // While VORN_REGISTRY_ROOT is set, the user hive is <root>/user-<uid>.reg.
    EXPECT_EQ(registry::UserHivePath(), root_ + "/user-" + std::to_string(::getuid()) + ".reg");
}

TEST_F(RegistryTest, SudoCallerOwnsCurrentUser) {
    ::setenv("SUDO_UID", "4242", 1);
    // SUDO_UID takes the place of getuid for both the SID and the hive file name.
    EXPECT_EQ(registry::CurrentUserSid(), "S-1-5-21-0-0-0-4242");
    EXPECT_EQ(registry::UserHivePath(), root_ + "/user-4242.reg");
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software", "X", REG_SZ, Bytes("1")), ERROR_SUCCESS);
    EXPECT_EQ(Get(HKEY_USERS, "S-1-5-21-0-0-0-4242\\Software", "X").result, ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/user-4242.reg"));
}

TEST_F(RegistryTest, UserHiveLivesInTheConfigFolderWithoutRegistryRoot) {
    ::unsetenv("VORN_REGISTRY_ROOT");
    const std::string uid = std::to_string(::getuid());
    ::setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
    EXPECT_EQ(registry::UserHivePath(), root_ + "/xdg/vorn/user-" + uid + ".reg");
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software", "X", REG_SZ, Bytes("1")), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(registry::UserHivePath()), 0600u);

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    EXPECT_EQ(registry::UserHivePath(), root_ + "/home/.config/vorn/user-" + uid + ".reg");
    EXPECT_EQ(registry::MachineHivePath(), "/var/lib/vorn/registry/machine.reg");
}

// The second Put uses another case and so overwrites the same value (data 2), while the first
// spelling, Čidla and LinkKey, is kept. Case folding also covers non-ASCII letters such as Č and
// Ú.
TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Čidla", "LinkKey", REG_BINARY, {1}),
              ERROR_SUCCESS);
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\VORN\\čIDLA", "LINKKEY", REG_BINARY, {2}),
              ERROR_SUCCESS);
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "software\\vorn\\ČIDLA", "Ústí", REG_SZ, Bytes("x")),
              ERROR_SUCCESS);

    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "software\\VORN\\čidla", "linkkey").data,
              std::vector<BYTE>{2});
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "software\\VORN\\čidla", "ÚSTÍ").result, ERROR_SUCCESS);

    HKEY vorn = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn", 0, KEY_READ, &vorn),
              ERROR_SUCCESS);
    char name[32];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(vorn, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Čidla");
    RegCloseKey(vorn);

    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Čidla", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    nameSize = sizeof name;
    ASSERT_EQ(RegEnumValue(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "LinkKey");
    RegCloseKey(key);
    // Names that differ only in case are one name in the file too.
    const std::string file = ReadFile(MachineFile());
    // The hive file holds a single entry, "LinkKey"=hex:02, and the LINKKEY spelling appears
    // nowhere in it.
    EXPECT_NE(file.find("\"LinkKey\"=hex:02"), std::string::npos) << file;
    EXPECT_EQ(file.find("LINKKEY"), std::string::npos) << file;
}

// Subkeys are listed sorted without regard to case (alpha, Beta, Gamma), while values are listed
// in creation order (zeta, then Alpha).
TEST_F(RegistryTest, EnumeratesKeysInNameOrderAndValuesInCreationOrder) {
    for (const char* k : {"Gamma", "alpha", "Beta"}) {
        // A null value name stores the key's default value.
        ASSERT_EQ(
            Put(HKEY_CURRENT_USER, (std::string("Root\\") + k).c_str(), nullptr, REG_SZ, Bytes(k)),
            ERROR_SUCCESS);
    }
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "Root", "zeta", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "Root", "Alpha", REG_BINARY, {1, 2, 3, 4, 5}), ERROR_SUCCESS);

    HKEY root = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Root", 0, KEY_READ, &root), ERROR_SUCCESS);
    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        char name[16];
        DWORD size = sizeof name;
        const LONG r = RegEnumKeyEx(root, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(r, ERROR_SUCCESS);
        // The returned name size excludes the terminator.
        EXPECT_EQ(size, std::strlen(name));
        keys.emplace_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));

    // A name buffer without room for the terminator.
    char small[5];
    // "alpha" needs six chars with its terminator, so a five-char buffer gets ERROR_MORE_DATA.
    DWORD smallSize = sizeof small;
    EXPECT_EQ(RegEnumKeyEx(root, 0, small, &smallSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    char name[16];
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    BYTE data[2];
    DWORD dataSize = sizeof data;
    // Index 1 is Alpha with five bytes of data; the two-byte buffer fails and dataSize reports 5.
    EXPECT_EQ(RegEnumValue(root, 1, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 5u);
    nameSize = sizeof name;
    ASSERT_EQ(RegEnumValue(root, 0, name, &nameSize, nullptr, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "zeta");
    EXPECT_EQ(type, REG_DWORD);
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValue(root, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    // The expected counts are 3 subkeys, longest subkey name 5 (alpha or Gamma), 2 values, longest
    // value name 5 (Alpha; zeta has 4) and largest data 5 (the binary value; the DWORD has 4). The
    // lengths exclude terminators.
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKey(root, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                              &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 5u);
    RegCloseKey(root);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesAll) {
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "A\\B\\C", "v", REG_SZ, Bytes("1")), ERROR_SUCCESS);
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "A", "top", REG_SZ, Bytes("1")), ERROR_SUCCESS);

    // RegDeleteKey refuses a key that has subkeys and leaves the tree intact. A missing key gives
    // ERROR_FILE_NOT_FOUND, and a leaf is found and deleted even when its name is spelled in
    // another case.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "A\\B\\C", "v").result, ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A\\B\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "A\\B\\C", "v").result, ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(Put(HKEY_CURRENT_USER, "A\\B\\C", "v", REG_SZ, Bytes("1")), ERROR_SUCCESS);
    // With no subkey named, DeleteTree empties the key but keeps it.
    HKEY a = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(a, nullptr), ERROR_SUCCESS);
    // Both counts start at 9, so the call must overwrite them with 0.
    DWORD subKeys = 9, values = 9;
    EXPECT_EQ(RegQueryInfoKey(a, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(a);

    ASSERT_EQ(Put(HKEY_CURRENT_USER, "A\\B\\C", "v", REG_SZ, Bytes("1")), ERROR_SUCCESS);
    // Naming a subkey removes the key itself. A second call then reports it missing, and no
    // [HKEY_CURRENT_USER\A section header is left in the user hive file.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "A"), ERROR_SUCCESS);
    HKEY gone = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "A"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadFile(registry::UserHivePath()).find("[HKEY_CURRENT_USER\\A"), std::string::npos);
}

}  // namespace
}  // namespace vorn::regtest
