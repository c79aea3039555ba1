// Program configuration: folders with their defaults, the ISTP values and
// the multiplexer switch, with missing and wrongly typed values.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/RegistryLayout.h"
#include "core/CAppSettings.h"
#include "core/CLogger.h"
#include "core/CProgramConfig.h"
#include "core_common/TempRegistry.h"

namespace {

using coretest::Dw;
using coretest::PutValue;
using coretest::Sz;
using namespace vorn;
using RegistryLayout::kIstpKey;
using RegistryLayout::kVelorumKey;

// Each test runs in its own temporary environment, and both singletons are forgotten around it, so
// every GetInstance call in a test loads from that test's registry values and not from an instance
// an earlier test left behind.
class CProgramConfigTest : public coretest::TempEnvironment {
protected:
    // The environment is set up before the singletons are forgotten, so the next GetInstance call
    // loads from the new temporary registry.
    void SetUp() override {
        TempEnvironment::SetUp();
        CProgramConfig::ForgetInstanceForTest();
        CAppSettings::ForgetInstanceForTest();
    }
    // The logger is released first, then both singletons are forgotten, and only then is the
    // temporary environment torn down.
    void TearDown() override {
        ReleaseDefaultLogger();
        CProgramConfig::ForgetInstanceForTest();
        CAppSettings::ForgetInstanceForTest();
        TempEnvironment::TearDown();
    }

public:
    // A failed write stops only this helper, because ASSERT returns from the void function; the
    // calling test goes on, and the failure is recorded.
    void Put(const char* key, const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, key, name, type, data), ERROR_SUCCESS);
    }
    // The main log's text, written 8-bit for reading here.
    std::string LogText() {
        // The logger is released before its files are read, so the text is taken after the logger
        // has let go of them.
        ReleaseDefaultLogger();
        std::string text;
        // Every file in the log folder is appended in directory order; a missing folder gives an
        // empty string.
        const std::string folder = Documents() + "/Vorn/Velorum/Log";
        if (std::filesystem::is_directory(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                text += ReadFile(entry.path());
            }
        }
        return text;
    }
    // The token holds a double quote and a backslash; the tests check that it comes back exactly
    // as written, with neither character changed.
    void PutIstp(DWORD mode) {
        Put(kIstpKey, "deviceToken", REG_SZ, Sz("tok\"en\\1"));
        Put(kIstpKey, "URL", REG_SZ, Sz("https://127.0.0.1:8443"));
        Put(kIstpKey, "Mode", REG_DWORD, Dw(mode));
    }
};

TEST_F(CProgramConfigTest, EveryValuePresent) {
    Put(kVelorumKey, "OutputDir", REG_SZ, Sz(root_ + "/out/"));
    Put(kVelorumKey, "ReportDir", REG_EXPAND_SZ, Sz("$HOME/reports"));
    Put(kVelorumKey, "CalibrationReportDir", REG_SZ, Sz(root_ + "/cal"));
    Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
    PutIstp(1);
    CProgramConfig* c = CProgramConfig::GetInstance();
    // A second call returns the same pointer, so the configuration is loaded once and then shared.
    EXPECT_EQ(CProgramConfig::GetInstance(), c);
    EXPECT_EQ(c->OutputDir, root_ + "/out/") << "stored folders stay exactly as stored";
    EXPECT_EQ(c->ReportDir, "$HOME/reports") << "not expanded";
    EXPECT_EQ(c->CalibrationReportDir, root_ + "/cal");
    // Stored folders are only read. The default folders, by contrast, are created (see
    // EmptyFoldersBecomeDefaultsBelowDocuments).
    EXPECT_FALSE(std::filesystem::exists(root_ + "/cal")) << "a stored folder is not created";
    EXPECT_EQ(c->TethraFlag, 1);
    EXPECT_EQ(c->deviceToken, "tok\"en\\1");
    EXPECT_EQ(c->URL, "https://127.0.0.1:8443");
    EXPECT_EQ(c->Mode, 1);
    EXPECT_TRUE(c->IsIstpModeOn());
}

// Mode 2 is loaded as stored, yet IsIstpModeOn is false; these tests turn it on only for Mode 1.
TEST_F(CProgramConfigTest, OnlyModeOneIsIstpModeOn) {
    Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(0));
    PutIstp(2);
    EXPECT_EQ(CProgramConfig::GetInstance()->Mode, 2);
    EXPECT_FALSE(CProgramConfig::GetInstance()->IsIstpModeOn());
}

