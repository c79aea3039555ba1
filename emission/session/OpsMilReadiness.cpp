// Malfunction indicator status and the readiness codes with their interpretation.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/EobdEmission.h"
#include "session/OperationFrame.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// PID whose presence in pidConfig an OBD ECU needs before it is asked for the MI status or for
// either readiness form; kDidMonitorStatus plays that part on WWH-OBD for GetMILStatus and both
// readiness forms.
constexpr std::uint8_t kPidMonitorStatus = 0x01;
// Listed PID needed only by the OBD walk of GetMILSummaryStatus; kDidMilSummary is checked by the
// WWH-OBD walks of both GetMIStatus and GetMILSummaryStatus.
constexpr std::uint8_t kPidMilSummary = 0x90;
constexpr std::uint16_t kDidMonitorStatus = 0xF401;
constexpr std::uint16_t kDidMilSummary = 0xF490;

// The J1939 lamp groups are asked four times at most, 500 ms apart.
constexpr int kJ1939Calls = 4;
// No pause precedes the first call, so four calls wait three pauses, at most 1500 ms in all.
constexpr std::uint32_t kJ1939PauseMs = 500;

// Bytes A, B and C of the summary; every clear and copy of the caller's buffer uses this count, so
// it must hold at least three bytes.
constexpr std::size_t kSummaryBytes = 3;

// Linear scan that is true as soon as one entry matches both the ECU and the PID; duplicate
// entries change nothing.
bool HasPid(const PIDSupportList& list, std::uint8_t ecu, std::uint8_t pid) {
    for (const PIDSupport& p : list) {
        if (p.ecu == ecu && p.pid == pid) {
            return true;
        }
    }
    return false;
}

// Same scan as HasPid, over the DID list.
bool HasDid(const DIDSupportList& list, std::uint8_t ecu, std::uint16_t did) {
    for (const DIDSupport& p : list) {
        if (p.ecu == ecu && p.did == did) {
            return true;
        }
    }
    return false;
}

// What a walk over the ECUs of the current protocol left.
struct WalkOutcome {
    // The outcome of the last entry of the protocol; ERC_ERR without one.
    EOBD_RESULT_CODE running = ZARVO::ERC_ERR;
    // The two flags differ when an ECU answers OK and a later asked ECU fails: answered stays
    // true, lastSentOk becomes false and running keeps the failure.
    bool answered = false;    // some request answered OK
    bool lastSentOk = false;  // the last request sent answered OK
};

// Asks each ECU of the current protocol that lists the identifier
// (supported(address)), in list order; ask(address) returns the request's
// code. An ECU without the identifier is not asked and leaves
// ERC_NOT_SUPPORTED. A link failure leaves as EobdError for the frame.
// With stopAtFirst the walk ends at the first OK.
template <typename Supported, typename Ask>
WalkOutcome WalkEcus(const CEobdEmission& self, Supported&& supported, Ask&& ask,
                     bool stopAtFirst) {
    // Starts at ERC_ERR with both flags false, so if no entry has the current protocol, every
    // caller that maps an unanswered walk to running returns ERC_ERR.
    WalkOutcome w;
    for (const ECUInfo& entry : self.ECUList) {
        // Entries of other protocols leave running and both flags untouched.
        if (entry.protocol != self.CurrentProtocol) {
            continue;
        }
        // This overwrites the code of an earlier failed ECU but not lastSentOk: if ECU 1 answers
        // OK and ECU 2 lacks the identifier, running ends as ERC_NOT_SUPPORTED while lastSentOk
        // stays true.
        if (!supported(entry.address)) {
            w.running = ZARVO::ERC_NOT_SUPPORTED;
            continue;
        }
        w.running = PassComProblem(ask(entry.address));
        w.lastSentOk = w.running == ZARVO::OK;
        if (w.lastSentOk) {
            w.answered = true;
            // With stopAtFirst the later ECUs are never asked, so running ends as OK.
            if (stopAtFirst) {
                break;
            }
        }
    }
    return w;
}

