// Value, counter, distance and time operations: one table entry per value
// (identifiers, the reader of each protocol family, the value line), run by
// the single-ECU or the all-ECU frame.
#include <cstdio>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/OperationFrame.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// Address of the last ask in both J1939 paths, sent only after no ECU of the list answered; an
// ERC_REPEAT_REQUEST from it is reported as ERC_NOT_SUPPORTED.
constexpr std::uint8_t kGlobalAddress = 0xFF;

// Each table entry is a constant of this type, passed by reference to RunSingleEcu or RunAllEcus;
// T is the type the public getter hands back, and every reader and valueLine of an entry must use
// that same T.
template <typename T>
struct ValueOperation {
    // Logged first on every call, and passed to RefuseBadParam when the output pointer is null.
    const char* entryLine;
    // Looked up in pidConfig, through FindPID or directly, on the older and CAN families only.
    std::uint8_t pid;
    // Looked up in didConfig on WWH-OBD only; in each entry below it is the pid with 0xF4 as its
    // high byte.
    std::uint16_t did;
    // The older, CAN and WWH-OBD readers are called with no null check, so every entry must set
    // all three.
    EOBD_RESULT_CODE (*older)(std::uint8_t, T*);
    EOBD_RESULT_CODE (*can)(std::uint8_t, T*);
    // ReadFrom and AskJ1939Single turn a null reader into ERC_NOT_SUPPORTED, but AskAllJ1939 calls
    // it unchecked, so any entry run through RunAllEcus needs one.
    EOBD_RESULT_CODE (*j1939)(std::uint8_t, std::uint8_t*, T*);  // null: no parameter group
    EOBD_RESULT_CODE (*wwhobd)(std::uint8_t, T*);
    // Writes the success line into the 160-byte buffer of WriteResultLines; snprintf cuts anything
    // longer.
    void (*valueLine)(char* line, std::size_t size, T value);
    // The pedal position answers a link failure at once, without reconnecting.
    bool repeat = true;
    // WWH-OBD only: the first ECU that answers gives the value, not the largest.
    bool firstAnswerOnWwhObd = false;
};

// --- the table ---

constexpr ValueOperation<float> kAverageReagentConsumption{
    "GetAverageReagentConsumption:",
    0x85,
    0xF485,
    OP_GetAverageReagentConsumption,
    CAN_GetAverageReagentConsumption,
    J1939_GetAverageReagentConsumption,
    WWHOBD_GetAverageReagentConsumption,
    [](char* l, std::size_t n, float v) {
        std::snprintf(l, n, "Average reagent consumption: %.3f l/h", static_cast<double>(v));
    }};

// The trailing false is the repeat field; firstAnswerOnWwhObd keeps its default, which
// RunSingleEcu never reads.
constexpr ValueOperation<float> kAcceleratorPedalPosition{
    "GetAcceleratorPedalPosition:",
    0x49,
    0xF449,
    OP_GetAcceleratorPedalPosition,
    CAN_GetAcceleratorPedalPosition,
    J1939_GetAcceleratorPedalPosition,
    WWHOBD_GetAcceleratorPedalPosition,
    [](char* l, std::size_t n, float v) {
        std::snprintf(l, n, "Accelerator pedal position: %.1f%%", static_cast<double>(v));
    },
    false};

// Like the relative throttle position and the fuel type, this entry has no J1939 reader, so under
// J1939 it returns ERC_NOT_SUPPORTED before anything is sent; none of these three may go through
// RunAllEcus.
constexpr ValueOperation<float> kRelativeAcceleratorPedalPosition{
    "GetRelativeAcceleratorPedalPosition:",
    0x5A,
    0xF45A,
    OP_GetRelativeAcceleratorPedalPosition,
    CAN_GetRelativeAcceleratorPedalPosition,
    nullptr,
    WWHOBD_GetRelativeAcceleratorPedalPosition,
    [](char* l, std::size_t n, float v) {
        std::snprintf(l, n, "Relative acceleration pedal position: %.1f%%", static_cast<double>(v));
    }};

constexpr ValueOperation<float> kThrottlePosition{
    "GetThrottlePosition:",
    0x11,
    0xF411,
    OP_GetThrottlePosition,
    CAN_GetThrottlePosition,
    J1939_GetThrottlePosition,
    WWHOBD_GetThrottlePosition,
    [](char* l, std::size_t n, float v) {
        std::snprintf(l, n, "Throttle position: %.1f%%", static_cast<double>(v));
    }};