// OutputDir is stored empty, while ReportDir and CalibrationReportDir are not stored at all; both
// cases give the defaults below Documents.
TEST_F(CProgramConfigTest, EmptyFoldersBecomeDefaultsBelowDocuments) {
    Put(kVelorumKey, "OutputDir", REG_SZ, Sz(""));
    CProgramConfig* c = CProgramConfig::GetInstance();
    EXPECT_EQ(c->OutputDir, Documents() + "/Vorn/Velorum/OBFCM");
    EXPECT_EQ(c->ReportDir, Documents() + "/Vorn/Velorum/OBD");
    EXPECT_EQ(c->CalibrationReportDir, Documents() + "/Vorn/Velorum/Calibration");
    // Unlike stored folders, each default folder exists as a directory after loading.
    for (const std::string& dir : {c->OutputDir, c->ReportDir, c->CalibrationReportDir}) {
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    }
}

// Rows: what is stored, then what the record holds.
struct LoadCase {
    const char* label;
    // Writes this row's values into the empty machine registry before loading.
    std::function<void(CProgramConfigTest&)> store;
    std::int32_t tethra;
    std::int32_t mode;
    std::string token;
    std::string url;
};

TEST_F(CProgramConfigTest, MissingAndWronglyTypedValuesEachKeepTheirOwnDefault) {
    // Absent or wrongly typed values fall back on their own: TethraFlag to 0, Mode to 1, and token
    // and URL to empty strings, while every other value is still read.
    const LoadCase cases[] = {
        {"no TethraFlag: off, ISTP read on", [](CProgramConfigTest& t) { t.PutIstp(1); }, 0, 1,
         "tok\"en\\1", "https://127.0.0.1:8443"},
        {"no TethraFlag, Mode 2", [](CProgramConfigTest& t) { t.PutIstp(2); }, 0, 2, "tok\"en\\1",
         "https://127.0.0.1:8443"},
        {"TethraFlag 1 but no ISTP key: Mode 1, the switch kept",
         [](CProgramConfigTest& t) { t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1)); }, 1, 1,
         "", ""},
        {"Mode missing",
         [](CProgramConfigTest& t) {
             // Only the URL goes into the ISTP key, so Mode falls back to 1 and the token to
             // empty.
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
             t.Put(kIstpKey, "URL", REG_SZ, Sz("http://x"));
         },
         1, 1, "", "http://x"},
        {"Mode as text: 1, the rest read",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
             t.PutIstp(2);
             // This replaces the Mode dword 2 written by PutIstp with the text "2", so the
             // expected 1 comes from the type check and not from a missing value.
             t.Put(kIstpKey, "Mode", REG_SZ, Sz("2"));
         },
         1, 1, "tok\"en\\1", "https://127.0.0.1:8443"},
        {"TethraFlag as text: off, the ISTP key read",
         [](CProgramConfigTest& t) {
             // The text "1" gives TethraFlag 0, yet the ISTP values, Mode 2 among them, are still
             // read.
             t.Put(kVelorumKey, "TethraFlag", REG_SZ, Sz("1"));
             t.PutIstp(2);
         },
         0, 2, "tok\"en\\1", "https://127.0.0.1:8443"},
        {"token of another type: empty, the rest read",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
             t.PutIstp(2);
             // A binary token leaves deviceToken empty while the URL and Mode 2 are still read.
             t.Put(kIstpKey, "deviceToken", REG_BINARY, {1, 2});
         },
         1, 2, "", "https://127.0.0.1:8443"},
        {"TethraFlag 7 kept as stored",
         [](CProgramConfigTest& t) {
             // Neither value is clamped: TethraFlag 7 and Mode 3 load as stored.
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(7));
             t.PutIstp(3);
         },
         7, 3, "tok\"en\\1", "https://127.0.0.1:8443"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing the hive file and forgetting the cached hives gives each row an empty machine
        // registry; forgetting the instance makes GetInstance load again.
        std::filesystem::remove(registry::MachineHivePath());
        registry::test::ForgetCachedHives();
        CProgramConfig::ForgetInstanceForTest();
        c.store(*this);
        const CProgramConfig* config = CProgramConfig::GetInstance();
        EXPECT_EQ(config->TethraFlag, c.tethra);
        EXPECT_EQ(config->Mode, c.mode);
        EXPECT_EQ(config->deviceToken, c.token);
        EXPECT_EQ(config->URL, c.url);
    }
}

