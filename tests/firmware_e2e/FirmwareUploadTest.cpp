// Firmware uploads through the library's export against the VCI emulator
// playing a HID VCI with its boot loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/vci_emulator_process.h"
#include "vorn/module.h"
#include "vorn/registry.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

using UpdateFn = int (*)(const char*, std::uint32_t, std::uint8_t, void (*)(int));

// Global so the plain function OnProgress can reach it. The mutex keeps an append from the
// library's callback from overlapping the reads and clears in Progress, SetUp and StopVci,
// whichever thread the library calls from.
std::mutex g_progressMutex;
std::vector<int> g_progress;

// Passed to the update export as its progress callback. It records each reported percent in
// arrival order, so a test can compare the whole sequence.
void OnProgress(int percent) {
    std::lock_guard lock(g_progressMutex);
    g_progress.push_back(percent);
}

// Tags written into the image's entry directory. Image() always places them in the order version,
// init, boot block, firmware.
constexpr std::uint32_t kTagVersion = 0x4E585076u;
constexpr std::uint32_t kTagInit = 0x4E585069u;
constexpr std::uint32_t kTagBootBlock = 0x4E585062u;
constexpr std::uint32_t kTagFirmware = 0x4E585066u;

// Writes v little-endian into four bytes that must already exist at offset at, since out is never
// grown. For example, 0x0A0B0C0D becomes 0D 0C 0B 0A.
void PutLe32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Byte i is seed + 13*i modulo 256, so seed 0x07 gives 07 14 21 2E and so on. Because 13 is odd,
// the pattern repeats only every 256 bytes, so neighbouring blocks of a body differ.
Bytes Fill(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return b;
}

// The body as the flash holds it: whole 256-byte blocks, the tail padded
// with the erased-flash value.
Bytes Padded(Bytes body) {
    // Rounds up to whole 256-byte blocks: 1000 becomes 1024, 255 becomes 256 and 513 becomes 768.
    // An exact multiple or an empty body is left unchanged.
    body.resize((body.size() + 255) / 256 * 256, 0xFF);
    return body;
}

// The image starts with a zeroed 252-byte header: a magic word at 0, the value 3 at 4, and from
// offset 12 one 12-byte slot per entry holding tag, data offset and data length, closed by a
// 0xFFFFFFFF word. Each entry's data is appended after the header in turn. PutLe32 never grows the
// header, so at most 19 entries fit before the closing word would pass byte 252.
Bytes BuildImage(const std::vector<std::pair<std::uint32_t, Bytes>>& entries) {
    Bytes image(252, 0);
    PutLe32(image, 0, 0x566F726Eu);
    PutLe32(image, 4, 3);
    std::size_t slot = 12;
    for (const auto& [tag, data] : entries) {
        PutLe32(image, slot, tag);
        // The offset is read before this entry's data is inserted, so it is exactly where that
        // data lands. The first entry starts at 252; with the 8-byte version first, the init entry
        // starts at 260.
        PutLe32(image, slot + 4, static_cast<std::uint32_t>(image.size()));
        PutLe32(image, slot + 8, static_cast<std::uint32_t>(data.size()));
        slot += 12;
        image.insert(image.end(), data.begin(), data.end());
    }
    PutLe32(image, slot, 0xFFFFFFFFu);
    return image;
}

// Lowercase hex, two digits per byte with no separators. This is the form the tests compare
// against the payload and reply strings in the emulator's log.
std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// StartVci gives the boot loader this same version, and Image() uses it by default. An update with
// the skip flag therefore sees matching versions unless another version is passed.
const Bytes kVersion = {'V', 'C', 'I', ' ', '2', '.', '0', '7'};
// The upload sends the init entry after command byte 0x0B. The boot block is exactly one 256-byte
// block; a 255-byte one makes the file bad, as the bad-boot-block test shows.
const Bytes kInit = Fill(40, 0x21);
const Bytes kBootBlock = Fill(256, 0x42);

class FirmwareUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern holds the created directory's path
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "fwup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv("VORN_REGISTRY_ROOT", (dir_ + "/registry").c_str(), 1);
        fs::create_directories(dir_ + "/registry");
        // Loads the library under test and resolves the update export by name. Per UpdateFn it
        // takes the image path, a 32-bit number, a flag byte and the progress callback, and it
        // returns the result code the tests check.
        library_ = vorn::LoadLibrary("libZarvoEmission.so");
        ASSERT_NE(library_, nullptr);
        update_ = reinterpret_cast<UpdateFn>(vorn::GetProcAddress(library_, "_UpdateVCIFirmware"));
        ASSERT_NE(update_, nullptr);
        // g_progress is global, so it is cleared here to drop anything left by an earlier test.
        std::lock_guard lock(g_progressMutex);
        g_progress.clear();
    }
    void TearDown() override {
        // The emulator is ended before the library is freed and dir_ is removed, because the
        // emulator keeps its flash file inside dir_.
        emulator_.reset();
        if (library_ != nullptr) {
            vorn::FreeLibrary(library_);
        }
        ::unsetenv("VORN_HID");
        ::unsetenv("VORN_REGISTRY_ROOT");
        // The error_code overload keeps a failed removal from throwing during TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Starts the emulator as a HID VCI with these boot-loader settings.
    void StartVci(json boot = json::object(), const std::string& transport = "hid") {
        // For "hid" the boot settings get the version in hex and are placed under "boot". For any
        // other transport the boot settings are dropped and only the transport is set.
        json scenario = {{"transport", transport}};
        if (transport == "hid") {
            boot["version"] = Hex(kVersion);
            scenario["boot"] = boot;
        }
        // hidSocket provides the socket path that VORN_HID later points the library at. --flash
        // keeps the emulated flash in dir_/flash.bin, which Flash() reads back.
        vcitest::VciEmulatorProcess::Options options;
        options.hidSocket = true;
        options.extraArgs = {"--flash", dir_ + "/flash.bin"};
        emulator_ = std::make_unique<vcitest::VciEmulatorProcess>(scenario, options);
        // VORN_HID is set only after the emulator is ready, in the form socket:<path>.
        ASSERT_TRUE(emulator_->Ready()) << emulator_->Error();
        ::setenv("VORN_HID", ("socket:" + emulator_->HidSocketPath()).c_str(), 1);
    }

    // Ends the emulator; its flash and the progress seen are forgotten.
    void StopVci() {
        // Ending the emulator and deleting its flash file lets a loop start a fresh VCI with empty
        // flash. The next emulator's log starts empty, and progress is cleared so the next run's
        // sequence starts from nothing.
        emulator_.reset();
        std::error_code ec;
        fs::remove(dir_ + "/flash.bin", ec);
        std::lock_guard lock(g_progressMutex);
        g_progress.clear();
    }

    // Each call overwrites dir_/image.bin. The temporary stream is closed at the end of the
    // statement, so the file is complete before the path is returned.
    std::string WriteImage(const Bytes& image) {
        const std::string path = dir_ + "/image.bin";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        return path;
    }

    Bytes Image(const Bytes& body, const Bytes& version = kVersion) {
        return BuildImage({{kTagVersion, version},
                           {kTagInit, kInit},
                           {kTagBootBlock, kBootBlock},
                           {kTagFirmware, body}});
    }

    // The frames the VCI answered, in order (pings left out).
    std::vector<json> Frames() const {
        // Keeps only log lines whose kind is "frame"; pings and other kinds are dropped.
        std::vector<json> frames;
        for (const auto& line : emulator_->LogLines()) {
            if (line.value("kind", "") == "frame") {
                frames.push_back(line);
            }
        }
        return frames;
    }

    // The payload field of each frame in order, or an empty string where a frame has none.
    std::vector<std::string> Payloads() const {
        std::vector<std::string> payloads;
        for (const auto& f : Frames()) {
            payloads.push_back(f.value("payload", ""));
        }
        return payloads;
    }

    // Returns a copy taken under the lock, so later callbacks cannot change what the test
    // compares.
    std::vector<int> Progress() {
        std::lock_guard lock(g_progressMutex);
        return g_progress;
    }

    // Reads the whole flash file. The result is empty when the file was never written, which the
    // skip and bad-file tests rely on.
    Bytes Flash() const {
        std::ifstream in(dir_ + "/flash.bin", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Hex of a block write: byte 0x08, then the address in four bytes big-endian, then the data.
    // For example, address 0x8300 starts 08 00 00 83 00.
    static std::string WriteBlock(std::uint32_t address, const Bytes& data) {
        Bytes command = {0x08, static_cast<std::uint8_t>(address >> 24),
                         static_cast<std::uint8_t>(address >> 16),
                         static_cast<std::uint8_t>(address >> 8),
                         static_cast<std::uint8_t>(address)};
        command.insert(command.end(), data.begin(), data.end());
        return Hex(command);
    }

    std::string dir_;
    vorn::HMODULE library_ = nullptr;
    UpdateFn update_ = nullptr;
    std::unique_ptr<vcitest::VciEmulatorProcess> emulator_;
};

// Percents reported while the new firmware starts, after all block writes.
const std::vector<int> kStartProgress = {91, 92, 93, 94, 95, 96, 97, 98, 99, 100};

TEST_F(FirmwareUploadTest, WritesEveryBlockLastFirstAndStartsTheNewFirmware) {
    StartVci();
    const Bytes body = Fill(1000, 0x07);
    const std::string path = WriteImage(Image(body));
    // Flag 0 asks for the upload regardless of the version the VCI reports.
    ASSERT_EQ(update_(path.c_str(), 2201337, 0, &OnProgress), 0);

    const auto payloads = Payloads();
    const std::vector<std::string> expected = {
        "2001",  // restart into the boot loader
        "04",    // challenge
    };
    // Fourteen frames in all: four session frames before the upload and ten after.
    ASSERT_EQ(payloads.size(), 14u);
    EXPECT_EQ(payloads[0], expected[0]);
    EXPECT_EQ(payloads[1], expected[1]);
    // The third command is six bytes (12 hex digits) starting 22 01. Its last four bytes are not
    // fixed by this test.
    EXPECT_EQ(payloads[2].substr(0, 4), "2201");
    EXPECT_EQ(payloads[2].size(), 12u);
    EXPECT_EQ(payloads[3], "0205");
    // After the four session frames: the init, the boot block at 0x8000, the init again, the body
    // blocks, then lock, start and status.
    const std::vector<std::string> rest(payloads.begin() + 4, payloads.end());
    const Bytes initCommand = [] {
        Bytes c = {0x0B};
        c.insert(c.end(), kInit.begin(), kInit.end());
        return c;
    }();
    // The 1000-byte body fills four blocks from 0x8000 to 0x8300. They are written from the
    // highest address down, so the padded tail (bytes 768 to 999, 232 bytes plus 24 of 0xFF) goes
    // first and the block at 0x8000 goes last.
    const std::vector<std::string> upload = {
        Hex(initCommand),
        WriteBlock(0x8000, kBootBlock),
        Hex(initCommand),
        WriteBlock(0x8300, Padded(Bytes(body.begin() + 768, body.end()))),
        WriteBlock(0x8200, Bytes(body.begin() + 512, body.begin() + 768)),
        WriteBlock(0x8100, Bytes(body.begin() + 256, body.begin() + 512)),
        WriteBlock(0x8000, Bytes(body.begin(), body.begin() + 256)),
        "2200",  // lock
        "09",    // start the firmware
        "00",    // the restarted firmware's status
    };
    EXPECT_EQ(rest, upload);
    for (const auto& f : Frames()) {
        const std::string reply = f.value("reply", "");
        // Characters 2 and 3 of the reply are its second byte. It must be 00 for each command
        // except the status query "00", whose reply must have 09 there.
        EXPECT_EQ(reply.substr(2, 2), f.value("cmd", "") == "00" ? "09" : "00")
            << f.dump();  // every command accepted; the status has bit 0 set
    }

    // One percent is reported before each body block: block i of n reports i*90/n, truncated. With
    // four blocks that gives 0, 22 (22.5), 45 and 67 (67.5); then 91 to 100 follow while the
    // firmware starts.
    std::vector<int> progress = {0, 22, 45, 67};
    progress.insert(progress.end(), kStartProgress.begin(), kStartProgress.end());
    EXPECT_EQ(Progress(), progress);
    // Flash holds every byte of the body; the tail block was padded.
    EXPECT_EQ(Flash(), Padded(body));
}

// A body that is not whole 256-byte blocks: its last block is padded with
// the erased-flash value and uploaded, and the update says so.
TEST_F(FirmwareUploadTest, ATailShorterThanABlockIsPaddedAndUploaded) {
    // 255 is one block minus a byte; 513 is two blocks plus one byte, so its third block holds a
    // single byte.
    for (std::size_t size : {std::size_t{255}, std::size_t{2 * 256 + 1}}) {
        SCOPED_TRACE(size);
        StartVci();
        const Bytes body = Fill(size, 1);
        const std::string path = WriteImage(Image(body));
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(update_(path.c_str(), 1, 0, &OnProgress), 0);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // 255 rounds to 256 and 513 rounds to 768.
        const std::size_t padded = (size + 255) / 256 * 256;
        EXPECT_NE(log.find("Firmware update: body of " + std::to_string(size) +
                           " bytes padded with 0xFF to " + std::to_string(padded) + " bytes"),
                  std::string::npos)
            << log;
        const auto payloads = Payloads();
        // Counts commands starting with byte 08; rfind at position 0 acts as starts-with. The
        // count is 2 for 255 bytes and 4 for 513 bytes.
        long blocks = 0;
        for (const auto& p : payloads) {
            blocks += p.rfind("08", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(blocks, static_cast<long>(1 + padded / 256));  // the boot block and the body's
        EXPECT_EQ(payloads.back(), "00");
        const Bytes flash = Flash();
        ASSERT_EQ(flash.size(), padded);
        EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(size)), body);
        EXPECT_EQ(flash, Padded(body));
        // Resets the VCI, its flash and the progress before the next size is tried.
        StopVci();
    }
}

// With flag 1 and the image's version equal to the VCI's, the update returns 1. After the four
// session frames only lock, start and status follow, so no block is written and the flash stays
// empty.
TEST_F(FirmwareUploadTest, SameVersionWithFlagSkipsTheUpload) {
    StartVci();
    const std::string path = WriteImage(Image(Fill(600, 3)));
    ASSERT_EQ(update_(path.c_str(), 1, 1, nullptr), 1);
    const auto payloads = Payloads();
    const std::vector<std::string> tail(payloads.begin() + 4, payloads.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"2200", "09", "00"}));
    EXPECT_TRUE(Flash().empty());
}

