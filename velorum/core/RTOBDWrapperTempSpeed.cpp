// The engine temperature and engine speed as measured quantities. Only the
// OBD source of each runs here: the sources of an external measuring module
// answer -10.
#include <ctime>

#include "core/CLogger.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/RPMHistory.h"
#include "core/RTOBDConfig.h"
#include "core/RTOBDWrapper.h"
#include "vorn/tick.h"

namespace {
// Severity levels passed as the first argument of every LogText, LogInt and LogTwoInts call in
// this file.
constexpr int kTrace = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;
// Returned both before initialisation and when the selected or given source is not one this
// wrapper runs.
constexpr int kNotInitialised = -10;
// Oldest accepted reading: a temperature or RPM sample older than this makes the reading not valid
// or the status 1 or kRPMInvalid. It is compared with differences of std::time for the temperature
// and with SampleAge for the RPM.
constexpr double kMaxAgeSeconds = 5.0;

// Temperature source numbers: kTempOBD runs here, while kTempOil and kTempInfra are refused by
// TempSourceRuns.
constexpr int kTempOil = 1;
constexpr int kTempInfra = 2;
constexpr int kTempOBD = 3;
constexpr int kRPMOBD = 1;
// Reported by both GetModuleType methods whenever the source runs.
constexpr int kModuleType = 6;
// Status value for an RPM that is unusable, stale or not yet read.
constexpr int kRPMInvalid = 5;
}  // namespace

// Decides which temperature sources this wrapper serves: OBD only while the thread has not failed,
// oil and infra never, and any other number always, so a source of 0 passes.
bool RTOBDWrapper::TempSourceRuns(std::uint32_t source) const {
    if (source == kTempOBD) {
        return !threadFailed;
    }
    return source != kTempOil && source != kTempInfra;
}

// Only the OBD RPM source runs, and only while the thread has not failed.
bool RTOBDWrapper::RPMSourceRuns(int source) const {
    return source == kRPMOBD && !threadFailed;
}

int RTOBDWrapper::Temp_GetTemp(int* value, bool* valid, bool* unavailable) {
    logger->LogText(kTrace, "Temp_GetTemp", "");
    // The check uses the stored tempSource, not a parameter, so a failed thread turns every later
    // read into -10.
    if (notInitialised || !TempSourceRuns(static_cast<std::uint32_t>(tempSource))) {
        return kNotInitialised;
    }
    if (value == nullptr || valid == nullptr) {
        logger->LogText(kError, "Temp_GetTemp", "Input parameter is NULL pointer!!");
        return -8;
    }
    bool supported = false;
    bool connected = false;
    bool failed = false;
    std::int64_t time = 0;
    {
        // Every field is copied in one locked section so that support, state, result, value and
        // time belong to the same update of the block.
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        supported = block->TempSupported != 0;
        connected = block->OBDState == kOBDConnected;
        failed = block->TempResult != 0;
        *value = block->Temperature;
        time = block->TemperatureTime;
    }
    // Not connected or not supported: the reading is reported unavailable and zeroed, and the call
    // still returns 0.
    if (!supported || !connected) {
        logger->LogText(kTrace, "Temp_GetTemp",
                        "OBD Branch, not supported temp or wrong OBD state");
        if (unavailable != nullptr) {
            *unavailable = true;
        }
        *valid = false;
        *value = 0;
        return 0;
    }
    if (unavailable != nullptr) {
        *unavailable = false;
    }
    // The time of the last good reading stays while the readings fail, and
    // the temperature then holds no reading of the car's: not valid.
    if (failed) {
        logger->LogText(kTrace, "Temp_GetTemp", "OBD Branch, last reading failed");
        *valid = false;
        *value = 0;
        return 0;
    }
    *valid = true;
    logger->LogInt(kTrace, "Temp_GetTemp", "OBD Branch, iValue set to:", *value);
    // A time of 0 means no reading has been stored yet; valid drops back to false and the copied
    // value is left in *value with return code 2.
    if (time == 0) {
        *valid = false;
        logger->LogText(
            kWarning, "Temp_GetTemp",
            "Initialisation of thread probably not finished, temperature still unknown");
        return 2;
    }
    // Example: stored at 100 s, read at 106 s gives 6 > 5 and valid is false; read at 105 s gives
    // exactly 5, which still counts as valid. The value is kept either way.
    if (static_cast<double>(std::time(nullptr) - time) > kMaxAgeSeconds) {
        logger->LogText(kWarning, "Temp_GetTemp", "Temperature too old");
        *valid = false;
    }
    return 0;
}

