// tethra: relays several Bluetooth VCIs through one iWRAP module to COM
// ports, one instance per machine, driven from its tray menu or its control
// socket.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "TethraTray.h"
#include "config_file.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    (void)!write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tethra::instance_lock lock(tethra::instance_lock_path());
    if (!lock.held()) {
        return 2;
    }
    const std::string configPath = tethra::resolve_config_path(argc, argv);

    // SIGTERM and SIGINT end the program the way its Exit command does.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });

    TethraTray tray(configPath);
    std::string error;
    if (!tray.start(&error)) {
        std::fprintf(stderr, "tethra: %s\n", error.c_str());
        return 1;
    }
    std::printf("READY %s\n", tethra::control_socket_path().c_str());
    std::fflush(stdout);
    const int rc = QApplication::exec();
    tray.shutdown();
    return rc;
}
