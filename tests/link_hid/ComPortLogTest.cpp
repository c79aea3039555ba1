/*
 * Drives a HID-backed communication port against the in-process fake bus and reads back the
 * session log it writes. The log is read both through the test decoder and through the
 * command-line tool, and the two must agree. The tests cover what the constructor keeps and the
 * lines written on start, restart, stop, a lost device, a failed start and destruction. They also
 * check how many file headers each case leaves: a restart keeps one file open, while a Clear after
 * a loss closes it and the next Start appends under a new header. The default log path is checked
 * with HOME redirected to the test directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Elog2Support.h"
#include "FakeHidBus.h"
#include "link/ComPort.h"

namespace fs = std::filesystem;
using namespace elog2test;
using namespace hidtest;

namespace {

class ComPortLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "comport-XXXXXX").string();
        // mkdtemp replaces the trailing X's in place, so afterwards the pattern string names the
        // created directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/session.elog2";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A VCI on the bus that answers every ping.
    std::shared_ptr<FakeDevice> PlugVci() {
        // The bus numbers device paths from /fake/hid1, the path the first Start's transport line
        // expects.
        auto device = bus.Add(0xA600, 0xE200, 0x0010);
        device->responder = [](const Report& r) {
            // Only written reports whose second byte is zero get an answer, one all-zero 65-byte
            // report. Any other report goes unanswered.
            return r[1] == 0x00 ? std::vector<Report>{Report(65, 0)} : std::vector<Report>{};
        };
        return device;
    }

    std::vector<std::string> ReadTexts(std::size_t* headers = nullptr) {
        // headers receives the number of file headers the decoder met. The tool's output must
        // equal the decoder's text byte for byte.
        const DecodedLog log = DecodeWithGzip(path_);
        EXPECT_TRUE(log.ok);
        if (headers != nullptr) {
            *headers = log.keys.size();
        }
        bool prefixesOk = false;
        auto texts = Texts(log, &prefixesOk);
        EXPECT_TRUE(prefixesOk);
        const ToolResult tool = RunElog2Cat(path_);
        EXPECT_EQ(tool.exitCode, 0);
        EXPECT_EQ(tool.output, log.text);
        return texts;
    }

    static long Count(const std::vector<std::string>& texts, const std::string& text) {
        return std::count(texts.begin(), texts.end(), text);
    }

    // Index of the first text at or after `from`, or -1.
    static long Find(const std::vector<std::string>& texts, const std::string& text,
                     long from = 0) {
        // from lets a search begin past an earlier match, such as the Stop that follows a given
        // line.
        for (long i = from; i < static_cast<long>(texts.size()); ++i) {
            if (texts[static_cast<std::size_t>(i)] == text) {
                return i;
            }
        }
        return -1;
    }

    FakeBus bus;
    std::string dir_;
    std::string path_;
    // The last field, 1234567, reappears in the log as "Serial number: 12345-67".
    const VCIConnection hidConnection_{0, 0, 115200, 1234567};
};

TEST_F(ComPortLogTest, ConstructorBuildsTheTransportAndKeepsAtMost259Characters) {
    const std::string longPath(300, 'x');
    // Of the 300 characters given, only the first 259 are kept as the log path, and a freshly
    // built port is stopped.
    CComPort port(&hidConnection_, 1500, longPath.c_str());
    EXPECT_EQ(port.GetState(), LS_STOPPED);
    EXPECT_EQ(port.GetLogPath(), longPath.substr(0, 259));
}

TEST_F(ComPortLogTest, SessionLinesAndRestartGoIntoOneFile) {
    PlugVci();
    {
        CComPort port(&hidConnection_, 1500, path_.c_str());
        ASSERT_EQ(port.Start(false, false), LS_READY);
        port.LogLine("InitVCI ResCode: OK", 4);
        // An empty text still produces a line, with nothing after the prefix.
        port.LogLine("", 7);
        ASSERT_EQ(port.Restart(false, false), LS_READY);
        port.LogLine("after restart", 2);
        port.Stop();
    }
    std::size_t headers = 0;
    const auto texts = ReadTexts(&headers);
    EXPECT_EQ(headers, 1u);  // the restart wrote no second header
    ASSERT_GE(texts.size(), 10u);
    EXPECT_EQ(texts[0], "Communication class: version 2.5.5");
    // The transport line comes directly after the first Start line and names the fake device path.
    EXPECT_EQ(Find(texts, "Transport layer: HID /fake/hid1"), Find(texts, "Start") + 1);
    // Port, device and serial lines appear once for Start and again for Restart.
    EXPECT_EQ(Count(texts, "Communication port: HID (USB)"), 2);
    EXPECT_EQ(Count(texts, "Device: ZARVO VCI"), 2);
    EXPECT_EQ(Count(texts, "Serial number: 12345-67"), 2);

    const long own = Find(texts, "InitVCI ResCode: OK");
    ASSERT_GE(own, 0);
    EXPECT_EQ(texts[static_cast<std::size_t>(own) + 1], "");
    const long stop = Find(texts, "Stop", own);
    ASSERT_GE(stop, 0);
    // The four lines from the Stop after the own line show the restart inside the same file: the
    // stop sequence, then the class line of the new start.
    const std::vector<std::string> restart(texts.begin() + stop, texts.begin() + stop + 4);
    EXPECT_EQ(restart, (std::vector<std::string>{"Stop", "Keep-alive disabled", "Stopped OK",
                                                 "Communication class: version 2.5.5"}));
    EXPECT_GT(Find(texts, "after restart", stop), stop);
    EXPECT_EQ(texts.back(), "Stopped OK");
}

TEST_F(ComPortLogTest, ReopeningAfterALostLinkAppends) {
    auto device = PlugVci();
    CComPort port(&hidConnection_, 1500, path_.c_str());
    ASSERT_EQ(port.Start(false, false), LS_READY);
    port.LogLine("before the loss", 4);

    bus.Remove(device);  // the keep-alive finds the VCI gone
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for up to 10 s.
    while (port.GetState() != LS_ERROR && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(port.GetState(), LS_ERROR);
    EXPECT_EQ(port.GetLastError(), LR_CONNECTION_LOST);
    ASSERT_EQ(port.Clear(), LS_STOPPED);  // closes the log

    PlugVci();
    ASSERT_EQ(port.Start(false, false), LS_READY);
    port.LogLine("after the loss", 4);
    port.Stop();

    std::size_t headers = 0;
    const auto texts = ReadTexts(&headers);
    // Two headers: Clear closed the file, and the second Start reopened it and appended.
    EXPECT_EQ(headers, 2u);
    const long before = Find(texts, "before the loss");
    ASSERT_GE(before, 0);
    EXPECT_GT(Find(texts, "Transport layer closed", before), before);
    EXPECT_GT(Find(texts, "after the loss"), Find(texts, "Started OK", before));
    EXPECT_EQ(Count(texts, "Started OK"), 2);
}

TEST_F(ComPortLogTest, FailedStartWritesItsLinesAndALaterStartAppends) {
    CComPort port(&hidConnection_, 1500, path_.c_str());
    // With no device on the bus the first Start fails and leaves the port stopped, but its lines
    // still reach the file.
    EXPECT_EQ(port.Start(false, false), LS_STOPPED);
    port.LogLine("while closed", 4);  // no file open: dropped
    PlugVci();
    ASSERT_EQ(port.Start(false, false), LS_READY);
    port.Stop();

    const auto texts = ReadTexts();
    // The transport line names an empty device path, and the error text follows it directly.
    EXPECT_EQ(Find(texts, "TL - HID not found"), Find(texts, "Transport layer: HID ") + 1);
    EXPECT_LT(Find(texts, "Start failed"), Find(texts, "Started OK"));
    EXPECT_EQ(Count(texts, "while closed"), 0);
}

TEST_F(ComPortLogTest, DestructorClosesTheFileAndDropsTheStopLines) {
    PlugVci();
    {
        CComPort port(&hidConnection_, 1500, path_.c_str());
        ASSERT_EQ(port.Start(false, false), LS_READY);
    }
    const auto texts = ReadTexts();
    // Without Stop, the last line is the one Start wrote, so the destructor closes the file
    // without adding the stop sequence.
    EXPECT_EQ(texts.back(), "Keep-alive enabled");
    EXPECT_EQ(Count(texts, "Stop"), 0);
}

TEST_F(ComPortLogTest, NoPathMeansTheDefaultUnderDocuments) {
    const char* home = std::getenv("HOME");
    // HOME is saved here and restored after the port is gone. XDG_CONFIG_HOME points into the test
    // directory and is unset at the end.
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    std::string chosen;
    {
        CComPort port(&hidConnection_, 1500, nullptr);
        // With no path given, the port reports an empty path until Start chooses the default.
        EXPECT_EQ(port.GetLogPath(), "");
        port.Start(false, false);  // no VCI: the log is opened all the same
        chosen = port.GetLogPath();
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(fs::path(chosen).parent_path(), fs::path(dir_ + "/Documents/Vorn/Velorum/Log"));
    // "Eobd_" takes 5 characters, the date and time stamp 17 and ".elog2" 6, so the prefix must
    // start 28 characters from the end.
    EXPECT_EQ(chosen.rfind("Eobd_"), chosen.size() - 28);
    EXPECT_TRUE(fs::exists(chosen));
    path_ = chosen;
    // The failed start is the last line logged, since the destructor adds no stop lines.
    EXPECT_EQ(ReadTexts().back(), "Start failed");
}

}  // namespace