// Same versions, but flag 0 forces the upload and the flash ends up holding the padded body.
TEST_F(FirmwareUploadTest, SameVersionWithoutFlagUploads) {
    StartVci();
    const Bytes body = Fill(600, 3);
    const std::string path = WriteImage(Image(body));
    ASSERT_EQ(update_(path.c_str(), 1, 0, &OnProgress), 0);
    EXPECT_EQ(Flash(), Padded(body));
}

// The emulator offers only the "usb" transport, so the update returns 3 and no frame is ever
// logged.
TEST_F(FirmwareUploadTest, NoVciOnTheBusCannotStart) {
    StartVci(json::object(), "usb");  // only the serial bridge is on the bus
    const std::string path = WriteImage(Image(Fill(600, 3)));
    EXPECT_EQ(update_(path.c_str(), 1, 0, nullptr), 3);
    EXPECT_TRUE(Payloads().empty());
}

// The emulator expects another unlock key, so the unlock is refused and the update returns 4. The
// loader is still locked again at the end.
TEST_F(FirmwareUploadTest, WrongUnlockConstantsAreACommunicationError) {
    StartVci({{"unlockKey", "000102030405060708090a0b0c0d0e0f"}});
    const std::string path = WriteImage(Image(Fill(600, 3)));
    EXPECT_EQ(update_(path.c_str(), 1, 0, nullptr), 4);
    const auto frames = Frames();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[2].value("reply", ""), "2201");        // refused
    EXPECT_EQ(frames.back().value("payload", ""), "2200");  // the clean-up lock
}

