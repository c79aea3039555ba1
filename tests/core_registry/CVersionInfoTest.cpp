// CVersionInfo on the record the build embeds and on files the test writes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/CVersionInfo.h"
#include "vorn/version_record.h"

namespace {

// Each test gets its own temporary directory from mkdtemp, which replaces the XXXXXX in place, so
// tests do not share files.
class CVersionInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-version-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Passing an error_code keeps removal failures from throwing during teardown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A file with some bytes around one record, as a linker would leave it.
    std::string WriteRecordFile(const std::array<std::uint16_t, 4>& file,
                                const std::array<std::uint16_t, 4>& product) {
        // The record starts at offset 100, after 0x7F filler, and is followed by 50 NULs, so it is
        // not at the start or the end of the file.
        const auto record = vorn::version_record::Make(file, product, "Velorum", "test", "t");
        const std::string path = dir_ + "/program";
        std::ofstream out(path, std::ios::binary);
        out << std::string(100, '\x7F');
        out.write(reinterpret_cast<const char*>(record.data()), record.size());
        out << std::string(50, '\0');
        return path;
    }

    std::string dir_;
};

TEST_F(CVersionInfoTest, OwnModuleShowsTheEmbeddedRecord) {
    CVersionInfo info(vorn::GetModuleHandle(nullptr));
    EXPECT_EQ(std::u16string(info.GetFileVersionText()), u"1.2");
    EXPECT_EQ(std::u16string(info.GetProductVersionText()), u"5.6.7.8");
    EXPECT_EQ(info.GetFileVersion(), (std::array<vorn::WORD, 4>{1, 2, 3, 4}));
    EXPECT_EQ(info.GetProductVersion(), (std::array<vorn::WORD, 4>{5, 6, 7, 8}));
}

TEST_F(CVersionInfoTest, NullModuleGivesTheDefaults) {
    CVersionInfo info(nullptr);
    EXPECT_EQ(std::u16string(info.GetFileVersionText()), u"0.0");
    EXPECT_EQ(std::u16string(info.GetProductVersionText()), u"0.0.0.0");
    EXPECT_EQ(info.GetFileVersion(), (std::array<vorn::WORD, 4>{}));
    EXPECT_EQ(info.GetProductVersion(), (std::array<vorn::WORD, 4>{}));
}

// 65535 prints as itself, not as -1. The out array receives all four file-version parts, even
// though the text shows only two.
TEST_F(CVersionInfoTest, NumbersPrintUnsignedWithoutLeadingZeros) {
    CVersionInfo info(nullptr);
    vorn::WORD out[4] = {};
    ASSERT_TRUE(
        info.ReadFromFile(WriteRecordFile({10, 0, 19041, 1}, {65535, 0, 0, 1}).c_str(), out));
    EXPECT_EQ(std::u16string(info.GetFileVersionText()), u"10.0");
    EXPECT_EQ(std::u16string(info.GetProductVersionText()), u"65535.0.0.1");
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 19041);
    EXPECT_EQ(out[3], 1);
}

// The object first holds the embedded 1.2 record. Each failed read (a plain text file, a missing
// path, a directory) resets the object to the defaults but leaves the caller's out array as it
// was.
TEST_F(CVersionInfoTest, FileWithoutRecordRestoresTheDefaults) {
    CVersionInfo info(vorn::GetModuleHandle(nullptr));
    ASSERT_EQ(std::u16string(info.GetFileVersionText()), u"1.2");
    const std::string plain = dir_ + "/plain.txt";
    std::ofstream(plain) << "no record here";
    vorn::WORD out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    for (const std::string& path : {plain, dir_ + "/missing", dir_}) {
        EXPECT_FALSE(info.ReadFromFile(path.c_str(), out)) << path;
        EXPECT_EQ(std::u16string(info.GetFileVersionText()), u"0.0");
        EXPECT_EQ(std::u16string(info.GetProductVersionText()), u"0.0.0.0");
        EXPECT_EQ(info.GetFileVersion(), (std::array<vorn::WORD, 4>{}));
        EXPECT_EQ(out[0], 0xAAAA) << "the out array is not written";
    }
    EXPECT_FALSE(info.ReadFromFile(nullptr));
}

// One byte inside the file version is changed, at 100 + kFileVersionOffset because of the filler.
// The record no longer matches its sum, so the whole record is rejected.
TEST_F(CVersionInfoTest, DamagedRecordIsNoRecord) {
    const std::string path = WriteRecordFile({1, 2, 3, 4}, {5, 6, 7, 8});
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100 + vorn::version_record::kFileVersionOffset);
    f.put('\x09');  // breaks the sum
    f.close();
    CVersionInfo info(nullptr);
    EXPECT_FALSE(info.ReadFromFile(path.c_str()));
    EXPECT_EQ(std::u16string(info.GetFileVersionText()), u"0.0");
}

}  // namespace