constexpr ValueOperation<float> kRelativeThrottlePosition{
    "GetRelativeThrottlePosition:",
    0x45,
    0xF445,
    OP_GetRelativeThrottlePosition,
    CAN_GetRelativeThrottlePosition,
    nullptr,
    WWHOBD_GetRelativeThrottlePosition,
    [](char* l, std::size_t n, float v) {
        std::snprintf(l, n, "Relative throttle position: %.1f%%", static_cast<double>(v));
    }};

constexpr ValueOperation<float> kBatteryVoltage{"GetBatteryVoltage:",
                                                0x42,
                                                0xF442,
                                                OP_GetBatteryVoltage,
                                                CAN_GetBatteryVoltage,
                                                J1939_GetBatteryVoltage,
                                                WWHOBD_GetBatteryVoltage,
                                                [](char* l, std::size_t n, float v) {
                                                    std::snprintf(l, n, "Battery voltage: %.2f%%",
                                                                  static_cast<double>(v));
                                                }};

constexpr ValueOperation<std::uint8_t> kFuelType{"GetFuelType:",
                                                 0x51,
                                                 0xF451,
                                                 OP_GetFuelType,
                                                 CAN_GetFuelType,
                                                 nullptr,
                                                 WWHOBD_GetFuelType,
                                                 [](char* l, std::size_t n, std::uint8_t v) {
                                                     std::snprintf(l, n, "GetFuelType: %d",
                                                                   static_cast<int>(v));
                                                 }};

constexpr ValueOperation<std::uint16_t> kTimeSinceDTCCleared{
    "GetTimeSinceDTCCleared:",
    0x4E,
    0xF44E,
    OP_GetTimeSinceDTCCleared,
    CAN_GetTimeSinceDTCCleared,
    J1939_GetTimeSinceDTCCleared,
    WWHOBD_GetTimeSinceDTCCleared,
    [](char* l, std::size_t n, std::uint16_t v) {
        std::snprintf(l, n, "Time since DTC cleared: %d min", static_cast<int>(v));
    }};

constexpr ValueOperation<float> kCalculatedLoad{"GetCalculatedLoad:",
                                                0x04,
                                                0xF404,
                                                OP_GetCalculatedLoad,
                                                CAN_GetCalculatedLoad,
                                                J1939_GetCalculatedLoad,
                                                WWHOBD_GetCalculatedLoad,
                                                [](char* l, std::size_t n, float v) {
                                                    std::snprintf(l, n, "Calculated LOAD: %.1f%%",
                                                                  static_cast<double>(v));
                                                }};

constexpr ValueOperation<std::uint32_t> kOdometerState{
    "GetOdometerState:",
    0xA6,
    0xF4A6,
    OP_GetOdometerState,
    CAN_GetOdometerState,
    J1939_GetOdometerState,
    WWHOBD_GetOdometerState,
    [](char* l, std::size_t n, std::uint32_t v) {
        std::snprintf(l, n, "Odometer state: %lu km", static_cast<unsigned long>(v));
    }};

constexpr ValueOperation<std::uint32_t> kTimeSinceEngineStart{
    "GetTimeSinceEngineStart:",
    0x1F,
    0xF41F,
    OP_GetTimeSinceEngineStart,
    CAN_GetTimeSinceEngineStart,
    J1939_GetTimeSinceEngineStart,
    WWHOBD_GetTimeSinceEngineStart,
    [](char* l, std::size_t n, std::uint32_t v) {
        std::snprintf(l, n, "Time since engine start: %lu s", static_cast<unsigned long>(v));
    }};

constexpr ValueOperation<std::uint8_t> kNumberOfWarmupsSinceDTCsCleared{
    "GetNumberOfWarmupsSinceDTCsCleared:",
    0x30,
    0xF430,
    OP_GetNumberOfWarmupsSinceDTCsCleared,
    CAN_GetNumberOfWarmupsSinceDTCsCleared,
    J1939_GetNumberOfWarmupsSinceDTCsCleared,
    WWHOBD_GetNumberOfWarmupsSinceDTCsCleared,
    [](char* l, std::size_t n, std::uint8_t v) {
        std::snprintf(l, n, "Number of warm-ups since DTCs cleared: %d", static_cast<int>(v));
    }};

