// vci-emulator: plays the VCI on an emulated COM port (and the USB bridge on
// the virtual HID bus) from a JSON scenario.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "Emulator.h"
#include "EmulatorProcess.h"
#include "Scenario.h"

namespace {

// Returned for a bad command line, a missing scenario path or a scenario that fails to parse;
// setup failures later return 1.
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
    options.portsDir = emuprocess::PortsDirFromEnvironment();
    // Taken at start and handed, with the --watch-parent flag, to OpenSignalDescriptor.
    const pid_t parent = getppid();
    bool watchParent = false;
    if (!emuprocess::ReadCommandLine(argc, argv, "vci-emulator",
                                     {{"--scenario", &scenarioPath},
                                      {"--ports-dir", &options.portsDir},
                                      {"--port", &options.port},
                                      {"--hid-socket", &options.hidSocket},
                                      {"--log", &options.logPath},
                                      {"--flash", &options.flashPath}},
                                     &watchParent, Usage)) {
        return kExitUsage;
    }
    // --scenario is the one option without which the emulator cannot run.
    if (scenarioPath.empty()) {
        Usage();
        return kExitUsage;
    }
    vciemu::Scenario scenario;
    try {
        scenario = vciemu::LoadScenarioFile(scenarioPath);
        // A given --port is checked by parsing a scenario holding only that port, so a bad name
        // exits with the usage code before any descriptor or port is opened.
        if (!options.port.empty()) {
            nlohmann::json check = {{"port", options.port}};
            vciemu::ParseScenario(check);
        }
    } catch (const vciemu::ScenarioError& e) {
        std::fprintf(stderr, "vci-emulator: bad scenario: %s\n", e.what());
        return kExitUsage;
    }

    // SIGUSR1 and SIGUSR2 unplug and replug the VCI.
    const int signalFd = emuprocess::OpenSignalDescriptor(
        "vci-emulator", {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}, watchParent, parent);
    if (signalFd < 0) {
        return 1;
    }

    // The scenario is moved in and not used here afterwards.
    vciemu::CEmulator emulator(std::move(scenario), options);
    if (!emulator.Start()) {
        std::fprintf(stderr, "vci-emulator: %s\n", emulator.Error().c_str());
        close(signalFd);
        return 1;
    }
    // Printed only after Start succeeds, and flushed at once so a reader of the pipe gets the line
    // without waiting for the buffer.
    std::printf("%s\n", emulator.ReadyLine().c_str());
    std::fflush(stdout);
    // The result of Run is the process exit code; the descriptor is closed on both exit paths.
    const int rc = emulator.Run(signalFd);
    close(signalFd);
    return rc;
}
