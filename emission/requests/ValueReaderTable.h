// The service 01 value readers of the CAN and the older-protocol families as
// one table and one template: a reader is its PID, the minimum length of its
// positive answer, an optional support bit of data byte A and a conversion.
// Both families run the OBD request frame with retry rule B, so a CAN reader
// and its OP_ twin share one entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/EobdRecords.h"
#include "common/Utils.h"
#include "requests/ObdRequest.h"

namespace obd {

// The OBD answer handed to a conversion: 0x41, the PID, then A, B, C …; it
// is never shorter than the entry's minimum answer length.
using Answer = std::span<const std::uint8_t>;

template <typename T>
struct ValueSpec {
    std::uint8_t pid;
    std::size_t minAnswerLength;  // 0x41 and the PID included
    std::uint8_t supportMask;     // bit of A that must be set, 0: none
    T (*convert)(Answer answer);
};

// Asks the ECU for the entry's PID and writes the converted value to *out
// only on OK. ERC_BAD_PARAM for a missing output, ERC_NOT_SUPPORTED for a
// clear support bit (retried like every failed attempt); the other codes
// are those of the frame.
template <typename T>
ZARVO::EOBD_RESULT_CODE ReadValue(std::uint8_t ecu, const ValueSpec<T>& spec, T* out) {
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return ObdRequest(ecu, {{0x01, spec.pid}, spec.minAnswerLength, RetryRule::B},
                      [&spec, out](Answer answer) {
                          if (spec.supportMask != 0 && (answer[2] & spec.supportMask) == 0) {
                              throw ZARVO::EobdError{ZARVO::ERC_NOT_SUPPORTED};
                          }
                          *out = spec.convert(answer);
                      });
}

// Conversions. A is answer byte 2; multi-byte values are big-endian.
inline std::uint32_t Word(Answer a, std::size_t at) {
    return (std::uint32_t{a[at]} << 8) | a[at + 1];
}
// A x 100 / 255, the float nearest to the exact quotient.
inline float Percent(Answer a) {
    return static_cast<float>(a[2] * 100.0 / 255.0);
}
inline float Volts(Answer a) {
    return static_cast<float>(Word(a, 2) / 1000.0);
}
inline std::uint8_t ByteA(Answer a) {
    return a[2];
}
inline std::uint32_t WordAB(Answer a) {
    return Word(a, 2);
}
inline std::uint16_t WordAB16(Answer a) {
    return static_cast<std::uint16_t>(Word(a, 2));
}
inline float LitresPerHour(Answer a) {
    return static_cast<float>(Word(a, 3) * 0.005);
}
// Hours counted by the ECU, returned in minutes (at most 65535 x 60).
inline std::uint32_t HoursAsMinutes(Answer a) {
    return Word(a, 3) * 60u;
}
inline std::int32_t WordDE(Answer a) {
    return static_cast<std::int32_t>(Word(a, 5));
}
// Tenths of a km, truncated.
inline std::uint32_t OdometerKm(Answer a) {
    return ((Word(a, 2) << 16) | Word(a, 4)) / 10u;
}
inline std::int32_t MilOn(Answer a) {
    return (a[2] & 0x80) != 0 ? 1 : 0;
}
inline std::uint32_t ReadinessBits(Answer a) {
    return (std::uint32_t{a[3]} << 16) | (std::uint32_t{a[4]} << 8) | a[5];
}
inline ReadinessRecord Readiness(Answer a) {
    return {{0, 0, a[3], a[4], a[5]},
            (a[3] & 0x08) != 0 ? RCT_OBD_COMPRESSION_IGN : RCT_OBD_SPARK_IGN};
}
// The N data bytes from A on, unchanged.
template <std::size_t N>
std::array<std::uint8_t, N> DataBytes(Answer a) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = a[2 + i];
    }
    return out;
}

// Particulate sensor outputs of PID 8F before they reach a DPFData record.
struct PmSensorReading {
    bool bank1;  // bit 1 of A
    float signal1;
    bool bank2;  // bit 3 of A
    float signal2;
};
inline float PmSignal(Answer a, std::size_t at) {
    return static_cast<float>(static_cast<std::int32_t>(Word(a, at)) - 32768) / 100.0f;
}
inline PmSensorReading PmSensors(Answer a) {
    return {(a[2] & 0x02) != 0, PmSignal(a, 4), (a[2] & 0x08) != 0, PmSignal(a, 7)};
}

// Puts a PM sensor reading into the caller's record: a bank without its
// support bit gets flag 0 and keeps its value; a negative value is stored
// with flag 0 and the line "psDPFData->fSensorSignal_Bank<n> < 0 !!" goes to
// the link's log at level 2.
void StorePmSensors(const PmSensorReading& reading, DPFData* record);

