// The shared vocabulary of the emission library and its callers: result
// codes, protocol numbers, the readiness record, their name tables and the
// heap text buffer passed across the library interface.
#pragma once

#include <cstdint>

namespace ZARVO {

enum EOBD_RESULT_CODE : std::uint32_t {
    OK = 0,
    ERC_ERR = 1,
    ERC_NO_RESPONSE = 2,
    ERC_NOT_SUPPORTED = 3,
    ERC_INITCMD_RELAY = 4,
    ERC_INITCMD_NOVEH = 5,
    ERC_INITCMD_HW = 9,
    ERC_INITCMD_NOAPP = 10,
    ERC_INITCMD_REALTIME = 11,
    ERC_INITCMD_TIMEOUT = 12,
    ERC_INITCMD_NOT_SET = 14,
    ERC_SMALL_BUFFER = 15,
    ERC_BAD_PARAM = 16,
    ERC_REPEAT_REQUEST = 17,
    ERC_DTC_DIFFERENCE = 18,
    ERC_CMD_REJECTED = 19,
    ERC_DIFFERENT_PROTOCOL_DETECTED = 20,
    ERC_SHORT_K_TO_BAT = 21,
    ERC_SHORT_L_TO_BAT = 22,
    ERC_SHORT_KL_TO_BAT = 23,
    ERC_ERR_COM_PROBLEM = 24,
};

// What a request function throws inside the library; it holds only the code
// and is always caught before the code crosses the interface.
struct EobdError {
    EOBD_RESULT_CODE code;
};

}  // namespace ZARVO

enum EOBD_PROTOCOL : std::uint32_t {
    ISO_9141_2_CARB = 0,
    ISO_14230_KWP2000_SLOW = 1,
    ISO_14230_KWP2000_FAST = 2,
    SAE_J1850_PWM = 3,
    SAE_J1850_VPW = 4,
    ISO_15765_CAN = 5,
    SAE_J1939_TRUCK = 6,
    ISO_27145_WWHOBD = 7,
    UNDEF_PROTOCOL = 9,
};

enum EOBD_READINESS_CODE_TYPE : std::uint32_t {
    RCT_OBD_SPARK_IGN = 0,
    RCT_OBD_COMPRESSION_IGN = 1,
    RCT_J1939 = 2,
};

// Readiness monitors of one ECU or of several merged. For the OBD types the
// bytes are {0, 0, B, C, D} of service 01 PID 01; for RCT_J1939 data bytes
// 4 to 8 of DM5.
struct ReadinessRecord {
    std::uint8_t bytes[5];
    EOBD_READINESS_CODE_TYPE type;
};

// A text or a text list (zero-terminated entries closed by one empty entry)
// in a buffer on the process heap. Grown zero-filled; freed by its holder
// with the process heap's free, whichever side allocated it.
struct HeapString {
    char* data;
    std::int32_t size;
};

// Names of the values above; texts are constants of the library, "???" (or
// the empty text for the OBD data bytes) outside the tables.
const char* ResultCodeName(std::uint32_t code);
const char* ProtocolName(std::uint32_t protocol);
// The protocol's number for 0 to 7, otherwise -1.
int ProtocolNumber(std::uint32_t protocol);
// 0 to 7 as themselves, anything else UNDEF_PROTOCOL.
EOBD_PROTOCOL ProtocolFromNumber(std::uint32_t number);
const char* ReadinessCodeTypeName(std::uint32_t type);
// The OBD requirement byte (PID 1C) as text; empty outside 1 to 43.
const char* ObdRequirementName(std::uint8_t value);
// The emission class byte as text; empty outside 14 to 17.
const char* EmissionClassName(std::uint8_t value);

// Monitor bits of both records, byte by byte; the type of the second.
ReadinessRecord CombineReadinessCodes(ReadinessRecord first, ReadinessRecord second);

// Appends the entries of the source list to the target list, growing the
// target zero-filled on the process heap. Null when the target is null; the
// target unchanged when the source has no buffer or the heap refuses to grow.
HeapString* AppendHeapString(HeapString* target, const HeapString* source);

// The module handle of the emission library, null until its entry point ran.
using HINSTANCE = void*;
extern HINSTANCE g_hDllInstance;

inline constexpr std::uint32_t DLL_PROCESS_ATTACH = 1;

// Keeps the module handle on process attach; true for every reason.
bool DllEntryPoint(HINSTANCE module, std::uint32_t reason, void* reserved);
