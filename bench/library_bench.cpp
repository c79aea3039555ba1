// library-bench: the whole emission library against the VCI emulator over a
// pty. For each ECU answer latency it starts the emulator with the scenario,
// loads libZarvoEmission.so, initialises the VCI, connects to the engine ECU
// and runs every value operation of the vehicle round after round, then
// prints per operation: operations per second, median and 99th-percentile
// time, the ECU latency the emulator added (its request log: the frames each
// call sent times the latency configured for their command) and the library's
// overhead (time minus that latency).
//
// Usage: library-bench [--rounds N] [--latency MS[,MS...]] [--scenario FILE]
//                      [--lib PATH] [--timeout MS]
//   --rounds N      calls of every operation (default 20)
//   --latency LIST  ECU answer latencies in ms, command 16 (default 0,20)
//   --scenario FILE the vehicle (default: the CAN car of tests/scenarios)
//   --lib PATH      the library (default: libZarvoEmission.so beside this program)
//   --timeout MS    the library's base reply time-out (default 1000)
// Exit status: 0 when every latency was measured, 1 when the emulator, the
// VCI or the connection failed, 2 for a bad command line or library.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/IEobdZARVOEmission.h"
#include "common/Utils.h"
#include "support/vci_emulator_process.h"
#include "vorn/heap.h"
#include "vorn/module.h"

using nlohmann::json;
using ZARVO::EOBD_RESULT_CODE;

namespace {

// This COM number goes into the scenario's port and is passed to InitVCI as the VCI's port.
constexpr std::uint8_t kComPort = 47;
// HeadlineRead looks up this operation name first when judging the goals.
constexpr const char* kHeadline = "GetEngineSpeed";
// PrintGoals checks these two goals: reads per second at 20 ms latency, and median overhead in ms
// at 0 ms latency.
constexpr double kGoalReadsPerSecondAt20 = 40.0;
constexpr double kGoalOverheadMsAt0 = 2.0;

// lib stays empty here; main fills in the library beside the executable.
struct Options {
    int rounds = 20;
    std::vector<double> latencies = {0.0, 20.0};
    std::string scenario = LIBRARY_BENCH_SCENARIO;
    std::string lib;
    std::uint32_t timeout = 1000;
};

using Call = std::function<EOBD_RESULT_CODE(IEobdZARVOEmission&)>;

struct Operation {
    std::string name;
    Call call;
};

// Frees a string the library allocated on the process heap and resets it, so a second call on the
// same string does nothing.
void FreeText(HeapString& text) {
    if (text.data != nullptr) {
        vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data);
    }
    text = HeapString{nullptr, 0};
}

template <typename T>
Call Scalar(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(T*)) {
    return [op](IEobdZARVOEmission& e) {
        T value{};
        return (e.*op)(&value);
    };
}

template <std::size_t N>
Call Block(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(std::uint8_t*)) {
    return [op](IEobdZARVOEmission& e) {
        std::uint8_t data[N] = {};
        return (e.*op)(data);
    };
}

Call Text(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(HeapString*)) {
    // The returned string is freed after every call, so repeated rounds do not pile up heap
    // strings.
    return [op](IEobdZARVOEmission& e) {
        HeapString text{nullptr, 0};
        const EOBD_RESULT_CODE r = (e.*op)(&text);
        FreeText(text);
        return r;
    };
}

Call CodeAndName(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(std::uint8_t*, HeapString*)) {
    // Works like Text for getters that write a code and a name. The code is discarded and the name
    // is freed.
    return [op](IEobdZARVOEmission& e) {
        std::uint8_t code = 0;
        HeapString name{nullptr, 0};
        const EOBD_RESULT_CODE r = (e.*op)(&code, &name);
        FreeText(name);
        return r;
    };
}