int RTOBDWrapper::Temp_IsSensorAvailable(std::uint32_t source, bool* available) {
    logger->LogText(kTrace, "Temp_IsSensorAvailable", "");
    if (notInitialised || !TempSourceRuns(source)) {
        return kNotInitialised;
    }
    if (available == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // With no connection the sensor is reported absent with return 0, unlike
    // RPM_IsSensorAvailable, which returns -4.
    if (!Connected()) {
        *available = false;
        return 0;
    }
    // Either lock blocks the request with 11 and reports the sensor absent.
    if (tempLocked || obdLocked) {
        *available = false;
        return 11;
    }
    std::int32_t length = 0;
    std::uint8_t answer[NSRTWrapper::ANSWER_CAPACITY] = {};
    *available = DoTellerRequest(NSRTWrapper::GET_ENGINE_TEMP, &length, answer, false) == 0;
    return 0;
}

int RTOBDWrapper::Temp_SetSensor(std::uint32_t source) {
    logger->LogText(kTrace, "Temp_SetSensor", "");
    if (notInitialised || !TempSourceRuns(source)) {
        return kNotInitialised;
    }
    if (tempLocked) {
        return 11;
    }
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        // Only the OBD source asks the block for temperature readings; any other accepted source
        // clears the request.
        block->TempWanted[0] = source == kTempOBD ? 1 : 0;
    }
    tempSource = static_cast<int>(source);
    return 0;
}

int RTOBDWrapper::Temp_GetSensor(int* source) {
    logger->LogText(kTrace, "Temp_GetSensor", "");
    if (notInitialised) {
        return kNotInitialised;
    }
    if (source != nullptr) {
        *source = tempSource;
    }
    return 0;
}

int RTOBDWrapper::Temp_GetModuleType(int* type) {
    logger->LogText(kTrace, "Temp_GetModuleType", "");
    if (notInitialised) {
        return kNotInitialised;
    }
    if (type != nullptr) {
        *type = kModuleType;
    }
    return 0;
}

int RTOBDWrapper::Temp_GetStatus() {
    logger->LogText(kTrace, "Temp_GetStatus", "");
    // Status 3 also covers a source that does not run. The age check below comes before the source
    // check, so a stale reading yields 1 even when OBD is disconnected.
    if (notInitialised || !TempSourceRuns(static_cast<std::uint32_t>(tempSource))) {
        return 3;
    }
    bool supported = false;
    bool connected = false;
    std::int64_t time = 0;
    std::int32_t temperature = 0;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        supported = block->TempSupported != 0;
        connected = block->OBDState == kOBDConnected;
        time = block->TemperatureTime;
        temperature = block->Temperature;
    }
    if (static_cast<double>(std::time(nullptr) - time) > kMaxAgeSeconds) {
        return 1;
    }
    if (tempSource == kTempOBD) {
        return !connected || !supported ? 3 : 0;
    }
    // Non-OBD sources are judged by the low 16 bits: a temperature of -1 or 0xFFFF yields 3, while
    // 0x1FFFE (low bits 0xFFFE) yields 0.
    return (temperature & 0xFFFF) == 0xFFFF ? 3 : 0;
}

int RTOBDWrapper::Temp_GetError() {
    // The OBD source reports the block's last result; oil and infra report -10, and any other
    // source -9.
    if (tempSource == kTempOBD) {
        if (notInitialised || threadFailed) {
            return kNotInitialised;
        }
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        return block->TempResult;
    }
    if (tempSource == kTempOil || tempSource == kTempInfra) {
        return kNotInitialised;
    }
    return -9;
}

// No initialisation check: the flag can be set at any time, and a second lock without an unlock
// returns 11.
int RTOBDWrapper::Temp_Lock() {
    if (tempLocked) {
        return 11;
    }
    tempLocked = true;
    return 0;
}

