// The configuration read after a connection: which service 01 PIDs, service
// 09 InfoTypes and WWH-OBD identifiers each ECU supports, the engine ECU by
// evaluation, and the ECUs that answer engine speed and temperature.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_older_support.h"
#include "requests/Ecu_wwhobd.h"
#include "session/EobdEmission.h"
#include "vorn/sync.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// Reconnections allowed per probe on ERC_ERR_COM_PROBLEM, so one probe reads at most four times.
constexpr int kMaxProbeReconnections = 3;
// Extra J1939 MIL status reads after ERC_REPEAT_REQUEST; with the first read, that makes at most
// four.
constexpr int kJ1939Repeats = 3;

using SupportFlags = std::array<std::uint8_t, 256>;

// Relies on the order of EOBD_PROTOCOL: each protocol at or before SAE_J1850_VPW is read with the
// OP_ readers, each later one with the CAN_ readers.
bool IsOlder(EOBD_PROTOCOL p) {
    return p <= SAE_J1850_VPW;
}

// " %02X" for the first set flag, ", %02X" for each further one (with the
// prefix before the two digits); the number listed.
int AppendFlags(std::string& line, const SupportFlags& flags, const char* prefix) {
    int n = 0;
    // Index 0 is skipped, so only entries 1 to 255 are listed. Example: flags at 0x01 and 0x0C
    // with prefix F4 append " F401, F40C" and return 2.
    for (int i = 1; i < 256; ++i) {
        if (flags[i] == 0) {
            continue;
        }
        char item[16];
        // With the prefixes used here, separator, prefix and two digits take at most six
        // characters, well inside the 16-byte buffer.
        std::snprintf(item, sizeof item, "%s%s%02X", n == 0 ? " " : ", ", prefix, unsigned(i));
        line += item;
        ++n;
    }
    return n;
}

}  // namespace

void CEobdEmission::LogF(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts lines longer than 511 characters rather than writing past the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    WriteToLog(line);
}

void CEobdEmission::LogFlow(const char* text) {
    // Logs at the LOG_FLOW level through CEobd's two-argument WriteToLog.
    CEobd::WriteToLog(text, LOG_FLOW);
}

// Both configuration reads start here, so a speed or temperature choice from an earlier run does
// not carry over into a new one.
void CEobdEmission::ResetSpeedTempChoice() {
    speedEcuFound = false;
    speedEcu = kNoEcu;
    tempEcuFound = false;
    tempEcu = kNoEcu;
}

// Example: speed is found first at 0x18 and then at engine ECU 0x10, so the choice moves to 0x10;
// a later ECU 0x1A leaves it there.
void CEobdEmission::ChooseEcu(bool supported, std::uint8_t address, bool* found,
                              std::uint8_t* ecu) const {
    if (!supported) {
        return;
    }
    // The engine ECU replaces an earlier choice; any other ECU only fills
    // an empty one.
    if (address == EngineECU || !*found) {
        *found = true;
        *ecu = address;
    }
}

// The last ECU that lists the item, or the engine ECU as soon as it is
// among them once the engine ECU is determined.
template <typename Support, typename Item>
bool CEobdEmission::FindSupport(const std::vector<Support>& list, Item Support::*key, Item item,
                                std::uint8_t* ecu) const {
    // ecu may be null when only presence matters; *ecu is left untouched when nothing matches.
    bool found = false;
    for (const Support& p : list) {
        if (p.*key != item) {
            continue;
        }
        found = true;
        if (ecu != nullptr) {
            *ecu = p.ecu;
        }
        if (EngineECUFoundBy != kEngineEcuNotDetermined && p.ecu == EngineECU) {
            break;
        }
    }
    return found;
}

bool CEobdEmission::FindPID(std::uint8_t pid, std::uint8_t* ecu) const {
    return FindSupport(pidConfig, &PIDSupport::pid, pid, ecu);
}

bool CEobdEmission::FindInfoType(std::uint8_t infoType, std::uint8_t* ecu) const {
    // Service 09 InfoTypes share the PIDSupport layout, so the pid member is their key too.
    return FindSupport(infoTypeConfig, &PIDSupport::pid, infoType, ecu);
}

bool CEobdEmission::FindDID(std::uint16_t did, std::uint8_t* ecu) const {
    return FindSupport(didConfig, &DIDSupport::did, did, ecu);
}

