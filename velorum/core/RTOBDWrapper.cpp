// The OBD service's life cycle, the request hand-off, the OBD lock and the
// configuration access.
#include "core/RTOBDWrapper.h"

#include <cstring>
#include <optional>
#include <string>

#include "core/CLogger.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/RTOBDConfig.h"
#include "core/TOBDSimulatorThread.h"
#include "core/TOBDThread.h"
#include "vorn/registry.h"
#include "vorn/thread.h"

namespace {
// Log levels passed to the logger.
constexpr int kTrace = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;
constexpr vorn::DWORD kSpinCount = 1024;
}  // namespace

RTOBDWrapper* RTOBDWrapper::instance = nullptr;

// The instance is created on first use without a lock, so the first call must not race another
// one.
RTOBDWrapper* RTOBDWrapper::GetInstance() {
    if (instance == nullptr) {
        instance = new RTOBDWrapper();
    }
    return instance;
}

void RTOBDWrapper::ReleaseInstance() {
    if (instance != nullptr) {
        // Deleting the instance runs the destructor, which stops the worker, saves the
        // configuration and frees the block.
        delete instance;
        instance = nullptr;
    }
}

// The logger is created first because every later step logs through it.
RTOBDWrapper::RTOBDWrapper() : logger(std::make_unique<CLogger>("RTOBDWrapper")) {
    logger->GetLoggingFromRegister("Software\\Vorn\\VornEmission\\RT");
    logger->LogText(kTrace, "RTOBDWrapper", "RTOBDWrapper starting, only instance");
    // The configuration must exist before SetSimulatedFromRegisters, because GetSimulatorDWValue
    // returns false for the user hive when config is null.
    config = std::make_unique<RTOBDConfig>();
    if (config->LoadedOK) {
        logger->LogText(kTrace, "RTOBDWrapper", "RTOBDWrapper cfg data loaded!");
    } else {
        logger->LogText(kError, "RTOBDWrapper", "RTOBDWrapper load cfg data failed!");
    }
    rpmSource = config->Loaded.SensorNo;
    tempSource = config->Loaded.TemperatureSource;
    SetSimulatedFromRegisters();
    vorn::Sleep(500);
    // clientLocks must be ready before Init, which uses it to guard initCalled.
    vorn::InitializeCriticalSectionAndSpinCount(&clientLocks, kSpinCount);
    logger->LogText(kTrace, "RTOBDWrapper", "Created critical section for client locks");
}

RTOBDWrapper::~RTOBDWrapper() {
    logger->LogText(kTrace, "~RTOBDWrapper", "start");
    if (block != nullptr) {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        // The stop flag is set under the section and the worker is then woken, so it does not sit
        // out its wait time.
        block->StopRequested = 1;
        WakeOBDWorker(*block);
    }
    logger->LogText(kTrace, "~RTOBDWrapper", "called stop threads");
    config->Save();
    config.reset();
    logger->LogText(kTrace, "~RTOBDWrapper", "called save config data");
    // The worker must have ended before the block is freed, because it writes into the block until
    // it stops.
    StopWorker();
    FreeOBDRequestBlock(block);
    block = nullptr;
}

void RTOBDWrapper::StopWorker() {
    // The worker touches the block until it ends; the thread object's
    // destructor waits for that.
    obdThread.reset();
    simulatorThread.reset();
}

void RTOBDWrapper::SetLibrarySource(OBDLibrarySource source) {
    librarySource = std::move(source);
}

void RTOBDWrapper::SetSimulatedFromRegisters() {
    logger->LogText(kTrace, "SetSimulatedFromRegisters", "Start");
    logger->LogText(kTrace, "SetSimulatedFromRegisters", "start");
    rtSimulation = false;
    obdSimulation = false;
    std::uint32_t value = 0;
    // Both flags come from the user's hive (userHive true); a missing value leaves the flag false.
    if (GetSimulatorDWValue(true, "Software\\Vorn\\VornEmission\\RT", "Simulator", &value)) {
        rtSimulation = value != 0;
    }
    if (GetSimulatorDWValue(true, "Software\\Vorn\\Velorum", "Simulator", &value)) {
        obdSimulation = value != 0;
    }
    const std::string text = std::string("simulator RT:") + (rtSimulation ? "yes" : "no") +
                             ", simulator OBD:" + (obdSimulation ? "yes" : "no");
    logger->LogText(kTrace, "SetSimulatedFromRegisters", text.c_str());
}

