// Registry hive files: regedit syntax both ways, tolerance of hand-written
// and broken files, atomic locked writes and the OS's say over HKLM.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "test_registry_fixture.h"

namespace vorn::regtest {
namespace {

// Key path shared by most tests. Files elsewhere spell it with SOFTWARE, and reads through this
// spelling still match, so key names compare without regard to case.
constexpr const char* kVci = "Software\\Vorn\\Velorum\\VCI";

// Z("abc") gives the four bytes a, b, c, 0, which is how string values are stored and returned
// here.
std::vector<BYTE> Z(std::string_view text) {  // text with its terminator
    std::vector<BYTE> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Byte i is i*7 cut to eight bits; for example, i=37 gives 259, stored as 3. At 100 bytes the
// value is long enough to force wrapped hex lines.
std::vector<BYTE> Counting(std::size_t n) {
    std::vector<BYTE> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<BYTE>(i * 7);
    }
    return out;
}

struct Stored {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

// One value per named type, plus the default value (empty name), an empty binary, a string holding
// CR LF, REG_NONE, and a type number with no name. Together they cover every output form of the
// writer, including the generic hex(N) one.
std::vector<Stored> EveryType() {
    return {
        {"", REG_SZ, Z("default")},
        {"Count", REG_DWORD, {0x2a, 0, 0, 0}},
        {"Path", REG_SZ, Z("C:\\Program Files\\\"Vorn\"")},
        {"Big", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"Exp", REG_EXPAND_SZ, Z("%HOME%\\Měření")},
        {"Multi", REG_MULTI_SZ, Bytes(std::string_view("a\0bc\0\0", 6))},
        {"Blob", REG_BINARY, Counting(100)},
        {"Empty", REG_BINARY, {}},
        {"Lines", REG_SZ, Z("first\r\nsecond")},
        {"Nothing", REG_NONE, {9}},
        {"Odd type", 0x20, {1, 2, 3}},
    };
}

TEST_F(RegistryTest, EveryTypeRoundTripsThroughRegeditText) {
    for (const auto& v : EveryType()) {
        ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, v.name, v.type, v.data), ERROR_SUCCESS) << v.name;
    }
    // Each Put saves the hive at once, so the file can be read straight after.
    const std::string text = ReadFile(MachineFile());
    // rfind starting at position 0 can only match at the start, so this checks that the header
    // opens the file.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u) << text;
    // The leading newline in each entry proves the value starts its own line. A string with a line
    // break is written as hex(1) rather than quoted. Exp and Lines are matched only up to a prefix
    // because their hex continues beyond it.
    for (const char* line : {
             "[HKEY_LOCAL_MACHINE\\Software\\Vorn\\Velorum\\VCI]\n",
             "\n@=\"default\"\n",
             "\n\"Count\"=dword:0000002a\n",
             "\n\"Path\"=\"C:\\\\Program Files\\\\\\\"Vorn\\\"\"\n",
             "\n\"Big\"=hex(b):08,07,06,05,04,03,02,01\n",
             "\n\"Exp\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,4d,00,1b,01,",
             "\n\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n",
             "\n\"Empty\"=hex:\n",
             "\n\"Lines\"=hex(1):",
             "\n\"Nothing\"=hex(0):09\n",
             "\n\"Odd type\"=hex(20):01,02,03\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing " << line << " in\n" << text;
    }
    // Long hex data continues on following lines as regedit wraps it.
    std::size_t start = 0;
    int continued = 0;
    // Every line must fit in 80 characters. A trailing backslash marks continued hex data, and
    // Blob alone is long enough to need several such lines.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        continued += !line.empty() && line.back() == '\\';
        start = end + 1;
    }
    EXPECT_GE(continued, 3);
    EXPECT_EQ(ModeOf(MachineFile()), 0640u) << "the station's group reads, only the owner writes";

