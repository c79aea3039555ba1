// A session link over the emulator's HID VCI: long and short messages both
// ways, the keep-alive, and the session's .elog2 read back with elog2-cat.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/ComPort.h"
#include "support/vci_emulator_process.h"
#include "vorn/sync.h"
#include "vorn/thread.h"

namespace fs = std::filesystem;

namespace {

// Runs elog2-cat from the directory of the running test binary, found through /proc/self/exe, with
// both paths single-quoted for the shell. Returns the tool's stdout and stores its exit status;
// this is -1 if popen fails or the tool did not exit normally.
std::string RunElog2Cat(const std::string& path, int* exitCode) {
    const auto tool = fs::read_symlink("/proc/self/exe").parent_path() / "elog2-cat";
    FILE* pipe = ::popen(("'" + tool.string() + "' '" + path + "'").c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        *exitCode = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    // Reads until fread returns 0, at end of output or on error.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(HidSession, CommandsAndLogOverTheEmulatorsHidVci) {
    std::string pattern = (fs::temp_directory_path() / "hidsession-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    ::setenv("VORN_REGISTRY_ROOT", dir.c_str(), 1);

    vcitest::VciEmulatorProcess::Options options;
    options.hidSocket = true;
    // The emulator's VCI reports serial 2201337 and firmware "VCI 3.14". The connection below asks
    // for that same serial.
    vcitest::VciEmulatorProcess emulator(
        {{"transport", "hid"}, {"vci", {{"serial", 2201337}, {"firmware", "VCI 3.14"}}}}, options);
    ASSERT_TRUE(emulator.Ready()) << emulator.Error();
    ::setenv("VORN_HID", ("socket:" + emulator.HidSocketPath()).c_str(), 1);

    const std::string logPath = dir + "/session.elog2";
    {
        // The inner block ends the port's life before the emulator log and the .elog2 file are
        // read back.
        const VCIConnection connection{0, 0, 115200, 2201337};
        CComPort port(&connection, 500, logPath.c_str());
        ASSERT_EQ(port.Start(false, false), LS_READY);

        const std::uint8_t identity[] = {0x01};
        ASSERT_EQ(port.Command(identity, 1, 0), 1u);
        ASSERT_EQ(vorn::WaitForSingleObject(port.GetDoneEvent(), 10000), vorn::WAIT_OBJECT_0);
        std::uint32_t length = 0;
        ASSERT_EQ(port.GetState(&length), LS_READY);
        // The reply buffer is sized from the length GetState reports for the finished command.
        std::vector<std::uint8_t> reply(length);
        port.GetResponse(reply.data(), length, 0);
        // Bytes 2 to 5 are the serial in little-endian order: 2201337 is 0x002196F9, sent as F9 96
        // 21 00. The firmware text follows, ending in a NUL.
        const std::vector<std::uint8_t> expected = {0x01, 0x00, 0xF9, 0x96, 0x21, 0x00, 'V', 'C',
                                                    'I',  ' ',  '3',  '.',  '1',  '4',  0x00};
        EXPECT_EQ(reply, expected);

        // A request of several reports: the VCI does not know it and says so.
        std::vector<std::uint8_t> big(300, 0x5A);
        // 300 bytes cannot fit one report, so the request spans several. Its first byte is the
        // command the VCI does not know.
        big[0] = 0x33;
        ASSERT_EQ(port.Command(big.data(), 300, 0), 300u);
        ASSERT_EQ(vorn::WaitForSingleObject(port.GetDoneEvent(), 10000), vorn::WAIT_OBJECT_0);
        ASSERT_EQ(port.GetState(&length), LS_READY);
        reply.resize(length);
        port.GetResponse(reply.data(), length, 0);
        EXPECT_EQ(reply, (std::vector<std::uint8_t>{0x33, 0x01}));

        // This pause leaves room for keep-alive pings; at least two are expected in the emulator
        // log.
        vorn::Sleep(1000);  // a few keep-alive pings
        port.LogLine("session line", 4);
        port.Stop();
    }
    ::unsetenv("VORN_HID");
    ::unsetenv("VORN_REGISTRY_ROOT");

    std::size_t pings = 0;
    for (const auto& line : emulator.LogLines()) {
        pings += line.value("kind", "") == "ping" ? 1 : 0;
    }
    EXPECT_GE(pings, 2u);

    int exitCode = -1;
    const std::string text = RunElog2Cat(logPath, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(text.find(" >> Transport layer: HID vhid:"), std::string::npos) << text;
    EXPECT_NE(text.find(" >> Device: ZARVO VCI\n"), std::string::npos);
    EXPECT_NE(text.find(" >> session line\n"), std::string::npos);
    // The first log line must carry the [I] prefix.
    EXPECT_EQ(text.substr(0, 4), "[I] ");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
