// Program configuration: folders with their defaults, the ISTP values and
// the multiplexer switch, with missing and wrongly typed values.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/RegistryLayout.h"
#include "core/CProgramConfig.h"
#include "core_common/TempRegistry.h"

namespace {

using coretest::Dw;
using coretest::PutValue;
using coretest::Sz;
using namespace vorn;
using RegistryLayout::kIstpKey;
using RegistryLayout::kVelorumKey;

class CProgramConfigTest : public coretest::TempEnvironment {
protected:
    void SetUp() override {
        TempEnvironment::SetUp();
        CProgramConfig::ForgetInstanceForTest();
    }
    void TearDown() override {
        CProgramConfig::ForgetInstanceForTest();
        TempEnvironment::TearDown();
    }

public:
    void Put(const char* key, const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, key, name, type, data), ERROR_SUCCESS);
    }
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
    EXPECT_EQ(CProgramConfig::GetInstance(), c);
    EXPECT_EQ(c->OutputDir, root_ + "/out/") << "stored folders stay exactly as stored";
    EXPECT_EQ(c->ReportDir, "$HOME/reports") << "not expanded";
    EXPECT_EQ(c->CalibrationReportDir, root_ + "/cal");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/cal")) << "a stored folder is not created";
    EXPECT_EQ(c->TethraFlag, 1);
    EXPECT_EQ(c->deviceToken, "tok\"en\\1");
    EXPECT_EQ(c->URL, "https://127.0.0.1:8443");
    EXPECT_EQ(c->Mode, 1);
    EXPECT_TRUE(c->IsIstpModeOn());
}

TEST_F(CProgramConfigTest, OnlyModeOneIsIstpModeOn) {
    Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(0));
    PutIstp(2);
    EXPECT_EQ(CProgramConfig::GetInstance()->Mode, 2);
    EXPECT_FALSE(CProgramConfig::GetInstance()->IsIstpModeOn());
}

TEST_F(CProgramConfigTest, EmptyFoldersBecomeDefaultsBelowDocuments) {
    Put(kVelorumKey, "OutputDir", REG_SZ, Sz(""));
    CProgramConfig* c = CProgramConfig::GetInstance();
    EXPECT_EQ(c->OutputDir, Documents() + "/Vorn/Velorum/OBFCM");
    EXPECT_EQ(c->ReportDir, Documents() + "/Vorn/Velorum/OBD");
    EXPECT_EQ(c->CalibrationReportDir, Documents() + "/Vorn/Velorum/Calibration");
    for (const std::string& dir : {c->OutputDir, c->ReportDir, c->CalibrationReportDir}) {
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    }
}

// Rows: what is stored, then what the record holds.
struct LoadCase {
    const char* label;
    std::function<void(CProgramConfigTest&)> store;
    std::int32_t tethra;
    std::int32_t mode;
    std::string token;
    std::string url;
};

TEST_F(CProgramConfigTest, MissingAndWronglyTypedValues) {
    const LoadCase cases[] = {
        {"no TethraFlag: off, ISTP read on", [](CProgramConfigTest& t) { t.PutIstp(1); }, 0, 1,
         "tok\"en\\1", "https://127.0.0.1:8443"},
        {"no TethraFlag, Mode 2", [](CProgramConfigTest& t) { t.PutIstp(2); }, 0, 2, "tok\"en\\1",
         "https://127.0.0.1:8443"},
        {"TethraFlag 1 but no ISTP key",
         [](CProgramConfigTest& t) { t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1)); }, 0, 1,
         "", ""},
        {"Mode missing",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
             t.Put(kIstpKey, "URL", REG_SZ, Sz("http://x"));
         },
         0, 1, "", "http://x"},
        {"Mode as text",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
             t.PutIstp(1);
             t.Put(kIstpKey, "Mode", REG_SZ, Sz("1"));
         },
         0, 1, "tok\"en\\1", "https://127.0.0.1:8443"},
        {"TethraFlag as text stops before the ISTP key",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_SZ, Sz("1"));
             t.PutIstp(2);
         },
         0, 1, "", ""},
        {"token of another type stops at it",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
             t.PutIstp(2);
             t.Put(kIstpKey, "deviceToken", REG_BINARY, {1, 2});
         },
         0, 1, "", ""},
        {"TethraFlag 7 kept as stored",
         [](CProgramConfigTest& t) {
             t.Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(7));
             t.PutIstp(3);
         },
         7, 3, "tok\"en\\1", "https://127.0.0.1:8443"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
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

TEST_F(CProgramConfigTest, WrongFolderTypeEndsLoadingWithTheFolderDefaultsLeftEmpty) {
    Put(kVelorumKey, "OutputDir", REG_SZ, Sz(root_ + "/out"));
    Put(kVelorumKey, "ReportDir", REG_DWORD, Dw(1));
    Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
    PutIstp(1);
    const CProgramConfig* c = CProgramConfig::GetInstance();
    EXPECT_EQ(c->OutputDir, root_ + "/out");
    EXPECT_EQ(c->ReportDir, "");
    EXPECT_EQ(c->CalibrationReportDir, "");
    EXPECT_EQ(c->TethraFlag, 0);
    EXPECT_EQ(c->Mode, 1);
}

TEST_F(CProgramConfigTest, LoadingLeavesTheMachineHiveOwnerOnly) {
    Put(kVelorumKey, "TethraFlag", REG_DWORD, Dw(1));
    PutIstp(1);
    CProgramConfig::GetInstance();
    struct stat st {};
    ASSERT_EQ(::stat(registry::MachineHivePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

}  // namespace
