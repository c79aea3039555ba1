// The last ten engine-speed samples with their millisecond ticks (the
// 32-bit tick of timeGetTime), newest first. Written by the worker thread,
// read by the OBD service, both under the request block's lock. A history
// whose NewestTime is 0 holds no sample yet.
#pragma once

#include <cstdint>

inline constexpr int kRPMHistorySize = 10;

struct RPMHistory {
    std::int32_t NewestRPM;
    std::uint32_t NewestTime;
    std::int32_t RPMs[kRPMHistorySize];
    std::uint32_t Times[kRPMHistorySize];
    std::int32_t Count;  // samples taken, 0 to 10
};

void ClearRPMHistory(RPMHistory& history);
// Drops the oldest pair, stores the new one first and as the newest.
void PushRPMSample(RPMHistory& history, std::int32_t rpm, std::uint32_t tick);
void NewestRPMSample(const RPMHistory& history, std::int32_t& rpm, std::uint32_t& tick);
// Seconds from sample to current, right across a wrap of the tick counter.
double SampleAge(std::uint32_t current, std::uint32_t sample);
