// The start of an emulator program that the VCI and iWRAP emulators share:
// the folder of the COM port links, and the signals taken through a
// descriptor that the event loop reads, so none interrupts it half-way.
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