// The registry root points into dir_/registry (set in SetUp), so this key lives in the temporary
// directory. A BootUnlock value of bytes 00 to 0F matches the emulator's key, and the update
// succeeds.
TEST_F(FirmwareUploadTest, BootUnlockSettingMatchesAnotherBootLoader) {
    const std::string key = "000102030405060708090a0b0c0d0e0f";
    StartVci({{"unlockKey", key}});
    vorn::HKEY hkey = 0;
    ASSERT_EQ(vorn::RegCreateKeyEx(vorn::HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\VCI", 0,
                                   nullptr, 0, vorn::KEY_ALL_ACCESS, nullptr, &hkey, nullptr),
              vorn::ERROR_SUCCESS);
    Bytes value;
    for (int i = 0; i < 16; ++i) {
        value.push_back(static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(vorn::RegSetValueEx(hkey, "BootUnlock", 0, vorn::REG_BINARY, value.data(), 16),
              vorn::ERROR_SUCCESS);
    vorn::RegCloseKey(hkey);
    const std::string path = WriteImage(Image(Fill(300, 3)));
    EXPECT_EQ(update_(path.c_str(), 1, 0, nullptr), 0);
}

// The 255-byte boot block is not a whole block. The update returns 5, writes nothing to flash and
// ends with the lock command.
TEST_F(FirmwareUploadTest, BadBootBlockIsABadFileAndTheLoaderIsLockedAgain) {
    StartVci();
    const std::string path = WriteImage(BuildImage({{kTagVersion, kVersion},
                                                    {kTagInit, kInit},
                                                    {kTagBootBlock, Fill(255, 1)},
                                                    {kTagFirmware, Fill(600, 3)}}));
    EXPECT_EQ(update_(path.c_str(), 1, 0, nullptr), 5);
    const auto payloads = Payloads();
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(payloads.back(), "2200");
    EXPECT_TRUE(Flash().empty());
}

// An image without the version entry is also rejected with 5.
TEST_F(FirmwareUploadTest, MissingVersionEntryIsABadFile) {
    StartVci();
    const std::string path = WriteImage(
        BuildImage({{kTagInit, kInit}, {kTagBootBlock, kBootBlock}, {kTagFirmware, Fill(600, 3)}}));
    EXPECT_EQ(update_(path.c_str(), 1, 0, nullptr), 5);
}

// The VCI refuses the start. The update returns 6 and reports only the two block percents for the
// 300-byte body (0 and 1*90/2 = 45), with no start percents.
TEST_F(FirmwareUploadTest, RefusedStartCannotStartTheFirmware) {
    StartVci({{"startStatus", 1}});
    const std::string path = WriteImage(Image(Fill(300, 3)));
    EXPECT_EQ(update_(path.c_str(), 1, 0, &OnProgress), 6);
    EXPECT_EQ(Progress(), (std::vector<int>{0, 45}));  // two blocks, the second padded
}

// The start is accepted but the firmware never comes back. All start percents are reported, yet
// the update still returns 6.
TEST_F(FirmwareUploadTest, FirmwareThatDoesNotComeBackCannotBeStarted) {
    StartVci({{"startApplication", false}});
    const std::string path = WriteImage(Image(Fill(300, 3)));
    EXPECT_EQ(update_(path.c_str(), 1, 0, &OnProgress), 6);
    std::vector<int> progress = {0, 45};
    progress.insert(progress.end(), kStartProgress.begin(), kStartProgress.end());
    EXPECT_EQ(Progress(), progress);
}

}  // namespace
