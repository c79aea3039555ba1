#include "common/Utils.h"

#include <cstring>
#include <iterator>

#include "vorn/heap.h"

// Set only by DllEntryPoint on process attach; null before that.
HINSTANCE g_hDllInstance = nullptr;

namespace {

struct NamedValue {
    std::uint32_t value;
    const char* name;
};

// Searched entry by entry rather than indexed, because the codes have gaps (6 to 8 and 13 are
// absent).
constexpr NamedValue kResultCodeNames[] = {
    {0, "OK"},
    {1, "ERC_ERR"},
    {2, "ERC_NO_RESPONSE"},
    {3, "ERC_NOT_SUPPORTED"},
    {4, "ERC_INITCMD_RELAY"},
    {5, "ERC_INITCMD_NOVEH"},
    {9, "ERC_INITCMD_HW"},
    {10, "ERC_INITCMD_NOAPP"},
    {11, "ERC_INITCMD_REALTIME"},
    {12, "ERC_INITCMD_TIMEOUT"},
    {14, "ERC_INITCMD_NOT_SET"},
    {15, "ERC_SMALL_BUFFER"},
    {16, "ERC_BAD_PARAM"},
    {17, "ERC_REPEAT_REQUEST"},
    {18, "ERC_DTC_DIFFERENCE"},
    {19, "ERC_CMD_REJECTED"},
    {20, "ERC_DIFFERENT_PROTOCOL_DETECTED"},
    {21, "ERC_SHORT_K_TO_BAT"},
    {22, "ERC_SHORT_L_TO_BAT"},
    {23, "ERC_SHORT_KL_TO_BAT"},
    {24, "ERC_ERR_COM_PROBLEM"},
};

// Indexed directly by protocol number, so the order must match EOBD_PROTOCOL 0 to 7.
constexpr const char* kProtocolNames[] = {
    "ISO_9141_2_CARB", "ISO_14230_KWP2000_SLOW", "ISO_14230_KWP2000_FAST", "SAE_J1850_PWM",
    "SAE_J1850_VPW",   "ISO_15765_CAN",          "SAE_J1939_TRUCK",        "ISO_27145_WWHOBD",
};

// Indexed by EOBD_READINESS_CODE_TYPE, so the order must match its values 0 to 2.
constexpr const char* kReadinessTypeNames[] = {
    "RCT_OBD_SPARK_IGN",
    "RCT_OBD_COMPRESSION_IGN",
    "RCT_J1939",
};

// Index 0 is unused: the OBD requirement byte starts at 1.
constexpr const char* kObdRequirementNames[] = {
    "",
    "OBD II",
    "OBD",
    "OBD and OBD II",
    "OBD I",
    "NO OBD",
    "EOBD",
    "EOBD and OBD II",
    "EOBD and OBD",
    "EOBD, OBD and OBD II",
    "JOBD",
    "JOBD and OBD II",
    "JOBD and EOBD",
    "JOBD, EOBD, and OBD II",
    "OBD, EOBD and KOBD",
    "OBD, OBD II, EOBD and KOBD",
    "SAE/ISO reserved",
    "EMD",
    "EMD+",
    "HD OBD-C",
    "HD OBD",
    "WWH OBD",
    "SAE/ISO reserved",
    "HD EOBD-I",
    "HD EOBD-I N",
    "HD EOBD-II",
    "HD EOBD-II N",
    "SAE/ISO reserved",
    "OBDBr-1",
    "OBDBr-2",
    "KOBD",
    "IOBD I",
    "IOBD II",
    "HD EOBD-VI",
    "OBD, OBD II and HD OBD",
    "OBDBr-3",
    "MC EOBD-I",
    "MC EOBD-II",
    "MC COBD-I",
    "MC TOBD-I",
    "MC JOBD-I",
    "CN-OBD-6",
    "OBDBr-D",
    "CN-HDOBD-VI",
};

// Returned for any code or type the tables do not name.
constexpr const char* kUnknown = "???";

// Length of a text list's entries with their terminators, without the closing
// empty entry: the position just after the first zero of the first pair of
// zero bytes, 0 when the pair starts at index 0 or there is none.
std::int32_t ListLength(const HeapString& list) {
    if (list.data == nullptr || list.size < 2) {
        return 0;
    }
    for (std::int32_t i = 0; i <= list.size - 2; ++i) {
        if (list.data[i] == 0 && list.data[i + 1] == 0) {
            // For "a\0b\0\0" (size 5), the pair first appears at i = 3, giving 4, which covers
            // "a\0b\0". A pair at index 0 means an empty list and gives 0.
            return i == 0 ? 0 : i + 1;
        }
    }
    return 0;
}

}  // namespace

