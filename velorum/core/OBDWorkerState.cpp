/*
 * Keeps the bookkeeping that a thread serving the request block needs between passes. BeginPass
 * takes one locked snapshot of the block's flags and carries out any min/max resets.
 * TemperatureDue decides which passes read the temperature. StoreTemperature and StoreRPM copy
 * each reading and the running minimum and maximum into the block. Publish writes the state into
 * the block and posts changes to the notify window. The running min/max and the last posted values
 * live in this object, so the block only ever holds copies of them.
 */
#include "core/OBDWorkerState.h"

#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "core/RPMHistory.h"

OBDWorkerState::OBDWorkerState(OBDRequestBlock* block, vorn::CRITICAL_SECTION& section,
                               int postedState)
    : block(block), section(section), postedState(postedState) {}

OBDWorkerState::Pass OBDWorkerState::BeginPass() {
    Pass pass;
    bool resetRPM = false;
    bool resetTemp = false;
    {
        vorn::CriticalSectionLock lock(section);
        pass.tempWanted = block->TempWanted[0] != 0 || block->TempWanted[1] != 0;
        pass.rpmWanted = block->RPMWanted[0] != 0 || block->RPMWanted[1] != 0;
        pass.pending = block->RequestPending != 0;
        pass.locked = block->OBDLocked != 0;
        // Each reset flag is read and cleared inside the same locked section, so one request from
        // the service is carried out exactly once.
        resetRPM = block->ResetRPMMinMax != 0;
        resetTemp = block->ResetTempMinMax != 0;
        block->ResetRPMMinMax = 0;
        block->ResetTempMinMax = 0;
    }
    if (resetRPM) {
        // An rpmMin of 0 stands for no sample, so the next reading becomes the new minimum.
        rpmMin = rpmMax = 0;
    }
    if (resetTemp) {
        // kNoTemperature (-5000) marks both ends as empty; StoreTemperature treats it specially.
        tempMin = tempMax = kNoTemperature;
    }
    return pass;
}

bool OBDWorkerState::TemperatureDue(int& passesSinceTemp, int pollRounds, int seconds) {
    ++passesSinceTemp;
    bool due = passesSinceTemp >= pollRounds;
    if (!due) {
        const std::time_t now = std::time(nullptr);
        // Only a time trigger moves lastTempTime, and it starts at 0, so the first call is due at
        // once. Example with pollRounds 30 and seconds 10: a pass 12 s after the last time trigger
        // is due even on count 5.
        if (now - lastTempTime >= seconds) {
            lastTempTime = now;
            due = true;
        }
    }
    if (due) {
        passesSinceTemp = 0;
    }
    return due;
}

void OBDWorkerState::StoreTemperature(std::int32_t celsius, std::time_t now) {
    block->Temperature = celsius;
    block->TemperatureTime = now;
    block->TempSupported = 1;
    block->TempResult = 0;
    // Any real reading exceeds the empty -5000 maximum, and the explicit test replaces the empty
    // minimum. Readings of 80 and then 75 give max 80 and min 75.
    if (celsius > tempMax) {
        tempMax = celsius;
    }
    if (celsius < tempMin || tempMin == kNoTemperature) {
        tempMin = celsius;
    }
    block->TempMin = tempMin;
    block->TempMax = tempMax;
}

void OBDWorkerState::StoreRPM(std::int32_t rpm, vorn::DWORD tick) {
    PushRPMSample(block->History, rpm, tick);
    block->RPMSupported = 1;
    block->RPMResult = 0;
    const auto speed = static_cast<std::uint32_t>(rpm);
    if (speed > rpmMax) {
        rpmMax = speed;
    }
    // A first reading of 850 sets both ends; 800 and then 900 afterwards give min 800 and max 900.
    if (rpmMin == 0 || speed < rpmMin) {
        rpmMin = speed;
    }
    block->RPMMin = static_cast<std::int32_t>(rpmMin);
    block->RPMMax = static_cast<std::int32_t>(rpmMax);
}

void OBDWorkerState::Publish(int state, int index, vorn::UINT message) {
    vorn::HWND window = 0;
    {
        vorn::CriticalSectionLock lock(section);
        // The window is read under the same lock as the state writes, but the post happens after
        // the lock is released.
        window = block->NotifyWindow;
        block->OBDState = state;
        block->StateIndex = index;
    }
    // A change of the index alone is posted too: the window shows the index
    // (5 and 10 share one OBD state but tell different stories).
    if (window != 0 &&
        (state != postedState || window != lastPostedWindow || index != postedIndex)) {
        vorn::PostMessage(window, message, kOBDStateMessageKind, static_cast<vorn::LPARAM>(index));
        // The remembered values change only when a post was made, so setting a window later posts
        // the current state to it even when nothing else changed.
        postedState = state;
        postedIndex = index;
        lastPostedWindow = window;
    }
}
