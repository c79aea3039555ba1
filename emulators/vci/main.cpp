// vci-emulator: plays the VCI on an emulated COM port (and the USB bridge on
// the virtual HID bus) from a JSON scenario.
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Emulator.h"
#include "Scenario.h"

namespace {

constexpr int kExitUsage = 2;

void Usage() {
    std::fprintf(stderr,
                 "usage: vci-emulator --scenario FILE [--ports-dir DIR] [--port COMn] "
                 "[--hid-socket PATH] [--log FILE] [--flash FILE] [--watch-parent]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    vciemu::EmulatorOptions options;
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
            std::fprintf(stderr, "vci-emulator: %s needs a value\n", arg.c_str());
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
        } else if (arg == "--hid-socket") {
            options.hidSocket = value;
        } else if (arg == "--log") {
            options.logPath = value;
        } else if (arg == "--flash") {
            options.flashPath = value;
        } else {
            std::fprintf(stderr, "vci-emulator: unknown option %s\n", arg.c_str());
            Usage();
            return kExitUsage;
        }
    }
    if (scenarioPath.empty()) {
        Usage();
        return kExitUsage;
    }
    vciemu::Scenario scenario;
    try {
        scenario = vciemu::LoadScenarioFile(scenarioPath);
        if (!options.port.empty()) {
            nlohmann::json check = {{"port", options.port}};
            vciemu::ParseScenario(check);
        }
    } catch (const vciemu::ScenarioError& e) {
        std::fprintf(stderr, "vci-emulator: bad scenario: %s\n", e.what());
        return kExitUsage;
    }

    // Signals are read in the event loop; none interrupts it half-way.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
        sigaddset(&set, sig);
    }
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        std::perror("vci-emulator: sigprocmask");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A test that dies must not leave its emulator behind: the parent's end
    // arrives as SIGTERM and ends the loop the ordinary way.
    if (watchParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
        return 1;
    }
    const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("vci-emulator: signalfd");
        return 1;
    }

    vciemu::CEmulator emulator(std::move(scenario), options);
    if (!emulator.Start()) {
        std::fprintf(stderr, "vci-emulator: %s\n", emulator.Error().c_str());
        close(signalFd);
        return 1;
    }
    std::printf("%s\n", emulator.ReadyLine().c_str());
    std::fflush(stdout);
    const int rc = emulator.Run(signalFd);
    close(signalFd);
    return rc;
}