// Every reading operation of the interface that asks the vehicle; the
// clearing of codes and the VCI self-test change state and stay out.
// `ecu` is the engine ECU's address for the raw pass-through; the first
// oxygen sensor of `o2` is read when the vehicle has one.
std::vector<Operation> Operations(std::uint8_t ecu, const O2Configuration& o2) {
    using I = IEobdZARVOEmission;
    // The order of this list is the order of calls within each round. Each entry's index is also
    // its index in RunResult::ops.
    std::vector<Operation> ops = {
        {"GetEngineSpeed", Scalar<int>(&I::GetEngineSpeed)},
        {"GetEngineTemp", Scalar<int>(&I::GetEngineTemp)},
        {"SendCommand 01 0C",
         [ecu](I& e) {
             const std::uint8_t request[] = {0x01, 0x0C};
             std::uint8_t response[64] = {};
             // length starts as the size of response, 64 bytes, and is passed by pointer.
             int length = static_cast<int>(sizeof response);
             return e.SendCommand(ecu, request, static_cast<int>(sizeof request), response,
                                  &length);
         }},
        {"Is12VConnected", Scalar<bool>(&I::Is12VConnected)},
        {"GetVIN", Text(&I::GetVIN)},
        {"GetCalID", Text(&I::GetCalID)},
        {"GetCVN", Text(&I::GetCVN)},
        {"GetMIStatus", Scalar<EOBD_MI_STATUS>(&I::GetMIStatus)},
        {"GetMILStatus", Scalar<EOBD_MI_STATUS>(&I::GetMILStatus)},
        {"GetMILDistance", Scalar<std::uint32_t>(&I::GetMILDistance)},
        {"GetMILEngineRunTime", Scalar<std::uint32_t>(&I::GetMILEngineRunTime)},
        {"GetOBDStatus", CodeAndName(&I::GetOBDStatus)},
        {"GetReadinessCode",
         [](I& e) {
             ReadinessRecord record{};
             return e.GetReadinessCode(&record);
         }},
        {"GetDTCCount",
         [](I& e) {
             int count = 0;
             return e.GetDTCCount(&count, 0x1E);
         }},
        {"GetDTC",
         [](I& e) {
             std::uint32_t dtcs[256] = {};
             // count starts as the capacity of dtcs, 256 entries.
             int count = 256;
             EOBD_DTC_FORMAT format = 0;
             return e.GetDTC(&count, dtcs, &format, 0x1E);
         }},
        {"GetPendingDTCCount",
         [](I& e) {
             int count = 0;
             return e.GetPendingDTCCount(&count, 0x1E);
         }},
        {"GetPendingDTC",
         [](I& e) {
             std::uint32_t dtcs[256] = {};
             int count = 256;
             EOBD_DTC_FORMAT format = 0;
             return e.GetPendingDTC(&count, dtcs, &format, 0x1E);
         }},
        {"GetO2Configuration (no result code)",
         [](I& e) {
             // GetO2Configuration returns no result code, so this row always records OK.
             O2Configuration configuration{};
             e.GetO2Configuration(&configuration);
             return ZARVO::OK;
         }},
        {"GetAverageReagentConsumption", Scalar<float>(&I::GetAverageReagentConsumption)},
        {"GetAcceleratorPedalPosition", Scalar<float>(&I::GetAcceleratorPedalPosition)},
        {"GetRelativeAcceleratorPedalPosition",
         Scalar<float>(&I::GetRelativeAcceleratorPedalPosition)},
        {"GetThrottlePosition", Scalar<float>(&I::GetThrottlePosition)},
        {"GetRelativeThrottlePosition", Scalar<float>(&I::GetRelativeThrottlePosition)},
        {"GetBatteryVoltage", Scalar<float>(&I::GetBatteryVoltage)},
        {"GetFuelType", Scalar<std::uint8_t>(&I::GetFuelType)},
        {"GetTimeSinceDTCCleared", Scalar<std::uint16_t>(&I::GetTimeSinceDTCCleared)},
        {"GetCalculatedLoad", Scalar<float>(&I::GetCalculatedLoad)},
        {"GetOdometerState", Scalar<std::uint32_t>(&I::GetOdometerState)},
        {"GetTimeSinceEngineStart", Scalar<std::uint32_t>(&I::GetTimeSinceEngineStart)},
        {"GetNumberOfWarmupsSinceDTCsCleared",
         Scalar<std::uint8_t>(&I::GetNumberOfWarmupsSinceDTCsCleared)},
        {"GetDistanceSinceDTCsCleared", Scalar<std::uint16_t>(&I::GetDistanceSinceDTCsCleared)},
        {"GetCumulativeContinuousMICounter",
         Scalar<std::uint32_t>(&I::GetCumulativeContinuousMICounter)},
        {"GetEmissionClass", CodeAndName(&I::GetEmissionClass)},
        {"GetNOxControlSystemData", Block<10>(&I::GetNOxControlSystemData)},
        {"GetSCRInducementSystemData", Block<13>(&I::GetSCRInducementSystemData)},
        {"GetNOxControlSystemStatusAndCountersData",
         Block<12>(&I::GetNOxControlSystemStatusAndCountersData)},
        {"GetAverageTimeBetweenDPFRegeneration",
         Scalar<int>(&I::GetAverageTimeBetweenDPFRegeneration)},
        {"GetTimeSinceLastDPFRegeneration", Scalar<int>(&I::GetTimeSinceLastDPFRegeneration)},
        {"GetDPFSootLevel", Scalar<DPFData>(&I::GetDPFSootLevel)},
        {"GetVOD_DistanceAndFuel",
         [](I& e) {
             double d[4] = {};
             return e.GetVOD_DistanceAndFuel(d, d + 1, d + 2, d + 3);
         }},
        {"GetPlugInHybridVehicleDistanceData",
         [](I& e) {
             double d[6] = {};
             return e.GetPlugInHybridVehicleDistanceData(d, d + 1, d + 2, d + 3, d + 4, d + 5);
         }},
        {"GetPlugInHybridVehicleFuelData",
         [](I& e) {
             double d[4] = {};
             return e.GetPlugInHybridVehicleFuelData(d, d + 1, d + 2, d + 3);
         }},
        {"GetPlugInHybridVehicleGridData",
         [](I& e) {
             double d[6] = {};
             return e.GetPlugInHybridVehicleGridData(d, d + 1, d + 2, d + 3, d + 4, d + 5);
         }},
        {"GetOBDOilTemp", Scalar<int>(&I::GetOBDOilTemp)},
        {"GetOBDCoolerTemp", Scalar<int>(&I::GetOBDCoolerTemp)},
        {"GetFreeRunningRPM", Scalar<int>(&I::GetFreeRunningRPM)},
        {"GetMaxLimiterRPM", Scalar<int>(&I::GetMaxLimiterRPM)},
        {"GetEthanolPct", Scalar<float>(&I::GetEthanolPct)},
        {"GetOBDECUStatus", Block<5>(&I::GetOBDECUStatus)},
        {"GetMILSummaryStatus", Block<3>(&I::GetMILSummaryStatus)},
    };
    // The first sensor is copied into the lambda, so the call does not depend on o2 once this
    // function returns.
    if (o2.Count > 0) {
        const O2Sensor sensor = o2.Sensors[0];
        ops.push_back({"OxygenSensor (first sensor)", [sensor](I& e) {
                           float v1 = 0;
                           float v2 = 0;
                           return e.OxygenSensor(&sensor, &v1, &v2);
                       }});
    }
    return ops;
}