    // A fresh parse gives every value back, and writing it again gives the
    // same text.
    registry::test::ForgetCachedHives();
    for (const auto& v : EveryType()) {
        const Fetched f = Get(HKEY_LOCAL_MACHINE, kVci, v.name);
        EXPECT_EQ(f.result, ERROR_SUCCESS) << v.name;
        EXPECT_EQ(f.type, v.type) << v.name;
        EXPECT_EQ(f.data, v.data) << v.name;
    }
    // Rewriting a value with the data it already has still saves the hive, and the identical text
    // shows that parsing and saving reproduce the file byte for byte.
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Count", REG_DWORD, {0x2a, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(MachineFile()), text);
}

// A quoted string holding a NUL byte ends there, when read and after the
// hive was saved and read again: a save and load never change a value.
TEST_F(RegistryTest, QuotedStringWithAnEmbeddedNulReadsTheSameAfterASave) {
    // The NUL is appended as a separate char because a string literal would end at it.
    WriteFile(MachineFile(), std::string("Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorn]\n"
                                         "\"Text\"=\"ab") +
                                 '\0' + "cd\"\n");
    const Fetched before = Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", "Text");
    ASSERT_EQ(before.result, ERROR_SUCCESS);
    EXPECT_EQ(before.type, REG_SZ);
    EXPECT_EQ(before.data, Bytes(std::string_view("ab\0", 3)));
    // Any write saves the whole hive.
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", "Other", REG_DWORD, {1, 0, 0, 0}),
              ERROR_SUCCESS);
    const Fetched after = Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn", "Text");
    ASSERT_EQ(after.result, ERROR_SUCCESS);
    EXPECT_EQ(after.data, before.data);
    // The saved hive keeps only the part before the NUL, so "cd" no longer appears anywhere in the
    // file.
    EXPECT_EQ(ReadFile(MachineFile()).find("cd"), std::string::npos);
}

TEST_F(RegistryTest, HandWrittenRegeditFileIsReadAsIs) {
    // Exercises regedit's own habits: a UTF-8 byte order mark, CR LF line ends, ; comments, and
    // spaces around the equals sign. It also has a dword in capital hex, indented hex continuation
    // lines, a value removed by =-, and a key removed by a [-...] line.
    const std::string file =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorn\\Velorum\\VCI]\r\n"
        "@=\"default text\"\r\n"
        "\"Port\" = dword:0000002A\r\n"
        "\"Quote\"=\"say \\\"hi\\\" C:\\\\dir\"\r\n"
        "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,\\\r\n"
        "  25,00,5c,00,78,00,00,00\r\n"
        "\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
        "\"Big\"=hex(b):08,07,06,05,04,03,02,01\r\n"
        "\"Key\"=hex:00,11,22,33,44,55,66,77,88,99,aa,bb,cc,dd,ee,ff,00,11,22,33,44,55,\\\r\n"
        "  66,77,\\\r\n"
        "  88,99\r\n"
        "\"Gone\"=\"x\"\r\n"
        "\"Gone\"=-\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorn\\Old]\r\n"
        "\"x\"=dword:1\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorn\\Old]\r\n";
    WriteFile(MachineFile(), file);
    const std::string uid = std::to_string(::getuid());
    // The user hive is rooted at a SID under HKEY_USERS, yet its values must be reachable through
    // HKEY_CURRENT_USER.
    WriteFile(registry::UserHivePath(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_USERS\\S-1-5-21-111-222-333-1001\\Software\\Vorn]\n"
              "\"Lang\"=\"cs\"\n");

    StderrCapture err;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, nullptr).data, Z("default text"));
    // The file says Port; the lookup with "port" succeeds, so value names also ignore case.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "port").data, (std::vector<BYTE>{42, 0, 0, 0}));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Quote").data, Z("say \"hi\" C:\\dir"));
    const Fetched path = Get(HKEY_LOCAL_MACHINE, kVci, "Path");
    EXPECT_EQ(path.type, REG_EXPAND_SZ);
    EXPECT_EQ(path.data, Z("%SystemRoot%\\x"));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "List").data, Bytes(std::string_view("a\0bc\0\0", 6)));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Big").data,
              (std::vector<BYTE>{8, 7, 6, 5, 4, 3, 2, 1}));
    const Fetched key = Get(HKEY_LOCAL_MACHINE, kVci, "Key");
    EXPECT_EQ(key.type, REG_BINARY);
    // The first line holds 22 bytes and the next two lines hold 2 each, giving 26, with 0x99 last.
    ASSERT_EQ(key.data.size(), 26u);
    EXPECT_EQ(key.data[25], 0x99);
    // The =- line removes the value assigned on the line just above it.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Gone").result, ERROR_FILE_NOT_FOUND);
    HKEY old = 0;
    // The [-...] line after the Old key deletes that key together with its value, so opening it
    // fails.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Old", 0, KEY_READ, &old),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Vorn", "Lang").data, Z("cs"));
    // No report at all means every line of the hand-written file was accepted.
    EXPECT_EQ(err.Stop(), "");
    EXPECT_EQ(ReadFile(MachineFile()), file) << "reading must not rewrite the file";

    // Written back in our own form, the user hive says HKEY_CURRENT_USER.
    ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software\\Vorn", "Units", REG_SZ, Z("metric")),
              ERROR_SUCCESS);
    const std::string user = ReadFile(registry::UserHivePath());
    // On the rewrite, the SID-named root becomes HKEY_CURRENT_USER and the earlier value is kept.
    EXPECT_NE(user.find("[HKEY_CURRENT_USER\\Software\\Vorn]\n\"Lang\"=\"cs\"\n"),
              std::string::npos)
        << user;
}