// Calls the J1939 lamp reader until it answers other than "no answer" or
// "cannot respond now", four calls at most.
template <typename Read>
EOBD_RESULT_CODE RepeatJ1939(Read&& read) {
    // The loop always runs at least once, so this start value is never returned.
    EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
    for (int call = 0; call < kJ1939Calls; ++call) {
        if (call > 0) {
            vorn::Sleep(kJ1939PauseMs);
        }
        r = PassComProblem(read());
        // OK and every other failure end the loop at once; only these two codes are tried again.
        if (r != ZARVO::ERC_NO_RESPONSE && r != ZARVO::ERC_REPEAT_REQUEST) {
            return r;
        }
    }
    // After four tries a last "cannot respond now" is reported as not supported, while a last "no
    // answer" is returned as it is.
    return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
}

// Values outside the listed states give nullptr, and the success callback then writes no status
// line.
const char* MIStatusLine(EOBD_MI_STATUS status) {
    switch (status) {
        case MIS_OFF:
            return "MI status: Off";
        case MIS_ON:
            return "MI status: On";
        case MIS_SLOW_FLASH:
            return "MI status: Slow flash";
        case MIS_FAST_FLASH:
            return "MI status: Fast flash";
        case MIS_SHORT:
            return "MI status: Short";
        case MIS_ON_DEMAND:
            return "MI status: On demand";
        case MIS_ERROR:
            return "MI status: Error";
        case MIS_NOT_AVAILABLE:
            return "MI status: N/A or N/R";
        default:
            return nullptr;
    }
}

// The frame's closing line, then the operation's own line on success.
template <typename SuccessLine>
auto ExitWith(CEobdEmission& self, SuccessLine&& successLine) {
    // The callback holds self by reference and keeps its own copy of successLine, so self must
    // outlive the use RunOperation makes of it; snprintf cuts an over-long line at 127 characters.
    return [&self, successLine](EOBD_RESULT_CODE r) {
        char line[128];
        std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(r));
        self.WriteToLog(line);
        // The operation's own line is written only on OK, so values filled by a failed read are
        // never logged.
        if (r == ZARVO::OK) {
            successLine();
        }
    };
}