const char* ResultCodeName(std::uint32_t code) {
    for (const NamedValue& entry : kResultCodeNames) {
        if (entry.value == code) {
            return entry.name;
        }
    }
    return kUnknown;
}

const char* ProtocolName(std::uint32_t protocol) {
    if (protocol < std::size(kProtocolNames)) {
        return kProtocolNames[protocol];
    }
    return protocol == UNDEF_PROTOCOL ? "UNDEF_PROTOCOL" : kUnknown;
}

int ProtocolNumber(std::uint32_t protocol) {
    return protocol <= ISO_27145_WWHOBD ? static_cast<int>(protocol) : -1;
}

EOBD_PROTOCOL ProtocolFromNumber(std::uint32_t number) {
    return number <= ISO_27145_WWHOBD ? static_cast<EOBD_PROTOCOL>(number) : UNDEF_PROTOCOL;
}

const char* ReadinessCodeTypeName(std::uint32_t type) {
    return type < std::size(kReadinessTypeNames) ? kReadinessTypeNames[type] : kUnknown;
}

const char* ObdRequirementName(std::uint8_t value) {
    // Index 0 holds the empty entry, so 0 and anything past the table's end both give "".
    return value < std::size(kObdRequirementNames) ? kObdRequirementNames[value] : "";
}

const char* EmissionClassName(std::uint8_t value) {
    switch (value) {
        case 14:
            return "EURO IV B1";
        case 15:
            return "EURO V B2";
        case 16:
            return "EURO C";
        case 17:
            return "EURO VI";
        default:
            return "";
    }
}

// Each monitor bit set in either record stays set. For example, third bytes 0x07 and 0x10 give
// 0x17.
ReadinessRecord CombineReadinessCodes(ReadinessRecord first, ReadinessRecord second) {
    ReadinessRecord result{};
    for (std::size_t i = 0; i < std::size(result.bytes); ++i) {
        result.bytes[i] = static_cast<std::uint8_t>(first.bytes[i] | second.bytes[i]);
    }
    // The type is taken from the second record only; the first record's type is dropped.
    result.type = second.type;
    return result;
}

HeapString* AppendHeapString(HeapString* target, const HeapString* source) {
    if (target == nullptr) {
        return nullptr;
    }
    if (source == nullptr || source->data == nullptr) {
        return target;
    }
    // A record that claims a size without a buffer is treated as empty rather
    // than read through a null pointer.
    if (target->data == nullptr) {
        target->size = 0;
    }
    // p and n are measured before any growth. When appending a list to itself, both are taken from
    // the original contents.
    const std::int32_t p = ListLength(*target);
    const std::int32_t n = ListLength(*source);
    // The buffer must hold both lists plus one closing zero, so it grows when size is at most p +
    // n. For target "a\0\0" (p = 2) and source "b\0\0" (n = 2), size 3 grows to 5, giving
    // "a\0b\0\0".
    if (target->size <= p + n) {
        const std::size_t newSize = static_cast<std::size_t>(p) + n + 1;
        void* grown = target->data == nullptr
                          ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, newSize)
                          : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY,
                                              target->data, newSize);
        // If the heap refuses to grow the buffer, the old buffer and size stay as they were, and
        // nothing is appended.
        if (grown == nullptr) {
            return target;
        }
        target->data = static_cast<char*>(grown);
        target->size = static_cast<std::int32_t>(newSize);
    }
    // memmove: appending a list to itself is allowed.
    std::memmove(target->data + p, source->data, static_cast<std::size_t>(n));
    // Writes the closing empty entry after the last appended terminator.
    target->data[p + n] = 0;
    return target;
}

// Only process attach is handled; every other reason leaves the stored handle as it is.
bool DllEntryPoint(HINSTANCE module, std::uint32_t reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_hDllInstance = module;
    }
    return true;
}