// Broken files: the good value before the damage is read, the program goes on
// and the damage is reported on one line naming the file and line.
struct BrokenCase {
    const char* label;
    std::string tail;
    int badLine;
};

// Lets gtest print a case by its label instead of dumping the struct's raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.label;
}

class RegistryBroken : public RegistryTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(RegistryBroken, IsReadAsFarAsItParsesAndReportedOnce) {
    const std::string file = std::string("Windows Registry Editor Version 5.00\n\n") +
                             "[HKEY_LOCAL_MACHINE\\Software\\Vorn]\n" + "\"Good\"=\"yes\"\n" +
                             GetParam().tail + "\n\"After\"=dword:00000007\n";
    WriteFile(MachineFile(), file);

    StderrCapture err;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Vorn", "Good").data, Z("yes"));
    const std::string report = err.Stop();
    // Exactly one newline means the damage is reported once, however much of the file follows it.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    EXPECT_NE(report.find(MachineFile() + ":" + std::to_string(GetParam().badLine) + ":"),
              std::string::npos)
        << report;

    // A second read must stay silent, and neither read may rewrite the damaged file.
    StderrCapture again;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Vorn", "Good").result, ERROR_SUCCESS);
    EXPECT_EQ(again.Stop(), "");
    EXPECT_EQ(ReadFile(MachineFile()), file);
}

// binary_junk passes a length of 6 so the embedded zero byte stays in the tail. foreign_hive shows
// that a key under a root other than the file's own is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, RegistryBroken,
    ::testing::Values(BrokenCase{"bad_dword", "\"D\"=dword:xyz", 5},
                      BrokenCase{"long_dword", "\"D\"=dword:123456789", 5},
                      BrokenCase{"nonsense", "this is not a registry line", 5},
                      BrokenCase{"unterminated_name", "\"Name=\"x\"", 5},
                      BrokenCase{"bad_hex_type", "\"H\"=hex(zz):01", 5},
                      BrokenCase{"bad_hex_byte", "\"H\"=hex:01,100,02", 5},
                      BrokenCase{"odd_utf16", "\"H\"=hex(2):41,00,42", 5},
                      BrokenCase{"unclosed_key", "[HKEY_LOCAL_MACHINE\\Software", 5},
                      BrokenCase{"foreign_hive", "[HKEY_CLASSES_ROOT\\x]\n\"a\"=\"b\"", 5},
                      BrokenCase{"no_equals", "\"Name\" \"x\"", 5},
                      BrokenCase{"binary_junk", std::string("\x01\xff\xfe\x00zz", 6), 5},
                      BrokenCase{"not_utf8", "\"T\"=\"\xe8\"", 5}),
    [](const auto& info) { return std::string(info.param.label); });

// While the file is only read, the damaged text stays on disk and no backup exists. The first
// successful write saves the old text once as .bak and keeps the mode set by chmod.
TEST_F(RegistryTest, BrokenFileIsKeptUntilAWriteSucceedsAndThenBackedUp) {
    const std::string file =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Vorn]\n"
        "\"Good\"=\"yes\"\n\"Bad\"=dword:zz\n";
    WriteFile(MachineFile(), file);
    ::chmod(MachineFile().c_str(), 0640);
    {
        StderrCapture err;
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Vorn", "Good").result, ERROR_SUCCESS);
        EXPECT_NE(err.Stop().find(MachineFile() + ":5:"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(MachineFile() + ".bak"));

    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "Software\\Vorn", "New", REG_DWORD, {1, 0, 0, 0}),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(MachineFile() + ".bak"), file);
    EXPECT_EQ(ModeOf(MachineFile()), 0640u) << "an installation's mode is kept";
    // Once cached hives are dropped, the saved file parses with nothing to report, so the damaged
    // line was not carried into it.
    registry::test::ForgetCachedHives();
    StderrCapture clean;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Vorn", "Good").data, Z("yes"));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Vorn", "New").result, ERROR_SUCCESS);
    EXPECT_EQ(clean.Stop(), "");
}

