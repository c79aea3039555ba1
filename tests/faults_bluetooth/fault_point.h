// Where the faults of the Bluetooth path are injected: while a request of
// the library waits for its reply. The VCI emulator is held still (SIGSTOP)
// until such a request has passed the module, so the fault falls between a
// request and its answer, and the answer, once the VCI goes on, has no way
// back any more.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../tethra_e2e/iwrap_emulator_process.h"

namespace bttest {

// Holds a process still until released (or destroyed).
class HeldStill {
public:
    explicit HeldStill(pid_t pid) : m_pid(pid) {
        kill(m_pid, SIGSTOP);
        // The stop takes effect asynchronously: wait until it has.
        for (int i = 0; i < 400 && !Stopped(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~HeldStill() { Release(); }
    HeldStill(const HeldStill&) = delete;
    HeldStill& operator=(const HeldStill&) = delete;

    void Release() {
        if (m_pid > 0) {
            kill(m_pid, SIGCONT);
            m_pid = -1;
        }
    }
    bool Stopped() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() &&
               (text[close + 2] == 'T' || text[close + 2] == 't');
    }

private:
    pid_t m_pid;
};

// True once the latest data through the module went to the node: a request
// is out and its reply has not come back. Keep-alive pings and their
// answers are not requests.
inline bool RequestOutstanding(const tethratest::IwrapEmulatorProcess& module) {
    const auto data = module.Matching([](const nlohmann::json& j) {
        return j["kind"] == "data" && j["hex"] != "FF55" && j["hex"] != "FFAA";
    });
    return !data.empty() && data.back()["dir"] == "to-node";
}

inline bool WaitForOutstandingRequest(const tethratest::IwrapEmulatorProcess& module,
                                      int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!RequestOutstanding(module)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The NO CARRIER lines the module has sent.
inline std::size_t NoCarriers(const tethratest::IwrapEmulatorProcess& module) {
    return module
        .Matching([](const nlohmann::json& j) {
            return j["kind"] == "reply" && j["text"].get<std::string>().rfind("NO CARRIER", 0) == 0;
        })
        .size();
}

// The radio link of the node drops: the module reports NO CARRIER for it.
inline bool DropRadioLink(const tethratest::IwrapEmulatorProcess& module, const std::string& node) {
    const std::size_t before = NoCarriers(module);
    if (!module.Script("DROP " + node + " 408 LINK_LOSS")) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (NoCarriers(module) <= before) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace bttest
