/*
 * Drives the OBD worker thread: Start runs Execute on its own thread, and Execute loads the
 * emission library and connects unless the OBD lock is already raised. It then repeats
 * MainLoopPass until the block's StopRequested flag is set, and finally stops ECU traffic,
 * releases the VCI and unloads the library. Each pass publishes the state index, yields to the
 * lock by stopping ECU traffic, and polls temperature and engine speed or sends a keep-alive. It
 * then serves at most one pending request and waits for more work. A failed reading leads into
 * OBDReinit, which tries reconnect, restart and auto-start in turn before falling back to the full
 * InitOBD loop.
 */
#include "core/TOBDThread.h"

#include <ctime>

#include "core/CLogger.h"
#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "vorn/thread.h"
#include "vorn/tick.h"

namespace {
// Log levels handed to CLogger; these are the only three this file uses.
constexpr int kTrace = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;
}  // namespace

// The worker state shares the same block and section. The body clears the lock acknowledgement and
// the terminate event under the section, so nothing left in the block from an earlier thread
// object is visible before Execute sets them.
TOBDThread::TOBDThread(OBDRequestBlock* block, vorn::CRITICAL_SECTION& obdSection,
                       OBDLibrarySource source)
    : logger(std::make_unique<CLogger>("OBD Thread")),
      block(block),
      section(obdSection),
      worker(block, obdSection, 5),
      librarySource(std::move(source)) {
    vorn::CriticalSectionLock lock(section);
    block->LockAcknowledged = 0;
    block->TerminateEvent = nullptr;
}

// The wait has no time-out, so StopRequested must be set before the object is destroyed, or
// destruction blocks for as long as Execute keeps looping. The handle is closed only after Execute
// has returned.
TOBDThread::~TOBDThread() {
    if (threadHandle != nullptr) {
        vorn::WaitForSingleObject(threadHandle, vorn::INFINITE);
        vorn::CloseHandle(threadHandle);
    }
}

bool TOBDThread::Start() {
    // The lambda captures this, which is sound only because the destructor waits for the thread
    // before the object goes.
    threadHandle = vorn::CreateNamedThread("OBDThread", [this]() -> vorn::DWORD {
        Execute();
        return 0;
    });
    return threadHandle != nullptr;
}

// Both flags come from a single section entry, so they form one consistent snapshot rather than
// two reads that another thread could interleave.
void TOBDThread::ReadStopAndLock(bool* stop, bool* locked) {
    vorn::CriticalSectionLock lock(section);
    *stop = block->StopRequested != 0;
    *locked = block->OBDLocked != 0;
}

bool TOBDThread::StopRequested() {
    vorn::CriticalSectionLock lock(section);
    return block->StopRequested != 0;
}

// Calls made on request are never interrupted here: a request keeps running while the lock is
// raised, and only the thread's own polling yields to it.
bool TOBDThread::LockInterrupts(bool onRequest) {
    if (onRequest) {
        return false;
    }
    vorn::CriticalSectionLock lock(section);
    return block->OBDLocked != 0;
}

// With an interface object preset in librarySource, no module is loaded and the factory is never
// called. Otherwise the module is loaded by file name, and its _GetIEobdEmission export must fill
// in the interface.
bool TOBDThread::LoadEmission() {
    IEobdZARVOEmission* object = librarySource.object;
    if (object == nullptr) {
        logger->LogText(kTrace, "LoadOBDFunction", "");
        libraryModule = vorn::LoadLibrary(librarySource.fileName.c_str());
        if (libraryModule == nullptr) {
            logger->LogText(kError, "LoadOBDFunction", "Failed to load OBD function library");
            logger->LogText(kError, "Execute", "Failed to load OBD function library");
            return false;
        }
        factory = reinterpret_cast<GetIEobdEmissionFn>(
            vorn::GetProcAddress(libraryModule, "_GetIEobdEmission"));
        if (factory == nullptr) {
            logger->LogText(kError, "Execute", "Failed to load OBD function library");
            // The module loaded but lacks the export, so it is freed again before reporting
            // failure.
            UnloadEmission();
            return false;
        }
    }
    // The poll-round setting is copied once here; later changes to the block's value are not seen
    // by this thread object.
    tempPollRounds = block->TempPollRounds;
    // The notify message stays 0 until this point, so any state published before a successful load
    // goes out with message 0.
    notifyMessage = WM_OBDSTATE;
    emission = nullptr;
    if (object != nullptr) {
        emission = object;
    } else {
        factory(&emission);
    }
    // Setting StopRequested as well as returning false lets other users of the block see that this
    // thread will not run its loop.
    if (emission == nullptr) {
        logger->LogText(kError, "Execute", "Failed to get OBD function class");
        vorn::CriticalSectionLock lock(section);
        block->StopRequested = 1;
        return false;
    }
    return true;
}

