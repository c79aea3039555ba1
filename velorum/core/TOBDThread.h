// The worker thread that alone talks to the emission library: it loads the
// library, initialises the VCI, waits for the vehicle's 12 V, connects to the
// engine ECU and then loops: keep-alive, temperature and engine-speed
// polling, one pending request per pass, the OBD lock, reconnection, and the
// published state. It ends when the block's StopRequested is set.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "common/IEobdZARVOEmission.h"
#include "core/OBDLibrarySource.h"
#include "core/OBDWorkerState.h"
#include "vorn/module.h"
#include "vorn/sync.h"
#include "vorn/window_messages.h"

class CLogger;
struct OBDRequestBlock;

using ZARVO::EOBD_RESULT_CODE;

class TOBDThread {
public:
    // Takes the block and the service's OBD section; nothing runs yet.
    TOBDThread(OBDRequestBlock* block, vorn::CRITICAL_SECTION& obdSection, OBDLibrarySource source);
    ~TOBDThread();
    TOBDThread(const TOBDThread&) = delete;
    TOBDThread& operator=(const TOBDThread&) = delete;

    // Starts Execute on a thread named "OBDThread"; false when no thread could
    // be made. The handle is signalled when Execute has returned.
    bool Start();
    vorn::HANDLE Handle() const { return threadHandle; }

    // The thread body.
    void Execute();
    // Loads the library and takes its interface object; false (with the
    // error lines) when either fails.
    bool LoadEmission();
    // Releases the library after the last pass.
    void UnloadEmission();
    // One pass of the main loop; passesSinceTemp counts passes since the
    // last temperature reading.
    void MainLoopPass(int& passesSinceTemp);

    EOBD_RESULT_CODE InitOBD(bool onRequest);
    EOBD_RESULT_CODE OBDReinit(bool onRequest);
    // linkAlive: the link answered alive, so the caller owes the link its
    // keep-alive pause before the next one (the pass waits it out).
    EOBD_RESULT_CODE OBDKeepAlive(bool onRequest, bool* linkAlive);
    EOBD_RESULT_CODE OBDGetTemp(bool onRequest);
    EOBD_RESULT_CODE OBDGetRPM(bool onRequest);
    // The result of a failed engine reading after the reconnection it led
    // to: the reconnection's failure, or the reading's own when it succeeded.
    static EOBD_RESULT_CODE AfterReinit(EOBD_RESULT_CODE reading, EOBD_RESULT_CODE reinit);
    void PublishOBDState(int index);
    // Runs the pending request and completes it in the block.
    EOBD_RESULT_CODE DoOBDRequest();
    // Retries every 400 ms until the VCI answers, StopRequested (giveUp set)
    // or, unless onRequest, the OBD lock (17). On request one failed attempt
    // ends it with its result: the request is answered, the thread's own
    // polling goes on trying.
    EOBD_RESULT_CODE InitVCI(bool* giveUp, bool onRequest);
    EOBD_RESULT_CODE InitVCIGuarded(const char* logPath);
    // Polls every 10 ms until the vehicle's 12 V are there; on request it
    // polls once and answers 24 without them.
    EOBD_RESULT_CODE WaitFor12Volt(bool* giveUp, bool onRequest);

    // The connection record from the block's configuration values.
    VCIConnection BuildConnection() const;
    // "<folder>/Eobd_YYYY-MM-DD_hhmmss.elog2" for the local time given;
    // empty when the folder is empty or not an existing directory.
    static std::string ElogPath(const std::string& folder, const std::tm& localTime);

    // The longest waits for work of a pass: after a keep-alive that found
    // the link alive, idle (no request was pending) and at its end. Tests
    // stretch them to show that a request or the stop ends them.
    void SetWorkWaits(vorn::DWORD keepAliveMs, vorn::DWORD idleMs, vorn::DWORD passEndMs) {
        keepAliveWaitMs = keepAliveMs;
        idleWaitMs = idleMs;
        passEndWaitMs = passEndMs;
    }

    int StateIndex() const { return stateIndex; }
    int LastError() const { return lastError; }
    EOBD_PROTOCOL Protocol() const { return protocol; }

private:
    // The two flags read together under the section.
    void ReadStopAndLock(bool* stop, bool* locked);
    bool StopRequested();
    // The lock check: 17 when locked and not on request.
    bool LockInterrupts(bool onRequest);
    // The pause between two attempts of the thread's own reconnection: a
    // request posted meanwhile is answered at once as not connected (24),
    // since the connection may never come back; while the lock is raised it
    // is left to the main loop, which serves the lock holder. Ends early on
    // the stop and on such a request.
    void RetryPause(vorn::DWORD ms);
    // Answers the pending request, if any, as not connected; false when none
    // was pending or the lock is raised (then it stays pending).
    bool RefusePendingRequest();
    EOBD_RESULT_CODE RunRequest(std::uint8_t id, std::int32_t n, bool* valid, std::int32_t* length);
    EOBD_RESULT_CODE RunECUList(bool* valid, std::int32_t* length);
    EOBD_RESULT_CODE RunReinitOnRequest(std::int32_t n);
    // Copies a library text into the answer, bounded by the answer area.
    bool PutText(const char* text, std::size_t size, std::size_t offset, std::int32_t* length);

    std::unique_ptr<CLogger> logger;
    OBDRequestBlock* block;
    vorn::CRITICAL_SECTION& section;
    // Kept per thread object, so that a new service starts from a clean slate.
    OBDWorkerState worker;
    OBDLibrarySource librarySource;
    vorn::HMODULE libraryModule = nullptr;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    VCIConnection connection{};
    GetIEobdEmissionFn factory = nullptr;
    int lastError = 0;
    vorn::UINT notifyMessage = 0;
    IEobdZARVOEmission* emission = nullptr;
    int obdState = 5;
    int stateIndex = 0;
    bool vehicleVoltagePresent = false;
    std::string vciSerialText;
    std::string vciFirmwareText;
    std::uint32_t vciSerialNumber = 0;
    bool lockAcknowledged = false;
    int tempPollRounds = 30;
    vorn::HANDLE threadHandle = nullptr;
    vorn::DWORD keepAliveWaitMs = 100;
    vorn::DWORD idleWaitMs = 50;
    vorn::DWORD passEndWaitMs = 10;
};
