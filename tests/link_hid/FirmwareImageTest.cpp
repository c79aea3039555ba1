/*
 * Exercises the firmware image reader, the update entry point's file checks, and the boot-unlock
 * key loading and answer. BuildImage makes each image in memory: a 252-byte header holds the
 * magic, the version and 12-byte directory slots of tag, offset and size, and each entry's data
 * follows in order. ImageFile writes the image to a temporary file and hands the tests an open
 * read handle. The Entry overrides let a case make a slot's size or offset disagree with the data
 * actually stored. The boot-unlock fixture points the registry root at a fresh directory for each
 * test and restores the previous setting afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/BootUnlock.h"
#include "link/FirmwareImage.h"
#include "link/FirmwareUpdate.h"
#include "vorn/registry.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores v least significant byte first at offset at, growing the buffer when the four bytes would
// run past its end; for example 0x01020304 at 0 gives 04 03 02 01.
void PutLe32(Bytes& out, std::size_t at, std::uint32_t v) {
    if (out.size() < at + 4) {
        out.resize(at + 4);
    }
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// One directory entry to build. An override of -1 means the slot gets the real value; any value
// from 0 up is written instead, cut to 32 bits.
struct Entry {
    std::uint32_t tag;
    Bytes data;
    std::int64_t sizeOverride = -1;    // a size word that lies
    std::int64_t offsetOverride = -1;  // an offset word that lies
};

// An image with the entries in this order; data after the 252-byte header.
Bytes BuildImage(const std::vector<Entry>& entries, std::uint32_t magic = kFirmwareMagic,
                 std::uint32_t version = 3, bool endMarker = true) {
    // The header is zero-filled, so unused slots read as tag 0 and the word at 8 stays 0. Data
    // starts right after the header at 252, and the directory starts at 12, after the magic and
    // version.
    Bytes image(252, 0);
    PutLe32(image, 0, magic);
    PutLe32(image, 4, version);
    std::size_t dataAt = 252;
    std::size_t slot = 12;
    for (const auto& e : entries) {
        PutLe32(image, slot, e.tag);
        // With no overrides, the first entry's offset is 252 and the next one's is 252 plus the
        // first entry's data size.
        PutLe32(image, slot + 4,
                static_cast<std::uint32_t>(e.offsetOverride >= 0 ? e.offsetOverride : dataAt));
        PutLe32(image, slot + 8,
                static_cast<std::uint32_t>(e.sizeOverride >= 0 ? e.sizeOverride : e.data.size()));
        slot += 12;
        // Resizing before the copy makes the target range exist; empty data leaves the size
        // unchanged, so that entry's offset equals the next entry's.
        image.resize(dataAt + e.data.size());
        std::copy(e.data.begin(), e.data.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(dataAt));
        dataAt += e.data.size();
    }
    // Twenty slots fill bytes 12 to 251 and leave slot at 252, so after twenty entries there is no
    // room for the marker and it is skipped. A twenty-first entry's slot words land at 252 onward,
    // over the start of the data area.
    if (endMarker && slot + 4 <= 252) {
        PutLe32(image, slot, kFirmwareDirectoryEnd);
    }
    return image;
}

// Bytes count up from seed and wrap past 0xFF; for example Fill(3, 0xFE) is FE FF 00. Different
// seeds let a test tell one entry's data from another's.
Bytes Fill(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i);
    }
    return b;
}

class ImageFile {
public:
    // Makes a unique file with mkstemp and fills it through a temporary ofstream, which is flushed
    // and closed at the end of that statement. Only then does fopen open it, so the read handle
    // sees all the bytes.
    explicit ImageFile(const Bytes& bytes) {
        std::string pattern = (fs::temp_directory_path() / "fwimage-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        path_ = pattern;
        if (fd >= 0) {
            ::close(fd);
        }
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        file_ = std::fopen(path_.c_str(), "rb");
    }
    // The handle is closed before the file is removed. Both live exactly as long as this object,
    // so a test must keep it in scope while it uses Get().
    ~ImageFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        std::remove(path_.c_str());
    }
    std::FILE* Get() const { return file_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// BuildImage writes the magic little-endian, so the file holds the constant's low byte first; this
// test pins those four bytes as characters.
TEST(FirmwareImage, MagicSpellsTheLettersBackwards) {
    const Bytes image = BuildImage({});
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "nroV");
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    bool ok;
};

class FirmwareHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FirmwareHeaderTest, Checked) {
    ImageFile file(GetParam().bytes);
    EXPECT_EQ(CheckFirmwareHeader(file.Get()), GetParam().ok);
}

// The rejected cases are a version other than 3, a different magic word, a file whose version word
// is cut after three bytes, and an empty file. The last argument names each case in the test
// output.
INSTANTIATE_TEST_SUITE_P(
    Headers, FirmwareHeaderTest,
    ::testing::Values(HeaderCase{"good", BuildImage({}), true},
                      HeaderCase{"version2", BuildImage({}, kFirmwareMagic, 2), false},
                      HeaderCase{"wrongMagic", BuildImage({}, 0x566F726Fu), false},
                      HeaderCase{"sevenBytes", Bytes{'n', 'r', 'o', 'V', 3, 0, 0}, false},
                      HeaderCase{"empty", Bytes{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareImage, FindsEntriesAndReadsTheirData) {
    const Bytes version = Fill(12, 0x30);
    const Bytes body = Fill(1000, 0x01);
    // The entries lie at 252 (12 bytes), 264 (5), 269 (256) and 525 (1000).
    ImageFile file(BuildImage({{kTagVersion, version},
                               {kTagInit, Fill(5, 0x70)},
                               {kTagBootBlock, Fill(256, 0x90)},
                               {kTagFirmware, body}}));
    // The returned value is the entry's size, and the file is left at the entry's data. The reads
    // that follow the fgetc still find their entries, so they don't depend on where the file was
    // left. An unknown tag gives 0.
    EXPECT_EQ(UploadFirmwareFindEntry(file.Get(), kTagFirmware), 1000u);
    EXPECT_EQ(std::fgetc(file.Get()), 0x01);  // positioned at the data
    Bytes data;
    ASSERT_TRUE(ReadFirmwareEntry(file.Get(), kTagVersion, data));
    EXPECT_EQ(data, version);
    ASSERT_TRUE(ReadFirmwareEntry(file.Get(), kTagFirmware, data));
    EXPECT_EQ(data, body);
    EXPECT_EQ(UploadFirmwareFindEntry(file.Get(), 0x12345678u), 0u);
}

// maxSize is the largest entry size the caller accepts; readable says whether ReadFirmwareEntry
// should succeed.
struct EntryCase {
    const char* name;
    Bytes image;
    std::uint32_t tag;
    std::uint32_t maxSize;
    bool readable;
};

// Filler entries with distinct tags and four zero bytes each, used to push a tag further down the
// directory.
std::vector<Entry> Padding(int n) {
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i) {
        entries.push_back({0x41414100u + static_cast<std::uint32_t>(i), Fill(4, 0)});
    }
    return entries;
}

// The end marker is asked for only below position 20, because twenty entries already fill every
// slot in the header.
Bytes TagAt(int position) {  // position 1 = first entry
    auto entries = Padding(position - 1);
    entries.push_back({kTagVersion, Fill(8, 0x55)});
    return BuildImage(entries, kFirmwareMagic, 3, position < 20);
}

Bytes AfterEndMarker() {
    Bytes image = BuildImage({{kTagInit, Fill(4, 1)}, {kTagVersion, Fill(4, 2)}});
    // The version entry's slot is the second one, at 24. Overwriting its tag with the marker hides
    // the entry, though its data is still in the file.
    PutLe32(image, 24, kFirmwareDirectoryEnd);  // ends the directory before NXPv
    return image;
}

Bytes CutShort(Bytes image, std::size_t length) {
    image.resize(length);
    return image;
}

class FirmwareEntryTest : public ::testing::TestWithParam<EntryCase> {};

// A refused read must leave data empty, so a failure never hands back part of an entry.
TEST_P(FirmwareEntryTest, Read) {
    const auto& p = GetParam();
    ImageFile file(p.image);
    Bytes data;
    EXPECT_EQ(ReadFirmwareEntry(file.Get(), p.tag, data, p.maxSize), p.readable);
    if (!p.readable) {
        EXPECT_TRUE(data.empty());
    }
}

// Twenty slots fit, so the twenty-first entry is out of reach, and a zero-size entry is refused
// though its tag is present. sizePastEnd claims 101 bytes at 252 in a 352-byte file. In hugeSize,
// 252 + 0xFFFFFFF0 wraps in 32 bits to 236, below the file size. offsetPastEnd points to 100000 in
// a 268-byte file. Init entries pass at 499 bytes and fail at 500. directoryCutShort keeps the
// magic, version and marker in only 20 bytes.
INSTANTIATE_TEST_SUITE_P(
    Entries, FirmwareEntryTest,
    ::testing::Values(
        EntryCase{"twentiethEntry", TagAt(20), kTagVersion, 0xFFFFFFFFu, true},
        EntryCase{"twentyFirstEntry", TagAt(21), kTagVersion, 0xFFFFFFFFu, false},
        EntryCase{"afterEndMarker", AfterEndMarker(), kTagVersion, 0xFFFFFFFFu, false},
        EntryCase{"empty", BuildImage({{kTagVersion, {}}}), kTagVersion, 0xFFFFFFFFu, false},
        EntryCase{"sizePastEnd", BuildImage({{kTagFirmware, Fill(100, 0), 101}}), kTagFirmware,
                  0xFFFFFFFFu, false},
        EntryCase{"hugeSize", BuildImage({{kTagFirmware, Fill(100, 0), 0xFFFFFFF0}}), kTagFirmware,
                  0xFFFFFFFFu, false},
        EntryCase{"offsetPastEnd", BuildImage({{kTagFirmware, Fill(16, 0), -1, 100000}}),
                  kTagFirmware, 0xFFFFFFFFu, false},
        EntryCase{"initTooLong", BuildImage({{kTagInit, Fill(500, 0)}}), kTagInit,
                  kMaxInitEntrySize, false},
        EntryCase{"initLongest", BuildImage({{kTagInit, Fill(499, 0)}}), kTagInit,
                  kMaxInitEntrySize, true},
        EntryCase{"badMagic", BuildImage({{kTagVersion, Fill(4, 0)}}, 0x11111111u), kTagVersion,
                  0xFFFFFFFFu, false},
        EntryCase{"directoryCutShort", CutShort(BuildImage({}), 20), kTagVersion, 0xFFFFFFFFu,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each known result code maps to a fixed text, and an unknown code such as 9 gives nullptr, so
// callers must check before printing.
TEST(FirmwareResult, Texts) {
    EXPECT_STREQ(UploadFirmwareResultText(ZARVO::UFW_OK), "Uploaded OK.");
    EXPECT_STREQ(UploadFirmwareResultText(ZARVO::UFW_UP_TO_DATE), "OK - firmware is up to date.");
    EXPECT_STREQ(UploadFirmwareResultText(ZARVO::UFW_BAD_FILE_VERSION),
                 "FAILED - bad version of firmware file.");
    EXPECT_STREQ(UploadFirmwareResultText(ZARVO::UFW_VCI_CONNECTED), "FAILED - VCI is connected");
    EXPECT_EQ(UploadFirmwareResultText(9), nullptr);
}

// Failures found before any VCI is looked for.
TEST(FirmwareUpdate, FileRefusalsComeFirst) {
    // A missing path and a null path are both reported as file not found.
    EXPECT_EQ(UpdateVCIFirmware("/nonexistent/fw.bin", 1, 0, nullptr), ZARVO::UFW_FILE_NOT_FOUND);
    EXPECT_EQ(UpdateVCIFirmware(nullptr, 1, 0, nullptr), ZARVO::UFW_FILE_NOT_FOUND);
    // A version-2 image and a three-byte file both count as a bad file version, not as a missing
    // file.
    ImageFile version2(BuildImage({}, kFirmwareMagic, 2));
    EXPECT_EQ(UpdateVCIFirmware(version2.Path().c_str(), 1, 0, nullptr),
              ZARVO::UFW_BAD_FILE_VERSION);
    ImageFile shortFile(Bytes{'n', 'r', 'o'});
    EXPECT_EQ(UpdateVCIFirmware(shortFile.Path().c_str(), 1, 0, nullptr),
              ZARVO::UFW_BAD_FILE_VERSION);
}

class BootUnlockTest : public ::testing::Test {
protected:
    // Each test gets a fresh registry root directory through VORN_REGISTRY_ROOT, so values start
    // from nothing and don't leak between tests. The earlier value, or its absence, is saved for
    // TearDown.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bootunlock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const char* old = std::getenv("VORN_REGISTRY_ROOT");
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("VORN_REGISTRY_ROOT", root_.c_str(), 1);
    }
    // Restores the variable exactly as it was, then deletes the directory. The error_code overload
    // keeps teardown from throwing.
    void TearDown() override {
        if (saved_) {
            ::setenv("VORN_REGISTRY_ROOT", saved_->c_str(), 1);
        } else {
            ::unsetenv("VORN_REGISTRY_ROOT");
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Writes the BootUnlock value with the given type, creating the key when needed. A failed
    // ASSERT here only leaves this helper, and the calling test carries on.
    void SetValue(const Bytes& value, vorn::DWORD type = vorn::REG_BINARY) {
        vorn::HKEY key = 0;
        ASSERT_EQ(vorn::RegCreateKeyEx(vorn::HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\VCI", 0,
                                       nullptr, 0, vorn::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  vorn::ERROR_SUCCESS);
        ASSERT_EQ(vorn::RegSetValueEx(key, "BootUnlock", 0, type, value.data(),
                                      static_cast<vorn::DWORD>(value.size())),
                  vorn::ERROR_SUCCESS);
        vorn::RegCloseKey(key);
    }

    std::string root_;
    std::optional<std::string> saved_;
};

TEST_F(BootUnlockTest, SettingReplacesTheBuiltInConstants) {
    // With no value stored, the built-in key is used. The 16 bytes 01..10 then become four words
    // read most significant byte first, so 01 02 03 04 gives 0x01020304.
    EXPECT_EQ(LoadBootUnlock(), kBuiltInBootUnlock);
    Bytes value;
    for (int i = 0; i < 16; ++i) {
        value.push_back(static_cast<std::uint8_t>(i + 1));
    }
    SetValue(value);
    const BootUnlockKey expected = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    EXPECT_EQ(LoadBootUnlock(), expected);
    // A different key must change the answer to the same challenge.
    EXPECT_NE(BootUnlockAnswer(expected, 0x12345678u),
              BootUnlockAnswer(kBuiltInBootUnlock, 0x12345678u));

    SetValue(Bytes(15, 1));  // malformed: the built-in value
    EXPECT_EQ(LoadBootUnlock(), kBuiltInBootUnlock);
}

// Flipping any one of the 32 challenge bits must change the answer; the streamed bit number names
// the bit that failed.
TEST(BootUnlock, AnswerDependsOnEveryChallengeBit) {
    const std::uint32_t base = BootUnlockAnswer(kBuiltInBootUnlock, 0x5A5A5A5Au);
    for (int bit = 0; bit < 32; ++bit) {
        EXPECT_NE(BootUnlockAnswer(kBuiltInBootUnlock, 0x5A5A5A5Au ^ (1u << bit)), base) << bit;
    }
}

}  // namespace