EOBD_RESULT_CODE CEobdEmission::ReadConfiguration(int* count) {
    // Both lists are rebuilt on every call, while didConfig is left as it is.
    pidConfig.clear();
    infoTypeConfig.clear();
    ResetSpeedTempChoice();
    WriteToLog("ReadConfiguration (OBD)...");
    // With no ECUs the result is ERC_ERR, with the lists already cleared.
    if (ECUList.empty()) {
        return ZARVO::ERC_ERR;
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    int best = 0;
    for (const ECUInfo& entry : ECUList) {
        const std::uint8_t address = entry.address;
        const EOBD_PROTOCOL protocol = entry.protocol;
        // Only ECUs on the current protocol are read; the others are logged and skipped.
        if (protocol != CurrentProtocol) {
            LogF("ECU: 0x%02x - different protocol %s -> ignored!", unsigned{address},
                 ProtocolName(protocol));
            continue;
        }
        LogF("Checking ECU: 0x%02x", unsigned{address});
        SupportFlags flags{};
        // On the CAN path the 1 here and the 9 further down select the service; flags[i] non-zero
        // means item i is supported.
        EOBD_RESULT_CODE r = IsOlder(protocol) ? OP_GetSupportedPIDs(address, 1, flags.data())
                                               : CAN_GetSupportedPIDs(address, 1, flags.data());
        if (r != ZARVO::OK) {
            LogF("Reading Service 01, PID 00 fails: %s", ResultCodeName(r));
        } else {
            // A failed direct read leaves flag 0x01 clear, and the MIL value read here is not
            // kept.
            if (flags[0x01] == 0) {
                // Some ECUs answer PID 01 without listing it.
                std::int32_t mil = 0;
                const EOBD_RESULT_CODE direct = IsOlder(protocol) ? OP_GetMILStatus(address, &mil)
                                                                  : CAN_GetMILStatus(address, &mil);
                if (direct == ZARVO::OK) {
                    flags[0x01] = 1;
                }
            }
            std::string line = "Service 01 supported PIDs:";
            const int n = AppendFlags(line, flags, "");
            // pidConfig gets this ECU's entries before the speed and temperature probes, whose
            // FindPID checks look through pidConfig.
            for (int i = 1; i < 256; ++i) {
                if (flags[i] != 0) {
                    pidConfig.push_back({address, static_cast<std::uint8_t>(i)});
                }
            }
            line += " (total " + std::to_string(n) + ")";
            WriteToLog(line.c_str());
            result = ZARVO::OK;
            // n >= best gives ties to the later ECU, and since best starts at 0, the first ECU
            // that answers is chosen even with no PIDs. An engine ECU found by acronym is not
            // replaced here. Example: 0x10 with 12 PIDs, then 0x18 with 12, leaves 0x18.
            if (EngineECUFoundBy != kEngineEcuByAcronym && n >= best) {
                EngineECU = address;
                EngineECUFoundBy = kEngineEcuByEvaluation;
                best = n;
            }
        }
        // The probes run even when the PID read failed; they then depend on what earlier ECUs put
        // into pidConfig.
        ChooseEcu(CheckEngineSpeedSupport(protocol, address), address, &speedEcuFound, &speedEcu);
        ChooseEcu(CheckEngineTempSupport(protocol, address), address, &tempEcuFound, &tempEcu);

        // Cleared so that service 01 flags cannot show up as InfoTypes.
        flags.fill(0);
        r = IsOlder(protocol) ? OP_GetSupportedInfoTypes(address, flags.data())
                              : CAN_GetSupportedPIDs(address, 9, flags.data());
        // A service 09 failure is only logged; result depends on service 01 alone.
        if (r != ZARVO::OK) {
            LogF("Reading Service 09, INFOTYPE 00 fails: %s", ResultCodeName(r));
        } else {
            std::string line = "Service 09 supported INFOTYPEs:";
            AppendFlags(line, flags, "");
            for (int i = 1; i < 256; ++i) {
                if (flags[i] != 0) {
                    infoTypeConfig.push_back({address, static_cast<std::uint8_t>(i)});
                }
            }
            WriteToLog(line.c_str());
        }
    }
    // Counts distinct PIDs across all ECUs, so 0x0C listed by two ECUs counts once; written only
    // when at least one ECU answered service 01.
    if (count != nullptr && result == ZARVO::OK) {
        std::set<std::uint8_t> distinct;
        for (const PIDSupport& p : pidConfig) {
            distinct.insert(p.pid);
        }
        *count = static_cast<int>(distinct.size());
    }
    return result;
}

bool CEobdEmission::ReadPIDConfiguration(int*) {
    WriteToLog("Check J1939 OBD status...");
    std::int32_t status = 0;
    // ERC_REPEAT_REQUEST is retried after j1939RepeatPauseMs up to kJ1939Repeats times; any other
    // code ends the loop at once.
    EOBD_RESULT_CODE r = J1939_GetMILStatus(&status);
    for (int repeat = 0; r == ZARVO::ERC_REPEAT_REQUEST && repeat < kJ1939Repeats; ++repeat) {
        vorn::Sleep(j1939RepeatPauseMs);
        r = J1939_GetMILStatus(&status);
    }
    // OBD support on J1939 is judged by whether the MIL status can be read.
    if (r == ZARVO::OK) {
        WriteToLog("OBD supported OK");
        return true;
    }
    LogF("OBD fail - NotSupported (ResCode: %s)", ResultCodeName(r));
    return false;
}

EOBD_RESULT_CODE CEobdEmission::ReadDIDConfiguration(int* count) {
    // Clears didConfig and the speed and temperature choice, but leaves pidConfig and
    // infoTypeConfig as they are.
    ResetSpeedTempChoice();
    didConfig.clear();
    WriteToLog("ReadDIDConfiguration (WWH-OBD)...");
    if (ECUList.empty()) {
        return ZARVO::ERC_ERR;
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    int best = 0;
    for (const ECUInfo& entry : ECUList) {
        const std::uint8_t address = entry.address;
        // Only ISO 27145 ECUs are read, whatever CurrentProtocol is.
        if (entry.protocol != ISO_27145_WWHOBD) {
            LogF("ECU: 0x%02x - different protocol %s -> ignored!", unsigned{address},
                 ProtocolName(entry.protocol));
            continue;
        }
        LogF("Checking ECU: 0x%02x", unsigned{address});
        SupportFlags flags{};
        // The failure lines name ERC_ERR whatever the reader gave.
        if (WWHOBD_GetSupportedDIDs(address, 0xF4, flags.data()) != ZARVO::OK) {
            LogF("Reading Service 22 (PIDs 0xF4XX) fails: %s", ResultCodeName(ZARVO::ERC_ERR));
        } else {
            std::string line = "Service 22 supported PIDs:";
            // flags[i] stands for DID 0xF400 + i, and the F4 prefix logs it as the full DID; e.g.
            // i = 0x0C is listed as F40C.
            const int n = AppendFlags(line, flags, "F4");
            for (int i = 1; i < 256; ++i) {
                if (flags[i] != 0) {
                    didConfig.push_back({address, static_cast<std::uint16_t>(0xF400 + i)});
                }
            }
            line += " (total " + std::to_string(n) + ")";
            WriteToLog(line.c_str());
            // The same evaluation as for service 01, with the count of F4 DIDs in place of the PID
            // count.
            if (EngineECUFoundBy != kEngineEcuByAcronym && n >= best) {
                EngineECU = address;
                EngineECUFoundBy = kEngineEcuByEvaluation;
                best = n;
            }
            result = ZARVO::OK;
        }
        // As for service 01, the probes run whether or not the F4 list was read, and after
        // didConfig holds this ECU's F4 entries.
        ChooseEcu(CheckEngineSpeedSupport(ISO_27145_WWHOBD, address), address, &speedEcuFound,
                  &speedEcu);
        ChooseEcu(CheckEngineTempSupport(ISO_27145_WWHOBD, address), address, &tempEcuFound,
                  &tempEcu);
        flags.fill(0);
        // The F8 list only fills didConfig; a failure moves on to the next ECU without changing
        // result.
        if (WWHOBD_GetSupportedDIDs(address, 0xF8, flags.data()) != ZARVO::OK) {
            LogF("Reading Service 22 (ITIDs 0xF8XX) fails: %s", ResultCodeName(ZARVO::ERC_ERR));
            continue;
        }
        std::string line = "Service 22 supported ITIDs:";
        AppendFlags(line, flags, "F8");
        for (int i = 1; i < 256; ++i) {
            if (flags[i] != 0) {
                didConfig.push_back({address, static_cast<std::uint16_t>(0xF800 + i)});
            }
        }
        WriteToLog(line.c_str());
    }
    if (count != nullptr && result == ZARVO::OK) {
        std::set<std::uint16_t> distinct;
        for (const DIDSupport& p : didConfig) {
            // Only F4 DIDs are counted, so the count matches the total logged as supported PIDs;
            // F8 entries are left out.
            if (p.did > 0xF400 && p.did <= 0xF4FF) {
                distinct.insert(p.did);
            }
        }
        *count = static_cast<int>(distinct.size());
    }
    return result;
}

bool CEobdEmission::CheckEngineSpeedSupport(EOBD_PROTOCOL protocol, std::uint8_t address) {
    // wwh selects the DID reader; the other protocols choose between OP_ and CAN_ by IsOlder.
    const bool wwh = protocol == ISO_27145_WWHOBD;
    if (wwh) {
        LogF("Check engine speed, ECU:%#04x, OBDDID 0xF40C, %s", unsigned{address},
             ProtocolName(protocol));
    } else {
        LogF("Check engine speed ECU:%#04x, PID 0x0C, %s", unsigned{address},
             ProtocolName(protocol));
    }
    std::int32_t rpm = 0;
    EOBD_RESULT_CODE r = ZARVO::ERC_NOT_SUPPORTED;
    for (int reconnections = 0;;) {
        if (wwh) {
            // FindDID and FindPID look for the item among the entries of every ECU collected so
            // far, not only this address's.
            r = FindDID(0xF40C) ? WWHOBD_GetEngineSpeed(address, &rpm) : ZARVO::ERC_NOT_SUPPORTED;
        } else if (!FindPID(0x0C)) {
            r = ZARVO::ERC_NOT_SUPPORTED;
        } else {
            r = IsOlder(protocol) ? OP_GetEngineSpeed(address, &rpm)
                                  : CAN_GetEngineSpeed(address, &rpm);
        }
        // Only ERC_ERR_COM_PROBLEM leads to a reconnection and a new read; after the third
        // reconnection that code is returned as it is.
        if (r != ZARVO::ERC_ERR_COM_PROBLEM || reconnections >= kMaxProbeReconnections) {
            break;
        }
        ++reconnections;
        const EOBD_RESULT_CODE reconnect = ReconnectECU();
        // A failed reconnection ends the probe with its own code, which the closing log line then
        // names.
        if (reconnect != ZARVO::OK) {
            r = reconnect;
            break;
        }
    }
    // Only OK counts as supported; ERC_NOT_SUPPORTED, a failed reconnection or any other code
    // gives false.
    if (r == ZARVO::OK) {
        LogF("Engine speed read OK - Supported (ResCode: %s, speed value: %d)", ResultCodeName(r),
             int{rpm});
        return true;
    }
    LogF("No engine speed read - NotSupported (ResCode: %s)", ResultCodeName(r));
    return false;
}

bool CEobdEmission::CheckEngineTempSupport(EOBD_PROTOCOL protocol, std::uint8_t address) {
    const bool wwh = protocol == ISO_27145_WWHOBD;
    if (wwh) {
        LogF("Check engine temp, ECU:%#04x, OBDDID 0xF405, %s", unsigned{address},
             ProtocolName(protocol));
    } else {
        LogF("Check engine temp ECU:%#04x, PID 0x05, %s", unsigned{address},
             ProtocolName(protocol));
    }
    std::int32_t celsius = 0;
    EOBD_RESULT_CODE r = ZARVO::ERC_NOT_SUPPORTED;
    for (int reconnections = 0;;) {
        if (wwh) {
            // The first DID listed by any ECU picks the reader, in the order F405, F467, F45C; a
            // failure of the chosen reader does not fall through to the next one.
            if (FindDID(0xF405)) {
                r = WWHOBD_GetEngineTemp(address, &celsius);
            } else if (FindDID(0xF467)) {
                r = WWHOBD_GetCoolantSensorsTemp(address, &celsius);
            } else if (FindDID(0xF45C)) {
                r = WWHOBD_GetOBDOilTemp(address, &celsius);
            } else {
                r = ZARVO::ERC_NOT_SUPPORTED;
            }
        } else if (!FindPID(0x05)) {
            r = ZARVO::ERC_NOT_SUPPORTED;
        } else {
            r = IsOlder(protocol) ? OP_GetEngineTemp(address, &celsius)
                                  : CAN_GetEngineTemp(address, &celsius);
        }
        if (r != ZARVO::ERC_ERR_COM_PROBLEM || reconnections >= kMaxProbeReconnections) {
            break;
        }
        ++reconnections;
        // Same reconnection rule as for engine speed: up to three reconnections, and only on
        // ERC_ERR_COM_PROBLEM.
        const EOBD_RESULT_CODE reconnect = ReconnectECU();
        if (reconnect != ZARVO::OK) {
            r = reconnect;
            break;
        }
    }
    // The temperature read is only logged; the return tells ChooseEcu whether this ECU can be the
    // temperature source.
    if (r == ZARVO::OK) {
        LogF("Engine temp read OK - Supported (ResCode: %s, temp value: %d)", ResultCodeName(r),
             int{celsius});
        return true;
    }
    LogF("No engine temp read - NotSupported (ResCode: %s)", ResultCodeName(r));
    return false;
}