constexpr ValueOperation<std::uint16_t> kDistanceSinceDTCsCleared{
    "GetDistanceSinceDTCsCleared:",
    0x31,
    0xF431,
    OP_GetDistanceSinceDTCsCleared,
    CAN_GetDistanceSinceDTCsCleared,
    J1939_GetDistanceSinceDTCsCleared,
    WWHOBD_GetDistanceSinceDTCsCleared,
    [](char* l, std::size_t n, std::uint16_t v) {
        std::snprintf(l, n, "Distance since DTCs cleared: %d km", static_cast<int>(v));
    }};

// The two trailing trues keep repeat and set firstAnswerOnWwhObd, so on WWH-OBD RunAllEcus takes
// the first listed ECU that answers and asks no further ECU.
constexpr ValueOperation<std::uint32_t> kCumulativeContinuousMICounter{
    "GetCumulativeContinuousMICounter:",
    0x93,
    0xF493,
    OP_GetCumulativeContinuousMICounter,
    CAN_GetCumulativeContinuousMICounter,
    J1939_GetCumulativeContinuousMICounter,
    WWHOBD_GetCumulativeContinuousMICounter,
    [](char* l, std::size_t n, std::uint32_t v) {
        std::snprintf(l, n, "Cumulative continuous MI counter: %lu min",
                      static_cast<unsigned long>(v));
    },
    true,
    true};

// --- the frames ---

// The reader of the session's family for one ECU (J1939: no responder wanted).
template <typename T>
EOBD_RESULT_CODE ReadFrom(const ValueOperation<T>& op, RequestFamily family, std::uint8_t ecu,
                          T* out) {
    // Only the reader of the given family runs; None, and any value the switch does not name,
    // falls through to ERC_ERR below.
    switch (family) {
        case RequestFamily::Older:
            return op.older(ecu, out);
        case RequestFamily::Can:
            return op.can(ecu, out);
        case RequestFamily::J1939:
            // A missing J1939 reader is answered with ERC_NOT_SUPPORTED instead of being called.
            return op.j1939 == nullptr ? ZARVO::ERC_NOT_SUPPORTED : op.j1939(ecu, nullptr, out);
        case RequestFamily::WwhObd:
            return op.wwhobd(ecu, out);
        case RequestFamily::None:
            break;
    }
    return ZARVO::ERC_ERR;
}

// J1939 has no support list: every listed ECU in turn, then everyone at once.
template <typename T>
EOBD_RESULT_CODE AskJ1939Single(const CEobdEmission& self, const ValueOperation<T>& op, T* out) {
    if (op.j1939 == nullptr) {
        return ZARVO::ERC_NOT_SUPPORTED;
    }
    // The first ECU whose reader returns OK ends the search: with 0x00 and 0x03 listed and only
    // 0x03 answering, the value comes from 0x03, the global ask is never sent, and the failure of
    // 0x00 is not reported.
    for (const ECUInfo& entry : self.ECUList) {
        if (op.j1939(entry.address, nullptr, out) == ZARVO::OK) {
            return ZARVO::OK;
        }
    }
    // Also reached at once when the list is empty; the global ask writes straight into out.
    const EOBD_RESULT_CODE r = op.j1939(kGlobalAddress, nullptr, out);
    return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
}