// The emulator's request log, read on as it grows.
class LogFollower {
public:
    explicit LogFollower(std::string path) : m_path(std::move(path)) {}

    // The frames logged since the last call (whole lines only).
    std::vector<json> NewFrames() {
        std::vector<json> frames;
        std::ifstream in(m_path, std::ios::binary);
        if (!in) {
            return frames;
        }
        // Reading starts where the previous call stopped, so only frames written since then are
        // returned.
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only text up to the last newline is consumed, and a line still being written waits for
        // the next call. For example, with m_offset 100 and 150 new bytes whose last newline is at
        // index 119, the offset becomes 220 and the final 30 bytes wait.
        const std::size_t end = text.rfind('\n');
        // Without a newline the offset stays where it was.
        if (end == std::string::npos) {
            return frames;
        }
        m_offset += end + 1;
        std::istringstream lines(text.substr(0, end + 1));
        std::string line;
        while (std::getline(lines, line)) {
            auto parsed = json::parse(line, nullptr, false);
            // Unparsable lines and non-frame lines are dropped, but the offset still moves past
            // them.
            if (!parsed.is_discarded() && parsed.value("kind", "") == "frame") {
                frames.push_back(std::move(parsed));
            }
        }
        return frames;
    }

private:
    std::string m_path;
    std::size_t m_offset = 0;
};

struct Sample {
    double ms;         // the call, as the caller sees it
    double latencyMs;  // what the emulator waited before its replies
    int requests;      // OBD requests (command 16) the call sent
};