// The MI status of the indicator: the greatest state of all answering ECUs
// (OBD), of the global DM12 read (J1939), or the first answering ECU's
// (WWH-OBD, from wwhDid through wwhRead).
EOBD_RESULT_CODE ReadMIStatus(CEobdEmission& self, const char* entryLine, EOBD_MI_STATUS* status,
                              std::uint16_t wwhDid,
                              EOBD_RESULT_CODE (*wwhRead)(std::uint8_t, int*)) {
    // Returns without writing a log line; the public callers have already refused a null pointer.
    if (status == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Zero also when the frame finds no protocol and runs no attempt.
    *status = MIS_OFF;
    // Each call of attempt begins again from MIS_OFF, so a value set by an earlier call does not
    // carry into this one.
    auto attempt = [&](RequestFamily family) -> EOBD_RESULT_CODE {
        *status = MIS_OFF;
        switch (family) {
            case RequestFamily::Older:
            case RequestFamily::Can: {
                if (self.ECUList.empty()) {
                    return ZARVO::ERC_ERR;
                }
                // CAN ECUs are read with CAN_GetMILStatus, older protocols with OP_GetMILStatus;
                // the walk is the same.
                const auto read = family == RequestFamily::Can ? CAN_GetMILStatus : OP_GetMILStatus;
                const WalkOutcome w = WalkEcus(
                    self,
                    [&](std::uint8_t ecu) {
                        return HasPid(self.pidConfig, ecu, kPidMonitorStatus);
                    },
                    [&](std::uint8_t ecu) {
                        // The greater value by numeric order of the enum wins, so with two ECUs
                        // the more advanced state remains whatever order they answer in; a failed
                        // read never lowers it.
                        std::int32_t answer = MIS_OFF;
                        const EOBD_RESULT_CODE r = read(ecu, &answer);
                        if (r == ZARVO::OK && answer > *status) {
                            *status = answer;
                        }
                        return r;
                    },
                    false);
                // OK if any ECU answered, even when the last one failed; without any answer the
                // last entry's code is returned.
                return w.answered ? ZARVO::OK : w.running;
            }
            case RequestFamily::J1939:
                // The J1939 reader writes *status itself, with no ECU walk and no check of
                // ECUList.
                return RepeatJ1939([&] { return J1939_GetMILStatus(status); });
            case RequestFamily::WwhObd: {
                if (self.ECUList.empty()) {
                    return ZARVO::ERC_ERR;
                }
                // WWH-OBD takes the first ECU that answers and asks no further ECU.
                const WalkOutcome w = WalkEcus(
                    self, [&](std::uint8_t ecu) { return HasDid(self.didConfig, ecu, wwhDid); },
                    [&](std::uint8_t ecu) {
                        int answer = MIS_OFF;
                        const EOBD_RESULT_CODE r = wwhRead(ecu, &answer);
                        if (r == ZARVO::OK) {
                            *status = answer;
                        }
                        return r;
                    },
                    true);
                return w.answered ? ZARVO::OK : w.running;
            }
            case RequestFamily::None:
                break;
        }
        return ZARVO::ERC_ERR;
    };
    // The status line uses the value left in *status by the attempt that produced the final code.
    return RunOperation(self, entryLine, attempt, ExitWith(self, [&self, status] {
                            if (const char* line = MIStatusLine(*status)) {
                                self.WriteToLog(line);
                            }
                        }));
}

}  // namespace

// On the OBD and J1939 families this reads exactly as GetMILStatus does; only WWH-OBD differs,
// using kDidMilSummary and WWHOBD_GetMIStatus.
EOBD_RESULT_CODE CEobdEmission::GetMIStatus(EOBD_MI_STATUS* status) {
    if (status == nullptr) {
        return RefuseBadParam(*this, "GetMIStatus:");
    }
    return ReadMIStatus(*this, "GetMIStatus:", status, kDidMilSummary, WWHOBD_GetMIStatus);
}

EOBD_RESULT_CODE CEobdEmission::GetMILStatus(EOBD_MI_STATUS* status) {
    if (status == nullptr) {
        return RefuseBadParam(*this, "GetMILStatus:");
    }
    return ReadMIStatus(*this, "GetMILStatus:", status, kDidMonitorStatus, WWHOBD_GetMILStatus);
}

