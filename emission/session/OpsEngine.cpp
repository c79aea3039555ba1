// Engine temperature and speed, MIL distance and run time, limiter and free-running engine speed,
// ethanol share, OBD status.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "requests/Ecu_can.h"
#include "requests/Ecu_can_values.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_older_values.h"
#include "requests/Ecu_wwhobd.h"
#include "session/EobdEmission.h"
#include "session/OperationFrame.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

constexpr std::uint8_t kGlobalAddress = 0xFF;

constexpr std::uint8_t kPidMilDistance = 0x21;
constexpr std::uint8_t kPidMilRunTime = 0x4D;
constexpr std::uint8_t kPidEthanol = 0x52;
constexpr std::uint8_t kPidObdStatus = 0x1C;
constexpr std::uint8_t kPidObdEcuStatus = 0x91;
constexpr std::uint16_t kDidMilDistance = 0xF421;
constexpr std::uint16_t kDidMilRunTime = 0xF490;
constexpr std::uint16_t kDidEthanol = 0xF452;
constexpr std::uint16_t kDidObdStatus = 0xF41C;
constexpr std::uint16_t kDidObdEcuStatus = 0xF491;
constexpr std::uint16_t kDidCoolantTemp = 0xF405;
constexpr std::uint16_t kDidCoolantSensors = 0xF467;
constexpr std::uint16_t kDidOilTemp = 0xF45C;

bool Lists(const PIDSupportList& config, std::uint8_t ecu, std::uint8_t pid) {
    for (const PIDSupport& p : config) {
        if (p.ecu == ecu && p.pid == pid) {
            return true;
        }
    }
    return false;
}

bool Lists(const DIDSupportList& config, std::uint8_t ecu, std::uint16_t did) {
    for (const DIDSupport& p : config) {
        if (p.ecu == ecu && p.did == did) {
            return true;
        }
    }
    return false;
}

// A busy J1939 ECU (cannot respond) leaves the value unavailable to us.
EOBD_RESULT_CODE BusyAsNotSupported(EOBD_RESULT_CODE code) {
    return code == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : code;
}

// Asks the ECUs of the session's protocol that list the identifier (the PID
// on the OBD protocols, the DID on WWH-OBD), in list order. ask(address)
// returns a request's code; a link failure is thrown to the frame. With
// firstOkEnds the first OK ends the walk, otherwise every listing ECU is
// asked. The result: OK when any ECU answered, else the code the last ECU
// of the protocol left (ERC_NOT_SUPPORTED for one that does not list the
// identifier), ERC_ERR without such an ECU.
template <typename Ask>
EOBD_RESULT_CODE WalkEcus(const CEobdEmission& e, std::uint8_t pid, std::uint16_t did,
                          bool firstOkEnds, Ask&& ask) {
    const bool wwh = FamilyOf(e.CurrentProtocol) == RequestFamily::WwhObd;
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    bool answered = false;
    for (const ECUInfo& entry : e.ECUList) {
        if (entry.protocol != e.CurrentProtocol) {
            continue;
        }
        const bool listed =
            wwh ? Lists(e.didConfig, entry.address, did) : Lists(e.pidConfig, entry.address, pid);
        if (!listed) {
            result = ZARVO::ERC_NOT_SUPPORTED;
            continue;
        }
        const EOBD_RESULT_CODE r = PassComProblem(ask(entry.address));
        if (r == ZARVO::OK) {
            answered = true;
            if (firstOkEnds) {
                break;
            }
        } else {
            result = r;
        }
    }
    return answered ? ZARVO::OK : result;
}

// One formatted line at the operations' level (bounded).
__attribute__((format(printf, 2, 3))) void Log(CEobdEmission& e, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    e.WriteToLog(line);
}

// The exit line of the live-value operations: the value joins the line on OK.
auto ValueExitLine(CEobdEmission& e, const char* label, const int* value) {
    return [&e, label, value](EOBD_RESULT_CODE r) {
        if (r == ZARVO::OK) {
            Log(e, "ResCode: %s, %s: %d", ResultCodeName(r), label, *value);
        } else {
            Log(e, "ResCode: %s", ResultCodeName(r));
        }
    };
}

enum class TemperatureKind { Engine, Oil, Coolant };
enum class MILCounter { Distance, RunTime };

