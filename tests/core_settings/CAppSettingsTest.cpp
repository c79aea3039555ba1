// Application settings from built-in defaults, machine and per-user values.
#include "common/RegistryLayout.h"
#include "core/CAppSettings.h"
#include "core/TextConvert.h"
#include "core_common/TempRegistry.h"
#include "vorn/module.h"

namespace {

using coretest::Dw;
using coretest::PutValue;
using coretest::Sz;
using namespace vorn;

// The singleton is dropped in both SetUp and TearDown, so each test's first GetInstance loads from
// that test's own temporary registry. It is dropped after the environment is set up and before it
// is torn down.
class CAppSettingsTest : public coretest::TempEnvironment {
protected:
    void SetUp() override {
        TempEnvironment::SetUp();
        CAppSettings::ForgetInstanceForTest();
    }
    void TearDown() override {
        CAppSettings::ForgetInstanceForTest();
        TempEnvironment::TearDown();
    }
    void Machine(const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(PutValue(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey, name, type, data),
                  ERROR_SUCCESS);
    }
    void User(const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(PutValue(HKEY_CURRENT_USER, RegistryLayout::kVelorumKey, name, type, data),
                  ERROR_SUCCESS);
    }
    // Converts expected UTF-8 text to the UTF-16 the settings fields hold.
    static std::u16string U(const std::string& text) { return TextConvert::Utf8ToUtf16Lossy(text); }
};

// Repeated GetInstance calls return the same object. With no keys, paths are derived from
// Documents() and the rest are fixed defaults, such as a StandByTime of 600000.
TEST_F(CAppSettingsTest, WithoutKeysTheDefaultsHold) {
    CAppSettings* s = CAppSettings::GetInstance();
    EXPECT_EQ(CAppSettings::GetInstance(), s) << "one record";
    EXPECT_EQ(std::u16string(s->GetLogPath()), U(Documents() + "/Vorn/Velorum/Log/"));
    EXPECT_EQ(s->GetLogPathUtf8(), Documents() + "/Vorn/Velorum/Log/");
    EXPECT_EQ(s->PDFArchivePath, U(Documents() + "/VornEmission/Archiv/"));
    EXPECT_EQ(s->AppPath, u"");
    EXPECT_EQ(s->AppName, u"VornEmission");
    EXPECT_EQ(s->Language, u"eng");
    EXPECT_EQ(s->StandByTime, 600000);
    EXPECT_EQ(s->width, 1024);
    EXPECT_EQ(s->height, 768);
    EXPECT_EQ(s->PDFArchiveInterval, 90);
    EXPECT_TRUE(s->PDFArchiveUsed);
    EXPECT_TRUE(s->PrinterUsed);
    EXPECT_EQ(s->PrinterCopiesCount, 1);
    EXPECT_FALSE(s->Simulator);
    EXPECT_FALSE(s->UseOBD);
    EXPECT_TRUE(s->GetLoadProblems().empty());
}

// Machine values (AppName, paths, printer, OBD) and user values (Language, StandByTime, Simulator)
// are each read from their own hive. UseOBD stored as 5 reads as true, so any nonzero value
// counts. ScreenRatio is stored but is not loaded and stays 0.
TEST_F(CAppSettingsTest, StoredValuesReplaceTheDefaults) {
    Machine("AppName", REG_SZ, Sz("Velorum"));
    Machine("LogPath", REG_EXPAND_SZ, Sz("/data/logs"));
    Machine("PDFArchiveUsed", REG_DWORD, Dw(0));
    Machine("PDFArchiveInterval", REG_DWORD, Dw(30));
    Machine("PrinterName", REG_SZ, Sz("Tiskárna 1"));
    Machine("PrinterCopiesCount", REG_DWORD, Dw(2));
    Machine("UseOBD", REG_DWORD, Dw(5));
    Machine("UseRemoteControl", REG_DWORD, Dw(1));
    User("Language", REG_SZ, Sz("cze"));
    User("StandByTime", REG_DWORD, Dw(1000));
    User("Simulator", REG_DWORD, Dw(1));
    User("ScreenRatio", REG_DWORD, Dw(3));
    CAppSettings* s = CAppSettings::GetInstance();
    EXPECT_EQ(s->AppName, u"Velorum");
    EXPECT_EQ(std::u16string(s->GetLogPath()), u"/data/logs") << "taken unchanged";
    EXPECT_FALSE(s->PDFArchiveUsed);
    EXPECT_EQ(s->PDFArchiveInterval, 30);
    EXPECT_EQ(s->PrinterName, u"Tiskárna 1");
    EXPECT_EQ(s->PrinterCopiesCount, 2);
    EXPECT_TRUE(s->UseOBD);
    EXPECT_TRUE(s->UseRemoteControl);
    EXPECT_FALSE(s->UseGasAnalyser);
    EXPECT_EQ(s->Language, u"cze");
    EXPECT_EQ(s->StandByTime, 1000);
    EXPECT_TRUE(s->Simulator);
    EXPECT_EQ(s->ScreenRatio, 0) << "never loaded";
}

// A '/' is always appended, even when the stored path already ends in one. With no stored value,
// AppPath falls back to the executable's folder.
TEST_F(CAppSettingsTest, AppPathGetsASeparatorAppended) {
    const struct {
        const char* stored;  // nullptr: machine key without the value
        std::string expected;
    } cases[] = {
        {"/opt/velorum", "/opt/velorum/"},
        {"/opt/velorum/", "/opt/velorum//"},
        {nullptr, GetExecutableFolder() + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        HKEY key = 0;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey, 0, nullptr, 0,
                                 KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // Clears any value left by the previous case. Its result is not checked, since the first
        // pass has nothing to delete.
        RegDeleteValue(key, "AppPath");
        RegCloseKey(key);
        if (c.stored != nullptr) {
            Machine("AppPath", REG_SZ, Sz(c.stored));
        }
        // Dropping the singleton forces the next GetInstance to reload with this case's value.
        CAppSettings::ForgetInstanceForTest();
        EXPECT_EQ(CAppSettings::GetInstance()->AppPath, U(c.expected));
    }
}

// Each value of the wrong type keeps its default, and loading goes on. Problems are listed per
// value, machine hive first, as "hive\key\name: type where a text/number belongs; the default
// stays", whatever order the values were written in.
TEST_F(CAppSettingsTest, WrongTypesKeepDefaultsAndAreReported) {
    User("StandByTime", REG_SZ, Sz("600"));
    User("Simulator", REG_DWORD, Dw(1));
    Machine("PrinterCopiesCount", REG_BINARY, {2, 0, 0, 0});
    Machine("PrinterName", REG_DWORD, Dw(7));
    Machine("UseOBD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    Machine("UsePNCounter", REG_DWORD, Dw(1));
    CAppSettings* s = nullptr;
    ASSERT_NO_THROW(s = CAppSettings::GetInstance());
    EXPECT_EQ(s->StandByTime, 600000);
    EXPECT_TRUE(s->Simulator) << "loading goes on after a bad value";
    EXPECT_EQ(s->PrinterCopiesCount, 1);
    EXPECT_EQ(s->PrinterName, u"");
    EXPECT_FALSE(s->UseOBD);
    EXPECT_TRUE(s->UsePNCounter);
    EXPECT_EQ(s->GetLoadProblems(),
              (std::vector<std::string>{
                  "HKLM\\Software\\Vorn\\Velorum\\PrinterName: REG_DWORD where a text belongs; "
                  "the default stays",
                  "HKLM\\Software\\Vorn\\Velorum\\PrinterCopiesCount: REG_BINARY where a number "
                  "belongs; the default stays",
                  "HKLM\\Software\\Vorn\\Velorum\\UseOBD: REG_QWORD where a number belongs; the "
                  "default stays",
                  "HKCU\\Software\\Vorn\\Velorum\\StandByTime: REG_SZ where a number belongs; "
                  "the default stays",
              }));
}

}  // namespace