void TOBDThread::UnloadEmission() {
    logger->LogText(kTrace, "UnloadOBD", "");
    emission = nullptr;  // the interface object lives as long as the library
    if (libraryModule != nullptr) {
        vorn::FreeLibrary(libraryModule);
        libraryModule = nullptr;
    }
}

// On load failure, ThreadFailed is written in the same section entry as ThreadStarted, so anyone
// waiting for ThreadStarted finds the failure already recorded.
void TOBDThread::Execute() {
    vorn::SetCurrentThreadName("OBDThread");
    logger->LogText(kTrace, "Execute", "OBD thread started");
    stateIndex = 0;
    {
        vorn::CriticalSectionLock lock(section);
        block->StateIndex = 0;
    }
    obdState = 5;
    if (!LoadEmission()) {
        obdState = kOBDError;
        UnloadEmission();
        vorn::CriticalSectionLock lock(section);
        block->ThreadFailed = 1;
        block->ThreadStarted = 1;
        return;
    }
    {
        // ThreadStarted and the library's terminate event become visible together, so a starter
        // that sees the thread running can already use the event.
        vorn::CriticalSectionLock lock(section);
        block->ThreadStarted = 1;
        lockAcknowledged = block->OBDLocked != 0;
        block->TerminateEvent = emission->GetTerminateEventHandle();
    }
    // When the lock is raised at start-up, initialisation is skipped entirely and the lock is
    // acknowledged at once. lastError is then 0, since no attempt has been made.
    if (lockAcknowledged) {
        vorn::CriticalSectionLock lock(section);
        block->LockAcknowledged = 1;
        lastError = 0;
    } else {
        // With onRequest false, InitOBD keeps retrying until it connects, a stop is requested or
        // the lock is raised.
        lastError = static_cast<int>(InitOBD(false));
    }
    // Passed by reference into every pass, so the temperature cadence is counted across passes
    // rather than restarting each time.
    int passesSinceTemp = tempPollRounds;
    while (!StopRequested()) {
        MainLoopPass(passesSinceTemp);
    }
    // StopCommWithECU is sent only when the block still shows a live connection.
    bool connected = false;
    {
        vorn::CriticalSectionLock lock(section);
        connected = block->OBDState == kOBDConnected;
    }
    if (connected) {
        emission->StopCommWithECU();
    }
    // The library's link is released before the library goes, whatever
    // state the thread reached: a link left open would keep the port.
    emission->ReleaseVCI();
    UnloadEmission();
    logger->LogText(kTrace, "Execute", "OBD thread finished");
}

void TOBDThread::MainLoopPass(int& passesSinceTemp) {
    // The pass works from one snapshot taken by BeginPass: the lock flag, which readings are
    // wanted and whether a request was pending.
    const OBDWorkerState::Pass pass = worker.BeginPass();
    bool pending = pass.pending;
    vorn::DWORD keepAlivePause = 0;
    PublishOBDState(stateIndex);
    // StopCommWithECU is sent once per lock period: lockAcknowledged stays true until the first
    // unlocked pass clears it.
    if (pass.locked) {
        if (!lockAcknowledged) {
            lockAcknowledged = true;
            emission->StopCommWithECU();
            vorn::CriticalSectionLock lock(section);
            block->LockAcknowledged = 1;
        }
    } else {
        if (lockAcknowledged) {
            vorn::CriticalSectionLock lock(section);
            block->LockAcknowledged = 0;
        }
        // The readings stand in for the keep-alive. A keep-alive is sent only on a pass that wants
        // no reading and has no pending request.
        if (pass.tempWanted || pass.rpmWanted || pending) {
            // Even when wanted, the temperature is read only on passes that TemperatureDue allows;
            // engine speed is read on every pass that wants it.
            if (pass.tempWanted && worker.TemperatureDue(passesSinceTemp, tempPollRounds, 2)) {
                OBDGetTemp(false);
            }
            if (pass.rpmWanted) {
                OBDGetRPM(false);
            }
        } else {
            bool alive = false;
            OBDKeepAlive(false, &alive);
            // Only a link that answered alive earns the extra pause. A dead link has already gone
            // through OBDReinit inside OBDKeepAlive.
            if (alive) {
                keepAlivePause = keepAliveWaitMs;
            }
        }
        lockAcknowledged = false;
    }
    // A request may have come while the thread was busy with its own work.
    {
        vorn::CriticalSectionLock lock(section);
        pending = block->RequestPending != 0;
    }
    // The pauses only pace the loop while it waits for work: a request is
    // served without them, and one posted (or the stop) during the wait ends
    // it at once. An idle pass waits once for all three, so the link sees the
    // same keep-alive rate with one wake-up of this thread per pass.
    if (pending) {
        DoOBDRequest();
        WaitForOBDWork(*block, section, passEndWaitMs);
    } else {
        // With the default waits, an idle pass on a live link waits up to 100 + 50 + 10 = 160 ms,
        // and an idle pass without a live link waits up to 60 ms. A served request is followed by
        // at most 10 ms.
        WaitForOBDWork(*block, section, keepAlivePause + idleWaitMs + passEndWaitMs);
    }
}