// One attempt of a temperature operation; the output is the request's alone.
EOBD_RESULT_CODE ReadTemperature(CEobdEmission& e, TemperatureKind kind, int* celsius) {
    if (celsius == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::int32_t* out = celsius;
    switch (FamilyOf(e.CurrentProtocol)) {
        case RequestFamily::Older:
        case RequestFamily::Can: {
            if (!e.tempEcuFound) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            const bool older = FamilyOf(e.CurrentProtocol) == RequestFamily::Older;
            if (kind == TemperatureKind::Oil) {
                return older ? OP_GetOBDOilTemp(e.tempEcu, out) : CAN_GetOBDOilTemp(e.tempEcu, out);
            }
            // The coolant-only form asks the same identifier on these protocols.
            return older ? OP_GetEngineTemp(e.tempEcu, out) : CAN_GetEngineTemp(e.tempEcu, out);
        }
        case RequestFamily::J1939:
            switch (kind) {
                case TemperatureKind::Engine:
                    return BusyAsNotSupported(J1939_GetEngineTemp(kGlobalAddress, out, false));
                case TemperatureKind::Oil:
                    return BusyAsNotSupported(J1939_GetEngineTemp(kGlobalAddress, out, true));
                case TemperatureKind::Coolant:
                    return BusyAsNotSupported(J1939_GetOBDCoolerTemp(kGlobalAddress, out));
            }
            return ZARVO::ERC_ERR;
        case RequestFamily::WwhObd: {
            if (!e.tempEcuFound || e.didConfig.empty()) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            // The first identifier of the chain that any ECU lists decides
            // the reader; the ECU is the one the vehicle-wide lookup names.
            std::uint8_t ecu = kNoEcu;
            if (kind != TemperatureKind::Oil && e.FindDID(kDidCoolantTemp, &ecu)) {
                return WWHOBD_GetEngineTemp(ecu, out);
            }
            if (kind != TemperatureKind::Oil && e.FindDID(kDidCoolantSensors, &ecu)) {
                return WWHOBD_GetCoolantSensorsTemp(ecu, out);
            }
            if (kind != TemperatureKind::Coolant && e.FindDID(kDidOilTemp, &ecu)) {
                return WWHOBD_GetOBDOilTemp(ecu, out);
            }
            return ZARVO::ERC_NOT_SUPPORTED;
        }
        case RequestFamily::None:
            break;
    }
    return ZARVO::ERC_ERR;
}

// One attempt of a MIL counter operation.
EOBD_RESULT_CODE ReadMILCounter(CEobdEmission& e, MILCounter counter, std::uint32_t* value) {
    const bool distance = counter == MILCounter::Distance;
    if (value == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    *value = 0;
    const RequestFamily family = FamilyOf(e.CurrentProtocol);
    std::uint32_t answer = 0;
    if (family == RequestFamily::J1939) {
        bool answered = false;
        for (const ECUInfo& entry : e.ECUList) {
            answer = 0;
            // A listed ECU that fails, even through the link, leaves the
            // value to the others and to the global request.
            const EOBD_RESULT_CODE r =
                distance ? J1939_GetMILDistance(entry.address, nullptr, &answer)
                         : J1939_GetMILEngineRunTime(entry.address, nullptr, &answer);
            if (r == ZARVO::OK) {
                answered = true;
                if (answer > *value) {
                    *value = answer;
                }
            }
        }
        if (answered) {
            return ZARVO::OK;
        }
        const EOBD_RESULT_CODE r = distance
                                       ? J1939_GetMILDistance(kGlobalAddress, nullptr, value)
                                       : J1939_GetMILEngineRunTime(kGlobalAddress, nullptr, value);
        return PassComProblem(BusyAsNotSupported(r));
    }
    // Several ECUs may count: the largest count stands, except the WWH-OBD
    // run time, which the first answering ECU gives.
    const bool firstOkEnds = !distance && family == RequestFamily::WwhObd;
    return WalkEcus(e, distance ? kPidMilDistance : kPidMilRunTime,
                    distance ? kDidMilDistance : kDidMilRunTime, firstOkEnds,
                    [&](std::uint8_t ecu) {
                        answer = 0;
                        EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
                        switch (family) {
                            case RequestFamily::Older:
                                r = distance ? OP_GetMILDistance(ecu, &answer)
                                             : OP_GetMILEngineRunTime(ecu, &answer);
                                break;
                            case RequestFamily::Can:
                                r = distance ? CAN_GetMILDistance(ecu, &answer)
                                             : CAN_GetMILEngineRunTime(ecu, &answer);
                                break;
                            case RequestFamily::WwhObd:
                                r = distance ? WWHOBD_GetMILDistance(ecu, &answer)
                                             : WWHOBD_GetMILEngineRunTime(ecu, &answer);
                                break;
                            default:
                                break;
                        }
                        if (r == ZARVO::OK && (firstOkEnds || answer > *value)) {
                            *value = answer;
                        }
                        return r;
                    });
}

}  // namespace

// --- engine temperature and speed ---

EOBD_RESULT_CODE CEobdEmission::GetEngineTemp(int* celsius) {
    if (celsius == nullptr) {
        return RefuseBadParam(*this, "GetEngineTemp...");
    }
    return RunOperation(
        *this, "GetEngineTemp...",
        [&](RequestFamily) { return ReadTemperature(*this, TemperatureKind::Engine, celsius); },
        ValueExitLine(*this, "temp", celsius));
}

EOBD_RESULT_CODE CEobdEmission::GetOBDOilTemp(int* celsius) {
    if (celsius == nullptr) {
        return RefuseBadParam(*this, "GetEngineOilTemp...");
    }
    return RunOperation(
        *this, "GetEngineOilTemp...",
        [&](RequestFamily) { return ReadTemperature(*this, TemperatureKind::Oil, celsius); },
        ValueExitLine(*this, "temp", celsius));
}

EOBD_RESULT_CODE CEobdEmission::GetOBDCoolerTemp(int* celsius) {
    if (celsius == nullptr) {
        return RefuseBadParam(*this, "GetEngineOilTemp...");
    }
    // The oil temperature's entry text: the log tells the two apart only by
    // their exit lines.
    return RunOperation(
        *this, "GetEngineOilTemp...",
        [&](RequestFamily) { return ReadTemperature(*this, TemperatureKind::Coolant, celsius); },
        ValueExitLine(*this, "temp", celsius));
}

EOBD_RESULT_CODE CEobdEmission::GetEngineSpeed(int* rpm) {
    if (rpm == nullptr) {
        return RefuseBadParam(*this, "GetEngineSpeed...");
    }
    return RunOperation(
        *this, "GetEngineSpeed...",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            if (rpm == nullptr) {
                return ZARVO::ERC_BAD_PARAM;
            }
            std::int32_t* out = rpm;
            if (family == RequestFamily::J1939) {
                return BusyAsNotSupported(J1939_GetEngineSpeed(kGlobalAddress, out));
            }
            if (!speedEcuFound) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            switch (family) {
                case RequestFamily::Older:
                    return OP_GetEngineSpeed(speedEcu, out);
                case RequestFamily::Can:
                    return CAN_GetEngineSpeed(speedEcu, out);
                case RequestFamily::WwhObd:
                    return WWHOBD_GetEngineSpeed(speedEcu, out);
                default:
                    return ZARVO::ERC_ERR;
            }
        },
        ValueExitLine(*this, "speed", rpm));
}

