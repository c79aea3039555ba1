// The session's vehicle side: protocol starts, ECU names and the engine ECU
// by acronym, and the small link status queries.
#include <cstdio>
#include <cstring>

#include "requests/Ecu_can.h"
#include "requests/Ecu_general.h"
#include "requests/Ecu_older_info.h"
#include "requests/Ecu_wwhobd_ident.h"
#include "session/Eobd.h"
#include "vorn/heap.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// Size of every log line built here; longer text is cut by snprintf.
constexpr std::size_t kLineSize = 512;
constexpr const char* kDetectedLabel = "Detected ECU(s): ";
// Written in place of the label on each ECU line after the first.
constexpr const char* kDetectedIndent = "                 ";

// The name as an empty text in a one-byte zero-filled heap block. The old
// block stays when the heap refuses.
void SetEmptyName(HeapString* name) {
    void* heap = vorn::GetProcessHeap();
    // A name without a block gets a fresh one; one with a block has it shrunk to one byte, and the
    // zero flag makes that byte the terminator.
    void* block = name->data == nullptr
                      ? vorn::HeapAlloc(heap, vorn::HEAP_ZERO_MEMORY, 1)
                      : vorn::HeapReAlloc(heap, vorn::HEAP_ZERO_MEMORY, name->data, 1);
    if (block == nullptr) {
        // On refusal the old block is kept, its text cut to empty in place, and its old size left
        // as it was.
        if (name->data != nullptr && name->size > 0) {
            name->data[0] = '\0';
        }
        return;
    }
    name->data = static_cast<char*>(block);
    name->data[0] = '\0';
    name->size = 1;
}

bool StartsWithEcm(const ECUInfo& ecu) {
    // rfind from position 0 is a prefix test: "ECM1" matches, "xECM" and an empty name do not, and
    // the test is case-sensitive.
    return ecu.NameText().rfind("ECM", 0) == 0;
}

}  // namespace

// Returns true only when this call set the engine ECU; it takes at most the first ECM-prefixed
// ECU, since setting EngineECUFoundBy fails the check for the rest, and never replaces an engine
// ECU found earlier.
bool CEobd::LogECULines(bool acronymTest) {
    if (ECUList.empty()) {
        WriteToLog("No ECU detected", LOG_INFO);
        return false;
    }
    bool determined = false;
    bool first = true;
    for (const ECUInfo& ecu : ECUList) {
        char line[kLineSize];
        // The name comes from the vehicle: bounded, and never a format.
        const std::string name = ecu.NameText();
        int used = std::snprintf(line, sizeof line, "%s0x%02x, %s",
                                 first ? kDetectedLabel : kDetectedIndent, unsigned{ecu.address},
                                 name.c_str());
        first = false;
        if (acronymTest && EngineECUFoundBy == kEngineEcuNotDetermined && StartsWithEcm(ecu)) {
            EngineECU = ecu.address;
            EngineECUFoundBy = kEngineEcuByAcronym;
            determined = true;
            // snprintf returns the length it wanted, not what fit: used 30 puts the suffix at 30,
            // a line already cut (used 600) gives at 511 with room only for the terminator so the
            // suffix is dropped, and a negative return writes from the start.
            const std::size_t at = used < 0 ? 0 : std::min<std::size_t>(used, sizeof line - 1);
            std::snprintf(line + at, sizeof line - at, " <- detected as engine ECU by acronym");
        }
        WriteToLog(line, LOG_INFO);
    }
    return determined;
}

// Only ECUs of CurrentProtocol are read; every other entry keeps its name as it was.
void CEobd::ReadECUNames(::ECUList* list) {
    if (list == nullptr) {
        return;
    }
    for (ECUInfo& ecu : *list) {
        if (ecu.protocol != CurrentProtocol) {
            continue;
        }
        EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
        switch (ecu.protocol) {
            case ISO_9141_2_CARB:
            case ISO_14230_KWP2000_SLOW:
            case ISO_14230_KWP2000_FAST:
            case SAE_J1850_PWM:
            case SAE_J1850_VPW:
                r = OP_GetECUName(ecu.address, &ecu.name);
                break;
            case ISO_15765_CAN:
                r = CAN_GetECUName(ecu.address, &ecu.name);
                break;
            case ISO_27145_WWHOBD:
                r = WWHOBD_GetECUName(ecu.address, &ecu.name);
                break;
            default:
                break;  // J1939 ECUs have no name
        }
        // Any protocol left to the default, J1939 included, keeps r at ERC_ERR, so its ECUs, like
        // every failed or empty read, end with an empty name rather than a reader's leftover
        // bytes.
        if (r != ZARVO::OK || ecu.name.data == nullptr || ecu.name.size <= 0) {
            SetEmptyName(&ecu.name);
        } else {
            // A reader's text always ends inside its block.
            ecu.name.data[ecu.name.size - 1] = '\0';
        }
    }
}

