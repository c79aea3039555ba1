/*
 * Checks how the platform layer finds the user's documents folder and related paths on a POSIX
 * system. Each test gets a fresh folder under the temp directory. Its home subfolder becomes HOME,
 * and XDG_CONFIG_HOME is unset, so results depend only on the user-dirs.dirs files the test
 * writes. The parameterised suite writes one file per case into home/.config and compares
 * GetDocumentsFolder with the expected path. Further tests show that XDG_CONFIG_HOME wins over
 * .config, and they cover the Windows-style SHGetFolderPath wrapper and CreateDirectories.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "vorn/folders.h"
#include "vorn/module.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A home folder of its own, with HOME and XDG_CONFIG_HOME restored after.
class FoldersTest : public ::testing::Test {
protected:
    // Both variables are saved before anything changes them, so TearDown can restore even an unset
    // one. The folder name carries the process id and the test name so that concurrent runs and
    // separate cases do not collide. remove_all clears whatever an earlier aborted run left there.
    void SetUp() override {
        Save("HOME", savedHome_);
        Save("XDG_CONFIG_HOME", savedConfig_);
        root_ = fs::temp_directory_path() /
                ("vorn-folders-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        home_ = (root_ / "home").string();
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        // With the variable gone, the lookup reads home/.config, which is where the parameterised
        // cases put their file; a test that needs XDG_CONFIG_HOME sets it itself.
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        Restore("HOME", savedHome_);
        Restore("XDG_CONFIG_HOME", savedConfig_);
        // Restoring comes first and removal last, so even a failed test leaves the environment as
        // it found it.
        fs::remove_all(root_);
    }
    void WriteUserDirs(const std::string& configHome, const std::string& content) {
        fs::create_directories(configHome);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before GetDocumentsFolder reads it; content is written verbatim with no added
        // newline.
        std::ofstream(configHome + "/user-dirs.dirs") << content;
    }

    fs::path root_;
    std::string home_;

private:
    // Leaves slot empty when the variable is unset, and Restore reads an empty slot as a request
    // to unset the variable again.
    static void Save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) {
            slot = value;
        }
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            setenv(name, slot->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedConfig_;
};

// One parameter case; name becomes the case suffix through the lambda that ends
// INSTANTIATE_TEST_SUITE_P.
struct UserDirsCase {
    const char* name;
    const char* content;   // null: no file
    const char* expected;  // relative to HOME unless absolute
};

class DocumentsFolder : public FoldersTest, public ::testing::WithParamInterface<UserDirsCase> {};

TEST_P(DocumentsFolder, FollowsUserDirsOrFallsBack) {
    if (GetParam().content != nullptr) {
        WriteUserDirs(home_ + "/.config", GetParam().content);
    }
    // An expected value starting with '/' is taken as is; any other value is joined to this test's
    // HOME, so "Dokumente" becomes <root>/home/Dokumente.
    const std::string expected = GetParam().expected[0] == '/' ? std::string(GetParam().expected)
                                                               : home_ + "/" + GetParam().expected;
    EXPECT_EQ(GetDocumentsFolder(), expected);
}

// Accepted forms are $HOME and ${HOME} prefixes, an absolute path, and an unquoted value after
// leading spaces; a trailing slash is dropped, so Docs/ gives Docs. A relative path, a variable
// that merely starts with HOME, or a commented line all fall back to HOME/Documents. When the name
// is assigned twice, the later line wins.
INSTANTIATE_TEST_SUITE_P(
    Files, DocumentsFolder,
    ::testing::Values(
        UserDirsCase{"NoFile", nullptr, "Documents"},
        UserDirsCase{"HomeRelative",
                     "# written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
                     "Dokumente"},
        UserDirsCase{"BracedHome", "XDG_DOCUMENTS_DIR=\"${HOME}/Docs/\"\n", "Docs"},
        UserDirsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"/srv/station/docs/\"\n", "/srv/station/docs"},
        UserDirsCase{"Unquoted", "  XDG_DOCUMENTS_DIR=$HOME/Plain\n", "Plain"},
        UserDirsCase{"Relative", "XDG_DOCUMENTS_DIR=\"docs\"\n", "Documents"},
        UserDirsCase{"OtherVariable", "XDG_DOCUMENTS_DIR=\"$HOMEPATH/x\"\n", "Documents"},
        UserDirsCase{"Commented", "#XDG_DOCUMENTS_DIR=\"/elsewhere\"\n", "Documents"},
        UserDirsCase{"LastLineCounts",
                     "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n",
                     "Second"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both files exist with different values, and the one under XDG_CONFIG_HOME must be used, so
// home/.config only matters when that variable is unset.
TEST_F(FoldersTest, ReadsUserDirsFromXdgConfigHome) {
    const std::string config = (root_ / "config").string();
    WriteUserDirs(config, "XDG_DOCUMENTS_DIR=\"$HOME/FromXdg\"\n");
    WriteUserDirs(home_ + "/.config", "XDG_DOCUMENTS_DIR=\"$HOME/FromDotConfig\"\n");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(GetDocumentsFolder(), home_ + "/FromXdg");
}

TEST_F(FoldersTest, WindowsCallCreatesOnlyWhenAsked) {
    char path[MAX_PATH];
    // Without a create flag the call only reports HOME/Documents and must not make the folder;
    // OR-ing CSIDL_FLAG_CREATE into the same id makes it.
    ASSERT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), home_ + "/Documents");
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_TRUE(fs::is_directory(path));

    // The program files id maps to the folder holding the running executable, the same answer
    // GetProgramFilesFolder gives.
    ASSERT_EQ(SHGetFolderPath(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), GetExecutableFolder());
    EXPECT_EQ(GetProgramFilesFolder(), GetExecutableFolder());

    // An id outside the handled ones and a null output buffer are both rejected with E_INVALIDARG
    // before anything is written.
    EXPECT_EQ(SHGetFolderPath(nullptr, 0x1A /* application data */, nullptr, 0, path),
              E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, nullptr), E_INVALIDARG);

    // With a 300-character HOME the documents path does not fit the buffer; the call must return
    // E_FAIL and leave an empty string, not a cut-off path.
    const std::string longHome = "/" + std::string(300, 'h');
    setenv("HOME", longHome.c_str(), 1);
    EXPECT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, path), E_FAIL);
    EXPECT_EQ(std::string(path), "");
}

// The function returns true whenever the folder exists afterwards, including when it already did.
// A regular file at the path or as a parent makes it return false, and so does an empty path.
TEST_F(FoldersTest, CreateDirectoriesMakesParentsAndReportsFailure) {
    const std::string nested = (root_ / "a" / "b" / "c").string();
    EXPECT_TRUE(CreateDirectories(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(CreateDirectories(nested));  // already there
    std::ofstream((root_ / "file").string()) << "x";
    EXPECT_FALSE(CreateDirectories((root_ / "file").string()));
    EXPECT_FALSE(CreateDirectories((root_ / "file" / "below").string()));
    EXPECT_FALSE(CreateDirectories(""));
}

}  // namespace
}  // namespace vorn
