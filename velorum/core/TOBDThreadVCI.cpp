// The VCI initialisation of the OBD thread and the wait for the vehicle's 12 V.
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/CAppSettings.h"
#include "core/CLogger.h"
#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "core/TOBDThread.h"
#include "vorn/thread.h"
#include "vorn/tick.h"

namespace {
constexpr int kTrace = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;
constexpr std::uint32_t kBaseTimeoutMs = 1500;
constexpr vorn::DWORD kRetryMs = 400;
constexpr vorn::DWORD k12VPollMs = 10;
}  // namespace

// The port is the low byte of CommPort. OR-ing 1 folds CommType 2 into 3, so bluetooth is set for
// 2 or 3: CommType 2 gives 2|1 = 3, which sets it; 1 gives 1, which does not. The baud rate is
// fixed at 115200.
VCIConnection TOBDThread::BuildConnection() const {
    VCIConnection result{};
    result.comPort = static_cast<std::uint8_t>(block->CommPort & 0xFF);
    result.bluetooth = (block->CommType | 1u) == 3u ? 1 : 0;
    result.baudRate = 115200;
    result.serialNumber = block->SerialNumber;
    return result;
}

// Returns an empty path when the folder is empty or not a directory; the error_code overload keeps
// is_directory from throwing.
std::string TOBDThread::ElogPath(const std::string& folder, const std::tm& t) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        return {};
    }
    char name[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
    std::snprintf(name, sizeof name, "Eobd_%04u-%02u-%02u_%02u%02u%02u.elog2",
                  static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                  static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                  static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
    // Adds a separator only when the folder lacks one, so no double slash appears.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Any exception thrown by the emission library's InitVCI is logged and turned into
// ERC_ERR_COM_PROBLEM, so it never leaves the thread.
EOBD_RESULT_CODE TOBDThread::InitVCIGuarded(const char* logPath) {
    try {
        return emission->InitVCI(connection, logPath, kBaseTimeoutMs);
    } catch (...) {
        logger->LogText(kError, "InitVCIGuarded", "InitVCI raised exception");
        return ZARVO::ERC_ERR_COM_PROBLEM;
    }
}

// Retries until success, stop or lock, unless onRequest allows a single attempt. The log path is
// built once, so every retry uses the same file name. A serial number of 0 fails at once with
// ERC_NOT_SUPPORTED.
EOBD_RESULT_CODE TOBDThread::InitVCI(bool* giveUp, bool onRequest) {
    logger->LogText(kTrace, "InitVCI", "");
    // The protocol is cleared before any early return, so it is undefined also after the
    // not-supported exit.
    protocol = UNDEF_PROTOCOL;
    connection = BuildConnection();
    if (connection.serialNumber == 0) {
        return ZARVO::ERC_NOT_SUPPORTED;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string path = ElogPath(CAppSettings::GetInstance()->GetLogPathUtf8(), local);
    for (;;) {
        // A null log path is passed when ElogPath found no usable folder.
        const EOBD_RESULT_CODE result = InitVCIGuarded(path.empty() ? nullptr : path.c_str());
        if (result == ZARVO::OK) {
            return ZARVO::OK;
        }
        // A bad-parameter failure is published apart from the other failures.
        PublishOBDState(result == ZARVO::ERC_BAD_PARAM ? kStateVCIBadParam : kStateVCIInitFailed);
        if (onRequest) {
            return result;
        }
        // Pending requests are refused during the 400 ms pause, unless the OBD is locked.
        RetryPause(kRetryMs);
        bool stop = false;
        bool locked = false;
        ReadStopAndLock(&stop, &locked);
        if (stop) {
            *giveUp = true;
            return ZARVO::OK;
        }
        // The lock must reach the main loop, which acknowledges it, also
        // while no VCI answers.
        if (locked) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
    }
}

// A first check that finds voltage returns that call's result. Otherwise kStateNo12V is published,
// and the loop polls every 10 ms until voltage, stop, lock or a failed poll.
EOBD_RESULT_CODE TOBDThread::WaitFor12Volt(bool* giveUp, bool onRequest) {
    logger->LogText(kTrace, "WaitFor12Volt", "");
    // Cleared, so it reads false unless Is12VConnected sets it.
    vehicleVoltagePresent = false;
    EOBD_RESULT_CODE result = emission->Is12VConnected(&vehicleVoltagePresent);
    if (vehicleVoltagePresent) {
        return result;
    }
    PublishOBDState(kStateNo12V);
    if (onRequest) {
        // Never returns OK without voltage: a successful call that found none becomes
        // ERC_ERR_COM_PROBLEM.
        return result != ZARVO::OK ? result : ZARVO::ERC_ERR_COM_PROBLEM;
    }
    for (;;) {
        if (StopRequested()) {
            *giveUp = true;
            // On stop the VCI is released before leaving.
            emission->ReleaseVCI();
            return ZARVO::OK;
        }
        result = emission->Is12VConnected(&vehicleVoltagePresent);
        if (result != ZARVO::OK) {
            return result;
        }
        bool stop = false;
        bool locked = false;
        ReadStopAndLock(&stop, &locked);
        if (stop) {
            return ZARVO::OK;
        }
        if (locked) {
            return ZARVO::ERC_REPEAT_REQUEST;
        }
        RetryPause(k12VPollMs);
        // This tests the value read before the pause.
        if (vehicleVoltagePresent) {
            return ZARVO::OK;
        }
    }
}

// Refuses only under the section lock and only when a request is pending and the OBD is not
// locked. The answer is emptied and the request is completed with ERC_ERR_COM_PROBLEM. The id is
// copied under the lock, so the log call runs after the lock is released.
bool TOBDThread::RefusePendingRequest() {
    std::uint8_t id = 0;
    {
        vorn::CriticalSectionLock lock(section);
        if (block->RequestPending == 0 || block->OBDLocked != 0) {
            return false;
        }
        id = block->RequestId;
        block->AnswerLength = 0;
        block->AnswerValid = 0;
        CompleteOBDRequest(*block, ZARVO::ERC_ERR_COM_PROBLEM);
    }
    logger->LogInt(kWarning, "DoOBDRequest", "not connected, refused cmd:", id);
    return true;
}

// Waits for ms in total, measured with timeGetTime. Each wake re-waits only the remaining time:
// with ms 400 and a wake at 150, it waits 250 more. It returns early on stop, or when a pending
// request cannot be refused.
void TOBDThread::RetryPause(vorn::DWORD ms) {
    const vorn::DWORD start = vorn::timeGetTime();
    for (;;) {
        const vorn::DWORD elapsed = vorn::timeGetTime() - start;
        if (elapsed >= ms) {
            return;
        }
        WaitForOBDWork(*block, section, ms - elapsed);
        bool stop = false;
        bool pending = false;
        {
            vorn::CriticalSectionLock lock(section);
            stop = block->StopRequested != 0;
            pending = block->RequestPending != 0;
        }
        if (stop) {
            return;
        }
        // A request left pending belongs to the lock holder: the caller's
        // lock check takes it to the main loop.
        if (pending && !RefusePendingRequest()) {
            return;
        }
    }
}