// Maps the index to the OBD state and has the worker publish both, with the notify message
// LoadEmission set.
void TOBDThread::PublishOBDState(int index) {
    stateIndex = index;
    obdState = OBDStateFromIndex(index);
    worker.Publish(obdState, index, notifyMessage);
}

EOBD_RESULT_CODE TOBDThread::OBDKeepAlive(bool onRequest, bool* linkAlive) {
    EOBD_RESULT_CODE result = ZARVO::OK;
    // The link counts as alive only when the call itself succeeded and it reported alive. An error
    // result makes the link dead even if the call returned true.
    const bool alive = emission->IsCommunicationAlive(&result);
    *linkAlive = result == ZARVO::OK && alive;
    if (*linkAlive) {
        vorn::CriticalSectionLock lock(section);
        block->OBDState = kOBDConnected;
        return ZARVO::OK;
    }
    logger->LogText(kTrace, "OBDKeepAlive", "Connection to OBDdead");
    {
        vorn::CriticalSectionLock lock(section);
        // A failing query means the state is not known, so the thread shows keep-alive failed and
        // initialising. A clean "not alive" answer shows not connected. OBDReinit publishes its
        // own state straight after this.
        block->OBDState = result != ZARVO::OK ? kOBDKeepAliveFailed : kOBDNotConnected;
        stateIndex = result != ZARVO::OK ? kStateInitialising : kStateVCINotConnected;
        block->StateIndex = stateIndex;
    }
    return OBDReinit(onRequest);
}

EOBD_RESULT_CODE TOBDThread::OBDGetTemp(bool onRequest) {
    logger->LogText(kTrace, "OBDGetTemp", "");
    int value = 0;
    EOBD_RESULT_CODE result = emission->GetEngineTemp(&value);
    // One timestamp, taken after the library call, covers every outcome recorded below.
    const std::time_t now = std::time(nullptr);
    {
        vorn::CriticalSectionLock lock(section);
        if (result == ZARVO::OK) {
            worker.StoreTemperature(value, now);
        } else if (result == ZARVO::ERC_NOT_SUPPORTED) {
            // "Not supported" zeroes the value, clears TempSupported and stamps the time. Other
            // errors zero the value and record the result, but keep the earlier timestamp.
            block->TempSupported = 0;
            block->TemperatureTime = now;
            block->Temperature = 0;
            block->TempResult = ZARVO::ERC_NOT_SUPPORTED;
        } else {
            block->Temperature = 0;
            block->TempResult = static_cast<std::int32_t>(result);
        }
    }
    // No response while the link is still alive means the ECU does not answer this reading, so it
    // is recorded the same way as "not supported".
    if (result == ZARVO::ERC_NO_RESPONSE) {
        if (emission->IsCommunicationAlive(&result)) {
            result = ZARVO::ERC_NOT_SUPPORTED;
            vorn::CriticalSectionLock lock(section);
            block->TempSupported = 0;
            block->TemperatureTime = now;
            block->Temperature = 0;
            block->TempResult = ZARVO::ERC_NOT_SUPPORTED;
        }
    }
    // These four results do not point to a lost link, so they return without a reconnection. Any
    // other result goes through OBDReinit.
    if (result == ZARVO::OK || result == ZARVO::ERC_NOT_SUPPORTED ||
        result == ZARVO::ERC_REPEAT_REQUEST || result == ZARVO::ERC_CMD_REJECTED) {
        return result;
    }
    return AfterReinit(result, OBDReinit(onRequest));
}

