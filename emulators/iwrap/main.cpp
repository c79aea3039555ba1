// iwrap-emulator: plays a Bluegiga module in iWRAP multiplexing mode on an
// emulated COM port, with remote nodes from a JSON scenario.
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Emulator.h"
#include "Scenario.h"

namespace {

constexpr int kExitUsage = 2;

void Usage() {
    std::fprintf(stderr,
                 "usage: iwrap-emulator --scenario FILE [--ports-dir DIR] [--port COMn] "
                 "[--log FILE] [--script PATH] [--watch-parent]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    iwrapemu::EmulatorOptions options;
    const char* envDir = std::getenv("VORN_PORTS_DIR");
    options.portsDir = envDir != nullptr && *envDir != '\0' ? envDir : "/dev/vorn";
    const pid_t parent = getppid();
    bool watchParent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--watch-parent") {
            watchParent = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "iwrap-emulator: %s needs a value\n", arg.c_str());
            Usage();
            return kExitUsage;
        }
        const std::string value = argv[++i];
        if (arg == "--scenario") {
            scenarioPath = value;
        } else if (arg == "--ports-dir") {
            options.portsDir = value;
        } else if (arg == "--port") {
            options.port = value;
        } else if (arg == "--log") {
            options.logPath = value;
        } else if (arg == "--script") {
            options.scriptPath = value;
        } else {
            std::fprintf(stderr, "iwrap-emulator: unknown option %s\n", arg.c_str());
            Usage();
            return kExitUsage;
        }
    }
    if (scenarioPath.empty()) {
        Usage();
        return kExitUsage;
    }
    iwrapemu::Scenario scenario;
    try {
        scenario = iwrapemu::LoadScenarioFile(scenarioPath);
        if (!options.port.empty()) {
            iwrapemu::ParseScenario(nlohmann::json{{"port", options.port}});
        }
    } catch (const iwrapemu::ScenarioError& e) {
        std::fprintf(stderr, "iwrap-emulator: bad scenario: %s\n", e.what());
        return kExitUsage;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        std::perror("iwrap-emulator: sigprocmask");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (watchParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
        return 1;
    }
    const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("iwrap-emulator: signalfd");
        return 1;
    }
    int rc = 1;
    {
        iwrapemu::CEmulator emulator(std::move(scenario), options);
        if (!emulator.Start()) {
            std::fprintf(stderr, "iwrap-emulator: %s\n", emulator.Error().c_str());
        } else {
            std::printf("%s\n", emulator.ReadyLine().c_str());
            std::fflush(stdout);
            rc = emulator.Run(signalFd);
        }
    }
    close(signalFd);
    return rc;
}