struct OpStats {
    std::string name;
    std::vector<Sample> samples;
    // Counts how many calls returned each result code.
    std::map<EOBD_RESULT_CODE, int> results;
};

// The values arrive by copy, so sorting leaves the caller's order alone. An empty list gives 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least p of the values at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

double Sum(const std::vector<double>& values) {
    double s = 0;
    for (double v : values) {
        s += v;
    }
    return s;
}

struct Figures {
    double perSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double latencyMs = 0;  // mean per call
    double overheadMedianMs = 0;
    double overheadP99Ms = 0;
    double requests = 0;  // mean per call
};

// perSecond divides the call count by the total call time, as if the calls ran back to back: 20
// calls totalling 500 ms give 40 per second. An empty list leaves every figure at 0.
Figures Compute(const std::vector<Sample>& samples) {
    Figures f;
    if (samples.empty()) {
        return f;
    }
    std::vector<double> times;
    std::vector<double> overheads;
    std::vector<double> latencies;
    double requests = 0;
    for (const Sample& s : samples) {
        times.push_back(s.ms);
        // Overhead can be negative when a call took less time than the latencies summed from its
        // frames.
        overheads.push_back(s.ms - s.latencyMs);
        latencies.push_back(s.latencyMs);
        requests += s.requests;
    }
    const double n = static_cast<double>(samples.size());
    f.perSecond = Sum(times) > 0 ? 1000.0 * n / Sum(times) : 0;
    f.medianMs = Percentile(times, 0.5);
    f.p99Ms = Percentile(times, 0.99);
    f.latencyMs = Sum(latencies) / n;
    f.overheadMedianMs = Percentile(overheads, 0.5);
    f.overheadP99Ms = Percentile(overheads, 0.99);
    f.requests = requests / n;
    return f;
}

// A result that stands for a missing implementation: ERC_ERR with nothing
// sent to the vehicle.
bool IsPlaceholder(const OpStats& op) {
    // The test needs exactly one result code across all calls, that code being ERC_ERR, and no OBD
    // request in any sample.
    if (op.results.size() != 1 || op.results.begin()->first != ZARVO::ERC_ERR) {
        return false;
    }
    for (const Sample& s : op.samples) {
        if (s.requests > 0) {
            return false;
        }
    }
    return true;
}

// A single code prints bare. Several codes print as name x count, in the order of their values,
// each separated by a comma.
std::string ResultsText(const OpStats& op) {
    std::string text;
    for (const auto& [code, count] : op.results) {
        if (!text.empty()) {
            text += ",";
        }
        text += ResultCodeName(static_cast<std::uint32_t>(code));
        if (op.results.size() > 1) {
            text += 'x';
            text += std::to_string(count);
        }
    }
    return text;
}

struct RunResult {
    // ok stays false on every early return, and main and PrintGoals skip such runs.
    bool ok = false;
    double latencyMs = 0;
    double initMs = 0;
    double connectMs = 0;
    std::string protocol;
    std::vector<OpStats> ops;
};

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The latency the emulator adds to each command, from the scenario it runs.
std::map<std::string, double> CommandLatencies(const json& scenario) {
    // Keys are lower-cased so they can be looked up against the cmd values of the log. Timings
    // that are not objects and latencies that are not numbers are left out.
    std::map<std::string, double> out;
    if (scenario.contains("commands") && scenario["commands"].is_object()) {
        for (const auto& [cmd, timing] : scenario["commands"].items()) {
            if (timing.is_object() && timing.contains("latencyMs") &&
                timing["latencyMs"].is_number()) {
                std::string key = cmd;
                for (char& c : key) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                out[key] = timing["latencyMs"].get<double>();
            }
        }
    }
    return out;
}

