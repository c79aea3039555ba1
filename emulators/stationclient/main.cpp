// stationclient-emulator: a loopback stand-in for the ISTP StationClient. It
// logs every request and answers from a JSON scenario.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Scenario.h"
#include "StationServer.h"

namespace {

// Exit status 2 covers argument and scenario faults; failures to start return 1.
constexpr int kExitUsage = 2;

void Usage() {
    std::fprintf(stderr,
                 "usage: stationclient-emulator [--scenario FILE] [--log FILE] [--http-port N] "
                 "[--no-http] [--https-port N --cert FILE --key FILE] [--watch-parent]\n");
}

// The whole text must be a decimal from 0 to 65535: "80x" fails on *end and "" fails on end ==
// text. 0 lets the system pick.
bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    scemu::ServerOptions options;
    const pid_t parent = getppid();
    bool watchParent = false;
    // The two flags take no value; every other argument needs a following value, or the usage is
    // printed.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--watch-parent") {
            watchParent = true;
            continue;
        }
        if (arg == "--no-http") {
            options.http = false;
            continue;
        }
        if (i + 1 >= argc) {
            Usage();
            return kExitUsage;
        }
        const char* value = argv[++i];
        // The port options assign within their conditions, so a bad number and an unknown option
        // both reach the final else.
        if (arg == "--scenario") {
            scenarioPath = value;
        } else if (arg == "--log") {
            options.logFile = value;
        } else if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--http-port" && ParsePort(value, options.httpPort)) {
        } else if (arg == "--https-port" && ParsePort(value, options.httpsPort)) {
        } else {
            std::fprintf(stderr, "stationclient-emulator: bad argument %s %s\n", arg.c_str(),
                         value);
            Usage();
            return kExitUsage;
        }
    }
    // Certificate and key must be given together or not at all.
    if (options.certFile.empty() != options.keyFile.empty()) {
        std::fprintf(stderr, "stationclient-emulator: --cert and --key go together\n");
        return kExitUsage;
    }

    // The default routes apply unless --scenario names a file.
    scemu::CScenario scenario = scemu::CScenario::Default();
    if (!scenarioPath.empty()) {
        std::ifstream in(scenarioPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "stationclient-emulator: cannot read %s\n", scenarioPath.c_str());
            return kExitUsage;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        // Parse reports faults as text, and these exit with status 2 before any port is bound.
        auto parsed = scemu::CScenario::Parse(text.str(), error);
        if (!parsed) {
            std::fprintf(stderr, "stationclient-emulator: %s\n", error.c_str());
            return kExitUsage;
        }
        scenario = std::move(*parsed);
    }

    // Signals are taken by sigwait below; the servers' threads inherit the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The mask must be set before Start creates the server threads, so that SIGTERM and SIGINT
    // reach only sigwait.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        std::perror("stationclient-emulator: sigmask");
        return 1;
    }
    // A client that closes early then makes writes fail instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A test that dies must not leave its stand-in behind.
    if (watchParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
        return 1;
    }

    scemu::CStationServer server(std::move(scenario), options);
    if (!server.Start()) {
        std::fprintf(stderr, "stationclient-emulator: %s\n", server.Error().c_str());
        return 1;
    }
    // The ready line is printed only after both servers run, and flushed so a reader on a pipe
    // sees it at once.
    std::printf("%s\n", server.ReadyLine().c_str());
    std::fflush(stdout);
    int signal = 0;
    // The first SIGTERM or SIGINT ends the wait; Stop then releases held requests and joins the
    // threads before exit 0.
    sigwait(&set, &signal);
    server.Stop();
    return 0;
}