// A null buffer gives ERC_BAD_PARAM without the RefuseBadParam step the MI status reads use.
EOBD_RESULT_CODE CEobdEmission::GetMILSummaryStatus(std::uint8_t* data) {
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Three zero bytes are what the caller keeps when no protocol is tried or no ECU answers.
    std::memset(data, 0, kSummaryBytes);
    auto attempt = [&](RequestFamily family) -> EOBD_RESULT_CODE {
        std::memset(data, 0, kSummaryBytes);
        switch (family) {
            case RequestFamily::Older:
            case RequestFamily::Can: {
                if (ECUList.empty()) {
                    return ZARVO::ERC_ERR;
                }
                const auto read =
                    family == RequestFamily::Can ? CAN_GetMILSummaryStatus : OP_GetMILSummaryStatus;
                // The first answer is taken whatever its byte A, so an answer
                // with A = 0 still hands out its B and C; a later one only
                // replaces it with a greater A.
                bool taken = false;
                const WalkOutcome w = WalkEcus(
                    *this, [&](std::uint8_t ecu) { return HasPid(pidConfig, ecu, kPidMilSummary); },
                    [&](std::uint8_t ecu) {
                        std::uint8_t answer[kSummaryBytes] = {};
                        const EOBD_RESULT_CODE r = read(ecu, answer);
                        // Example: ECU 1 answers {00 05 06} and is taken; ECU 2 answers {00 07
                        // 08}, A not greater, so it is ignored; ECU 3 answers {02 00 00} and
                        // replaces both, B and C included.
                        if (r == ZARVO::OK && (!taken || answer[0] > data[0])) {
                            std::memcpy(data, answer, kSummaryBytes);
                            taken = true;
                        }
                        return r;
                    },
                    false);
                return w.answered ? ZARVO::OK : w.running;
            }
            case RequestFamily::J1939:
                // The J1939 reader fills the three bytes directly, with the same repetition as the
                // MI status read.
                return RepeatJ1939([&] { return J1939_GetMILSummaryStatus(data); });
            case RequestFamily::WwhObd: {
                if (ECUList.empty()) {
                    return ZARVO::ERC_ERR;
                }
                const WalkOutcome w = WalkEcus(
                    *this, [&](std::uint8_t ecu) { return HasDid(didConfig, ecu, kDidMilSummary); },
                    [&](std::uint8_t ecu) {
                        std::uint8_t answer[kSummaryBytes] = {};
                        const EOBD_RESULT_CODE r = WWHOBD_GetMILSummaryStatus(ecu, answer);
                        if (r == ZARVO::OK) {
                            std::memcpy(data, answer, kSummaryBytes);
                        }
                        return r;
                    },
                    true);
                return w.answered ? ZARVO::OK : w.running;
            }
            case RequestFamily::None:
                break;
        }
        return ZARVO::ERC_ERR;
    };
    // The line shows the bytes handed out.
    return RunOperation(*this, "GetMILSummaryStatus:", attempt, ExitWith(*this, [this, data] {
        // Each byte is written as two hex digits, A first.
        LogF("Status byte: %02x%02x%02x", unsigned{data[0]}, unsigned{data[1]}, unsigned{data[2]});
    }));
}

