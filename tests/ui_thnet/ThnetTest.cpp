// Start and stop of the multiplexer against a stand-in executable copied into
// a folder of the test's own under the name "tethra".
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/CThnet.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Copies the stand-in to folder/name, executable.
std::string InstallStub(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    fs::copy_file(VORN_TETHRA_STUB, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return path;
}

class Thnet : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-thnet-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        pidFile = root + "/pids";
        socketPath = root + "/tethra.control";
        setenv("VORN_STUB_PIDFILE", pidFile.c_str(), 1);
        setenv("VORN_TETHRA_CONTROL", socketPath.c_str(), 1);
        unsetenv("VORN_STUB_NO_SOCKET");
        unsetenv("VORN_STUB_EXIT_AT_ONCE");
        settings.tethraFlag = 1;
        settings.executable = root + "/inst/tethra";
        settings.controlSocket = socketPath;
        settings.exitWaitMs = 2000;
    }
    void TearDown() override {
        for (pid_t pid : Pids()) {
            kill(pid, SIGKILL);
        }
        for (pid_t pid : spawned) {
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The pids the stand-ins wrote, in start order.
    std::vector<pid_t> Pids() const {
        std::vector<pid_t> pids;
        std::ifstream file(pidFile);
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line != "exit") {
                pids.push_back(static_cast<pid_t>(std::stol(line)));
            }
        }
        return pids;
    }
    bool ExitNoted() const {
        std::ifstream file(pidFile);
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find("exit\n") != std::string::npos;
    }
    // Waits until n stand-ins have written their pid (and, with the
    // socket, until it is served).
    void WaitForStarts(std::size_t n, bool socket) {
        for (int i = 0; i < 500; ++i) {
            if (Pids().size() >= n && (!socket || fs::exists(socketPath))) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the stand-in did not start";
    }
    // Starts a program directly, not through CThnet.
    pid_t Spawn(const std::string& path) {
        char* argv[] = {const_cast<char*>("tethra"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        spawned.push_back(pid);
        return pid;
    }

    std::string root, pidFile, socketPath;
    CThnet::TSettings settings;
    std::vector<pid_t> spawned;
};

TEST_F(Thnet, FlagOtherThanOneDoesNothing) {
    InstallStub(root + "/inst", "tethra");
    setenv("VORN_STUB_NO_SOCKET", "1", 1);
    const pid_t running = Spawn(settings.executable);  // ours, already running
    WaitForStarts(1, false);
    for (int flag : {0, 2, -1, 256}) {
        settings.tethraFlag = flag;
        CThnet thnet(settings);
        bool asked = false;
        thnet.requestExit = [&](const std::string&) { return asked = true; };
        EXPECT_TRUE(thnet.StartMultiplexer()) << flag;
        EXPECT_TRUE(thnet.StopMultiplexer()) << flag;
        EXPECT_FALSE(asked) << flag;
    }
    EXPECT_EQ(Pids().size(), 1u);  // nothing started
    EXPECT_TRUE(Alive(running));   // nothing ended
}

TEST_F(Thnet, StartThenStopThroughTheControlSocket) {
    InstallStub(root + "/inst", "tethra");
    CThnet thnet(settings);
    ASSERT_TRUE(thnet.StartMultiplexer());
    WaitForStarts(1, true);
    const pid_t pid = Pids().front();
    EXPECT_TRUE(Alive(pid));
    // Already running: not started a second time.
    EXPECT_TRUE(thnet.StartMultiplexer());
    EXPECT_TRUE(CThnet(settings).StartMultiplexer());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Pids().size(), 1u);

    EXPECT_TRUE(thnet.StopMultiplexer());
    EXPECT_TRUE(ExitNoted());  // it ended on the request, not on a signal
    EXPECT_FALSE(Alive(pid));
    // Ended and reaped: nothing of ours is left to stop.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_FALSE(thnet.StopMultiplexer());
}

TEST_F(Thnet, StopEndsTheProcessWhenTheRequestIsNotAnswered) {
    InstallStub(root + "/inst", "tethra");
    setenv("VORN_STUB_NO_SOCKET", "1", 1);
    settings.exitWaitMs = 300;
    CThnet thnet(settings);
    ASSERT_TRUE(thnet.StartMultiplexer());
    WaitForStarts(1, false);
    const pid_t pid = Pids().front();
    EXPECT_TRUE(thnet.StopMultiplexer());  // no socket: the request fails
    EXPECT_FALSE(Alive(pid));
    EXPECT_FALSE(ExitNoted());
}

// A tethra already running from the configured path (not started by this
// program) is recognised by its executable and stopped.
TEST_F(Thnet, StopsATethraOfTheConfiguredPathStartedElsewhere) {
    InstallStub(root + "/inst", "tethra");
    const pid_t pid = Spawn(settings.executable);
    WaitForStarts(1, true);
    CThnet thnet(settings);
    EXPECT_TRUE(thnet.StartMultiplexer());
    EXPECT_EQ(Pids().size(), 1u);
    EXPECT_TRUE(thnet.StopMultiplexer());
    EXPECT_TRUE(ExitNoted());
    waitpid(pid, nullptr, 0);
    spawned.clear();
    EXPECT_FALSE(Alive(pid));
}

TEST_F(Thnet, AnUnrelatedProcessOfTheSameNameIsLeftAlone) {
    InstallStub(root + "/inst", "tethra");
    setenv("VORN_STUB_NO_SOCKET", "1", 1);
    const pid_t other = Spawn(InstallStub(root + "/other", "tethra"));
    WaitForStarts(1, false);
    ASSERT_NE(FindProcessIdByName("tethra"), 0);

    CThnet thnet(settings);
    bool asked = false;
    thnet.requestExit = [&](const std::string&) { return asked = true; };
    EXPECT_FALSE(thnet.StopMultiplexer());  // none of ours runs
    EXPECT_FALSE(asked);
    // Ours is started beside it, and only ours is stopped.
    EXPECT_TRUE(thnet.StartMultiplexer());
    WaitForStarts(2, false);
    const pid_t ours = Pids().back();
    ASSERT_NE(ours, other);
    settings.exitWaitMs = 300;
    CThnet stopper(settings);
    stopper.requestExit = nullptr;
    EXPECT_TRUE(stopper.StopMultiplexer());
    EXPECT_FALSE(Alive(ours));
    EXPECT_TRUE(Alive(other));
}

// A tethra of ours that ended on its own is reaped, not taken as running:
// the next start starts it again and a stop finds nothing to end.
TEST_F(Thnet, OneThatEndedOnItsOwnIsStartedAgain) {
    InstallStub(root + "/inst", "tethra");
    setenv("VORN_STUB_EXIT_AT_ONCE", "1", 1);
    CThnet thnet(settings);
    ASSERT_TRUE(thnet.StartMultiplexer());
    WaitForStarts(1, false);
    const pid_t first = Pids().front();
    for (int i = 0; i < 200 && Alive(first); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(thnet.StopMultiplexer());
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), -1);  // already reaped
    unsetenv("VORN_STUB_EXIT_AT_ONCE");
    ASSERT_TRUE(thnet.StartMultiplexer());
    WaitForStarts(2, true);
    EXPECT_TRUE(thnet.StopMultiplexer());
    EXPECT_TRUE(ExitNoted());
}