// --- MIL distance and run time ---

EOBD_RESULT_CODE CEobdEmission::GetMILDistance(std::uint32_t* km) {
    if (km == nullptr) {
        return RefuseBadParam(*this, "GetMILDistance:");
    }
    // Prepared also when no protocol runs (no attempt then).
    *km = {};
    return RunOperation(
        *this, "GetMILDistance:",
        [&](RequestFamily) { return ReadMILCounter(*this, MILCounter::Distance, km); },
        [&](EOBD_RESULT_CODE r) {
            Log(*this, "ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                Log(*this, "MIL distance: %" PRIu32, *km);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetMILEngineRunTime(std::uint32_t* minutes) {
    if (minutes == nullptr) {
        return RefuseBadParam(*this, "GetMILEngineRunTime:");
    }
    // Prepared also when no protocol runs (no attempt then).
    *minutes = {};
    return RunOperation(
        *this, "GetMILEngineRunTime:",
        [&](RequestFamily) { return ReadMILCounter(*this, MILCounter::RunTime, minutes); },
        [&](EOBD_RESULT_CODE r) {
            Log(*this, "ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                Log(*this, "MIL engine run time: %" PRIu32 " min", *minutes);
            }
        });
}

// --- limiter and free-running speed, ethanol share ---

EOBD_RESULT_CODE CEobdEmission::GetMaxLimiterRPM(int* rpm) {
    if (rpm == nullptr) {
        return RefuseBadParam(*this, "GetMaxLimiterRPM:");
    }
    // Prepared also when no protocol runs (no attempt then).
    *rpm = {};
    return RunOperation(
        *this, "GetMaxLimiterRPM:",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            if (rpm == nullptr) {
                return ZARVO::ERC_BAD_PARAM;
            }
            *rpm = 0;
            if (family != RequestFamily::J1939) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            return PassComProblem(BusyAsNotSupported(J1939_GetMaxLimiterRPM(kGlobalAddress, rpm)));
        },
        [&](EOBD_RESULT_CODE r) {
            Log(*this, "ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                Log(*this, "Max rpm of limiter: %i", *rpm);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetFreeRunningRPM(int* rpm) {
    if (rpm == nullptr) {
        return RefuseBadParam(*this, "GetFreeRunningRPM:");
    }
    // Prepared also when no protocol runs (no attempt then).
    *rpm = {};
    return RunOperation(
        *this, "GetFreeRunningRPM:",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            if (rpm == nullptr) {
                return ZARVO::ERC_BAD_PARAM;
            }
            *rpm = 0;
            if (family != RequestFamily::J1939) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            const EOBD_RESULT_CODE r =
                BusyAsNotSupported(J1939_GetFreeRunningRPM(kGlobalAddress, rpm));
            if (r == ZARVO::ERC_ERR_COM_PROBLEM) {
                // Marks each link failure; the reconnection writes no line of
                // its own, so the order in the log is the same.
                WriteToLog("GetFreeRunningRPM catch branch");
            }
            return PassComProblem(r);
        },
        [&](EOBD_RESULT_CODE r) {
            Log(*this, "ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                Log(*this, "Engine free rpm: %i", *rpm);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetEthanolPct(float* percent) {
    if (percent == nullptr) {
        return RefuseBadParam(*this, "GetEthanolPct:");
    }
    // Prepared also when no protocol runs (no attempt then).
    *percent = {};
    return RunOperation(*this, "GetEthanolPct:", [&](RequestFamily family) -> EOBD_RESULT_CODE {
        if (percent == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
        *percent = 0.0f;
        if (family == RequestFamily::J1939) {
            return ZARVO::ERC_NOT_SUPPORTED;
        }
        return WalkEcus(*this, kPidEthanol, kDidEthanol, true, [&](std::uint8_t ecu) {
            switch (family) {
                case RequestFamily::Older:
                    return OP_GetEthanolPct(ecu, percent);
                case RequestFamily::Can:
                    return CAN_GetEthanolPct(ecu, percent);
                case RequestFamily::WwhObd:
                    return WWHOBD_GetEthanolPct(ecu, percent);
                default:
                    return ZARVO::ERC_ERR;
            }
        });
    });
}

// --- OBD status ---

EOBD_RESULT_CODE CEobdEmission::GetOBDStatus(std::uint8_t* code, HeapString* name) {
    if (code == nullptr || name == nullptr) {
        return RefuseBadParam(*this, "GetOBDStatus:");
    }
    // Prepared also when no protocol runs (no attempt then).
    *code = 0;
    if (name->data != nullptr && name->size >= 1) {
        name->data[0] = '\0';
    }
    return RunOperation(
        *this, "GetOBDStatus:",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            if (code == nullptr || name == nullptr) {
                return ZARVO::ERC_BAD_PARAM;
            }
            *code = 0;
            if (name->data != nullptr && name->size >= 1) {
                name->data[0] = '\0';
            }
            if (family == RequestFamily::J1939) {
                for (const ECUInfo& entry : ECUList) {
                    if (PassComProblem(J1939_GetOBDStatus(entry.address, code, name)) ==
                        ZARVO::OK) {
                        return ZARVO::OK;
                    }
                }
                return PassComProblem(
                    BusyAsNotSupported(J1939_GetOBDStatus(kGlobalAddress, code, name)));
            }
            return WalkEcus(*this, kPidObdStatus, kDidObdStatus, true, [&](std::uint8_t ecu) {
                switch (family) {
                    case RequestFamily::Older:
                        return OP_GetOBDStatus(ecu, code, name);
                    case RequestFamily::Can:
                        return CAN_GetOBDStatus(ecu, code, name);
                    case RequestFamily::WwhObd:
                        return WWHOBD_GetOBDStatus(ecu, code, name);
                    default:
                        return ZARVO::ERC_ERR;
                }
            });
        },
        [&](EOBD_RESULT_CODE r) {
            Log(*this, "ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                // The request wrote a terminated text into a buffer of at
                // least its length; bound the read by the size all the same.
                const int length = name->data == nullptr ? 0 : static_cast<int>(name->size);
                Log(*this, "OBD status: %#04x - %.*s", unsigned{*code}, length,
                    name->data == nullptr ? "" : name->data);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetOBDECUStatus(std::uint8_t* data) {
    if (data == nullptr) {
        return RefuseBadParam(*this, "GetOBDECUStatus:");
    }
    return RunOperation(*this, "GetOBDECUStatus:", [&](RequestFamily family) -> EOBD_RESULT_CODE {
        if (data == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
        // Only the first byte: the others belong to the caller until an ECU
        // answers.
        data[0] = 0;
        if (family == RequestFamily::J1939) {
            return ZARVO::ERC_NOT_SUPPORTED;
        }
        return WalkEcus(*this, kPidObdEcuStatus, kDidObdEcuStatus, true, [&](std::uint8_t ecu) {
            switch (family) {
                case RequestFamily::Older:
                    return OP_GetOBDECUStatus(ecu, data);
                case RequestFamily::Can:
                    return CAN_GetOBDECUStatus(ecu, data);
                case RequestFamily::WwhObd:
                    return WWHOBD_GetOBDECUStatus(ecu, data);
                default:
                    return ZARVO::ERC_ERR;
            }
        });
    });
}