// Fails the write between the synced temporary file and the rename.
bool AbandonWrite(const char*) {
    return false;
}
// Ends the process with status 3 inside the hook, so the parent can tell the hook point was
// actually reached.
bool DieBeforeRename(const char*) {
    ::_exit(3);
}

// A poller skips re-reading values while the hive's version stays: it must
// move with our own writes and with another program's, and only with them.
TEST_F(RegistryTest, HiveVersionMovesOnlyWhenTheHiveChanges) {
    // HKEY_USERS reports 0 here, while the current user's hive has a nonzero version from the
    // start.
    EXPECT_EQ(registry::HiveVersion(HKEY_USERS), 0u);
    std::uint64_t seen = registry::HiveVersion(HKEY_CURRENT_USER);
    EXPECT_NE(seen, 0u);
    const std::string user = registry::UserHivePath();
    // Three changes in order: this process's Put, another file renamed over the hive, and this
    // process's Put again.
    const std::function<void()> steps[] = {
        [&] {
            ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software\\Vorn", "A", REG_DWORD, {1, 0, 0, 0}),
                      ERROR_SUCCESS);
        },
        [&] {
            // Another program's write: a new file renamed over the hive.
            const std::string text = ReadFile(user) + "\"B\"=dword:00000002\n";
            WriteFile(user + ".other", text);
            // The rename replaces the file without any write through this library, so the version
            // must notice a new file on disk.
            ASSERT_EQ(std::rename((user + ".other").c_str(), user.c_str()), 0);
        },
        [&] {
            ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software\\Vorn", "A", REG_DWORD, {3, 0, 0, 0}),
                      ERROR_SUCCESS);
        },
    };
    // Before each step the version must still equal the last value seen, so querying it or reading
    // never moves it.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(registry::HiveVersion(HKEY_CURRENT_USER), seen) << "nothing changed, step " << i;
        steps[i]();
        const std::uint64_t now = registry::HiveVersion(HKEY_CURRENT_USER);
        EXPECT_NE(now, seen) << "step " << i;
        seen = now;
    }
    // The value written by the other program is visible, so the renamed file was read in.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Vorn", "B").data, (std::vector<BYTE>{2, 0, 0, 0}));
}