TEST_F(Thnet, MissingOrUnstartableExecutable) {
    CThnet thnet(settings);
    // Not installed: the scan goes on, nothing is started, the stop fails.
    EXPECT_TRUE(thnet.StartMultiplexer());
    EXPECT_TRUE(Pids().empty());
    EXPECT_FALSE(thnet.StopMultiplexer());

    // Present but not startable: a file without execute rights, a folder.
    fs::create_directories(root + "/inst");
    std::ofstream(settings.executable) << "#!/bin/sh\n";
    fs::permissions(settings.executable, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(CThnet(settings).StartMultiplexer());
    fs::remove(settings.executable);
    fs::create_directories(settings.executable);
    EXPECT_FALSE(CThnet(settings).StartMultiplexer());
    EXPECT_TRUE(Pids().empty());

    settings.executable.clear();
    EXPECT_TRUE(CThnet(settings).StartMultiplexer());
}

TEST_F(Thnet, LookupComparesTheNameExactly) {
    // A name of this test alone, so that other programs do not interfere.
    const std::string name = "Thn" + std::to_string(getpid() % 100000);
    setenv("VORN_STUB_NO_SOCKET", "1", 1);
    const pid_t pid = Spawn(InstallStub(root + "/look", name));
    WaitForStarts(1, false);
    EXPECT_EQ(FindProcessIdByName(name), pid);
    EXPECT_TRUE(IsProcessRunning(name));
    std::string lower = name;
    lower[0] = 't';
    EXPECT_EQ(FindProcessIdByName(lower), 0);
    EXPECT_EQ(FindProcessIdByName(name.substr(0, name.size() - 1)), 0);
    EXPECT_FALSE(IsProcessRunning(name + "x"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    spawned.clear();
    EXPECT_FALSE(IsProcessRunning(name));
}

// The exit request against a socket of the test's own.
TEST_F(Thnet, ExitRequestIsSentOnTheControlSocket) {
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    std::string received;
    std::thread reader([&] {
        const int client = accept(server, nullptr, nullptr);
        char c;
        while (read(client, &c, 1) == 1) {
            received += c;
            if (c == '\n') {
                break;
            }
        }
        (void)!write(client, "1\n", 2);
        close(client);
    });
    EXPECT_TRUE(RequestTethraExit(socketPath));
    reader.join();
    close(server);
    EXPECT_EQ(received, "3\n");

    EXPECT_FALSE(RequestTethraExit(root + "/no-such-socket"));
    EXPECT_FALSE(RequestTethraExit(""));
    EXPECT_FALSE(RequestTethraExit(std::string(200, 'x')));
}

}  // namespace