// The scenario arrives by value, so each latency gets its own emulator built from a fresh copy of
// the caller's scenario.
RunResult RunAtLatency(const Options& o, json scenario, double latencyMs) {
    RunResult run;
    run.latencyMs = latencyMs;
    scenario["port"] = "COM" + std::to_string(kComPort);
    // The command 16 latency is set before CommandLatencies reads the scenario, so the map
    // includes it.
    scenario["commands"]["16"]["latencyMs"] = latencyMs;
    const std::map<std::string, double> latencies = CommandLatencies(scenario);
    // The serial comes from the scenario's vci section when present, otherwise from a fixed
    // default, and is passed to InitVCI.
    const std::uint32_t serial = scenario.contains("vci") && scenario["vci"].contains("serial")
                                     ? scenario["vci"]["serial"].get<std::uint32_t>()
                                     : 1234567u;

    vcitest::VciEmulatorProcess::Options emulatorOptions;
    emulatorOptions.hidSocket = true;
    emulatorOptions.extraArgs = {"--watch-parent"};
    vcitest::VciEmulatorProcess emulator(scenario, emulatorOptions);
    if (!emulator.Ready()) {
        std::fprintf(stderr, "library-bench: emulator: %s\n", emulator.Error().c_str());
        return run;
    }
    const std::string registry = emulator.Dir() + "/registry";
    // Only the empty registry folder is created here; no hive is written into it.
    std::filesystem::create_directories(registry);
    // The variables are set before the library is loaded and before InitVCI.
    setenv("VORN_REGISTRY_ROOT", registry.c_str(), 1);
    setenv("VORN_PORTS_DIR", emulator.PortsDir().c_str(), 1);
    setenv("VORN_HID", ("socket:" + emulator.HidSocketPath()).c_str(), 1);

    vorn::HMODULE module = vorn::LoadLibrary(o.lib.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "library-bench: cannot load %s\n", o.lib.c_str());
        return run;
    }
    auto factory =
        reinterpret_cast<GetIEobdEmissionFn>(vorn::GetProcAddress(module, "_GetIEobdEmission"));
    IEobdZARVOEmission* e = nullptr;
    // The comma expression calls the factory, then tests the pointer it wrote. On failure the
    // module is freed before returning.
    if (factory == nullptr || (factory(&e), e == nullptr)) {
        std::fprintf(stderr, "library-bench: no interface object from %s\n", o.lib.c_str());
        vorn::FreeLibrary(module);
        return run;
    }

    const std::string sessionLog = emulator.Dir() + "/session.elog2";
    auto start = std::chrono::steady_clock::now();
    const EOBD_RESULT_CODE init =
        e->InitVCI(VCIConnection{kComPort, 0, 115200, serial}, sessionLog.c_str(), o.timeout);
    // InitVCI and the connection are timed once each, outside the rounds.
    run.initMs = MsSince(start);
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // connected starts as ERC_ERR so the message below has a code to print even when InitVCI
    // failed and the connection was never tried.
    EOBD_RESULT_CODE connected = ZARVO::ERC_ERR;
    if (init == ZARVO::OK) {
        start = std::chrono::steady_clock::now();
        connected = e->AutoStartCommWithEngineECU(&protocol);
        run.connectMs = MsSince(start);
        run.protocol = ProtocolName(protocol);
    }
    if (init != ZARVO::OK || connected != ZARVO::OK) {
        std::fprintf(stderr, "library-bench: InitVCI %s, AutoStartCommWithEngineECU %s\n",
                     ResultCodeName(static_cast<std::uint32_t>(init)),
                     ResultCodeName(static_cast<std::uint32_t>(connected)));
    } else {
        // The raw pass-through goes to the first ECU of the session.
        std::vector<ECUInfoRecord> list(64, ECUInfoRecord{0, {nullptr, 0}, UNDEF_PROTOCOL});
        int count = static_cast<int>(list.size());
        e->GetECUList(reinterpret_cast<ECUInfo*>(list.data()), &count);
        // Uses address 0 when the list comes back empty.
        const std::uint8_t ecu = count > 0 ? list[0].address : 0;
        // Names are freed for all 64 records. The unfilled records keep null data, which FreeText
        // skips.
        for (auto& entry : list) {
            FreeText(entry.name);
        }

        O2Configuration o2{};
        e->GetO2Configuration(&o2);
        if (o2.Count <= 0) {
            std::printf("(the vehicle reports no oxygen sensor: OxygenSensor is not measured)\n");
        }
        const std::vector<Operation> operations = Operations(ecu, o2);
        for (const Operation& op : operations) {
            run.ops.push_back(OpStats{op.name, {}, {}});
        }
        LogFollower follower(emulator.LogPath());
        follower.NewFrames();  // what InitVCI and the connection sent
        for (int round = 0; round < o.rounds; ++round) {
            for (std::size_t i = 0; i < operations.size(); ++i) {
                start = std::chrono::steady_clock::now();
                const EOBD_RESULT_CODE r = operations[i].call(*e);
                const double ms = MsSince(start);
                // Requests and latency start at zero and are filled in from the frames the call
                // caused.
                Sample sample{ms, 0.0, 0};
                // The emulator logs each frame as it takes it in, before its
                // delayed reply: by the time the call returned, all are there.
                for (const json& frame : follower.NewFrames()) {
                    const std::string cmd = frame.value("cmd", "");
                    // Only command 16 counts as an OBD request.
                    if (cmd == "16") {
                        ++sample.requests;
                    }
                    const auto it = latencies.find(cmd);
                    // Every frame whose command has a configured latency adds that latency, except
                    // fd. For example, three command 16 frames at 20 ms add 60 ms.
                    if (it != latencies.end() && cmd != "fd") {
                        sample.latencyMs += it->second;
                    }
                }
                run.ops[i].samples.push_back(sample);
                ++run.ops[i].results[r];
            }
        }
        run.ok = true;
    }
    // ReleaseVCI runs whenever the interface was obtained, including after a failed InitVCI or
    // connection.
    e->ReleaseVCI();
    // The object is destroyed through the interface before its code is unloaded.
    delete e;
    vorn::FreeLibrary(module);
    return run;
}

