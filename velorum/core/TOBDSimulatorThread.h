// The worker that stands in for the OBD thread while OBD simulation is on:
// it answers the service's requests from the simulator's registry values
// (SimulatorRegistry.h), publishes a simulated state and keeps the
// temperature and engine-speed readings up to date. No VCI is opened; the
// emission library is loaded only for its pure conversions (readiness
// interpretation, DTC texts and types).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "common/IEobdZARVOEmission.h"
#include "core/OBDLibrarySource.h"
#include "core/OBDWorkerState.h"
#include "core/SimulatorRegistry.h"
#include "vorn/module.h"
#include "vorn/sync.h"
#include "vorn/window_messages.h"

class CLogger;
struct OBDRequestBlock;

class TOBDSimulatorThread {
public:
    // Loads the library at once (on the caller's thread); a failed load
    // marks the start as failed in the block.
    TOBDSimulatorThread(OBDRequestBlock* block, vorn::CRITICAL_SECTION& obdSection,
                        OBDLibrarySource source);
    ~TOBDSimulatorThread();
    TOBDSimulatorThread(const TOBDSimulatorThread&) = delete;
    TOBDSimulatorThread& operator=(const TOBDSimulatorThread&) = delete;

    // Starts Execute on a thread named "OBDSimulatorThrd"; false when none
    // could be made.
    bool Start();
    vorn::HANDLE Handle() const { return threadHandle; }

    bool LoadOBDFunction();
    void Execute();
    // One cycle of the loop; passesSinceTemp counts cycles since the last
    // temperature reading.
    void Cycle(int& passesSinceTemp);
    void PublishSimulatorState();
    int OBDSimulatorGetTemp();
    int OBDSimulatorGetRPM();
    // Runs the pending request and completes it in the block.
    int DoOBDSimulatorRequest();

    int LastFailure() const { return lastFailure; }
    // The longest waits for work at the end of a cycle, while readings are
    // wanted and while none are; tests stretch them to show that a request
    // or the stop ends them.
    void SetCycleWait(vorn::DWORD ms) { cycleWaitMs = idleCycleWaitMs = ms; }

private:
    int RunRequest(std::uint8_t id, std::size_t n, bool* valid, std::int32_t* length);
    int GetSimulatorECUList(bool* valid, std::int32_t* length);
    // Doubles read from prefix + each name, or its default; a failed read is
    // logged with the name in capitals.
    int GetSimulatorDoubles(const char* function, const char* prefix, const char* const* names,
                            const double* defaults, int count, bool record,
                            const char* messagePrefix, std::int32_t* length);
    int GetSimulatorO2Configuration(O2Configuration* configuration);
    int GetSimulatorOxygenSensor(const std::uint8_t* packed, float* value1, float* value2);
    std::uint32_t GetSimulatorDTCCount(bool pending, std::uint8_t groupMask);
    int GetSimulatorDTCList(bool pending, std::uint32_t* count, std::uint32_t* dtcs,
                            std::uint8_t groupMask);
    int GetSimulatorClassDTCs(bool pending, std::uint8_t classBit, std::uint32_t* count,
                              std::uint32_t* dtcs);
    void Record(int result) { lastFailure = result; }
    bool StopRequested();

    std::unique_ptr<CLogger> logger;
    OBDRequestBlock* block;
    vorn::CRITICAL_SECTION& section;
    OBDWorkerState worker;
    OBDLibrarySource librarySource;
    vorn::HMODULE libraryModule = nullptr;
    GetIEobdEmissionFn factory = nullptr;
    IEobdZARVOEmission* emission = nullptr;
    int lastFailure = 0;
    vorn::UINT notifyMessage = 0;
    int simulatedState = 2;
    bool lockState = false;
    int tempPollRounds = 30;
    vorn::HANDLE threadHandle = nullptr;
    vorn::DWORD cycleWaitMs = 1;
    vorn::DWORD idleCycleWaitMs = 50;
    // The values the loop reads in every cycle.
    PolledSimulatorDWORD polledStatus{"simulator_status"};
    PolledSimulatorDWORD polledTemperature{"engine_temp"};
    PolledSimulatorDWORD polledSpeed{"engine_speed"};
};
