// iwrap-emulator: plays a Bluegiga module in iWRAP multiplexing mode on an
// emulated COM port, with remote nodes from a JSON scenario.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "Emulator.h"
#include "EmulatorProcess.h"
#include "Scenario.h"

namespace {

// Exit status 2 covers command-line faults and bad scenarios; failures after the scenario is
// loaded return 1.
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
    // The ports directory from the environment is only a default, because ReadCommandLine writes
    // --ports-dir into the same string afterwards.
    options.portsDir = emuprocess::PortsDirFromEnvironment();
    // The parent's pid is read at start and passed, with the --watch-parent flag, to
    // OpenSignalDescriptor.
    const pid_t parent = getppid();
    bool watchParent = false;
    if (!emuprocess::ReadCommandLine(argc, argv, "iwrap-emulator",
                                     {{"--scenario", &scenarioPath},
                                      {"--ports-dir", &options.portsDir},
                                      {"--port", &options.port},
                                      {"--log", &options.logPath},
                                      {"--script", &options.scriptPath}},
                                     &watchParent, Usage)) {
        return kExitUsage;
    }
    // ReadCommandLine does not require --scenario, so its absence is checked here.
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

    // The signal descriptor is opened before the emulator is built; a negative result ends the
    // program with status 1.
    const int signalFd =
        emuprocess::OpenSignalDescriptor("iwrap-emulator", {SIGTERM, SIGINT}, watchParent, parent);
    if (signalFd < 0) {
        return 1;
    }
    // rc stays 1 when Start fails, so only a started emulator can return Run's own status.
    int rc = 1;
    {
        // The emulator lives in an inner block so it is destroyed before the signal descriptor it
        // was run with is closed.
        iwrapemu::CEmulator emulator(std::move(scenario), options);
        if (!emulator.Start()) {
            std::fprintf(stderr, "iwrap-emulator: %s\n", emulator.Error().c_str());
        } else {
            std::printf("%s\n", emulator.ReadyLine().c_str());
            // The flush makes the ready line reach a reader on a pipe at once instead of waiting
            // in the stdout buffer.
            std::fflush(stdout);
            rc = emulator.Run(signalFd);
        }
    }
    close(signalFd);
    return rc;
}