// Rows: what OutputDir holds; the folder takes its default whatever the row,
// the values after it are read all the same, and a value of another type is
// told in the log.
struct BadFolder {
    const char* label;
    // REG_NONE is never written: the row stands for a value that does not exist.
    DWORD type;  // REG_NONE: no value at all
    std::vector<BYTE> data;
    const char* warning;  // in the log, or null for none
};

TEST_F(CProgramConfigTest, BadFolderValueTakesTheDefaultAndStopsNothing) {
    const BadFolder cases[] = {
        {"dword", REG_DWORD, Dw(1), "OutputDir: REG_DWORD where a text belongs; the default stays"},
        {"multi-string",
         REG_MULTI_SZ,
         {'/', 't', 0, 0},
         "OutputDir: REG_MULTI_SZ where a text belongs; the default stays"},
        {"binary",
         REG_BINARY,
         {'/', 't'},
         "OutputDir: REG_BINARY where a text belongs; the default stays"},
        {"empty", REG_SZ, Sz(""), nullptr},
        {"missing", REG_NONE, {}, nullptr},
    };
    for (const BadFolder& c : cases) {
        SCOPED_TRACE(c.label);
        // Home is cleared along with the machine hive, so no row sees the previous row's log or
        // created folders.
        std::filesystem::remove_all(Home());
        std::filesystem::remove(registry::MachineHivePath());
        registry::test::ForgetCachedHives();
        CProgramConfig::ForgetInstanceForTest();
        // CAppSettings is forgotten as well, so the logger setting written next is read for this
        // row.
        CAppSettings::ForgetInstanceForTest();
        // Setting "NO" here goes with the 8-bit log that LogText expects.
        Put(RegistryLayout::kLoggerKey, "LOG_FILE_2_BYTE_CHARS", REG_SZ, Sz("NO"));
        if (c.type != REG_NONE) {
            Put(kVelorumKey, "OutputDir", c.type, c.data);
        }
        // These values come after OutputDir, to show that a bad folder does not stop the rest from
        // loading.
        Put(kVelorumKey, "ReportDir", REG_SZ, Sz(root_ + "/reports"));
        Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
        PutIstp(2);
        const CProgramConfig* config = CProgramConfig::GetInstance();
        EXPECT_EQ(config->OutputDir, Documents() + "/Vorn/Velorum/OBFCM");
        EXPECT_TRUE(std::filesystem::is_directory(config->OutputDir));
        EXPECT_EQ(config->ReportDir, root_ + "/reports");
        EXPECT_EQ(config->CalibrationReportDir, Documents() + "/Vorn/Velorum/Calibration");
        EXPECT_EQ(config->TethraFlag, 1);
        EXPECT_EQ(config->Mode, 2);
        EXPECT_EQ(config->deviceToken, "tok\"en\\1");
        EXPECT_EQ(config->URL, "https://127.0.0.1:8443");
        const std::string log = LogText();
        // A wrongly typed OutputDir gives exactly one load problem and a warning line; for the
        // dword row that line ends with "\OutputDir: REG_DWORD where a text belongs; the default
        // stays" and a newline.
        if (c.warning != nullptr) {
            ASSERT_EQ(config->GetLoadProblems().size(), 1u);
            EXPECT_NE(log.find(std::string(":WARNG::CProgramConfig::Load:HKLM\\") + kVelorumKey +
                               "\\" + c.warning + "\n"),
                      std::string::npos)
                << log;
        } else {
            // An empty or missing folder is silent: there is no load problem, and the log never
            // mentions CProgramConfig.
            EXPECT_TRUE(config->GetLoadProblems().empty());
            EXPECT_EQ(log.find("CProgramConfig"), std::string::npos) << log;
        }
    }
}

// Masking st_mode with 0777 drops the file-type bits; 0640 means the owner can read and write, the
// group can only read, and others have no access.
TEST_F(CProgramConfigTest, LoadingLeavesTheMachineHiveToItsGroupOnly) {
    Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
    PutIstp(1);
    CProgramConfig::GetInstance();
    struct stat st {};
    ASSERT_EQ(::stat(registry::MachineHivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640);
}

}  // namespace