// One dispatch of the single-ECU variant: the engine ECU when it lists the
// value, else the last ECU that lists it.
template <typename T>
EOBD_RESULT_CODE AskOneEcu(const CEobdEmission& self, const ValueOperation<T>& op, T* out) {
    // Support tables pick the ECU on the older, CAN and WWH-OBD families; J1939 has none and takes
    // its own path.
    const RequestFamily family = FamilyOf(self.CurrentProtocol);
    std::uint8_t ecu = kNoEcu;
    switch (family) {
        case RequestFamily::None:
            return ZARVO::ERC_ERR;
        case RequestFamily::J1939:
            return AskJ1939Single(self, op, out);
        case RequestFamily::WwhObd:
            // FindDID and FindPID leave the chosen address in ecu; false means no ECU lists the
            // value, and nothing is sent.
            if (!self.FindDID(op.did, &ecu)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            break;
        case RequestFamily::Older:
        case RequestFamily::Can:
            if (!self.FindPID(op.pid, &ecu)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            break;
    }
    return ReadFrom(op, family, ecu, out);
}

template <typename T>
void WriteResultLines(CEobdEmission& self, const ValueOperation<T>& op, EOBD_RESULT_CODE result,
                      const T* out) {
    // One 160-byte buffer holds the result line and is then reused for the value line.
    char line[160];
    std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(result));
    self.WriteToLog(line);
    // *out is read only on OK, where the reader has written it.
    if (result == ZARVO::OK) {
        op.valueLine(line, sizeof line, *out);
        self.WriteToLog(line);
    }
}

// The single-ECU frame. Written out rather than through RunOperation
// because one operation has no repeat at all. The output is written by the
// reader, and only on success; a missing one is refused before anything is
// sent.
template <typename T>
EOBD_RESULT_CODE RunSingleEcu(CEobdEmission& self, const ValueOperation<T>& op, T* out) {
    // Checked before the entry line is logged and before any request goes out.
    if (out == nullptr) {
        return RefuseBadParam(self, op.entryLine);
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    try {
        self.WriteToLog(op.entryLine);
        // A local copy, so the constant entry stays as it is and each call reconnects at most
        // once.
        bool repeat = op.repeat;
        // With repeat true: a first ERC_ERR_COM_PROBLEM triggers ReconnectECU, and if that returns
        // OK the value is asked once more; whatever the second ask returns, a second link failure
        // included, is final. Any other first result leaves the loop at once.
        for (;;) {
            result = out == nullptr ? ZARVO::ERC_BAD_PARAM : AskOneEcu(self, op, out);
            if (result != ZARVO::ERC_ERR_COM_PROBLEM || !repeat) {
                break;
            }
            repeat = false;
            const EOBD_RESULT_CODE r = self.ReconnectECU();
            // A failed reconnect replaces the link failure as the result, and that code is the one
            // logged.
            if (r != ZARVO::OK) {
                result = r;
                break;
            }
        }
        WriteResultLines(self, op, result, out);
    } catch (...) {
        // Out of memory while logging: a failure, never a crash across the
        // interface.
        result = ZARVO::ERC_ERR;
    }
    return result;
}

// One pass of the all-ECU variant over the ECUs of the session's protocol
// that list the value; the largest answer wins. A link failure ends the
// pass (thrown, so the frame reconnects and starts the pass again).
template <typename T>
EOBD_RESULT_CODE AskListedEcus(const CEobdEmission& self, const ValueOperation<T>& op,
                               RequestFamily family, T* out) {
    // No ECU at all gives ERC_ERR rather than ERC_NOT_SUPPORTED.
    if (self.ECUList.empty()) {
        return ZARVO::ERC_ERR;
    }
    // running holds the outcome of the last ECU looked at and is returned only when no ECU
    // answered: ECU A failing with ERC_ERR and then ECU B not listed gives ERC_NOT_SUPPORTED.
    EOBD_RESULT_CODE running = ZARVO::ERC_ERR;
    bool answered = false;
    for (const ECUInfo& entry : self.ECUList) {
        // ECUs found on another protocol are skipped without touching running, so a list with no
        // ECU of the current protocol ends with ERC_ERR.
        if (entry.protocol != self.CurrentProtocol) {
            continue;
        }
        bool listed = false;
        // The whole table is scanned for the pair of ECU address and identifier: the did table on
        // WWH-OBD, the pid table on every other family.
        if (family == RequestFamily::WwhObd) {
            for (const DIDSupport& d : self.didConfig) {
                listed = listed || (d.ecu == entry.address && d.did == op.did);
            }
        } else {
            for (const PIDSupport& p : self.pidConfig) {
                listed = listed || (p.ecu == entry.address && p.pid == op.pid);
            }
        }
        if (!listed) {
            running = ZARVO::ERC_NOT_SUPPORTED;
            continue;
        }
        // Each ECU reads into its own zeroed value, so a failing reader never writes *out.
        T value{};
        running = PassComProblem(ReadFrom(op, family, entry.address, &value));
        if (running != ZARVO::OK) {
            continue;
        }
        answered = true;
        // Later ECUs are not asked once this takes the first answer.
        if (family == RequestFamily::WwhObd && op.firstAnswerOnWwhObd) {
            *out = value;
            break;
        }
        // *out starts each pass at 0, so answers of 120 and 80 leave 120; an answer of 0, or below
        // 0 for a float, still counts as answered but leaves *out at 0.
        if (value > *out) {
            *out = value;
        }
    }
    return answered ? ZARVO::OK : running;
}

template <typename T>
EOBD_RESULT_CODE AskAllJ1939(const CEobdEmission& self, const ValueOperation<T>& op, T* out) {
    // Every ECU of the list is asked whatever its protocol, no support table is consulted, and the
    // largest answer wins as in AskListedEcus.
    bool answered = false;
    for (const ECUInfo& entry : self.ECUList) {
        T value{};
        // A failure of one ECU, a link failure included, only moves on.
        if (op.j1939(entry.address, nullptr, &value) != ZARVO::OK) {
            continue;
        }
        answered = true;
        if (value > *out) {
            *out = value;
        }
    }
    if (answered) {
        return ZARVO::OK;
    }
    // Reached only when no ECU answered, writing straight into out; PassComProblem wraps this ask
    // alone, since per-ECU failures are passed over above.
    const EOBD_RESULT_CODE r = PassComProblem(op.j1939(kGlobalAddress, nullptr, out));
    return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
}

// The all-ECU frame: the output starts at 0 on every pass. A missing output
// is refused before anything is sent.
template <typename T>
EOBD_RESULT_CODE RunAllEcus(CEobdEmission& self, const ValueOperation<T>& op, T* out) {
    if (out == nullptr) {
        return RefuseBadParam(self, op.entryLine);
    }
    return RunOperation(
        self, op.entryLine,
        [&](RequestFamily family) {
            if (out == nullptr) {
                return ZARVO::ERC_BAD_PARAM;
            }
            *out = T{};
            // The output has just been reset to 0, so the maximum of a pass cut short by a link
            // failure does not carry into the pass after the reconnect; J1939 goes to AskAllJ1939,
            // every other family to AskListedEcus.
            return family == RequestFamily::J1939 ? AskAllJ1939(self, op, out)
                                                  : AskListedEcus(self, op, family, out);
        },
        [&](EOBD_RESULT_CODE r) { WriteResultLines(self, op, r, out); });
}

}  // namespace

// Three getters, this one, the distance since DTCs cleared and the MI counter, take the largest
// answer over all listed ECUs through RunAllEcus; the rest ask one ECU through RunSingleEcu.
EOBD_RESULT_CODE CEobdEmission::GetAverageReagentConsumption(float* litresPerHour) {
    return RunAllEcus(*this, kAverageReagentConsumption, litresPerHour);
}
EOBD_RESULT_CODE CEobdEmission::GetAcceleratorPedalPosition(float* percent) {
    return RunSingleEcu(*this, kAcceleratorPedalPosition, percent);
}
EOBD_RESULT_CODE CEobdEmission::GetRelativeAcceleratorPedalPosition(float* percent) {
    return RunSingleEcu(*this, kRelativeAcceleratorPedalPosition, percent);
}
EOBD_RESULT_CODE CEobdEmission::GetThrottlePosition(float* percent) {
    return RunSingleEcu(*this, kThrottlePosition, percent);
}
EOBD_RESULT_CODE CEobdEmission::GetRelativeThrottlePosition(float* percent) {
    return RunSingleEcu(*this, kRelativeThrottlePosition, percent);
}
EOBD_RESULT_CODE CEobdEmission::GetBatteryVoltage(float* volts) {
    return RunSingleEcu(*this, kBatteryVoltage, volts);
}
EOBD_RESULT_CODE CEobdEmission::GetFuelType(std::uint8_t* fuelType) {
    return RunSingleEcu(*this, kFuelType, fuelType);
}
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceDTCCleared(std::uint16_t* minutes) {
    return RunSingleEcu(*this, kTimeSinceDTCCleared, minutes);
}
EOBD_RESULT_CODE CEobdEmission::GetCalculatedLoad(float* percent) {
    return RunSingleEcu(*this, kCalculatedLoad, percent);
}
EOBD_RESULT_CODE CEobdEmission::GetOdometerState(std::uint32_t* km) {
    return RunSingleEcu(*this, kOdometerState, km);
}
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceEngineStart(std::uint32_t* seconds) {
    return RunSingleEcu(*this, kTimeSinceEngineStart, seconds);
}
EOBD_RESULT_CODE CEobdEmission::GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) {
    return RunSingleEcu(*this, kNumberOfWarmupsSinceDTCsCleared, count);
}
EOBD_RESULT_CODE CEobdEmission::GetDistanceSinceDTCsCleared(std::uint16_t* km) {
    return RunAllEcus(*this, kDistanceSinceDTCsCleared, km);
}
EOBD_RESULT_CODE CEobdEmission::GetCumulativeContinuousMICounter(std::uint32_t* minutes) {
    return RunAllEcus(*this, kCumulativeContinuousMICounter, minutes);
}