// The table.
inline constexpr ValueSpec<float> kEthanolPct{0x52, 3, 0, Percent};
inline constexpr ValueSpec<float> kAcceleratorPedalPosition{0x49, 3, 0, Percent};
inline constexpr ValueSpec<float> kRelativeAcceleratorPedalPosition{0x5A, 3, 0, Percent};
inline constexpr ValueSpec<float> kThrottlePosition{0x11, 3, 0, Percent};
inline constexpr ValueSpec<float> kRelativeThrottlePosition{0x45, 3, 0, Percent};
inline constexpr ValueSpec<float> kBatteryVoltage{0x42, 4, 0, Volts};
inline constexpr ValueSpec<std::uint8_t> kFuelType{0x51, 3, 0, ByteA};
inline constexpr ValueSpec<float> kCalculatedLoad{0x04, 3, 0, Percent};

inline constexpr ValueSpec<std::uint32_t> kMILDistance{0x21, 4, 0, WordAB};
inline constexpr ValueSpec<std::uint32_t> kMILEngineRunTime{0x4D, 4, 0, WordAB};
inline constexpr ValueSpec<float> kAverageReagentConsumption{0x85, 5, 0x01, LitresPerHour};
inline constexpr ValueSpec<std::uint16_t> kTimeSinceDTCCleared{0x4E, 4, 0, WordAB16};
inline constexpr ValueSpec<std::uint32_t> kTimeSinceEngineStart{0x1F, 4, 0, WordAB};
inline constexpr ValueSpec<std::uint8_t> kNumberOfWarmupsSinceDTCsCleared{0x30, 3, 0, ByteA};
inline constexpr ValueSpec<std::uint16_t> kDistanceSinceDTCsCleared{0x31, 4, 0, WordAB16};
inline constexpr ValueSpec<std::uint32_t> kCumulativeContinuousMICounter{0x93, 5, 0x01,
                                                                         HoursAsMinutes};
// All seven data bytes are required although only A, D and E are read.
inline constexpr ValueSpec<std::int32_t> kAverageTimeBetweenDPFRegeneration{0x8B, 9, 0x20, WordDE};
inline constexpr ValueSpec<std::uint32_t> kOdometerState{0xA6, 6, 0, OdometerKm};

inline constexpr ValueSpec<std::array<std::uint8_t, 3>> kMILSummaryStatus{0x90, 5, 0, DataBytes<3>};
inline constexpr ValueSpec<std::int32_t> kMILStatus{0x01, 3, 0, MilOn};
inline constexpr ValueSpec<std::array<std::uint8_t, 5>> kOBDECUStatus{0x91, 7, 0, DataBytes<5>};
inline constexpr ValueSpec<std::uint8_t> kOBDStatus{0x1C, 3, 0, ByteA};
inline constexpr ValueSpec<ReadinessRecord> kReadinessCodeRecord{0x01, 6, 0, Readiness};
inline constexpr ValueSpec<std::uint32_t> kReadinessCode{0x01, 6, 0, ReadinessBits};

inline constexpr ValueSpec<std::uint8_t> kEmissionClass{0x5F, 3, 0, ByteA};
inline constexpr ValueSpec<std::array<std::uint8_t, 10>> kNOxControlSystemData{0x85, 12, 0,
                                                                               DataBytes<10>};
inline constexpr ValueSpec<std::array<std::uint8_t, 13>> kSCRInducementSystemData{0x88, 15, 0,
                                                                                  DataBytes<13>};
inline constexpr ValueSpec<std::array<std::uint8_t, 12>> kNOxControlSystemStatusAndCountersData{
    0x94, 14, 0, DataBytes<12>};
inline constexpr ValueSpec<PmSensorReading> kDPFSootLevel{0x8F, 9, 0, PmSensors};

// Reads a raw data block into the caller's N bytes (written only on OK).
template <std::size_t N>
ZARVO::EOBD_RESULT_CODE ReadBlock(std::uint8_t ecu,
                                  const ValueSpec<std::array<std::uint8_t, N>>& spec,
                                  std::uint8_t* block) {
    if (block == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::array<std::uint8_t, N> value{};
    const ZARVO::EOBD_RESULT_CODE result = ReadValue(ecu, spec, &value);
    if (result == ZARVO::OK) {
        for (std::size_t i = 0; i < N; ++i) {
            block[i] = value[i];
        }
    }
    return result;
}

// Puts name into the caller's buffer: grown zero-filled on the process heap
// to exactly the name's length + 1 when smaller (or missing), never shrunk,
// the rest of the buffer zero. False, with the buffer unchanged, when the
// heap refuses.
bool StoreName(HeapString* target, const char* name);

// Reads a code byte and stores it with its name from nameOf. Code and name
// are written only on OK; a heap that cannot hold the name gives ERC_ERR
// with both unchanged.
ZARVO::EOBD_RESULT_CODE ReadNamedCode(std::uint8_t ecu, const ValueSpec<std::uint8_t>& spec,
                                      const char* (*nameOf)(std::uint8_t), std::uint8_t* code,
                                      HeapString* name);

}  // namespace obd
