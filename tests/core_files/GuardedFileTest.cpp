/*
 * Tests a bounded regular-file reader and a whole-file writer against a scratch folder made per
 * test. SetUp creates the folder with mkdtemp; TearDown gives the owner all rights on it again and
 * removes it, dropping any error. The reader test walks a table of file kinds and bounds, checking
 * the result, the content or error text, how much memory the string keeps and that no descriptor
 * stays open. The writer tests check that the target is replaced with nothing left beside it, and
 * that a folder that cannot be synced fails the commit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/GuardedFile.h"

namespace {

namespace fs = std::filesystem;

class GuardedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorn-files-XXXXXX").string();
        // mkdtemp writes into the string's own buffer, so pattern names the created folder
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    static std::string Content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Counts the entries of /proc/self/fd; the iterator's own descriptor is counted on every call,
    // so two counts taken the same way compare directly.
    static std::size_t OpenDescriptors() {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    }

    std::string m_dir;
};

TEST_F(GuardedFileTest, ReadsNoMoreThanItsBoundAndRefusesWhatIsNoRegularFile) {
    constexpr std::uintmax_t kSparseSize = 100ull << 30;  // 100 GiB, no disk used
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        std::size_t bound;
        bool read;
        std::string content;  // what is read; the error text when not read
    } cases[] = {
        {"shorter", [](const std::string& p) { std::ofstream(p) << "abc"; }, 10, true, "abc"},
        {"exact", [](const std::string& p) { std::ofstream(p) << "0123456789"; }, 10, true,
         "0123456789"},
        {"longer", [](const std::string& p) { std::ofstream(p) << "0123456789X"; }, 10, true,
         "0123456789"},
        {"empty", [](const std::string& p) { std::ofstream{p}; }, 10, true, ""},
        {"zeroBound", [](const std::string& p) { std::ofstream(p) << "abc"; }, 0, true, ""},
        {"sparse",
         [&](const std::string& p) {
             // Writes four bytes, then the resize pads the file with zero bytes as a hole, so the
             // first six bytes read are "head" and two zeros.
             std::ofstream(p) << "head";
             fs::resize_file(p, kSparseSize);
         },
         6, true, std::string("head\0\0", 6)},
        {"missing", [](const std::string&) {}, 10, false, "No such file or directory"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, 10, false,
         "Is a directory"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, 10, false,
         "Invalid argument"},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, 10, false,
         "Invalid argument"},
    };
    // Taken before any case runs, so a descriptor left open by any case makes the final count
    // differ.
    const std::size_t descriptors = OpenDescriptors();
    for (const auto& c : cases) {
        const std::string path = Path(c.name);
        c.make(path);
        // Starting from "old" shows that the reader replaces the content rather than appending to
        // it, and empties it on failure.
        std::string content = "old";
        std::string error;
        // The expected error texts are the system messages for ENOENT, EISDIR and EINVAL, so a
        // folder, a FIFO and a link to a character device are all refused; the FIFO case only
        // finishes if the reader does not wait for a writer.
        EXPECT_EQ(ReadRegularFile(path, &content, c.bound, &error), c.read) << c.name;
        // On success the content is compared, on failure the error text; the capacity check below
        // lets a string keep 64 bytes whatever the bound, so the 100 GiB sparse file read with
        // bound 6 may hold at most 64.
        EXPECT_EQ(c.read ? content : error, c.content) << c.name;
        if (!c.read) {
            EXPECT_EQ(content, "") << c.name;
        }
        // The file's size never decides what is held: only the bound does.
        EXPECT_LE(content.capacity(), std::max<std::size_t>(c.bound, 64)) << c.name;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);  // every path closed its descriptor
}

TEST_F(GuardedFileTest, AWholeFileReplacesTheTargetAndLeavesNothingElse) {
    // The target starts longer than the new text, so a leftover tail would show up in the content.
    const std::string target = Path("report.rtf");
    std::ofstream(target) << "old and longer";
    std::string error;
    ASSERT_TRUE(WriteWholeFile(target, "new", &error)) << error;
    EXPECT_EQ(Content(target), "new");
    // An empty write to a new name still creates the file.
    ASSERT_TRUE(WriteWholeFile(Path("fresh.xml"), "", &error)) << error;
    std::vector<std::string> names;
    // Listing the folder afterwards shows any temporary or backup file the writer left behind.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fresh.xml", "report.rtf"}));
}

// A folder the writer may add names to but not open (write and search
// rights only) takes the file, yet cannot be synced: the new name might not
// survive a power cut, so the write is no success.
TEST_F(GuardedFileTest, AFolderThatCannotBeSyncedFailsTheCommitWithoutTheRight) {
    // Permission checks do not apply to root, so the failure could not happen there.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root opens every folder";
    }
    const std::string folder = Path("dropbox");
    fs::create_directory(folder);
    // Sets exactly write and search for the owner and removes read, so names can be added but the
    // folder cannot be listed or opened for reading.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    CWholeFileWriter file;
    // Opening succeeds, since creating a name needs only write and search rights.
    ASSERT_TRUE(file.Open(folder + "/obfcm.xml")) << file.Error();
    file.Write("<OBFCM/>");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.Error(), "Permission denied");
    std::string error;
    // The one-call WriteWholeFile meets the same refusal and reports the same error text.
    EXPECT_FALSE(WriteWholeFile(folder + "/other.xml", "x", &error));
    EXPECT_EQ(error, "Permission denied");
}

}  // namespace
