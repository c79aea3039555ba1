/*
 * Runs the simulated OBD worker. The constructor gets the emission interface, either from a
 * supplied object or from a library's factory export, and clears the lock and terminate fields of
 * the shared request block. Start runs Execute on a named thread, and the destructor waits for
 * that thread before releasing it and the library. Execute publishes VCI texts read from simulator
 * values and then repeats Cycle until the block asks to stop. Each Cycle takes a pass snapshot
 * from the worker state, publishes the simulated state, keeps the lock handshake, takes readings
 * when they are wanted, runs any pending request and then waits for work.
 */
#include "core/TOBDSimulatorThread.h"

#include <cstring>
#include <ctime>

#include "core/CLogger.h"
#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "core/RPMHistory.h"
#include "core/SimulatorRegistry.h"
#include "vorn/thread.h"
#include "vorn/tick.h"

namespace {
constexpr int kTrace = 0;
constexpr int kError = 2;
constexpr std::size_t kVCITextBuffer = 10239;
}  // namespace

TOBDSimulatorThread::TOBDSimulatorThread(OBDRequestBlock* block, vorn::CRITICAL_SECTION& obdSection,
                                         OBDLibrarySource source)
    : logger(std::make_unique<CLogger>("OBD Simulator Thread")),
      block(block),
      section(obdSection),
      worker(block, obdSection, 2),
      librarySource(std::move(source)),
      notifyMessage(WM_OBDSTATE) {
    // On failure LoadOBDFunction has already set the block's stop, failed and started flags, so
    // all that is left to do here is log it.
    if (!LoadOBDFunction()) {
        logger->LogText(kError, "TOBDSimulatorThread", "Loading of ZarvoEmission.dll failed");
    }
    vorn::CriticalSectionLock lock(section);
    block->LockAcknowledged = 0;
    block->TerminateEvent = nullptr;
}

TOBDSimulatorThread::~TOBDSimulatorThread() {
    if (threadHandle != nullptr) {
        // The wait has no timeout, so the block's StopRequested must be set before destruction, or
        // Execute never leaves its loop and this call never returns.
        vorn::WaitForSingleObject(threadHandle, vorn::INFINITE);
        vorn::CloseHandle(threadHandle);
    }
    // The library stays mapped until the process ends; this releases our load.
    if (libraryModule != nullptr) {
        vorn::FreeLibrary(libraryModule);
    }
}

bool TOBDSimulatorThread::Start() {
    threadHandle = vorn::CreateNamedThread("OBDSimulatorThrd", [this]() -> vorn::DWORD {
        Execute();
        return 0;
    });
    return threadHandle != nullptr;
}

bool TOBDSimulatorThread::LoadOBDFunction() {
    logger->LogText(kTrace, "LoadOBDFunction", "");
    // ThreadStarted is set along with ThreadFailed, as it would be once Execute begins, so the
    // start counts as settled but failed. StopRequested is set as well, so a later Execute runs no
    // cycle.
    auto failStart = [this]() {
        vorn::CriticalSectionLock lock(section);
        block->StopRequested = 1;
        block->ThreadFailed = 1;
        block->ThreadStarted = 1;
        return false;
    };
    // A supplied object takes precedence: no library is loaded, libraryModule stays null and the
    // destructor frees nothing.
    if (librarySource.object != nullptr) {
        emission = librarySource.object;
        return true;
    }
    libraryModule = vorn::LoadLibrary(librarySource.fileName.c_str());
    if (libraryModule == nullptr) {
        logger->LogText(kError, "LoadOBDFunction", "Failed to load OBD function library");
        return failStart();
    }
    factory = reinterpret_cast<GetIEobdEmissionFn>(
        vorn::GetProcAddress(libraryModule, "_GetIEobdEmission"));
    if (factory == nullptr) {
        return failStart();
    }
    // Clearing the out pointer first means a factory that leaves it untouched is caught by the
    // null check below.
    emission = nullptr;
    factory(&emission);
    if (emission == nullptr) {
        logger->LogText(kError, "LoadOBDFunction", "Failed to get OBD function class");
        return failStart();
    }
    return true;
}

bool TOBDSimulatorThread::StopRequested() {
    vorn::CriticalSectionLock lock(section);
    return block->StopRequested != 0;
}

void TOBDSimulatorThread::Execute() {
    vorn::SetCurrentThreadName("OBDSimulatorThread");
    logger->LogText(kTrace, "Execute", "OBD Simulator thread started");
    {
        vorn::CriticalSectionLock lock(section);
        block->OBDState = 5;
        // The poll interval is copied once, so later edits to the block's TempPollRounds do not
        // affect this run.
        tempPollRounds = block->TempPollRounds;
        block->ThreadStarted = 1;
    }
    lastFailure = 0;
    simulatedState = 2;
    worker.ResetPostedState(2);

    char firmware[kVCITextBuffer] = {};
    // Each simulator value falls back to a fixed default unless its read returns kSimulatorRead.
    // The zeroed buffers keep any text that is read terminated.
    if (ReadSimulatorText("simulator_vci_fw", firmware, sizeof firmware) != kSimulatorRead) {
        std::strcpy(firmware, "0.00");
    }
    std::uint32_t serial = 0;
    if (ReadSimulatorDWORD("simulator_vci_sn", &serial) != kSimulatorRead) {
        serial = 0;
    }
    char serialText[kVCITextBuffer] = {};
    if (ReadSimulatorText("simulator_vci_sn_text", serialText, sizeof serialText) !=
        kSimulatorRead) {
        std::strcpy(serialText, "0000-00");
    }
    {
        vorn::CriticalSectionLock lock(section);
        block->VCIFirmwareText = firmware;
        block->VCISerialNumber = serial;
        block->VCISerialText = serialText;
        // A lock already set at start is acknowledged at once, rather than waiting for the first
        // cycle to see it as a change.
        lockState = block->OBDLocked != 0;
        if (lockState) {
            block->LockAcknowledged = 1;
        }
    }
    int passesSinceTemp = tempPollRounds;
    // Checking before the first cycle means a stop set during construction, such as by a failed
    // library load, runs no cycle at all.
    if (!StopRequested()) {
        do {
            Cycle(passesSinceTemp);
        } while (!StopRequested());
    }
    logger->LogText(kTrace, "Execute", "OBD Simulator thread finished");
}

