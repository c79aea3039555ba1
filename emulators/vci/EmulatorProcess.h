// The start of an emulator program that the VCI and iWRAP emulators share:
// the folder of the COM port links, the command line, and the signals taken
// through a descriptor that the event loop reads, so none interrupts it
// half-way.
#pragma once

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace emuprocess {

// $VORN_PORTS_DIR, or /dev/vorn when it is unset or empty.
inline std::string PortsDirFromEnvironment() {
    const char* dir = std::getenv("VORN_PORTS_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/dev/vorn";
}

// An option that takes a value, and where the value goes.
struct ValueOption {
    const char* name;
    std::string* value;
};

// Reads the command line: --watch-parent sets *watchParent, every other
// option takes the next argument as its value. False for a missing value or
// an unknown option, after a line on stderr (program first) and the usage.
inline bool ReadCommandLine(int argc, char** argv, const char* program,
                            std::initializer_list<ValueOption> options, bool* watchParent,
                            void (*usage)()) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--watch-parent") {
            *watchParent = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value\n", program, arg.c_str());
            usage();
            return false;
        }
        const char* value = argv[++i];
        const ValueOption* option = nullptr;
        for (const ValueOption& candidate : options) {
            if (arg == candidate.name) {
                option = &candidate;
                break;
            }
        }
        if (option == nullptr) {
            std::fprintf(stderr, "%s: unknown option %s\n", program, arg.c_str());
            usage();
            return false;
        }
        *option->value = value;
    }
    return true;
}

// Blocks the signals and returns a descriptor that reads them; SIGPIPE is
// ignored. With watchParent the end of parent (the process that started
// the program) arrives as SIGTERM, so that a test that dies leaves no
// emulator behind. -1 on failure, the reason on stderr after program.
inline int OpenSignalDescriptor(const char* program, std::initializer_list<int> signals,
                                bool watchParent, pid_t parent) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) {
        sigaddset(&set, sig);
    }
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        std::perror((std::string(program) + ": sigprocmask").c_str());
        return -1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (watchParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
        return -1;
    }
    const int fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) {
        std::perror((std::string(program) + ": signalfd").c_str());
    }
    return fd;
}

}  // namespace emuprocess