bool RTOBDWrapper::GetSimulatorDWValue(bool userHive, const char* key, const char* name,
                                       std::uint32_t* value) {
    logger->LogTwoTexts(kTrace, "GetSimulatorDWValue", "name:", name);
    std::string path = key;
    vorn::HKEY root = vorn::HKEY_LOCAL_MACHINE;
    // With userHive set, the path becomes <SID>\key below HKEY_USERS; otherwise key is read below
    // HKEY_LOCAL_MACHINE.
    if (userHive) {
        if (!config) {
            logger->LogText(kError, "GetSimulatorDWValue", "pCfgData is NULL ptr!!");
            return false;
        }
        const std::optional<std::string> sid = RTOBDConfig::GetUserSidString();
        if (!sid) {
            logger->LogText(kError, "GetSimulatorDWValue", "create pszid failed!");
            return false;
        }
        path = *sid + "\\" + key;
        root = vorn::HKEY_USERS;
    }
    vorn::HKEY opened = 0;
    if (vorn::RegOpenKeyEx(root, path.c_str(), 0, vorn::KEY_READ | vorn::KEY_WOW64_32KEY,
                           &opened) != vorn::ERROR_SUCCESS) {
        logger->LogTwoTexts(kError, "GetSimulatorDWValue", "failed to open reg key:", key);
        return false;
    }
    vorn::DWORD type = 0;
    vorn::DWORD data = 0;
    vorn::DWORD size = sizeof data;
    const vorn::LONG read = vorn::RegQueryValueEx(opened, name, nullptr, &type,
                                                  reinterpret_cast<vorn::BYTE*>(&data), &size);
    // The key is closed before the result is checked, so both outcomes release it.
    vorn::RegCloseKey(opened);
    // Only a REG_DWORD of exactly 4 bytes is accepted; on any failure *value is left untouched.
    if (read != vorn::ERROR_SUCCESS || type != vorn::REG_DWORD || size != sizeof data) {
        logger->LogText(kTrace, "GetSimulatorDWValue", "open reg value failed");
        return false;
    }
    *value = data;
    logger->LogInt(kTrace, "GetSimulatorDWValue", "ok, value:", static_cast<int>(data));
    return true;
}

bool RTOBDWrapper::Init() {
    logger->LogText(kTrace, "Init", "start");
    bool wasCalled = false;
    {
        // The test-and-set of initCalled under clientLocks lets only the first call do the work.
        // Later calls answer from notInitialised, so they return false while the first call is
        // still running or after it failed.
        vorn::CriticalSectionLock lock(clientLocks);
        wasCalled = initCalled;
        initCalled = true;
    }
    if (wasCalled) {
        logger->LogText(kWarning, "Init", "allready initialised");
        if (!notInitialised) {
            return true;
        }
        logger->LogText(kError, "Init",
                        "allready UNSUCCESSFULLY tried to initialise - initialisation FAILED");
        return false;
    }
    vorn::InitializeCriticalSectionAndSpinCount(&CriticalSectionOBD, kSpinCount);
    logger->LogText(kTrace, "Init", "CriticalSectionOBD initialised");
    vorn::InitializeCriticalSectionAndSpinCount(&CriticalSectionOBDRequest, kSpinCount);
    logger->LogText(kTrace, "Init", "CriticalSectionOBDRequest initialised");
    logger->LogText(kTrace, "Init",
                    "created mutexes, semaphores and map file, starting RT & OBD thread");
    // The block takes the VCI values loaded by the configuration.
    block = CreateOBDRequestBlock(config->CommPort, config->CommType, config->SerialNumber);
    if (block == nullptr) {
        logger->LogText(kError, "Init", "allocation of the OBD request block failed");
        return false;
    }
    // Simulation takes precedence. Without it and with serial number 0 no thread is made, and the
    // block is marked failed and started so the wait below ends at once.
    if (obdSimulation) {
        simulatorThread =
            std::make_unique<TOBDSimulatorThread>(block, CriticalSectionOBD, librarySource);
        if (!simulatorThread->Start()) {
            simulatorThread.reset();
            logger->LogText(kError, "Init",
                            "creation of OBD Simulator thread failed, application is terminated");
            return false;
        }
        logger->LogText(kTrace, "Init", "created OBD Simulator thread");
        threadFailed = false;
    } else if (config->SerialNumber != 0) {
        obdThread = std::make_unique<TOBDThread>(block, CriticalSectionOBD, librarySource);
        if (!obdThread->Start()) {
            obdThread.reset();
            logger->LogText(kError, "Init",
                            "createdion of OBD thread failed, application is terminated");
            return false;
        }
        logger->LogText(kTrace, "Init", "created OBD thread");
        threadFailed = false;
    } else {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        block->ThreadFailed = 1;
        block->ThreadStarted = 1;
    }
    // This polls every 1 ms until the worker sets ThreadStarted; there is no time-out.
    for (;;) {
        bool started = false;
        {
            vorn::CriticalSectionLock lock(CriticalSectionOBD);
            started = block->ThreadStarted != 0;
        }
        if (started) {
            break;
        }
        vorn::Sleep(1);
    }
    bool failed = false;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        failed = block->ThreadFailed != 0;
    }
    // A worker that reports failure still lets Init return true. threadFailed then makes
    // DoTellerRequest, OBD_Lock and OBD_Unlock return -10, and makes SetNotifyWindow post index 0.
    if (failed) {
        logger->LogText(kError, "Init", "start of OBD thread failed");
        threadFailed = true;
    }
    tempLocked = false;
    rpmLocked = false;
    obdLocked = false;
    vorn::Sleep(100);
    notInitialised = false;
    return true;
}

bool RTOBDWrapper::SetNotifyWindow(vorn::HWND window) {
    if (notInitialised) {
        return false;
    }
    notifyWindow = window;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        block->NotifyWindow = window;
    }
    if (threadFailed) {
        // No worker will publish a state, so state index 0 (VCI not connected) is posted once
        // here.
        vorn::PostMessage(window, WM_OBDSTATE, kOBDStateMessageKind, 0);
    }
    return true;
}

int RTOBDWrapper::GetOBDState(bool stateWanted) {
    if (block == nullptr) {
        // Without a block the answer is OBD state 5 or state index 0, which agrees with
        // OBDStateFromIndex(0).
        return stateWanted ? kOBDNotConnected : kStateVCINotConnected;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    return stateWanted ? block->OBDState : block->StateIndex;
}

int RTOBDWrapper::DoTellerRequest(std::uint8_t requestId, std::int32_t* length, std::uint8_t* data,
                                  bool forceAnswer) {
    logger->LogText(kTrace, "DoTellerRequest", "start");
    if (threadFailed || block == nullptr || (!obdThread && !simulatorThread)) {
        return -10;
    }
    std::int32_t requestLength = length != nullptr ? *length : 0;
    // The request length is checked against the block's capacity before anything is copied.
    if (requestLength < 0 ||
        static_cast<std::size_t>(requestLength) > NSRTWrapper::REQUEST_CAPACITY) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // CriticalSectionOBDRequest is held across the whole request and wait, so only one request
    // uses the block at a time. CriticalSectionOBD guards only field access and is free during the
    // wait, so the worker can take it.
    CriticalSectionOBDRequest.Enter();
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        block->RequestId = requestId;
        block->RequestLength = requestLength;
        if (data != nullptr && requestLength > 0) {
            std::memcpy(block->RequestData, data, static_cast<std::size_t>(requestLength));
        }
        // PostOBDRequest runs under the section, as it requires.
        PostOBDRequest(*block);
    }
    // No time-out: the wait ends only when the worker completes the request.
    WaitForOBDAnswer(*block, CriticalSectionOBD);
    std::int32_t result = 0;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        // The answer is copied only when the worker marked it valid or the caller forces it;
        // otherwise *length keeps the request length. A copied length is clamped to between 0 and
        // ANSWER_CAPACITY.
        if ((block->AnswerValid != 0 || forceAnswer) && length != nullptr) {
            std::int32_t answerLength = block->AnswerLength;
            if (answerLength < 0) {
                answerLength = 0;
            }
            if (static_cast<std::size_t>(answerLength) > NSRTWrapper::ANSWER_CAPACITY) {
                answerLength = static_cast<std::int32_t>(NSRTWrapper::ANSWER_CAPACITY);
            }
            *length = answerLength;
            if (answerLength > 0 && data != nullptr) {
                std::memcpy(data, block->AnswerData, static_cast<std::size_t>(answerLength));
            }
        }
        // The worker's result code is returned whether or not an answer was copied.
        result = block->ResultCode;
    }
    CriticalSectionOBDRequest.Leave();
    logger->LogInt(kTrace, "DoTellerRequest", "end, result code", result);
    return result;
}

int RTOBDWrapper::OBD_Lock() {
    logger->LogText(kTrace, "OBD_Lock", "start");
    if (notInitialised || threadFailed) {
        return -10;
    }
    if (obdLocked) {
        logger->LogText(kWarning, "OBD_Lock", "allready locked");
        // A second lock without an unlock in between returns 11.
        return 11;
    }
    obdLocked = true;
    vorn::HANDLE event = nullptr;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        block->OBDLocked = 1;
        event = block->TerminateEvent;
    }
    // The 30 ms give the worker time to see OBDLocked and acknowledge; the terminate event is
    // signalled only if no acknowledgement has come by then.
    vorn::Sleep(30);
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        if (event != nullptr && block->LockAcknowledged == 0) {
            vorn::SetEvent(event);
        }
    }
    logger->LogText(kTrace, "OBD_Lock", "successfully done");
    return 0;
}

int RTOBDWrapper::OBD_Unlock() {
    logger->LogText(kTrace, "OBD_Unlock", "start");
    if (notInitialised || threadFailed) {
        return -10;
    }
    obdLocked = false;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        if (block->TerminateEvent != nullptr) {
            // The terminate event is reset before OBDLocked is cleared, so the worker never sees
            // the lock released while the event is still signalled.
            vorn::ResetEvent(block->TerminateEvent);
        }
        block->OBDLocked = 0;
    }
    logger->LogText(kTrace, "OBD_Unlock", "successfully done");
    return 0;
}

bool RTOBDWrapper::OBD_IsLockAcknowledged() {
    if (block == nullptr) {
        return false;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    return block->LockAcknowledged != 0;
}

RTOBDConfigValues* RTOBDWrapper::Cfg_GetValues() {
    // The pointer points into config and stays valid until the destructor resets config; edits
    // made through it are what Save compares against Loaded.
    return &config->Current;
}

void RTOBDWrapper::Cfg_SetValues(const RTOBDConfigValues& values) {
    // Only Current changes; the values reach the registry at the next Save, which the destructor
    // calls.
    config->Current = values;
}