// For example, a reading of ERC_NO_RESPONSE followed by a reinit returning OK yields
// ERC_NO_RESPONSE. If the reinit returns ERC_REPEAT_REQUEST, that is returned instead.
EOBD_RESULT_CODE TOBDThread::AfterReinit(EOBD_RESULT_CODE reading, EOBD_RESULT_CODE reinit) {
    // A reconnection that succeeds does not make the failed reading good: a
    // request for it must answer the failure, never the block's value (0, or
    // an older reading) as if the car had just sent it.
    return reinit != ZARVO::OK ? reinit : reading;
}

EOBD_RESULT_CODE TOBDThread::OBDGetRPM(bool onRequest) {
    logger->LogInt(kTrace, "OBDGetRPM", "begin, time", static_cast<int>(vorn::timeGetTime()));
    int rpm = 0;
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    // The guard keeps an exception from the library from unwinding out of the thread body; the
    // reading then counts as ERC_ERR.
    try {
        result = emission->GetEngineSpeed(&rpm);
    } catch (...) {
        logger->LogText(kError, "OBDGetRPM",
                        "Unhandled exception in pOBD->GetEngineSpeed function.");
        result = ZARVO::ERC_ERR;
    }
    // The tick count taken after the call is stored with the sample, and RunRequest later reads
    // the newest sample back from the history.
    const vorn::DWORD time = vorn::timeGetTime();
    logger->LogInt(kTrace, "OBDGetRPM", "after get speed, time", static_cast<int>(time));
    {
        vorn::CriticalSectionLock lock(section);
        // Unlike the temperature path, a failed reading leaves the stored speed untouched and only
        // records the result. RPMSupported is cleared only on "not supported".
        if (result != ZARVO::OK) {
            logger->LogInt(kTrace, "OBDGetRPM", "error returned", static_cast<int>(result));
            if (result == ZARVO::ERC_NOT_SUPPORTED) {
                block->RPMSupported = 0;
            }
            block->RPMResult = static_cast<std::int32_t>(result);
        } else {
            worker.StoreRPM(rpm, time);
            logger->LogInt(kTrace, "OBDGetRPM", "speed added, time", static_cast<int>(time));
        }
    }
    logger->LogText(kTrace, "OBDGetRPM", "after leave critical section");
    // A reading with no response while the link is still alive is treated as "not supported", as
    // in OBDGetTemp.
    if (result == ZARVO::ERC_NO_RESPONSE) {
        if (emission->IsCommunicationAlive(&result)) {
            result = ZARVO::ERC_NOT_SUPPORTED;
            vorn::CriticalSectionLock lock(section);
            block->RPMSupported = 0;
            block->RPMResult = ZARVO::ERC_NOT_SUPPORTED;
        }
    }
    // Only results that suggest a lost link trigger OBDReinit. The returned code is then combined
    // through AfterReinit.
    if (result != ZARVO::OK && result != ZARVO::ERC_NOT_SUPPORTED &&
        result != ZARVO::ERC_REPEAT_REQUEST && result != ZARVO::ERC_CMD_REJECTED) {
        logger->LogText(kError, "OBDGetRPM", "OBD Error (may be cable out?)");
        result = AfterReinit(result, OBDReinit(onRequest));
    }
    logger->LogText(kTrace, "OBDGetRPM", "end");
    return result;
}

