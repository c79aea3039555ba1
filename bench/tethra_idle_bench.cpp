// tethra-idle-bench: what the Bluetooth relay costs while nothing moves. It
// starts the iWRAP module emulator with one node that is linked at start,
// runs the relay (the hub with its port threads and the module's controller)
// in this process with that node's COM port published, opens the port as a
// client would, and then measures over a quiet period the CPU time of this
// process (utime + stime from /proc/self/stat) and its threads' context
// switches (/proc/self/task/*/status), i.e. how often the relay wakes up.
// First it measures a floor on the same machine: one thread that does
// nothing but sleep in 20 ms turns (a node's read turn) for a sixth of the
// period. What a wake-up costs depends much on the machine's load; the
// floor shows it.
//
// Usage: tethra-idle-bench [--seconds N]
//   --seconds N  length of the quiet period (default 60)
// Exit status: 0 when measured, 1 when the emulator or the link failed,
// 2 for a bad command line.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ProcCpu.h"
#include "address.h"
#include "cmux.h"
#include "iwrap_port.h"
#include "ser_single_port.h"
#include "support/tethra_temp_ports.h"
#include "tethra_e2e/iwrap_emulator_process.h"
#include "vorn/serial_port.h"

namespace {

using namespace std::chrono_literals;

const std::string kNode = "00:11:22:33:44:55";

// The relay as tethra runs it for one node: the module's port with the
// settings of a station's file, and the node's port read in 20 ms turns.
class idle_hub final : public tethra::cmux {
public:
    idle_hub() : cmux(nullptr) {}
    bool configure() override {
        auto carrier = std::make_unique<tethra::iwrap_port>(
            *this, tethra::serial_settings{"COM3", 115200, 100, 0}, nullptr);
        tethra::iwrap_port* raw = carrier.get();
        raw->devices = {{tethra::parse_address(kNode), true}};
        attach(std::move(carrier));
        attach(std::make_unique<tethra::ser_single_port>(
                   *this, tethra::serial_settings{"COM11", 115200, 20, 5}, 256, nullptr),
               raw, tethra::parse_address(kNode));
        module = raw;
        return true;
    }
    std::atomic<tethra::iwrap_port*> module{nullptr};
};

struct Sample {
    double cpu_s = 0;
    std::uint64_t switches = 0;
    std::chrono::steady_clock::time_point at;
};

Sample Take() {
    Sample s;
    s.at = std::chrono::steady_clock::now();
    s.cpu_s = CpuSeconds("/proc/self/stat");
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                s.switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return s;
}

// CPU time of a thread that only sleeps in 20 ms turns, per second.
double SleepFloor(int seconds) {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    const timespec turn{0, 20'000'000};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 50; ++i) {
        ppoll(nullptr, 0, &turn, nullptr);
    }
    getrusage(RUSAGE_THREAD, &after);
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
    const double used =
        us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime);
    return used / 1e6 /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " / " + five;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tethra-idle-bench [--seconds N]\n");
            return 2;
        }
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "--seconds wants a positive number\n");
        return 2;
    }

    const std::string load_floor = LoadAverage();
    const double floor = SleepFloor(std::max(1, seconds / 6));

    tethratest::TempPorts ports;
    tethratest::IwrapEmulatorProcess emulator(
        ports.Dir(),
        nlohmann::json{{"port", "COM3"}, {"nodes", {{{"address", kNode}, {"connected", true}}}}});
    if (!emulator.Ready()) {
        std::fprintf(stderr, "iwrap-emulator: %s\n", emulator.Error().c_str());
        return 1;
    }
    idle_hub hub;
    std::atomic<bool> stop{false};
    std::thread worker([&] { hub.run(stop); });
    auto finish = [&](int code) {
        stop = true;
        worker.join();
        return code;
    };

    const auto end = std::chrono::steady_clock::now() + 10s;
    while (hub.module == nullptr || hub.module.load()->link_of(tethra::parse_address(kNode)) < 0) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "the node's link did not come up\n");
            return finish(1);
        }
        std::this_thread::sleep_for(10ms);
    }
    auto client = vorn::SerialPort::Open("COM11", 115200, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "cannot open the node's port COM11\n");
        return finish(1);
    }
    // Past the start: the listing and its log lines are done.
    std::this_thread::sleep_for(2s);

    const unsigned cores = std::thread::hardware_concurrency();
    const std::string load_before = LoadAverage();
    const Sample a = Take();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample b = Take();
    const double wall = std::chrono::duration<double>(b.at - a.at).count();
    std::printf("tethra idle, one linked node with its port open, %.1f s\n", wall);
    std::printf("  CPU: %.2f %% of one core (%.3f s)\n", 100.0 * (b.cpu_s - a.cpu_s) / wall,
                b.cpu_s - a.cpu_s);
    std::printf("  wake-ups: %.1f /s (context switches of the relay's threads)\n",
                static_cast<double>(b.switches - a.switches) / wall);
    std::printf("  floor: %.2f %% of one core for a thread sleeping in 20 ms turns (load %s)\n",
                100.0 * floor, load_floor.c_str());
    std::printf("  machine: %u cores, load average (1 / 5 min) %s before, %s after\n", cores,
                load_before.c_str(), LoadAverage().c_str());
    return finish(0);
}
