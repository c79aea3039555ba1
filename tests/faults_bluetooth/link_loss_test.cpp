// The Bluetooth path under faults: the emission library (through
// eobd-probe) scans the CAN car through tethra, the iWRAP module emulator
// and the VCI emulator, and the path breaks part-way: the radio link drops
// (NO CARRIER), or the module's serial line hangs up. The fault is injected
// while a request of the library waits for its reply: the VCI emulator is
// held still until the request has passed the module.
//
// Each scan must end, the operation that lost its reply and every later
// one that needs the vehicle failing with ERC_ERR (a lost link), nothing
// reporting a value that the clean scan did not read; then tethra brings
// the node back by itself and a new session reads the same as the clean one.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bluetooth_path.h"
#include "support/probe_stream.h"

namespace {

using nlohmann::json;

// A scan over the path takes a few seconds; one that has not ended after
// this long hangs.
constexpr int kHangGuardMs = 60000;

// Holds a process still (SIGSTOP) until released, so that what reaches it
// is answered only afterwards.
class HeldStill {
public:
    explicit HeldStill(pid_t pid) : m_pid(pid) {
        kill(m_pid, SIGSTOP);
        // The stop takes effect asynchronously: wait until it has.
        for (int i = 0; i < 200 && !Stopped(); ++i) {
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

std::vector<json> WithoutTimes(std::vector<json> lines) {
    for (auto& line : lines) {
        line.erase("ms");
    }
    return lines;
}

class BluetoothFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::make_unique<bttest::BluetoothPath>(vcitest::LoadScenario("can_vehicle.json"));
        ASSERT_TRUE(path->Ready()) << path->error;
        ASSERT_TRUE(path->Carries(20000)) << "the node never came up";
        int exitCode = -1;
        clean = Scan(&exitCode);
        ASSERT_EQ(exitCode, 0);
        ASSERT_GT(clean.size(), 40u);
        const auto vin = std::find_if(clean.begin(), clean.end(),
                                      [](const json& j) { return j["op"] == "GetVIN"; });
        ASSERT_NE(vin, clean.end());
        ASSERT_EQ((*vin)["value"], "WVWZZZ1KZAW123456");
    }
    void TearDown() override {
        if (path && path->tethra) {
            EXPECT_EQ(path->tethra->Stop(), 0) << "tethra did not end cleanly";
        }
    }

    std::vector<std::string> ProbeArgs() const {
        return {"--port",
                std::to_string(bttest::kNodePort),
                "--bluetooth",
                "--serial",
                "1234567",
                "--timeout",
                "1000",
                "--log",
                path->Dir() + "/session.elog2"};
    }

    // A whole scan: every reading operation once.
    std::vector<json> Scan(int* exitCode) {
        vcitest::ProbeStream probe(ProbeArgs());
        EXPECT_TRUE(probe.Started());
        EXPECT_TRUE(probe.Finish(kHangGuardMs)) << "the scan hung";
        *exitCode = probe.ExitCode();
        return WithoutTimes(probe.Lines());
    }

    // True once the library's latest request has gone through the module
    // and no reply has come back for it yet.
    bool RequestOutstanding() const {
        const auto data = path->module->Matching([](const json& j) {
            // Keep-alive pings and their answers are not requests.
            return j["kind"] == "data" && j["hex"] != "FF55" && j["hex"] != "FFAA";
        });
        return !data.empty() && data.back()["dir"] == "to-node";
    }

    // The scan, with the fault injected once the line of operation `after`
    // is out and the next request waits for its reply.
    std::vector<json> ScanWithFault(const std::string& after, const std::function<void()>& fault,
                                    int* exitCode) {
        vcitest::ProbeStream probe(ProbeArgs());
        EXPECT_TRUE(probe.Started());
        for (;;) {
            const auto line = probe.Next(kHangGuardMs);
            if (!line) {
                ADD_FAILURE() << "the scan ended before " << after;
                break;
            }
            if ((*line)["op"] == after) {
                HeldStill vci(path->vci->Pid());
                EXPECT_TRUE(vci.Stopped());
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!RequestOutstanding() && std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                EXPECT_TRUE(RequestOutstanding()) << "no request of the library came";
                fault();
                break;  // the VCI goes on: its reply has no way back any more
            }
        }
        EXPECT_TRUE(probe.Finish(kHangGuardMs)) << "the scan hung after the fault";
        *exitCode = probe.ExitCode();
        return WithoutTimes(probe.Lines());
    }

    // The radio link drops: the module reports NO CARRIER for it.
    void DropRadioLink() {
        const std::size_t before = NoCarriers();
        ASSERT_TRUE(path->module->Script("DROP " + bttest::kNode + " 408 LINK_LOSS"));
        ASSERT_TRUE(WaitUntil([&] { return NoCarriers() > before; }, 5000));
    }
    // The module's serial line goes away and comes back 300 ms later.
    void HangUpModuleLine() {
        ASSERT_TRUE(path->module->Script("HANGUP 300"));
        ASSERT_TRUE(WaitUntil([&] { return path->Count("event", "event", "hangup") > 0; }, 5000));
    }

    std::size_t NoCarriers() const {
        return path->module
            ->Matching([](const json& j) {
                return j["kind"] == "reply" &&
                       j["text"].get<std::string>().rfind("NO CARRIER", 0) == 0;
            })
            .size();
    }

    static bool WaitUntil(const std::function<bool()>& condition, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The faulted scan against the clean one. Every operation reports; up to
    // the loss each answers as in the clean scan; the first that differs
    // fails with ERC_ERR; after it every operation either fails with
    // ERC_ERR or answers as in the clean scan, and no list is filled with
    // anything but the clean scan's entries. Answers the index of the loss.
    std::size_t ExpectLostPartWay(const std::vector<json>& faulted) {
        EXPECT_EQ(faulted.size(), clean.size()) << "not every operation reported";
        const std::size_t n = std::min(faulted.size(), clean.size());
        std::size_t loss = 0;
        while (loss < n && faulted[loss] == clean[loss]) {
            ++loss;
        }
        EXPECT_LT(loss, n) << "the fault changed nothing";
        if (loss >= n) {
            return loss;
        }
        EXPECT_EQ(faulted[loss].value("result", ""), "ERC_ERR") << faulted[loss].dump();
        for (std::size_t i = loss + 1; i < n; ++i) {
            const json& line = faulted[i];
            EXPECT_EQ(line["op"], clean[i]["op"]);
            if (line == clean[i]) {
                continue;  // read before the loss, or nothing to read
            }
            if (line.contains("result")) {
                EXPECT_EQ(line.value("result", ""), "ERC_ERR") << line.dump();
            }
            if (line["op"] == "IsCommunicationAlive") {
                EXPECT_EQ(line["value"], false) << line.dump();
            } else if (line.contains("value")) {
                EXPECT_TRUE(line["value"].empty()) << "after the loss: " << line.dump();
            }
        }
        return loss;
    }

    std::unique_ptr<bttest::BluetoothPath> path;
    std::vector<json> clean;
};

enum class Fault { RadioLinkDrops, ModuleLineHangsUp };

struct LossCase {
    const char* name;
    const char* after;  // the fault follows this operation's line
    Fault fault;
    int exitCode;  // the probe's: 1 when the connection search failed
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkLossTest : public BluetoothFaultTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LinkLossTest, EndsAsALostLinkAndTheNextSessionReadsTheCar) {
    const LossCase& c = GetParam();
    const std::size_t listsBefore = path->Count("command", "text", "LIST");
    int exitCode = -1;
    const auto faulted = ScanWithFault(
        c.after,
        [&] {
            if (c.fault == Fault::RadioLinkDrops) {
                DropRadioLink();
            } else {
                HangUpModuleLine();
            }
        },
        &exitCode);
    EXPECT_EQ(exitCode, c.exitCode) << "the probe crashed or failed otherwise";
    const std::size_t loss = ExpectLostPartWay(faulted);
    ASSERT_LT(loss, faulted.size());
    // The loss came after the fault's point, not before.
    EXPECT_GT(loss, static_cast<std::size_t>(
                        std::find_if(clean.begin(), clean.end(),
                                     [&](const json& j) { return j["op"] == c.after; }) -
                        clean.begin()));

    if (c.fault == Fault::RadioLinkDrops) {
        // tethra calls the node again by itself.
        EXPECT_TRUE(path->Connected(2, 20000)) << "the node was not called again";
    } else {
        // tethra reopens the module's line and lists its links again; the
        // radio link stayed, so nobody is called.
        EXPECT_TRUE(
            WaitUntil([&] { return path->Count("command", "text", "LIST") > listsBefore; }, 15000))
            << "the module's line was not listed again";
        EXPECT_EQ(path->Count("event", "event", "connected"), 1u);
    }
    ASSERT_TRUE(path->Carries(20000)) << "the node never came back";
    const auto again = Scan(&exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(again, clean);
}

INSTANTIATE_TEST_SUITE_P(
    Bluetooth, LinkLossTest,
    ::testing::Values(
        LossCase{"NoCarrierDuringTheOperations", "GetVIN", Fault::RadioLinkDrops, 0},
        LossCase{"ModuleHangUpDuringTheOperations", "GetVIN", Fault::ModuleLineHangsUp, 0},
        LossCase{"NoCarrierDuringTheConnectionSearch", "InitVCI", Fault::RadioLinkDrops, 1}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