TEST_F(RegistryTest, WriteInterruptedBeforeRenameLeavesTheOldHive) {
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Kept", REG_SZ, Z("old")), ERROR_SUCCESS);
    const std::string before = ReadFile(MachineFile());

    // A hook that returns false makes Put report ERROR_WRITE_FAULT, and both the file and the
    // value read afterwards stay at old.
    registry::test::SetBeforeRenameHook(AbandonWrite);
    EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Kept", REG_SZ, Z("new")), ERROR_WRITE_FAULT);
    EXPECT_EQ(ReadFile(MachineFile()), before);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Kept").data, Z("old"));

    // The writer process dies at the same point.
    registry::test::SetBeforeRenameHook(DieBeforeRename);
    // The forked child inherits the hook and exits inside Put; the parent clears its own copy
    // right after the fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Put(HKEY_LOCAL_MACHINE, kVci, "Kept", REG_SZ, Z("lost"));
        ::_exit(0);
    }
    registry::test::SetBeforeRenameHook(nullptr);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the hook was not reached";
    EXPECT_EQ(ReadFile(MachineFile()), before);
    // The cache is dropped so the value below comes from disk, not from this process's memory.
    registry::test::ForgetCachedHives();
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Kept").data, Z("old"));

    // The next write works and clears what the dead writer left.
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Next", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Kept").data, Z("old"));
    // .bak holds the hive as it was before this write, and no .tmp file is left behind.
    EXPECT_EQ(ReadFile(MachineFile() + ".bak"), before);
    EXPECT_FALSE(std::filesystem::exists(MachineFile() + ".tmp"));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 200;
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "Software\\Load", "Start", REG_DWORD, {1, 0, 0, 0}),
              ERROR_SUCCESS);
    // The pipe is a start gate: each child blocks reading it until the parent closes both of its
    // ends after forking twice.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            ::close(gate[1]);
            char go = 0;
            (void)!::read(gate[0], &go, 1);  // returns at EOF: both start together
            for (int i = 0; i < kWrites; ++i) {
                // Names P0_0..P0_199 and P1_0..P1_199 never clash between the children, so every
                // successful write adds a new value.
                const std::string name = "P" + std::to_string(c) + "_" + std::to_string(i);
                const DWORD v = static_cast<DWORD>(i);
                if (Put(HKEY_LOCAL_MACHINE, "Software\\Load", name.c_str(), REG_DWORD,
                        std::vector<BYTE>(reinterpret_cast<const BYTE*>(&v),
                                          reinterpret_cast<const BYTE*>(&v) + 4)) !=
                    ERROR_SUCCESS) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // This process read the hive before; it must see the other writers' file.
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Load", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Two hundred values from each child plus Start give 401; a save built on a stale copy of the
    // hive would drop some and lower the count.
    EXPECT_EQ(values, 2u * kWrites + 1);
    for (int c = 0; c < 2; ++c) {
        // Spot-checks every 37th index, namely 0, 37, 74, 111, 148 and 185, for each child.
        for (int i = 0; i < kWrites; i += 37) {
            const std::string name = "P" + std::to_string(c) + "_" + std::to_string(i);
            DWORD v = 0;
            DWORD size = 4;
            EXPECT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, MachineHiveWithoutWriteRightIsReadOnly) {
    // The check is skipped under euid 0 because its permission denials would not occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores file permissions";
    }
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Port", REG_DWORD, {3, 0, 0, 0}), ERROR_SUCCESS);
    const std::string before = ReadFile(MachineFile());
    const DWORD v = 4;
    const auto* data = reinterpret_cast<const BYTE*>(&v);

    // No write right on the folder.
    ASSERT_EQ(::chmod(root_.c_str(), 0555), 0);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVci, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, "Port", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(key, "Port"), ERROR_ACCESS_DENIED);
    HKEY sub = 0;
    EXPECT_EQ(RegCreateKeyEx(key, "Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    // Creating a key that already exists only opens it and saves nothing, so it succeeds without
    // any write right.
    EXPECT_EQ(
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, kVci, 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr),
        ERROR_SUCCESS)
        << "an existing key opens without a write";
    RegCloseKey(sub);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Port").data, (std::vector<BYTE>{3, 0, 0, 0}));

    // No write right on the file itself.
    ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
    // The folder is writable again but the file is read-only, so the refusal comes from the file's
    // own mode, and its content is left unchanged.
    ASSERT_EQ(::chmod(MachineFile().c_str(), 0444), 0);
    EXPECT_EQ(RegSetValueEx(key, "Port", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(MachineFile()), before);
    RegCloseKey(key);
}

TEST_F(RegistryTest, UnreadableHiveReadsEmptyAndIsNeverOverwritten) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores file permissions";
    }
    ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Port", REG_DWORD, {3, 0, 0, 0}), ERROR_SUCCESS);
    const std::string before = ReadFile(MachineFile());
    // Mode 0200 lets the owner write the file but not read it.
    ASSERT_EQ(::chmod(MachineFile().c_str(), 0200), 0);
    registry::test::ForgetCachedHives();

    StderrCapture err;
    // The unreadable hive reads as empty, so the value is not found on either call, and only one
    // report line is allowed across all three calls.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Port").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Port").result, ERROR_FILE_NOT_FOUND);
    // The write is refused so that a hive which was never read cannot be replaced by one holding
    // only Other.
    EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, kVci, "Other", REG_DWORD, {1, 0, 0, 0}), ERROR_ACCESS_DENIED);
    const std::string report = err.Stop();
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    EXPECT_NE(report.find(MachineFile()), std::string::npos) << report;

    ASSERT_EQ(::chmod(MachineFile().c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(MachineFile()), before);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Port").result, ERROR_SUCCESS);
}

// Found by the registry file fuzz target: a quoted text holding a NUL byte
// read whole, but a write saved it as hex(1), which reads back cut at the
// NUL, so the value changed when another value was written.
TEST_F(RegistryTest, QuotedTextWithNulReadsTheSameBeforeAndAfterASave) {
    // Two NULs sit inside the quoted text; only 123 and a terminator are kept when it is read.
    WriteFile(MachineFile(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vorn\\Velorum\\VCI]\n"
              "\"Serial\"=\"123" +
                  std::string(2, '\0') + "456\"\n");
    const auto before = Get(HKEY_LOCAL_MACHINE, kVci, "Serial").data;
    EXPECT_EQ(before, Z("123"));
    // Writing an unrelated value saves the whole hive, and Serial must read back unchanged from
    // the saved file.
    ASSERT_EQ(registry::SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorn\\Velorum\\VCI", "Port", 7),
              ERROR_SUCCESS);
    registry::test::ForgetCachedHives();
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kVci, "Serial").data, before);
}

}  // namespace
}  // namespace vorn::regtest