// The packed code is the bitwise OR of the codes of every answering ECU.
EOBD_RESULT_CODE CEobdEmission::GetReadinessCode(std::uint32_t* code) {
    if (code == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    *code = 0;
    auto attempt = [&](RequestFamily family) -> EOBD_RESULT_CODE {
        *code = 0;
        // J1939 and None return before ECUList is checked, so their codes do not depend on the ECU
        // list.
        EOBD_RESULT_CODE (*read)(std::uint8_t, std::uint32_t*) = nullptr;
        switch (family) {
            case RequestFamily::Older:
                read = OP_GetReadinessCode;
                break;
            case RequestFamily::Can:
                read = CAN_GetReadinessCode;
                break;
            case RequestFamily::WwhObd:
                read = WWHOBD_GetReadinessCode;
                break;
            case RequestFamily::J1939:
                // DM5 has no packed form.
                return ZARVO::ERC_NOT_SUPPORTED;
            case RequestFamily::None:
                return ZARVO::ERC_ERR;
        }
        if (ECUList.empty()) {
            return ZARVO::ERC_ERR;
        }
        const bool wwh = family == RequestFamily::WwhObd;
        const WalkOutcome w = WalkEcus(
            *this,
            [&](std::uint8_t ecu) {
                return wwh ? HasDid(didConfig, ecu, kDidMonitorStatus)
                           : HasPid(pidConfig, ecu, kPidMonitorStatus);
            },
            [&](std::uint8_t ecu) {
                std::uint32_t answer = 0;
                const EOBD_RESULT_CODE r = read(ecu, &answer);
                // Example: ECU 1 gives 0x00010000 and ECU 2 gives 0x00000100, so the code becomes
                // 0x00010100.
                if (r == ZARVO::OK) {
                    *code |= answer;
                }
                return r;
            },
            false);
        // This form reports the last request's own failure even when an
        // earlier ECU's bits are in the code.
        return w.lastSentOk ? ZARVO::OK : w.running;
    };
    return RunOperation(*this, "GetReadinessCode:", attempt, ExitWith(*this, [this, code] {
        // The width of 8 includes the 0x prefix, so 0x1234 is written 0x001234, and zero, which
        // gets no prefix, is written 00000000.
        LogF("Readiness code: %#08" PRIx32, *code);
    }));
}

// Answers of all ECUs are merged pairwise through CombineReadinessCodes, starting from the cleared
// record.
EOBD_RESULT_CODE CEobdEmission::GetReadinessCode(ReadinessRecord* record) {
    if (record == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Five zero bytes with the spark ignition type are what the caller keeps when nothing answers.
    const ReadinessRecord cleared{{0, 0, 0, 0, 0}, RCT_OBD_SPARK_IGN};
    *record = cleared;
    auto attempt = [&](RequestFamily family) -> EOBD_RESULT_CODE {
        *record = cleared;
        EOBD_RESULT_CODE (*read)(std::uint8_t, ReadinessRecord*) = nullptr;
        switch (family) {
            case RequestFamily::Older:
                read = OP_GetReadinessCodeRecord;
                break;
            case RequestFamily::Can:
                read = CAN_GetReadinessCodeRecord;
                break;
            case RequestFamily::WwhObd:
                read = WWHOBD_GetReadinessCodeRecord;
                break;
            case RequestFamily::J1939: {
                // One J1939 call only, without the repeat loop of the MI reads; "cannot respond
                // now" still becomes not supported.
                const EOBD_RESULT_CODE r = PassComProblem(J1939_GetReadinessCodeRecord(record));
                return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
            }
            case RequestFamily::None:
                return ZARVO::ERC_ERR;
        }
        if (ECUList.empty()) {
            return ZARVO::ERC_ERR;
        }
        const bool wwh = family == RequestFamily::WwhObd;
        const WalkOutcome w = WalkEcus(
            *this,
            [&](std::uint8_t ecu) {
                return wwh ? HasDid(didConfig, ecu, kDidMonitorStatus)
                           : HasPid(pidConfig, ecu, kPidMonitorStatus);
            },
            [&](std::uint8_t ecu) {
                ReadinessRecord answer{};
                const EOBD_RESULT_CODE r = read(ecu, &answer);
                if (r == ZARVO::OK) {
                    *record = CombineReadinessCodes(*record, answer);
                }
                return r;
            },
            false);
        // Unlike the packed form, an earlier answer makes the result OK even if the last asked ECU
        // failed.
        return w.answered ? ZARVO::OK : w.running;
    };
    return RunOperation(*this, "GetReadinessCode:", attempt, ExitWith(*this, [this, record] {
        // The five bytes are logged in record order, followed by the name of the record's type.
        const std::uint8_t* b = record->bytes;
        LogF("Readiness code: %02X %02X %02X %02X %02X (%s)", unsigned{b[0]}, unsigned{b[1]},
             unsigned{b[2]}, unsigned{b[3]}, unsigned{b[4]}, ReadinessCodeTypeName(record->type));
    }));
}

namespace {

// Yields 0 or 1, bit 0 being the lowest; Bit(0x44, 6) is 1.
std::uint8_t Bit(std::uint8_t byte, int bit) {
    return static_cast<std::uint8_t>((byte >> bit) & 1u);
}

// The inverse of Bit; NotBit(0x44, 6) is 0.
std::uint8_t NotBit(std::uint8_t byte, int bit) {
    return static_cast<std::uint8_t>(Bit(byte, bit) ^ 1u);
}

// Supported flags are the bits as sent; a status bit is set while the
// monitor has not completed, so its flag is the inverted bit.
void InterpretContinuous(std::uint8_t byte, ContinuousMonitorFlags* continuous) {
    // A null flag array just skips this part; the monitor flags are still filled.
    if (continuous == nullptr) {
        return;
    }
    // Example byte 0x17 has bits 0, 1, 2 and 4 set, giving the flags 1 1 1 1 1 0.
    std::uint8_t* f = *continuous;
    f[0] = Bit(byte, 2);
    f[1] = Bit(byte, 1);
    f[2] = Bit(byte, 0);
    f[3] = NotBit(byte, 6);
    f[4] = NotBit(byte, 5);
    f[5] = NotBit(byte, 4);
}

// Supported flags from the support bytes, then the complete flags from the
// status bytes, each at the listed {byte index, bit}.
struct MonitorBit {
    // Byte index counted from the support or status pointer given to InterpretMonitors, not from
    // the record's start.
    int byte;
    int bit;
};

// flags gets the N supported flags first, then the N complete flags, so it must hold 2N entries,
// which the static_asserts below check.
template <std::size_t N>
void InterpretMonitors(const std::uint8_t* support, const std::uint8_t* status,
                       const MonitorBit (&bits)[N], std::uint8_t* flags) {
    for (std::size_t i = 0; i < N; ++i) {
        // Support and status use the same index from their own start, so the table names each
        // monitor's bit once for both.
        flags[i] = Bit(support[bits[i].byte], bits[i].bit);
        flags[N + i] = NotBit(status[bits[i].byte], bits[i].bit);
    }
}

// Bits 7 down to 0 of a single byte: support at record byte 3, status at record byte 4.
constexpr MonitorBit kSparkIgnitionBits[] = {{0, 7}, {0, 6}, {0, 5}, {0, 4},
                                             {0, 3}, {0, 2}, {0, 1}, {0, 0}};
// Bits 4 and 2 are unused for compression ignition.
constexpr MonitorBit kCompressionIgnitionBits[] = {{0, 7}, {0, 6}, {0, 5}, {0, 3}, {0, 1}, {0, 0}};
// Two support bytes and two status bytes; bits 5 to 7 of the second unused.
constexpr MonitorBit kJ1939Bits[] = {{0, 7}, {0, 6}, {0, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1},
                                     {0, 0}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}};

// A table entry added without enlarging the matching flag array fails to compile.
static_assert(2 * std::size(kSparkIgnitionBits) == sizeof(SparkIgnitionMonitorFlags));
static_assert(2 * std::size(kCompressionIgnitionBits) == sizeof(CompressionIgnitionMonitorFlags));
static_assert(2 * std::size(kJ1939Bits) == sizeof(J1939MonitorFlags));

}  // namespace

// Continuous monitors come from byte 2 and the spark ignition monitors from bytes 3 and 4; bytes 0
// and 1 and record.type are not read, so the overload chosen decides the layout. Example: bytes 3
// and 4 of 0x81 and 0x01 give supported flags 0 and 7 set, complete flag 8 set and 15 clear.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord record,
                                           ContinuousMonitorFlags* continuous,
                                           SparkIgnitionMonitorFlags* sparkIgnition) {
    InterpretContinuous(record.bytes[2], continuous);
    if (sparkIgnition != nullptr) {
        InterpretMonitors(&record.bytes[3], &record.bytes[4], kSparkIgnitionBits, *sparkIgnition);
    }
}

// Same bytes as the spark ignition form, with the six compression ignition monitors of the table.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord record,
                                           ContinuousMonitorFlags* continuous,
                                           CompressionIgnitionMonitorFlags* compressionIgnition) {
    InterpretContinuous(record.bytes[2], continuous);
    if (compressionIgnition != nullptr) {
        InterpretMonitors(&record.bytes[3], &record.bytes[4], kCompressionIgnitionBits,
                          *compressionIgnition);
    }
}

// The J1939 layout differs: continuous monitors in byte 0, support in bytes 1 and 2, status in
// bytes 3 and 4.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord record,
                                           ContinuousMonitorFlags* continuous,
                                           J1939MonitorFlags* j1939) {
    InterpretContinuous(record.bytes[0], continuous);
    if (j1939 != nullptr) {
        InterpretMonitors(&record.bytes[1], &record.bytes[3], kJ1939Bits, *j1939);
    }
}
