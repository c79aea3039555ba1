/*
 * Keeps the ten newest engine-speed samples in a shift-down array with the newest at index 0, plus
 * a separate copy of the newest pair for quick reads.
 */
#include "core/RPMHistory.h"

void ClearRPMHistory(RPMHistory& history) {
    history = RPMHistory{};
}

void PushRPMSample(RPMHistory& history, std::int32_t rpm, std::uint32_t tick) {
    // The shift overwrites index 9, so once ten samples are held the oldest one is lost.
    for (int i = kRPMHistorySize - 1; i > 0; --i) {
        history.RPMs[i] = history.RPMs[i - 1];
        history.Times[i] = history.Times[i - 1];
    }
    history.RPMs[0] = rpm;
    history.Times[0] = tick;
    history.NewestRPM = rpm;
    history.NewestTime = tick;
    if (history.Count < kRPMHistorySize) {
        ++history.Count;
    }
}

void NewestRPMSample(const RPMHistory& history, std::int32_t& rpm, std::uint32_t& tick) {
    rpm = history.NewestRPM;
    tick = history.NewestTime;
}

double SampleAge(std::uint32_t current, std::uint32_t sample) {
    // The unsigned subtraction wraps: with current 5 and sample 0xFFFFFFF6 the difference is 15
    // ms, which gives 0.015 s.
    return static_cast<double>(static_cast<std::uint32_t>(current - sample)) / 1000.0;
}