// Prints a Markdown table. Operations that IsPlaceholder flags get no figures and are left out of
// the all-measured row.
void PrintRun(const RunResult& run, int rounds) {
    std::printf("\n## ECU answer latency %.0f ms\n\n", run.latencyMs);
    std::printf("InitVCI %.1f ms, AutoStartCommWithEngineECU %.1f ms (%s), %d rounds\n\n",
                run.initMs, run.connectMs, run.protocol.c_str(), rounds);
    std::printf(
        "| operation | result | OBD req/op | op/s | median ms | p99 ms | ECU latency ms | "
        "overhead median ms | overhead p99 ms |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<Sample> all;
    std::vector<std::string> placeholders;
    for (const OpStats& op : run.ops) {
        if (IsPlaceholder(op)) {
            placeholders.push_back(op.name);
            std::printf("| %s | ERC_ERR, nothing sent (placeholder) | | | | | | | |\n",
                        op.name.c_str());
            continue;
        }
        const Figures f = Compute(op.samples);
        std::printf("| %s | %s | %.1f | %.1f | %.2f | %.2f | %.1f | %.2f | %.2f |\n",
                    op.name.c_str(), ResultsText(op).c_str(), f.requests, f.perSecond, f.medianMs,
                    f.p99Ms, f.latencyMs, f.overheadMedianMs, f.overheadP99Ms);
        // The all-measured row pools the samples of every measured operation, so its op/s covers
        // all their calls together.
        all.insert(all.end(), op.samples.begin(), op.samples.end());
    }
    const Figures f = Compute(all);
    std::printf("| **all measured** | | %.1f | %.1f | %.2f | %.2f | %.1f | %.2f | %.2f |\n",
                f.requests, f.perSecond, f.medianMs, f.p99Ms, f.latencyMs, f.overheadMedianMs,
                f.overheadP99Ms);
    if (!placeholders.empty()) {
        std::printf("\nLeft out (placeholders): %zu operations\n", placeholders.size());
    }
}

// Returns a pointer into run.ops, which stays valid only while run lives and its ops are not
// changed.
const OpStats* Find(const RunResult& run, const std::string& name) {
    for (const OpStats& op : run.ops) {
        if (op.name == name) {
            return &op;
        }
    }
    return nullptr;
}

// The single-value read the goals are judged on: engine speed, or the raw
// pass-through of the same request while engine speed is not built yet.
const OpStats* HeadlineRead(const RunResult& run) {
    // GetEngineSpeed is used only when every one of its calls returned OK. Otherwise the
    // SendCommand 01 0C row is used, which every run with filled ops contains.
    const OpStats* speed = Find(run, kHeadline);
    if (speed != nullptr && !IsPlaceholder(*speed) && speed->results.size() == 1 &&
        speed->results.begin()->first == ZARVO::OK) {
        return speed;
    }
    return Find(run, "SendCommand 01 0C");
}

void PrintGoals(const std::vector<RunResult>& runs) {
    std::printf("\n## Goals\n\n");
    for (const RunResult& run : runs) {
        // Failed runs have no ops to judge.
        if (!run.ok) {
            continue;
        }
        const OpStats* read = HeadlineRead(run);
        if (read == nullptr) {
            continue;
        }
        const Figures f = Compute(read->samples);
        // The comparisons are exact, so only latencies given as exactly 20 or 0 get a goal line;
        // 20.5 gets none. The overhead goal is judged on the median alone, and p99 is only
        // printed.
        if (run.latencyMs == 20.0) {
            std::printf("- %s at 20 ms: %.1f reads/s (goal >= %.0f): %s\n", read->name.c_str(),
                        f.perSecond, kGoalReadsPerSecondAt20,
                        f.perSecond >= kGoalReadsPerSecondAt20 ? "met" : "MISSED");
        } else if (run.latencyMs == 0.0) {
            std::printf("- %s at 0 ms: overhead median %.2f ms, p99 %.2f ms (goal < %.0f ms): %s\n",
                        read->name.c_str(), f.overheadMedianMs, f.overheadP99Ms, kGoalOverheadMsAt0,
                        f.overheadMedianMs < kGoalOverheadMsAt0 ? "met" : "MISSED");
        }
    }
}

// Rejects overflow through errno, empty text, trailing characters as in "20ms", negatives and NaN
// (for which !(v >= 0) is true), and anything above max, including inf.
bool ParseNumber(const std::string& text, double max, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= 0) || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// Returns 2, the exit status for a bad command line or library.
int Usage(const std::string& message) {
    std::fprintf(stderr, "library-bench: %s\n(see the comment at the top of library_bench.cpp)\n",
                 message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Every option takes a value. An argument starting with "--" is reported as lacking one;
    // anything else is reported as unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return Usage(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
        }
        const std::string v = argv[++i];
        double n = 0;
        if (a == "--rounds") {
            // Accepts whole numbers only: 2.5 fails the floor check.
            if (!ParseNumber(v, 100000, &n) || n < 1 || n != std::floor(n)) {
                return Usage("bad value for --rounds");
            }
            o.rounds = static_cast<int>(n);
        } else if (a == "--timeout") {
            if (!ParseNumber(v, 60000, &n) || n < 1 || n != std::floor(n)) {
                return Usage("bad value for --timeout");
            }
            o.timeout = static_cast<std::uint32_t>(n);
        } else if (a == "--latency") {
            // --latency replaces the defaults. An empty item, as in "0,,20", fails ParseNumber,
            // and an empty value yields no items, which the check below rejects.
            o.latencies.clear();
            std::istringstream items(v);
            std::string item;
            while (std::getline(items, item, ',')) {
                if (!ParseNumber(item, 10000, &n)) {
                    return Usage("bad value for --latency");
                }
                o.latencies.push_back(n);
            }
            if (o.latencies.empty()) {
                return Usage("bad value for --latency");
            }
        } else if (a == "--scenario") {
            o.scenario = v;
        } else if (a == "--lib") {
            o.lib = v;
        } else {
            return Usage("unknown option " + a);
        }
    }
    // The library defaults to the one beside the executable, and whatever path is used has to be
    // absolute.
    if (o.lib.empty()) {
        o.lib = vorn::GetExecutableFolder() + "/libZarvoEmission.so";
    }
    if (o.lib.empty() || o.lib[0] != '/') {
        return Usage("--lib needs an absolute path");
    }
    std::ifstream scenarioFile(o.scenario);
    const json scenario = json::parse(scenarioFile, nullptr, false);
    // The scenario has to be readable and parse as a JSON object.
    if (!scenarioFile || scenario.is_discarded() || !scenario.is_object()) {
        return Usage("cannot read the scenario " + o.scenario);
    }

    std::printf("# library-bench: %s, %d rounds\n", o.scenario.c_str(), o.rounds);
    std::vector<RunResult> runs;
    int status = 0;
    // Each latency runs on its own. A failure sets status 1, but the later latencies still run,
    // and PrintGoals skips the failed ones.
    for (double latency : o.latencies) {
        runs.push_back(RunAtLatency(o, scenario, latency));
        if (!runs.back().ok) {
            status = 1;
            continue;
        }
        PrintRun(runs.back(), o.rounds);
        // Flushing makes each table appear before the next latency's run starts.
        std::fflush(stdout);
    }
    PrintGoals(runs);
    return status;
}