void TOBDSimulatorThread::Cycle(int& passesSinceTemp) {
    const OBDWorkerState::Pass pass = worker.BeginPass();
    PublishSimulatorState();
    // LockAcknowledged is written only when the lock state changes: it is set on entering the lock
    // and cleared on the first unlocked pass after a locked one. lockState holds the value last
    // written.
    if (pass.locked) {
        if (!lockState) {
            lockState = true;
            vorn::CriticalSectionLock lock(section);
            block->LockAcknowledged = 1;
        }
    } else {
        if (lockState) {
            vorn::CriticalSectionLock lock(section);
            block->LockAcknowledged = 0;
        }
        if (pass.tempWanted || pass.rpmWanted || pass.pending) {
            // Temperature is read only when TemperatureDue allows it, given passesSinceTemp,
            // tempPollRounds and 4, while engine speed is read on every pass that wants it.
            if (pass.tempWanted && worker.TemperatureDue(passesSinceTemp, tempPollRounds, 4)) {
                OBDSimulatorGetTemp();
            }
            if (pass.rpmWanted) {
                OBDSimulatorGetRPM();
            }
        }
        lockState = false;
    }
    // A pending request is run whether or not the block is locked.
    if (pass.pending) {
        DoOBDSimulatorRequest();
    }
    // Readings wanted keep the short cycle. Otherwise a cycle has nothing to
    // do until a request comes (which ends the wait at once) or a hand edit
    // of the simulated state, which need not show within a millisecond:
    // waking every millisecond for it cost several percent of a core.
    const bool reading = !pass.locked && (pass.tempWanted || pass.rpmWanted);
    WaitForOBDWork(*block, section, reading ? cycleWaitMs : idleCycleWaitMs);
}

void TOBDSimulatorThread::PublishSimulatorState() {
    std::uint32_t stored = 0;
    if (polledStatus.Read(&stored) == kSimulatorRead) {
        simulatedState = SimulatorOffsetValue(stored);
    }
    // The user interface shows and gates on the state index: communicating
    // while the simulated vehicle counts as connected, else not connected.
    const int index = simulatedState == kOBDConnected ? kStateCommunicating : kStateVCINotConnected;
    worker.Publish(simulatedState, index, notifyMessage);
}

int TOBDSimulatorThread::OBDSimulatorGetTemp() {
    logger->LogText(kTrace, "OBDSimulatorGetTemp", "");
    std::uint32_t stored = 0;
    const int result = polledTemperature.Read(&stored);
    std::int32_t value = result == kSimulatorRead ? SimulatorOffsetValue(stored) : 0;
    // Converted values at or below -301 are shifted up by 100000; for example, -99800 becomes 200.
    if (result == kSimulatorRead && value <= -301) {
        value += 100000;
    }
    // The time is taken before the lock, so the critical section is held only while the block is
    // updated.
    const std::time_t now = std::time(nullptr);
    vorn::CriticalSectionLock lock(section);
    if (result == kSimulatorRead) {
        worker.StoreTemperature(value, now);
    } else {
        // A missing value marks temperature as unsupported and stamps the time. Any other failure
        // only records its result code.
        if (result == kSimulatorNoValue) {
            block->TempSupported = 0;
            block->TemperatureTime = now;
        }
        block->TempResult = result;
    }
    return result;
}

int TOBDSimulatorThread::OBDSimulatorGetRPM() {
    logger->LogText(kTrace, "OBDSimulatorGetRPM", "begin");
    std::uint32_t speed = 0;
    const int result = polledSpeed.Read(&speed);
    if (result != kSimulatorRead) {
        speed = 0;
    }
    const vorn::DWORD tick = vorn::timeGetTime();
    logger->LogText(kTrace, "OBDSimulatorGetRPM", "got speed");
    {
        vorn::CriticalSectionLock lock(section);
        if (result == kSimulatorRead) {
            // The unsigned engine_speed value is stored as a signed RPM reading, stamped with the
            // millisecond tick from timeGetTime.
            worker.StoreRPM(static_cast<std::int32_t>(speed), tick);
        } else {
            // A missing value marks RPM as unsupported and pushes a zero sample into the history,
            // while other failures only record the result.
            if (result == kSimulatorNoValue) {
                block->RPMSupported = 0;
                PushRPMSample(block->History, 0, 0);
            }
            block->RPMResult = result;
        }
    }
    logger->LogText(kTrace, "OBDSimulatorGetRPM", "after leave critical section");
    logger->LogText(kTrace, "OBDSimulatorGetRPM", "end");
    return result;
}
