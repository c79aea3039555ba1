// Starting the stand-in programs of the tests: one whose stdout is a pipe and
// whose first line announces that it serves ("READY ..."), or one run to its
// end with its stderr kept; shared by the emulator fixtures.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorntest {

// Spawns args[0] with args (and `envp`, else this process's environment)
// with its stdout on a pipe; the pipe's read end, owned by the caller, or -1
// when it could not be started (then `pid` is -1).
inline int SpawnWithStdoutPipe(std::vector<std::string> args, pid_t* pid,
                               char* const* envp = nullptr) {
    *pid = -1;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(),
                               envp != nullptr ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        *pid = -1;
        close(pipeFds[0]);
        return -1;
    }
    return pipeFds[0];
}

struct ReadyLineChild {
    pid_t pid = -1;
    int stdoutFd = -1;   // read end of the child's stdout, owned by the caller
    std::string text;    // everything read up to and including the first line end
    std::string error;   // empty when a whole first line arrived
};

// Spawns args[0] with args and reads from its stdout until a line end arrives
// or the time-out passes. `ended` is the error text for an early end of file.
inline ReadyLineChild SpawnAndReadFirstLine(std::vector<std::string> args,
                                            std::chrono::milliseconds timeout,
                                            const std::string& ended) {
    ReadyLineChild child;
    const std::string program = args.empty() ? std::string() : args[0];
    child.stdoutFd = SpawnWithStdoutPipe(std::move(args), &child.pid);
    if (child.stdoutFd < 0) {
        child.error = "cannot start " + program;
        return child;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (child.text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{child.stdoutFd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            child.error = "no READY line within the time-out";
            return child;
        }
        char buffer[256];
        const ssize_t n = read(child.stdoutFd, buffer, sizeof buffer);
        if (n <= 0) {
            child.error = ended;
            return child;
        }
        child.text.append(buffer, static_cast<size_t>(n));
    }
    return child;
}

// Runs args[0] with args until it ends by itself (killed after `limit`), with
// its stdout on /dev/null and its stderr in errPath; the exit code, or -1.
inline int RunToExitWithStderr(std::vector<std::string> args, const std::string& errPath,
                               std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorntest
