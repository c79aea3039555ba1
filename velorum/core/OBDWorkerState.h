// What the OBD thread and the simulator thread keep alike while they serve
// the request block: the block's flags a pass acts on, the readings' minimum
// and maximum, the time-triggered temperature reading and the state last
// posted to the notify window.
#pragma once

#include <cstdint>
#include <ctime>

#include "vorn/sync.h"
#include "vorn/window_messages.h"

struct OBDRequestBlock;

class OBDWorkerState {
public:
    // postedState: the state that counts as posted before the first post.
    OBDWorkerState(OBDRequestBlock* block, vorn::CRITICAL_SECTION& section, int postedState);

    // The flags of one pass, read together under the section; the min/max
    // resets asked for are done and cleared here.
    struct Pass {
        bool tempWanted = false;
        bool rpmWanted = false;
        bool pending = false;
        bool locked = false;
    };
    Pass BeginPass();

    // Counts the pass and tells whether it reads the temperature: every
    // pollRounds passes, or once `seconds` have passed since the last
    // reading this rule triggered. A due reading starts the count again.
    bool TemperatureDue(int& passesSinceTemp, int pollRounds, int seconds);

    // A reading taken: the value with its time, support, result 0 and the
    // new minimum and maximum into the block. Call under the section.
    void StoreTemperature(std::int32_t celsius, std::time_t now);
    void StoreRPM(std::int32_t rpm, vorn::DWORD tick);

    // Puts the state and its index into the block and posts the index to the
    // notify window (message) when the state, the index or the window
    // changed since the last post.
    void Publish(int state, int index, vorn::UINT message);
    // Starts the posting over as if state had been posted to no window.
    void ResetPostedState(int state) { postedState = state; }

private:
    OBDRequestBlock* block;
    vorn::CRITICAL_SECTION& section;
    std::uint32_t rpmMin = 0;
    std::uint32_t rpmMax = 0;
    std::int32_t tempMin = kNoTemperature;
    std::int32_t tempMax = kNoTemperature;
    int postedState;
    int postedIndex = 0;
    vorn::HWND lastPostedWindow = 0;
    std::time_t lastTempTime = 0;

    static constexpr std::int32_t kNoTemperature = -5000;
};