int RTOBDWrapper::Temp_Unlock() {
    tempLocked = false;
    return 0;
}

bool RTOBDWrapper::Temp_IsLocked() {
    return tempLocked;
}

int RTOBDWrapper::Temp_ResetMinMax() {
    // Only the block pointer is checked, not notInitialised. The call only raises a request flag
    // in the shared block and performs no reset itself.
    if (block == nullptr) {
        return kNotInitialised;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    block->ResetTempMinMax = 1;
    return 0;
}

int RTOBDWrapper::Temp_GetMinMax(int* minimum, int* maximum) {
    if (notInitialised || !TempSourceRuns(static_cast<std::uint32_t>(tempSource))) {
        return kNotInitialised;
    }
    // For a non-OBD source that runs, the call succeeds without writing the outputs.
    if (tempSource != kTempOBD) {
        return 0;
    }
    if (minimum == nullptr || maximum == nullptr) {
        return 5;
    }
    bool supported = false;
    bool connected = false;
    {
        // The outputs are filled before the checks below, so they hold the block's values even
        // when -4, 9 or 11 is returned. Not connected is reported before unsupported, which is
        // reported before the OBD lock.
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        *minimum = block->TempMin;
        *maximum = block->TempMax;
        supported = block->TempSupported != 0;
        connected = block->OBDState == kOBDConnected;
    }
    if (!connected) {
        return -4;
    }
    if (!supported) {
        return 9;
    }
    return obdLocked ? 11 : 0;
}

int RTOBDWrapper::Temp_GetSensorList(std::uint8_t* sensors) {
    logger->LogText(kTrace, "Temp_GetSensorList", "start");
    if (sensors == nullptr) {
        logger->LogText(kError, "Temp_GetSensorList", "given NULL as output pointer");
        return 5;
    }
    // Bit 0x80 marks OBD and bit 0x01 marks oil or infra. Example: OBD with infra gives 0x81.
    std::uint8_t bits = config->OBD ? 0x80 : 0;
    if (config->Oil || config->Infra) {
        bits |= 0x01;
    }
    *sensors = bits;
    logger->LogInt(kTrace, "Temp_GetSensorList", "successfully done, sensors", bits);
    return 0;
}

int RTOBDWrapper::RPM_IsSensorAvailable(int source, bool* available) {
    logger->LogText(kTrace, "RPM_IsSensorAvailable", "");
    if (notInitialised || !RPMSourceRuns(source)) {
        return kNotInitialised;
    }
    if (available == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    *available = false;
    if (!Connected()) {
        return -4;
    }
    if (rpmLocked || obdLocked) {
        return 11;
    }
    std::uint8_t data[NSRTWrapper::ANSWER_CAPACITY] = {};
    // Unlike the temperature request, this one carries the source number as a single payload byte.
    data[0] = static_cast<std::uint8_t>(source);
    std::int32_t length = 1;
    *available = DoTellerRequest(NSRTWrapper::GET_ENGINE_SPEED, &length, data, false) == 0;
    return 0;
}

int RTOBDWrapper::RPM_SetSensor(int source) {
    logger->LogText(kTrace, "RPM_SetSensor", "start");
    if (notInitialised || !RPMSourceRuns(source)) {
        return kNotInitialised;
    }
    // A held RPM or OBD lock blocks the change with 11 before the block is touched.
    if (rpmLocked || source != kRPMOBD || obdLocked) {
        return 11;
    }
    logger->LogText(kTrace, "RPM_SetSensor", "will be got from OBD");
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        block->RPMWanted[0] = 1;
    }
    rpmSource = kRPMOBD;
    return 0;
}

int RTOBDWrapper::RPM_GetSensor(int* source) {
    logger->LogText(kTrace, "RPM_GetSensor", "");
    // The source is written before the check, so a caller gets rpmSource even when -10 is
    // returned.
    if (source != nullptr) {
        *source = rpmSource;
    }
    return notInitialised || !RPMSourceRuns(rpmSource) ? kNotInitialised : 0;
}

int RTOBDWrapper::RPM_GetModuleType(int* type) {
    logger->LogText(kTrace, "RPM_GetModuleType", "");
    // Zeroed first, so a -10 return leaves 0 in *type rather than the module type.
    if (type != nullptr) {
        *type = 0;
    }
    if (notInitialised || !RPMSourceRuns(rpmSource)) {
        return kNotInitialised;
    }
    if (type != nullptr) {
        *type = kModuleType;
    }
    return 0;
}

vorn::DWORD RTOBDWrapper::Tick() const {
    // An installed tickSource replaces vorn::timeGetTime for every RPM age calculation in this
    // file.
    return tickSource ? tickSource() : vorn::timeGetTime();
}

int RTOBDWrapper::RPM_GetStatus(int* status) {
    logger->LogText(kTrace, "RPM_GetStatus", "");
    if (status == nullptr) {
        return 5;
    }
    *status = 0;
    if (notInitialised || !RPMSourceRuns(rpmSource)) {
        return kNotInitialised;
    }
    // Entering and leaving at once waits until no other caller holds clientLocks, such as
    // RPM_GetRPM while it copies a sample. No lock is kept across the read below.
    clientLocks.Enter();
    clientLocks.Leave();
    int rpm = 0;
    std::uint32_t time = 0;
    bool connected = false;
    bool supported = false;
    {
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        NewestRPMSample(block->History, rpm, time);
        connected = block->OBDState == kOBDConnected;
        supported = block->RPMSupported != 0;
    }
    // The clock is read after the sample: read before, a sample stored in
    // between would be newer than "now" and look some 49 days old.
    const vorn::DWORD now = Tick();
    // The return code stays 0 here; the outcome is only in *status, which is 0 unless the link,
    // support or sample age rules it out.
    if (!connected || !supported) {
        *status = kRPMInvalid;
    } else if (SampleAge(now, time) > kMaxAgeSeconds) {
        *status = kRPMInvalid;
    }
    return 0;
}

int RTOBDWrapper::RPM_GetError() {
    if (rpmSource != kRPMOBD || notInitialised || threadFailed) {
        return kNotInitialised;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    return block->RPMResult;
}

int RTOBDWrapper::RPM_GetRPM(int* rpm, int* status, bool* invalid) {
    logger->LogText(kTrace, "RPM_GetRPM", "start");
    if (notInitialised || !RPMSourceRuns(rpmSource)) {
        return kNotInitialised;
    }
    if (rpm == nullptr || status == nullptr) {
        return 5;
    }
    // This reading only goes to the log; the age check uses a second reading taken after the
    // sample.
    const vorn::DWORD start = Tick();
    logger->LogInt(kTrace, "RPM_GetRPM", "time", static_cast<int>(start));
    std::uint32_t time = 0;
    bool connected = false;
    bool supported = false;
    {
        // clientLocks is taken before CriticalSectionOBD; any other path that holds both must take
        // them in this order. latestRPM is a member and is updated only while both are held.
        vorn::CriticalSectionLock outer(clientLocks);
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        NewestRPMSample(block->History, latestRPM, time);
        connected = block->OBDState == kOBDConnected;
        supported = block->RPMSupported != 0;
    }
    *rpm = latestRPM;
    logger->LogTwoInts(kTrace, "RPM_GetRPM", "RPM TO KELMO", latestRPM, static_cast<int>(time));
    // Unlike Temp_GetTemp, the last sample stays in *rpm even when it is marked invalid.
    if (!connected || !supported) {
        if (invalid != nullptr) {
            *invalid = true;
        }
        *status = kRPMInvalid;
        logger->LogText(kTrace, "RPM_GetRPM", "Invalid RPM set");
        return 0;
    }
    *status = 0;
    if (invalid != nullptr) {
        *invalid = false;
    }
    // No stored sample yet: status is invalid and 2 is returned, with *rpm still holding the
    // copied value.
    if (time == 0) {
        *status = kRPMInvalid;
        logger->LogText(kWarning, "RPM_GetRPM",
                        "Initialisation of thread probably not finished, RPM still unknown");
        return 2;
    }
    const vorn::DWORD now = Tick();
    logger->LogTwoInts(kTrace, "RPM_GetRPM", "TIME, RPM time", static_cast<int>(now),
                       static_cast<int>(time));
    // Staleness only marks the status; the call still returns 0 and *invalid stays false, which
    // tracks only connection and support.
    if (SampleAge(now, time) > kMaxAgeSeconds) {
        logger->LogTwoInts(kWarning, "RPM_GetRPM", "RPM time is too old", static_cast<int>(now),
                           static_cast<int>(time));
        *status = kRPMInvalid;
    }
    return 0;
}

// Like Temp_Lock, no initialisation check is made, and locking twice returns 11.
int RTOBDWrapper::RPM_Lock() {
    logger->LogText(kTrace, "RPM_Lock", "start");
    if (rpmLocked) {
        logger->LogText(kWarning, "RPM_Lock", "allready locked");
        return 11;
    }
    rpmLocked = true;
    logger->LogText(kTrace, "RPM_Lock", "successfully done");
    return 0;
}

int RTOBDWrapper::RPM_Unlock() {
    logger->LogText(kTrace, "RPM_Unlock", "start");
    // Unlike Temp_Unlock, the flag cannot be cleared before initialisation: the call returns -10
    // and leaves it set.
    if (notInitialised) {
        return kNotInitialised;
    }
    rpmLocked = false;
    logger->LogText(kTrace, "RPM_Unlock", "successfully done");
    return 0;
}

bool RTOBDWrapper::RPM_IsLocked() {
    return rpmLocked;
}

int RTOBDWrapper::RPM_ResetMinMax() {
    logger->LogText(kTrace, "RPM_ResetMinMax", "start");
    // As with Temp_ResetMinMax, only the block pointer is checked and the reset is only requested
    // through the block.
    if (block == nullptr) {
        return kNotInitialised;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    block->ResetRPMMinMax = 1;
    return 0;
}

int RTOBDWrapper::RPM_GetMinMax(int* minimum, int* maximum) {
    logger->LogText(kTrace, "RPM_GetMinMax", "start");
    if (notInitialised || !RPMSourceRuns(rpmSource)) {
        return kNotInitialised;
    }
    if (minimum == nullptr || maximum == nullptr) {
        logger->LogText(kError, "RPM_GetMinMax", "given NULL as output pointer(s)");
        return 5;
    }
    bool supported = false;
    bool connected = false;
    {
        // The outputs are filled under the lock before any check, so a -4, 9 or 11 return still
        // leaves the block's minimum and maximum in them.
        vorn::CriticalSectionLock lock(CriticalSectionOBD);
        *minimum = block->RPMMin;
        *maximum = block->RPMMax;
        supported = block->RPMSupported != 0;
        connected = block->OBDState == kOBDConnected;
    }
    if (!connected) {
        logger->LogText(kTrace, "RPM_GetMinMax", "OBD not ready");
        return -4;
    }
    if (!supported) {
        logger->LogText(kTrace, "RPM_GetMinMax", "OBD not supported speed");
        return 9;
    }
    if (obdLocked) {
        logger->LogText(kTrace, "RPM_GetMinMax", "OBD is locked");
        return 11;
    }
    logger->LogTwoInts(kTrace, "RPM_GetMinMax", "speed min, max", *minimum, *maximum);
    return 0;
}

int RTOBDWrapper::RPM_GetSensorList(std::uint8_t* sensors) {
    logger->LogText(kTrace, "RPM_GetSensorList", "start");
    if (sensors == nullptr) {
        logger->LogText(kError, "RPM_GetSensorList", "given NULL as output pointer");
        return 5;
    }
    // One bit per configured input: Ign 0x01, Bat 0x02, Vib 0x04, BatVib 0x08, OBD 0x80. Example:
    // Bat with OBD gives 0x82.
    std::uint8_t bits = 0;
    bits |= config->Ign ? 0x01 : 0;
    bits |= config->Bat ? 0x02 : 0;
    bits |= config->Vib ? 0x04 : 0;
    bits |= config->BatVib ? 0x08 : 0;
    bits |= config->OBD ? 0x80 : 0;
    *sensors = bits;
    logger->LogInt(kTrace, "RPM_GetSensorList", "successfully done, sensors", bits);
    return 0;
}