EOBD_RESULT_CODE TOBDThread::InitOBD(bool onRequest) {
    logger->LogText(kTrace, "InitOBD", "");
    bool giveUp = false;
    // The VCI is brought up first; after that, each round waits for 12 V and then tries to
    // auto-start the engine ECU.
    EOBD_RESULT_CODE result = InitVCI(&giveUp, onRequest);
    if (StopRequested()) {
        return result;
    }
    // A request gets one attempt; the thread's own polling tries again.
    if (onRequest && result != ZARVO::OK) {
        return result;
    }
    for (;;) {
        if (LockInterrupts(onRequest)) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
        // The VCI identity is read from the library only while no serial text is cached. After a
        // non-empty serial is cached, later rounds skip it. Null texts from the library become
        // empty strings.
        if (vciSerialText.empty()) {
            const char* serial = emission->GetVCI_SN_Text();
            vciSerialText = serial != nullptr ? serial : "";
            vciSerialNumber = emission->GetVCI_SN();
            const char* firmware = emission->GetVCI_Firmware_Text();
            vciFirmwareText = firmware != nullptr ? firmware : "";
            vorn::CriticalSectionLock lock(section);
            block->VCISerialText = vciSerialText;
            block->VCISerialNumber = vciSerialNumber;
            block->VCIFirmwareText = vciFirmwareText;
        }
        PublishOBDState(kStateInitialising);
        result = WaitFor12Volt(&giveUp, onRequest);
        if (giveUp) {
            return result;
        }
        if (StopRequested()) {
            return result;
        }
        if (LockInterrupts(onRequest)) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
        // On request, a round without recorded vehicle voltage returns WaitFor12Volt's result
        // rather than trying the ECU.
        if (onRequest && !vehicleVoltagePresent) {
            return result;
        }
        PublishOBDState(kStateInitialising);
        // A successful auto-start also leaves the detected protocol in protocol, which the request
        // for the communication protocol answers.
        result = emission->AutoStartCommWithEngineECU(&protocol);
        if (result == ZARVO::OK) {
            PublishOBDState(kStateCommunicating);
            return ZARVO::OK;
        }
        PublishOBDState(kStateConnectFailed);
        if (onRequest) {
            return result;
        }
        // Between rounds of its own polling, the thread pauses 100 ms through RetryPause, which
        // may answer a pending request in the meantime.
        RetryPause(100);
        if (StopRequested()) {
            // A stop during the pause releases the VCI here before the call returns OK.
            emission->ReleaseVCI();
            return ZARVO::OK;
        }
        // Each failed round starts again from a fresh VCI initialisation; giveUp is reset first so
        // an earlier round's value does not end this one.
        giveUp = false;
        result = InitVCI(&giveUp, onRequest);
        if (StopRequested()) {
            return result;
        }
    }
}

// Goes from the cheapest step to the most thorough: an alive check, then waiting for 12 V, then
// reconnect, restart and auto-start, and finally the full InitOBD.
EOBD_RESULT_CODE TOBDThread::OBDReinit(bool onRequest) {
    logger->LogText(kWarning, "OBDReinit", "");
    PublishOBDState(kStateReinitialising);
    if (LockInterrupts(onRequest)) {
        return ZARVO::ERC_REPEAT_REQUEST;
    }
    EOBD_RESULT_CODE result = ZARVO::OK;
    if (emission->IsCommunicationAlive(&result)) {
        PublishOBDState(kStateCommunicating);
        return result;
    }
    for (;;) {
        bool present = false;
        // If the 12 V query itself fails, the voltage state is unknown, and the whole
        // initialisation is redone through InitOBD.
        result = emission->Is12VConnected(&present);
        if (result != ZARVO::OK) {
            if (LockInterrupts(onRequest)) {
                return ZARVO::ERC_REPEAT_REQUEST;
            }
            return InitOBD(onRequest);
        }
        // Without 12 V, a request is answered at once with ERC_ERR_COM_PROBLEM. The thread's own
        // polling waits 10 ms and asks again.
        if (!present) {
            PublishOBDState(kStateNo12V);
            if (onRequest) {
                return ZARVO::ERC_ERR_COM_PROBLEM;
            }
            RetryPause(10);
        }
        // The stop and lock checks run on every round, including the one that found voltage,
        // before the loop breaks.
        if (StopRequested()) {
            return result;
        }
        if (LockInterrupts(onRequest)) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
        if (present) {
            break;
        }
    }
    // Each step is tried only when the one before failed.
    if (StopRequested()) {
        return result;
    }
    if (LockInterrupts(onRequest)) {
        return ZARVO::ERC_REPEAT_REQUEST;
    }
    // Each later step is reached only after a fresh stop and lock check, so a long run of library
    // calls can still be cut short between steps.
    result = emission->ReconnectECU();
    if (result != ZARVO::OK) {
        if (StopRequested()) {
            return result;
        }
        if (LockInterrupts(onRequest)) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
        result = emission->RestartCommWithECU();
    }
    if (result != ZARVO::OK) {
        if (StopRequested()) {
            return result;
        }
        if (LockInterrupts(onRequest)) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
        result = emission->AutoStartCommWithEngineECU(&protocol);
        if (result != ZARVO::OK) {
            if (StopRequested()) {
                return result;
            }
            if (LockInterrupts(onRequest)) {
                return ZARVO::ERC_REPEAT_REQUEST;
            }
            // The last fallback re-runs InitOBD with the same onRequest, so a request still gets a
            // single attempt there.
            return InitOBD(onRequest);
        }
    }
    PublishOBDState(kStateCommunicating);
    return ZARVO::OK;
}