// The engine ECU and the ECU list are cleared before detection, so nothing from an earlier start
// survives even when detection fails; CurrentProtocol takes whatever detection left in found,
// UNDEF_PROTOCOL if it wrote nothing.
EOBD_RESULT_CODE CEobd::AutoStartProtocol(EOBD_PROTOCOL* protocol, bool alternativeOrder) {
    WriteToLog("AutoStartProtocol ...", LOG_INFO);
    EngineECU = kNoEcu;
    EngineECUFoundBy = kEngineEcuNotDetermined;
    ClearECUList();
    EOBD_PROTOCOL found = UNDEF_PROTOCOL;
    const EOBD_RESULT_CODE r =
        AutoDetectProtocol(&found, &ECUList, TerminateEvent, alternativeOrder);
    CurrentProtocol = found;
    if (protocol != nullptr) {
        *protocol = found;
    }
    // Names are read before LogECULines because its acronym test looks at them; both run whatever
    // r is.
    ReadECUNames(&ECUList);
    char line[kLineSize];
    std::snprintf(line, sizeof line, "ResCode: %s, Detected protocol: %s", ResultCodeName(r),
                  ProtocolName(CurrentProtocol));
    WriteToLog(line, LOG_INFO);
    LogECULines(true);
    return r;
}

EOBD_RESULT_CODE CEobd::StartProtocol(EOBD_PROTOCOL protocol, bool exact,
                                      EOBD_PROTOCOL* startedProtocol) {
    char line[kLineSize];
    std::snprintf(line, sizeof line, "Start %s protocol...", ProtocolName(protocol));
    WriteToLog(line, LOG_INFO);
    if (startedProtocol != nullptr) {
        *startedProtocol = UNDEF_PROTOCOL;
    }
    EngineECU = kNoEcu;
    EngineECUFoundBy = kEngineEcuNotDetermined;
    ClearECUList();
    EOBD_PROTOCOL reported = protocol;
    EOBD_RESULT_CODE r = StartProtocolByIndex(&reported, &ECUList);
    if (r == ZARVO::OK) {
        // With exact, a different protocol is stopped again and ERC_NOT_SUPPORTED returned,
        // leaving CurrentProtocol unchanged and *startedProtocol at UNDEF_PROTOCOL; without exact,
        // asking for ISO_15765_CAN and getting ISO_27145_WWHOBD keeps the link and returns
        // ERC_DIFFERENT_PROTOCOL_DETECTED.
        if (exact && reported != protocol) {
            StopCommunication();
            r = ZARVO::ERC_NOT_SUPPORTED;
        } else {
            CurrentProtocol = reported;
            if (startedProtocol != nullptr) {
                *startedProtocol = reported;
            }
            if (reported != protocol) {
                r = ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED;
            }
        }
    }
    // On failure CurrentProtocol is unchanged, so names are read only for ECUs that match the
    // earlier protocol.
    ReadECUNames(&ECUList);
    std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(r));
    WriteToLog(line, LOG_INFO);
    if (r == ZARVO::OK || r == ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED) {
        std::snprintf(line, sizeof line, "Detected and started protocol: %s ",
                      ProtocolName(reported));
        WriteToLog(line, LOG_INFO);
        LogECULines(true);
    }
    return r;
}

// An exact restart: a different protocol coming up is stopped and counted as ERC_NOT_SUPPORTED,
// and the engine ECU is found again by acronym.
EOBD_RESULT_CODE CEobd::RestartCommWithECU() {
    return StartProtocol(CurrentProtocol, true, nullptr);
}

void CEobd::StopCommWithECU() {
    if (g_pComPort != nullptr) {
        StopCommunication();
    }
}

// Only reads the VCI error state; no protocol is started again here.
EOBD_RESULT_CODE CEobd::ReconnectECU() {
    return ReadVCIErrorState();
}

bool CEobd::IsCommunicationAlive(EOBD_RESULT_CODE* result) {
    return !IsCommunicationLost(result);
}

// *present is written only when the read succeeds, and any nonzero bit counts as present.
EOBD_RESULT_CODE CEobd::Is12VConnected(bool* present) {
    if (present == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::uint8_t bit = 0;
    const EOBD_RESULT_CODE r = Read12VStatus(&bit);
    if (r == ZARVO::OK) {
        *present = bit != 0;
    }
    return r;
}

int CEobd::GetCountOfECUs() const {
    return static_cast<int>(ECUList.size());
}

// *count is the capacity of list on entry and the number of filled entries on return; a null list
// gives 0.
void CEobd::GetECUList(ECUInfo* list, int* count) const {
    if (count == nullptr) {
        return;
    }
    const int capacity = list == nullptr ? 0 : *count;
    int copied = 0;
    void* heap = vorn::GetProcessHeap();
    for (const ECUInfo& source : ECUList) {
        if (copied >= capacity) {
            break;
        }
        ECUInfo& target = list[copied];
        const std::size_t size =
            source.name.data != nullptr && source.name.size > 0 ? source.name.size : 0;
        if (size > 0) {
            // A target's existing block is reallocated, so each entry passed in must hold a null
            // name or a process-heap block; an ECU without a name leaves the target's name
            // untouched.
            void* block =
                target.name.data == nullptr
                    ? vorn::HeapAlloc(heap, vorn::HEAP_ZERO_MEMORY, size)
                    : vorn::HeapReAlloc(heap, vorn::HEAP_ZERO_MEMORY, target.name.data, size);
            if (block == nullptr) {
                break;  // the heap refused: report what was copied
            }
            std::memcpy(block, source.name.data, size);
            target.name.data = static_cast<char*>(block);
            target.name.size = static_cast<std::int32_t>(size);
        }
        target.address = source.address;
        target.protocol = source.protocol;
        ++copied;
    }
    *count = copied;
}
