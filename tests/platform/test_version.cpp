/*
 * Checks reading a version record. GetOwnVersionInfo and GetModuleVersionInfo read the record
 * built into this test program, and GetFileVersionInfo searches a file's bytes for a record made
 * by version_record::Make. The VersionFile fixture writes each case's bytes to one temporary file
 * per process and removes it at the end. A found record fills VersionInfo's versions and texts. A
 * garbled or missing record, or an unreadable path, gives false and leaves the fields zeroed or
 * empty. A text longer than its field loses any character that would not fit whole.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/version.h"
#include "vorn/version_record.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
namespace vr = version_record;

using Bytes = std::vector<unsigned char>;

Bytes RecordBytes(const std::array<std::uint16_t, 4>& fileVersion, const char* target) {
    const vr::Record record =
        vr::Make(fileVersion, {5, 6, 7, 8}, "Velorum", "Lane program", target);
    return Bytes(record.begin(), record.end());
}

Bytes Junk(std::size_t size) {
    Bytes junk(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Because 131 is odd, each run of 256 junk bytes holds every byte value exactly once.
        junk[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return junk;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class VersionFile : public ::testing::Test {
protected:
    void TearDown() override { fs::remove(path_); }
    const std::string& Write(const Bytes& bytes) {
        // Each Write overwrites the same file, so a case never sees the bytes of the case before
        // it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path_;
    }
    // The process id keeps concurrent runs of this test binary from sharing a file.
    std::string path_ =
        (fs::temp_directory_path() / ("vorn-version-" + std::to_string(::getpid()) + ".bin"))
            .string();
};

TEST(Version, OwnProgramCarriesTheRecordOfItsTarget) {
    VersionInfo info;
    ASSERT_TRUE(GetOwnVersionInfo(info));
    EXPECT_EQ(info.targetName, "test_platform");
    EXPECT_EQ(info.fileDescription, "Platform unit tests");
    EXPECT_EQ(info.productName, "Velorum");
    // The first three file version fields, joined with dots, must equal VORN_TEST_PROJECT_VERSION;
    // the fourth must equal the build number.
    std::ostringstream version;
    version << info.fileVersion[0] << '.' << info.fileVersion[1] << '.' << info.fileVersion[2];
    EXPECT_EQ(version.str(), VORN_TEST_PROJECT_VERSION);
    EXPECT_EQ(info.fileVersion[3], VORN_TEST_BUILD_NUMBER);
    EXPECT_EQ(info.productVersion, info.fileVersion);

    VersionInfo viaModule;
    ASSERT_TRUE(GetModuleVersionInfo(GetModuleHandle(nullptr), viaModule));
    EXPECT_EQ(viaModule.targetName, "test_platform");
}

TEST_F(VersionFile, FindsTheRecordWhereverItLies) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Bytes marker(vr::kMarker.begin(), vr::kMarker.end());
    // 1 << 20 is 1,048,576. Junk of (1 << 20) - 100 bytes puts the record across the 1 MiB mark,
    // and (1 << 20) - 5 puts the marker itself across it. A stray marker with no record after it
    // must not end the search, and when there are two records the first one wins.
    const std::vector<Case> cases = {
        {"alone", RecordBytes({1, 2, 3, 4}, "one")},
        {"inside junk", Junk(5000) + RecordBytes({1, 2, 3, 4}, "one") + Junk(77)},
        {"across the read chunks", Junk((1 << 20) - 100) + RecordBytes({1, 2, 3, 4}, "one")},
        {"marker across the read chunks", Junk((1 << 20) - 5) + RecordBytes({1, 2, 3, 4}, "one")},
        {"after a stray marker", marker + Junk(400) + RecordBytes({1, 2, 3, 4}, "one")},
        {"first of two", RecordBytes({1, 2, 3, 4}, "one") + RecordBytes({9, 9, 9, 9}, "two")},
    };
    for (const auto& c : cases) {
        VersionInfo info;
        ASSERT_TRUE(GetFileVersionInfo(Write(c.bytes), info)) << c.name;
        EXPECT_EQ(info.fileVersion, (std::array<WORD, 4>{1, 2, 3, 4})) << c.name;
        EXPECT_EQ(info.productVersion, (std::array<WORD, 4>{5, 6, 7, 8})) << c.name;
        EXPECT_EQ(info.productName, "Velorum") << c.name;
        EXPECT_EQ(info.fileDescription, "Lane program") << c.name;
        EXPECT_EQ(info.targetName, "one") << c.name;
    }
}

TEST_F(VersionFile, GarbledOrMissingRecordGivesFalseAndDefaults) {
    Bytes flipped = RecordBytes({1, 2, 3, 4}, "one");
    // Flipping one bit of the file version, dropping the last byte, or spoiling the checksum must
    // each cause the record to be rejected.
    flipped[vr::kFileVersionOffset] ^= 0x01;
    Bytes truncated = RecordBytes({1, 2, 3, 4}, "one");
    truncated.resize(vr::kRecordSize - 1);
    Bytes badSum = RecordBytes({1, 2, 3, 4}, "one");
    badSum[vr::kChecksumOffset] ^= 0xFF;
    const std::vector<Bytes> cases = {flipped, truncated, badSum, Junk(3000), Bytes{}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        VersionInfo info;
        // Stale values show that a failed read clears the fields rather than leaving them as they
        // were.
        info.fileVersion = {7, 7, 7, 7};
        info.productName = "stale";
        EXPECT_FALSE(GetFileVersionInfo(Write(cases[i]), info)) << "case " << i;
        EXPECT_EQ(info.fileVersion, (std::array<WORD, 4>{})) << "case " << i;
        EXPECT_EQ(info.productName, "") << "case " << i;
    }
    VersionInfo info;
    EXPECT_FALSE(GetFileVersionInfo(path_ + ".missing", info));
    // A directory path cannot be read as a record file, so it gives false too.
    EXPECT_FALSE(GetFileVersionInfo(fs::temp_directory_path().string(), info));
}

TEST_F(VersionFile, OverlongTextsAreCutWholeCharacters) {
    // The text is kDescriptionSize - 2 'd' bytes followed by two two-byte characters. The first
    // character would be split by the cut, so it is dropped whole and only the d's remain.
    std::string description(vr::kDescriptionSize - 2, 'd');
    description += "\xC3\xB6\xC3\xB6";  // the cut falls inside the first o-umlaut
    const vr::Record record = vr::Make({1, 0, 0, 0}, {1, 0, 0, 0}, "P", description.c_str(), "t");
    VersionInfo info;
    ASSERT_TRUE(GetFileVersionInfo(Write(Bytes(record.begin(), record.end())), info));
    EXPECT_EQ(info.fileDescription, std::string(vr::kDescriptionSize - 2, 'd'));
}

}  // namespace
}  // namespace vorn
