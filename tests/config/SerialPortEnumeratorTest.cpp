/*
 * Tests CSerialPortEnumerator against a port directory built for each test under /tmp and named by
 * the VORN_PORTS_DIR environment variable. Each port is a symbolic link named after the port that
 * points at an ordinary file, with an optional name.info file whose friendly line gives the
 * display text. Open reads the directory, and Next hands out one name per call, optionally with
 * the friendly text bounded by a buffer size and the device path as instance id. The tests fix
 * which entries count as ports and the order they come in.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CSerialPortEnumerator.h"

namespace fs = std::filesystem;

namespace {

// A port directory of the test's own, with tty stand-ins the entries point at.
class PortDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so pattern then holds the created
        // directory's path.
        char pattern[] = "/tmp/vorn-config-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "ports";
        fs::create_directory(dir_);
        // The third argument 1 overwrites any earlier value; TearDown unsets the variable again.
        setenv("VORN_PORTS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VORN_PORTS_DIR");
        // A single remove_all deletes the links, device files and .info files together.
        fs::remove_all(root_);
    }

    // An entry name -> a device file that exists.
    fs::path AddPort(const std::string& name, const std::string& friendly = "") {
        // Device files live beside the port directory, not in it, so the enumerator sees only the
        // links and .info files.
        const fs::path device = root_ / ("tty-" + name);
        // Writing one byte creates the file, so the link does not dangle.
        std::ofstream(device).put('\n');
        fs::create_symlink(device, dir_ / name);
        if (!friendly.empty()) {
            // The .info text has other lines around friendly, so the enumerator has to pick out
            // that one line.
            std::ofstream(dir_ / (name + ".info"))
                << "manufacturer=FTDI\nfriendly=" << friendly << "\ncontrol=\n";
        }
        return device;
    }

    std::vector<std::string> AllNames() {
        auto enumerator = CSerialPortEnumerator::Open();
        std::vector<std::string> names;
        std::string name;
        while (enumerator->Next(name)) {
            names.push_back(name);
        }
        return names;
    }

    fs::path root_;
    fs::path dir_;
};

TEST_F(PortDirectory, EmptyOrMissingDirectoryHasNoPort) {
    EXPECT_TRUE(AllNames().empty());
    // Removing the directory itself checks that a missing directory also yields no port instead of
    // an error.
    fs::remove(dir_);
    EXPECT_TRUE(AllNames().empty());
}

TEST_F(PortDirectory, OnlyPresentComPortsInPortNumberOrder) {
    AddPort("COM10");
    AddPort("COM3");
    AddPort("LPT1");
    AddPort("com7");
    AddPort("CNCA0");
    AddPort("COX1");
    AddPort("COM2");
    // A port whose device has gone: its entry dangles.
    const fs::path gone = AddPort("COM5");
    // Deleting the target leaves a dangling link, and the expected list below shows such a port is
    // skipped.
    fs::remove(gone);
    // The port directory also holds files that are not ports.
    std::ofstream(dir_ / "tethra.lock") << "1\n";

    // Kept are names starting with COM in any letter case, sorted by their number, so COM10 comes
    // after com7. LPT1, CNCA0, COX1, the dangling COM5 and the lock file are left out.
    EXPECT_EQ(AllNames(), (std::vector<std::string>{"COM2", "COM3", "com7", "COM10"}));
}

TEST_F(PortDirectory, EachCallHandsOutTheNextPortAndStaysDoneAtTheEnd) {
    AddPort("COM3");
    AddPort("LPT1");
    AddPort("COM4");
    auto enumerator = CSerialPortEnumerator::Open();
    std::string first, second, after = "unchanged";
    ASSERT_TRUE(enumerator->Next(first));
    ASSERT_TRUE(enumerator->Next(second));
    EXPECT_EQ(first, "COM3");
    EXPECT_EQ(second, "COM4");
    // After the last port, Next returns false without touching its output and stays false on a
    // further call.
    EXPECT_FALSE(enumerator->Next(after));
    EXPECT_FALSE(enumerator->Next(after));
    EXPECT_EQ(after, "unchanged");
}

TEST_F(PortDirectory, FriendlyTextAndInstanceId) {
    const fs::path device = AddPort("COM3", "USB Serial Port (COM3)");
    AddPort("COM4");
    AddPort("COM8", std::string(99, 'x'));   // with its terminator exactly 200 bytes
    AddPort("COM9", std::string(100, 'y'));  // one more does not fit
    AddPort("COM11", std::string(90, 'z') + "\xC5\xA1");

    auto enumerator = CSerialPortEnumerator::Open();
    std::string name, friendly = "stale", instance;
    // The 200 is a size in bytes. The cases below show it holds 100 UTF-16 units including the
    // terminator, so 99 characters fit and 100 do not. The instance id is the path of the file the
    // link points at.
    ASSERT_TRUE(enumerator->Next(name, &friendly, 200, &instance));
    EXPECT_EQ(friendly, "USB Serial Port (COM3)");
    EXPECT_EQ(instance, device.string());

    ASSERT_TRUE(enumerator->Next(name, &friendly, 200, nullptr));
    EXPECT_EQ(name, "COM4");
    // A port with no .info file gives an empty friendly text, overwriting the earlier value.
    EXPECT_EQ(friendly, "");

    ASSERT_TRUE(enumerator->Next(name, &friendly, 200, nullptr));
    EXPECT_EQ(friendly, std::string(99, 'x'));
    ASSERT_TRUE(enumerator->Next(name, &friendly, 200, nullptr));
    EXPECT_EQ(name, "COM9");
    // A text that does not fit comes back empty rather than cut short.
    EXPECT_EQ(friendly, "");
    // A two-byte character counts once, as one UTF-16 unit.
    ASSERT_TRUE(enumerator->Next(name, &friendly, 200, nullptr));
    // 90 letters, one more character and the terminator make 92 units, within the 100 that fit.
    EXPECT_EQ(friendly, std::string(90, 'z') + "\xC5\xA1");

    // A buffer that is not given is not filled.
    auto again = CSerialPortEnumerator::Open();
    friendly = "kept";
    // A size of zero counts as no buffer, so friendly keeps its value.
    ASSERT_TRUE(again->Next(name, &friendly, 0, nullptr));
    EXPECT_EQ(friendly, "kept");
}

}  // namespace
