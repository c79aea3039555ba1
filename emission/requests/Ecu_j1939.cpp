/*
 * Reads J1939 engine parameters, identification texts, diagnostic status and trouble codes through
 * J1939_Request, and passes raw requests through to the VCI. A single-parameter read pairs a Group
 * (PGN, timeout, exact answer length) with a byte position and width. ReadParam then pulls the
 * little-endian raw value, rejects the "not available" range and converts it. Global queries go to
 * kAnyEcu and fold every answer into one result, such as calibration lists, the highest lamp
 * state, combined readiness, or code counts and lists. Answer callbacks report failures by
 * throwing EobdError, and caller-owned HeapStrings are grown on the process heap before text is
 * written into them.
 */
#include "requests/Ecu_j1939.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "requests/Ecu_can.h"
#include "requests/J1939Request.h"
#include "requests/ObdRequest.h"
#include "shared/SessionGlobals.h"
#include "vorn/heap.h"

using j1939::J1939_Request;
using j1939::J1939Answer;
using j1939::J1939Query;
using j1939::kAnyEcu;
using j1939::kModeGlobal;
using j1939::kModeSingle;
using j1939::Taken;
using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

// ---- single parameter groups ------------------------------------------------

struct Group {
    // The parameter group number sent in the query.
    std::uint32_t pgn;
    // Passed as the query timeout by SingleQuery.
    std::uint16_t timeoutMs;
    std::size_t length;  // the exact data length an answer must have
};

constexpr Group kET1{0xFEEE, 1100, 8};   // engine temperature 1
constexpr Group kEC1{0xFEE3, 5008, 39};  // engine configuration 1
constexpr Group kEEC1{0xF004, 300, 8};   // electronic engine controller 1
constexpr Group kEEC2{0xF003, 1000, 8};  // electronic engine controller 2
constexpr Group kDM21{0xC100, 2000, 8};
constexpr Group kReagent{0xFD6E, 2000, 8};
constexpr Group kLFE1{0xFEF2, 1000, 8};  // fuel economy (liquid)
constexpr Group kVEP1{0xFEF7, 1500, 8};  // vehicle electrical power 1
constexpr Group kVDHR{0xFEC1, 2000, 8};  // high resolution vehicle distance
constexpr Group kDM26{0xFDB8, 2000, 8};
constexpr Group kDM39{0xFD61, 2000, 8};
constexpr Group kDpfTimes{0xFC8C, 2000, 8};
constexpr Group kAT1S{0xFD7B, 2000, 8};  // aftertreatment 1 service

// One parameter: its group, its first J1939 byte number (from 1) and its
// width in bytes, little-endian.
struct Param {
    Group group;
    // Counted from 1 as in J1939 byte numbering; Raw subtracts 1 before indexing.
    std::uint8_t firstByte;
    std::uint8_t width;
};

constexpr Param kCoolantTemp{kET1, 1, 1};
constexpr Param kHighIdleSpeed{kEC1, 16, 2};
constexpr Param kIdleSpeed{kEC1, 1, 2};
constexpr Param kEngineSpeed{kEEC1, 4, 2};
constexpr Param kMilDistance{kDM21, 1, 2};
constexpr Param kDistanceSinceCleared{kDM21, 3, 2};
constexpr Param kMilRunTime{kDM21, 5, 2};
constexpr Param kTimeSinceCleared{kDM21, 7, 2};
constexpr Param kReagentRate{kReagent, 1, 2};
constexpr Param kPedal{kEEC2, 2, 1};
constexpr Param kLoad{kEEC2, 3, 1};
constexpr Param kThrottle{kLFE1, 7, 1};
constexpr Param kBattery{kVEP1, 7, 2};
constexpr Param kOdometer{kVDHR, 1, 4};
constexpr Param kTimeSinceStart{kDM26, 1, 2};
constexpr Param kWarmups{kDM26, 3, 1};
constexpr Param kContinuousMi{kDM39, 1, 4};
constexpr Param kTimeSinceRegeneration{kDpfTimes, 4, 2};
constexpr Param kTimeBetweenRegenerations{kDpfTimes, 6, 2};

// Assembles width bytes, the byte at the highest address first, so the lowest byte ends up least
// significant. Example: data {0x34, 0x12}, firstByte 1, width 2 gives 0x12 on the first pass, then
// (0x12 << 8) | 0x34 = 0x1234. The caller must ensure firstByte - 1 + width fits in data;
// ReadParam relies on the exact group length for that.
std::uint32_t Raw(std::span<const std::uint8_t> data, std::size_t firstByte, std::size_t width) {
    std::uint32_t raw = 0;
    for (std::size_t i = width; i-- > 0;) {
        raw = (raw << 8) | data[firstByte - 1 + i];
    }
    return raw;
}

// A controller that lacks a parameter sends its highest raw values: the top
// byte 0xFE marks an error, 0xFF "not available". Such a value is no reading:
// the record does not answer for that parameter.
bool NotAvailable(std::uint32_t raw, std::size_t width) {
    // The threshold is 0xFE in the top byte with zeros below it. For width 2 that is 0xFE00, so
    // any raw value from 0xFE00 to 0xFFFF counts as not available. For width 1 it is 0xFE or 0xFF.
    return raw >= (std::uint32_t{0xFE} << (8 * (width - 1)));
}

void ThrowIfNotAvailable(std::uint32_t raw, std::size_t width) {
    if (NotAvailable(raw, width)) {
        throw EobdError{ZARVO::ERC_NOT_SUPPORTED};
    }
}

// Addresses one ECU in single mode with the group's PGN and timeout.
J1939Query SingleQuery(const Group& group, std::uint8_t address) {
    return {address, kModeSingle, group.pgn, group.timeoutMs};
}

template <typename T>
T Plain(std::uint32_t raw) {
    return static_cast<T>(raw);
}

// Products with a resolution formed in double, then to the nearest float.
// The resolution is kNum / kDen formed in double (the nearest double to the
// quotient, as its decimal literal gives): compilers without floating-point
// template arguments build this too.
template <int kNum, int kDen>
constexpr double kResolution = static_cast<double>(kNum) / kDen;

template <int kNum, int kDen>
float ScaledFloat(std::uint32_t raw) {
    // Example for ScaledFloat<2, 5>: a raw value of 250 gives 250 * 0.4 = 100.0 percent. For
    // ScaledFloat<1, 20>, a raw value of 560 gives 28.0 volts.
    return static_cast<float>(raw * kResolution<kNum, kDen>);
}

// Products with a resolution formed in double, truncated toward zero.
template <int kNum, int kDen>
std::int32_t ScaledInt(std::uint32_t raw) {
    // The cast truncates toward zero. Example for ScaledInt<1, 8>: a raw value of 6407 gives
    // 800.875, which becomes 800 rpm.
    return static_cast<std::int32_t>(raw * kResolution<kNum, kDen>);
}

std::int32_t Temperature(std::uint32_t raw) {
    // Offset of -40 degrees with 1 degree per bit. Example: raw 130 gives 90 °C, and raw 0 gives
    // -40 °C.
    return static_cast<std::int32_t>(raw) - 40;
}

std::uint32_t TimesThree(std::uint32_t raw) {
    // Example: a raw value of 10 gives 30.
    return raw * 3u;
}

// 5 m per bit. Formed in 64 bits: the 32-bit product wraps from 4295 km on.
std::uint32_t Kilometres(std::uint32_t raw) {
    // Example: raw 1,000,000 gives 5,000,000 m, so 5000 km. In 32 bits, raw * 5 would overflow
    // once raw passes 858,993,459, which is about 4295 km.
    return static_cast<std::uint32_t>(std::uint64_t{raw} * 5u / 1000u);
}

// Convert is a compile-time function pointer, so each getter below is a single instantiation. The
// callback throws ERC_NOT_SUPPORTED for a not-available value, and *out is written only after that
// check passes.
template <typename T, T (*Convert)(std::uint32_t)>
EOBD_RESULT_CODE ReadParam(const Param& param, std::uint8_t address, std::uint8_t* responder,
                           T* out) {
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return J1939_Request(SingleQuery(param.group, address), responder, param.group.length,
                         [&](const J1939Answer& answer) {
                             const std::uint32_t raw =
                                 Raw(answer.data, param.firstByte, param.width);
                             ThrowIfNotAvailable(raw, param.width);
                             *out = Convert(raw);
                         });
}

// ---- process heap texts -----------------------------------------------------

// Grows text to exactly size bytes, zero-filled behind the old content.
// The bytes a caller's text can hold: a size without a buffer counts as an
// empty text, never as room to write through.
std::int32_t UsableSize(const HeapString& text) {
    // Example: size 50 with data null yields 0, so EnsureSize and the explicit grows allocate a
    // fresh block instead of writing through null.
    return text.data == nullptr ? 0 : text.size;
}

// Allocates when there is no buffer and reallocates otherwise. data and size are assigned only
// after a non-null block comes back, so on failure the caller's text is left untouched.
bool GrowHeapString(HeapString& text, std::int32_t size) {
    void* block =
        text.data == nullptr
            ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, size)
            : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, text.data, size);
    if (block == nullptr) {
        return false;
    }
    text.data = static_cast<char*>(block);
    text.size = size;
    return true;
}

// Grows text to size when it is smaller; throws ERC_ERR when the heap refuses.
void EnsureSize(HeapString& text, std::int32_t size) {
    // Never shrinks: a text already at least size bytes long keeps its buffer and size.
    if (UsableSize(text) < size && !GrowHeapString(text, size)) {
        throw EobdError{ZARVO::ERC_ERR};
    }
}

// Identification text bytes: control bytes, NUL included, become blanks.
char Printable(std::uint8_t byte) {
    // Example: 0x00, 0x0A and 0x20 all become ' ', while 'A' (0x41) stays 'A'.
    return byte <= 0x20 ? ' ' : static_cast<char>(byte);
}

constexpr std::size_t kVinBufferSize = 200;
constexpr std::size_t kVinMaxCharacters = kVinBufferSize - 1;
constexpr std::uint8_t kVinDelimiter = '*';

constexpr std::size_t kCalibrationSize = 20;  // CVN (4) + CALID (16)
constexpr std::size_t kCalIdLength = 16;
constexpr std::size_t kCalIdEntrySize = 20;  // "SA," + CALID + NUL
constexpr std::size_t kCvnEntrySize = 12;    // "SA,XXXXXXXX" + NUL

// Global queries to any ECU; the timeouts here are longer than most single-group reads because
// several ECUs may answer.
constexpr J1939Query kDM19{kAnyEcu, kModeGlobal, 0xD300, 7500};
constexpr J1939Query kDM36{kAnyEcu, kModeGlobal, 0xFD64, 5000};
constexpr J1939Query kDM12Global{kAnyEcu, kModeGlobal, 0xFED4, 5000};
constexpr J1939Query kDM5Global{kAnyEcu, kModeGlobal, 0xFECE, 5000};
// kAnyLength lets answers of any data length through, unlike the exact lengths of the single
// groups above.
constexpr Group kDM5{0xFECE, 5000, j1939::kAnyLength};
constexpr Group kVehicleId{0xFEEC, 7500, j1939::kAnyLength};

// Walks DM19 and hands each calibration record (20 bytes) with its source
// to write(); the list is grown to entrySize per calibration + 1 first.
template <typename WriteEntry>
EOBD_RESULT_CODE ReadCalibrations(HeapString* list, std::size_t entrySize, WriteEntry write) {
    // Output format: NUL-terminated entries laid end to end, followed by one more NUL.
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::size_t position = 0;
    std::size_t count = 0;
    // count accumulates across answers, so each resize covers all entries written so far plus the
    // new ones. Example with CALIDs: a first answer of 40 bytes makes count 2 and the list at
    // least 41 bytes; a second answer of 20 bytes makes count 3 and at least 61 bytes.
    const EOBD_RESULT_CODE result = J1939_Request(kDM19, [&](const J1939Answer& answer) {
        // A data length that is not a whole number of 20-byte records throws ERC_ERR.
        if (answer.data.size() % kCalibrationSize != 0) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        count += answer.data.size() / kCalibrationSize;
        EnsureSize(*list, static_cast<std::int32_t>(entrySize * count + 1));
        for (std::size_t at = 0; at < answer.data.size(); at += kCalibrationSize) {
            // write returns the bytes it used, and that value must not exceed entrySize or the
            // growth above would not cover it. WriteCalId uses at most 20 bytes and WriteCvn
            // exactly 12.
            position += write(list->data + position, answer.source,
                              answer.data.subspan(at, kCalibrationSize));
        }
        return Taken::Yes;
    });
    // On failure, entries already written stay in the buffer, but no final NUL is added.
    if (result != ZARVO::OK) {
        return result;
    }
    // An empty list is a single NUL, which a list without buffer lacks room for.
    if (UsableSize(*list) < static_cast<std::int32_t>(position + 1) &&
        !GrowHeapString(*list, static_cast<std::int32_t>(position + 1))) {
        return ZARVO::ERC_ERR;
    }
    // When there were no answers, position is 0, so the list becomes a lone NUL.
    list->data[position] = '\0';
    return ZARVO::OK;
}

// Writes "SA,CALID" and its NUL at out; returns the bytes taken.
std::size_t WriteCalId(char* out, std::uint8_t source, std::span<const std::uint8_t> calibration) {
    // This writes the two hex digits and the comma. The NUL it puts at index 3 is overwritten by
    // the first CALID character, or else kept when the CALID is empty.
    std::snprintf(out, kCalIdEntrySize, "%02X,", static_cast<unsigned>(source));
    std::size_t length = 3;
    for (std::size_t i = 0; i < kCalIdLength; ++i) {
        // The CALID follows the 4 CVN bytes of the record. It stops at the first zero byte or
        // after 16 bytes; other control bytes become blanks.
        const std::uint8_t byte = calibration[4 + i];
        if (byte == 0) {
            break;
        }
        out[length++] = Printable(byte);
    }
    // Trailing blanks are trimmed but never the comma. Example: source 0x00 with "ABC" followed by
    // blanks gives "00,ABC" and returns 7.
    while (length > 3 && out[length - 1] == ' ') {
        --length;
    }
    out[length] = '\0';
    return length + 1;
}

std::size_t WriteCvn(char* out, std::uint8_t source, std::span<const std::uint8_t> calibration) {
    // The CVN is read as a little-endian 32-bit value. Example: source 0x17 with bytes 78 56 34 12
    // gives "17,12345678".
    const unsigned cvn = static_cast<unsigned>(Raw(calibration, 1, 4));
    std::snprintf(out, kCvnEntrySize, "%02X,%08X", static_cast<unsigned>(source), cvn);
    // The returned size is fixed at 12 bytes regardless of what snprintf printed. Two hex digits,
    // a comma and eight digits fill 11 bytes, plus the NUL.
    return kCvnEntrySize;
}

// The lamp state of one DM12 answer from its MIL status and flash code
// (bits 8-7 of lamp bytes 1 and 2).
std::int32_t LampState(std::uint8_t lamps, std::uint8_t flash) {
    // Only the top two bits of each byte are used.
    const unsigned mil = lamps >> 6;
    const unsigned code = flash >> 6;
    // MIL status 1 picks the state by the flash code: 0 slow flash, 1 fast flash, 2 off, 3 on.
    if (mil == 1) {
        constexpr std::int32_t kByFlash[] = {j1939::kMiSlowFlash, j1939::kMiFastFlash,
                                             j1939::kMiOff, j1939::kMiOn};
        return kByFlash[code];
    }
    if (mil == 2) {
        // MIL status 2 gives kMiShort for flash codes 0 and 1, and off for 2 and 3. MIL status 0
        // and 3 give off.
        return code <= 1 ? j1939::kMiShort : j1939::kMiOff;
    }
    return j1939::kMiOff;
}

// Indexed by the compliance byte (the third data byte) of a DM5 answer. Empty strings, at 0 and
// 27, stand for values without a name; values past the end are handled by J1939ObdComplianceName.
constexpr const char* kComplianceNames[] = {
    "",
    "OBD-II (California ARB)",
    "OBD (Federal EPA)",
    "OBD and OBD-II",
    "OBD-I",
    "Not OBD compliant",
    "EOBD (Europe)",
    "EOBD and OBD-II",
    "EOBD and OBD",
    "EOBD, OBD and OBD II",
    "JOBD (Japan)",
    "JOBD and OBD II",
    "JOBD and EOBD",
    "JOBD, EOBD, and OBD II",
    "HDV (EURO IV) B1",
    "HDV (EURO V) B2",
    "HDV (EURO EEC) C",
    "EMD",
    "EMD+",
    "HDD/OBD partial (CARB CCR 1971.1)",
    "HDD/OBD (CARB CCR 1971.1)",
    "WWH OBD",
    "OBD II (rev. 2007/2008)",
    "HDV (EURO IV/V rev. 2005/2006)",
    "HD EOBD-I N",
    "HD EOBD-II",
    "HD EOBD-II N",
    "",
    "OBDBr-1",
    "OBDBr-2",
    "KOBD",
    "IOBD I",
    "IOBD II",
    "HD EOBD-VI",
};

// ---- trouble codes ----------------------------------------------------------

constexpr std::uint16_t kDtcTimeoutMs = 7500;
// A DM12-style answer starts with two lamp bytes, followed by 4-byte codes.
constexpr std::size_t kLampBytes = 2;
constexpr std::size_t kCodeSize = 4;

struct DtcGroups {
    std::uint32_t classA, classB1, classB2, classC, all;
};
// classA to classC pick one class-specific group; all is the group used for any other mask.
constexpr DtcGroups kActiveGroups{0xFD5E, 0xFD5B, 0xFD58, 0xFD55, 0xFED4};   // DM42 45 48 51, DM12
constexpr DtcGroups kPendingGroups{0xFD5F, 0xFD5C, 0xFD59, 0xFD56, 0xFECF};  // DM41 44 47 50, DM6

// Only single-bit masks 0x02, 0x04, 0x08 and 0x10 select a class group. Any other value, including
// combinations such as 0x06 and 0, queries the "all" group.
J1939Query DtcQuery(const DtcGroups& groups, std::uint8_t groupMask) {
    std::uint32_t pgn = groups.all;
    switch (groupMask) {
        case 0x02:
            pgn = groups.classA;
            break;
        case 0x04:
            pgn = groups.classB1;
            break;
        case 0x08:
            pgn = groups.classB2;
            break;
        case 0x10:
            pgn = groups.classC;
            break;
        default:
            break;
    }
    return {kAnyEcu, kModeGlobal, pgn, kDtcTimeoutMs};
}

bool AllEqual(std::span<const std::uint8_t> bytes, std::uint8_t value) {
    for (std::uint8_t b : bytes) {
        if (b != value) {
            return false;
        }
    }
    return true;
}

// An answer whose first code is all 0x00 or all 0xFF reports no code. A data
// field under lamp bytes + one code holds none, and is never read past.
bool ReportsNoCode(std::span<const std::uint8_t> data, std::size_t examined) {
    // Example: an answer of only 2 lamp bytes plus 3 bytes has size 5, under 6, so it reports no
    // code and no subspan is taken.
    if (data.size() < kLampBytes + kCodeSize) {
        return true;
    }
    const auto first = data.subspan(kLampBytes, examined);
    return AllEqual(first, 0x00) || AllEqual(first, 0xFF);
}

// Packs a 4-byte code into one value. The SPN takes bytes 0 and 1 plus the top three bits of byte
// 2, the FMI takes the low five bits of byte 2, and byte 3 goes in the low 8 bits. Example: {0x64,
// 0x00, 0x03, 0x01} gives SPN 100 and FMI 3, so (100 << 13) | (3 << 8) | 1 = 819969.
std::uint32_t DecodeDtc(std::span<const std::uint8_t> code) {
    const std::uint32_t spn =
        code[0] | (std::uint32_t{code[1]} << 8) | (static_cast<std::uint32_t>(code[2] >> 5) << 16);
    const std::uint32_t fmi = code[2] & 0x1Fu;
    return (spn << 13) | (fmi << 8) | code[3];
}

EOBD_RESULT_CODE CountCodes(const DtcGroups& groups, std::uint8_t groupMask, std::int32_t* count) {
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::int32_t sum = 0;
    const EOBD_RESULT_CODE result =
        J1939_Request(DtcQuery(groups, groupMask), [&](const J1939Answer& answer) {
            if (!ReportsNoCode(answer.data, kCodeSize)) {
                // Whole codes only: a data length of 11 gives (11 - 2) / 4 = 2, and the trailing
                // byte is ignored. Sums run over all answering ECUs.
                sum += static_cast<std::int32_t>((answer.data.size() - kLampBytes) / kCodeSize);
            }
            return Taken::Yes;
        });
    // *count is written only on success.
    if (result == ZARVO::OK) {
        *count = sum;
    }
    return result;
}

EOBD_RESULT_CODE ListCodes(const DtcGroups& groups, std::uint8_t groupMask, std::int32_t* count,
                           std::uint32_t* dtcs) {
    // *count is the caller's capacity on entry. A null dtcs is accepted only with capacity 0,
    // which turns the call into a query of the number needed.
    if (count == nullptr || (dtcs == nullptr && *count > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    std::vector<std::uint32_t> codes;
    const EOBD_RESULT_CODE result =
        J1939_Request(DtcQuery(groups, groupMask), [&](const J1939Answer& answer) {
            // Only the first three bytes of the first code decide here.
            if (!ReportsNoCode(answer.data, kCodeSize - 1)) {
                const std::size_t n = (answer.data.size() - kLampBytes) / kCodeSize;
                for (std::size_t i = 0; i < n; ++i) {
                    codes.push_back(
                        DecodeDtc(answer.data.subspan(kLampBytes + i * kCodeSize, kCodeSize)));
                }
            }
            return Taken::Yes;
        });
    if (result != ZARVO::OK) {
        return result;
    }
    const auto needed = static_cast<std::int32_t>(codes.size());
    // When the caller's buffer is too small, nothing is copied, and *count reports the number
    // required for a retry.
    if (*count < needed) {
        *count = needed;
        return ZARVO::ERC_SMALL_BUFFER;
    }
    std::copy(codes.begin(), codes.end(), dtcs);
    *count = needed;
    return ZARVO::OK;
}

}  // namespace

// ---- single parameter groups ------------------------------------------------

EOBD_RESULT_CODE J1939_GetEngineTemp(std::uint8_t address, std::int32_t* celsius, bool oilOnly) {
    if (celsius == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return J1939_Request(
        SingleQuery(kET1, address), nullptr, kET1.length, [&](const J1939Answer& answer) {
            const std::uint32_t oilRaw = Raw(answer.data, 3, 2);
            // Oil temperature uses 0.03125 °C per bit with a -273 offset, truncated toward zero.
            // Example: raw 11936 gives 373 - 273 = 100 °C.
            const std::int32_t oil = static_cast<std::int32_t>(oilRaw * 0.03125 - 273.0);
            // An oil value the controller does not have is out of range too:
            // the coolant value stands in for it unless only oil is asked.
            const bool oilValid = !NotAvailable(oilRaw, 2) && oil >= -40 && oil <= 210;
            // When oilOnly is set, any oil value other than the not-available range is returned,
            // even outside -40 to 210. When oilOnly is clear, a bad oil value falls back to
            // coolant, so raw 0xFFFF returns the coolant reading.
            if (oilOnly || oilValid) {
                ThrowIfNotAvailable(oilRaw, 2);
                *celsius = oil;
                return;
            }
            // The coolant byte is checked at width 1, so only 0xFE and 0xFF are refused.
            ThrowIfNotAvailable(answer.data[0], 1);
            *celsius = Temperature(answer.data[0]);
        });
}

EOBD_RESULT_CODE J1939_GetOBDCoolerTemp(std::uint8_t address, std::int32_t* celsius) {
    return ReadParam<std::int32_t, Temperature>(kCoolantTemp, address, nullptr, celsius);
}

EOBD_RESULT_CODE J1939_GetMaxLimiterRPM(std::uint8_t address, std::int32_t* rpm) {
    return ReadParam<std::int32_t, ScaledInt<1, 8>>(kHighIdleSpeed, address, nullptr, rpm);
}

EOBD_RESULT_CODE J1939_GetFreeRunningRPM(std::uint8_t address, std::int32_t* rpm) {
    return ReadParam<std::int32_t, ScaledInt<1, 8>>(kIdleSpeed, address, nullptr, rpm);
}

EOBD_RESULT_CODE J1939_GetEngineSpeed(std::uint8_t address, std::int32_t* rpm) {
    return ReadParam<std::int32_t, ScaledInt<1, 8>>(kEngineSpeed, address, nullptr, rpm);
}

EOBD_RESULT_CODE J1939_GetMILDistance(std::uint8_t address, std::uint8_t* responder,
                                      std::uint32_t* km) {
    return ReadParam<std::uint32_t, Plain<std::uint32_t>>(kMilDistance, address, responder, km);
}

EOBD_RESULT_CODE J1939_GetMILEngineRunTime(std::uint8_t address, std::uint8_t* responder,
                                           std::uint32_t* minutes) {
    return ReadParam<std::uint32_t, Plain<std::uint32_t>>(kMilRunTime, address, responder, minutes);
}

EOBD_RESULT_CODE J1939_GetAverageReagentConsumption(std::uint8_t address, std::uint8_t* responder,
                                                    float* litresPerHour) {
    return ReadParam<float, ScaledFloat<1, 20>>(kReagentRate, address, responder, litresPerHour);
}

EOBD_RESULT_CODE J1939_GetAcceleratorPedalPosition(std::uint8_t address, std::uint8_t* responder,
                                                   float* percent) {
    return ReadParam<float, ScaledFloat<2, 5>>(kPedal, address, responder, percent);
}

EOBD_RESULT_CODE J1939_GetThrottlePosition(std::uint8_t address, std::uint8_t* responder,
                                           float* percent) {
    return ReadParam<float, ScaledFloat<2, 5>>(kThrottle, address, responder, percent);
}

EOBD_RESULT_CODE J1939_GetBatteryVoltage(std::uint8_t address, std::uint8_t* responder,
                                         float* volts) {
    return ReadParam<float, ScaledFloat<1, 20>>(kBattery, address, responder, volts);
}

EOBD_RESULT_CODE J1939_GetTimeSinceDTCCleared(std::uint8_t address, std::uint8_t* responder,
                                              std::uint16_t* minutes) {
    return ReadParam<std::uint16_t, Plain<std::uint16_t>>(kTimeSinceCleared, address, responder,
                                                          minutes);
}

EOBD_RESULT_CODE J1939_GetCalculatedLoad(std::uint8_t address, std::uint8_t* responder,
                                         float* percent) {
    return ReadParam<float, Plain<float>>(kLoad, address, responder, percent);
}

EOBD_RESULT_CODE J1939_GetOdometerState(std::uint8_t address, std::uint8_t* responder,
                                        std::uint32_t* km) {
    return ReadParam<std::uint32_t, Kilometres>(kOdometer, address, responder, km);
}

EOBD_RESULT_CODE J1939_GetTimeSinceEngineStart(std::uint8_t address, std::uint8_t* responder,
                                               std::uint32_t* seconds) {
    return ReadParam<std::uint32_t, Plain<std::uint32_t>>(kTimeSinceStart, address, responder,
                                                          seconds);
}

EOBD_RESULT_CODE J1939_GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t address,
                                                          std::uint8_t* responder,
                                                          std::uint8_t* count) {
    return ReadParam<std::uint8_t, Plain<std::uint8_t>>(kWarmups, address, responder, count);
}

EOBD_RESULT_CODE J1939_GetDistanceSinceDTCsCleared(std::uint8_t address, std::uint8_t* responder,
                                                   std::uint16_t* km) {
    return ReadParam<std::uint16_t, Plain<std::uint16_t>>(kDistanceSinceCleared, address, responder,
                                                          km);
}

EOBD_RESULT_CODE J1939_GetCumulativeContinuousMICounter(std::uint8_t address,
                                                        std::uint8_t* responder,
                                                        std::uint32_t* minutes) {
    return ReadParam<std::uint32_t, TimesThree>(kContinuousMi, address, responder, minutes);
}

EOBD_RESULT_CODE J1939_GetAverageTimeBetweenDPFRegeneration(std::uint8_t address,
                                                            std::uint8_t* responder,
                                                            std::int32_t* minutes) {
    return ReadParam<std::int32_t, ScaledInt<1, 10>>(kTimeBetweenRegenerations, address, responder,
                                                     minutes);
}

EOBD_RESULT_CODE J1939_GetTimeSinceLastDPFRegeneration(std::uint8_t address,
                                                       std::uint8_t* responder,
                                                       std::int32_t* minutes) {
    return ReadParam<std::int32_t, ScaledInt<1, 10>>(kTimeSinceRegeneration, address, responder,
                                                     minutes);
}

EOBD_RESULT_CODE J1939_GetDPFSootLevel(std::uint8_t address, std::uint8_t* responder,
                                       DPFData* data) {
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    return J1939_Request(
        SingleQuery(kAT1S, address), responder, kAT1S.length, [&](const J1939Answer& answer) {
            // A bank the controller does not have is not
            // supported; a record with neither answers nothing.
            const bool bank1 = !NotAvailable(answer.data[0], 1);
            const bool bank2 = !NotAvailable(answer.data[1], 1);
            if (!bank1 && !bank2) {
                throw EobdError{ZARVO::ERC_NOT_SUPPORTED};
            }
            // Unsupported banks get a zero signal with their flag cleared, so the record is fully
            // written on success.
            data->bJ1939Interpretation = 1;
            data->bSensorSignalSupported_Bank1 = bank1 ? 1 : 0;
            data->fSensorSignal_Bank1 = bank1 ? static_cast<float>(answer.data[0]) : 0.0f;
            data->bSensorSignalSupported_Bank2 = bank2 ? 1 : 0;
            data->fSensorSignal_Bank2 = bank2 ? static_cast<float>(answer.data[1]) : 0.0f;
        });
}

// ---- identification and diagnostic status -----------------------------------

EOBD_RESULT_CODE J1939_GetVIN(std::uint8_t address, std::uint8_t* responder, HeapString* vin) {
    if (vin == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Grown before anything else, so the caller's buffer fits any answer.
    if (UsableSize(*vin) < static_cast<std::int32_t>(kVinBufferSize) &&
        !GrowHeapString(*vin, static_cast<std::int32_t>(kVinBufferSize))) {
        return ZARVO::ERC_ERR;
    }
    return J1939_Request(SingleQuery(kVehicleId, address), responder, kVehicleId.length,
                         [&](const J1939Answer& answer) {
                             std::size_t length = 0;
                             for (std::uint8_t byte : answer.data) {
                                 // Copying stops at the '*' delimiter or after 199 characters, so
                                 // the NUL written after the loop lands at most at index 199,
                                 // inside the 200-byte buffer.
                                 if (byte == kVinDelimiter || length == kVinMaxCharacters) {
                                     break;
                                 }
                                 vin->data[length++] = Printable(byte);
                             }
                             vin->data[length] = '\0';
                         });
}

EOBD_RESULT_CODE J1939_GetCalID(HeapString* list) {
    return ReadCalibrations(list, kCalIdEntrySize, WriteCalId);
}

EOBD_RESULT_CODE J1939_GetCVN(HeapString* list) {
    return ReadCalibrations(list, kCvnEntrySize, WriteCvn);
}

EOBD_RESULT_CODE J1939_GetMILSummaryStatus(std::uint8_t* block) {
    if (block == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The block is left untouched when there is no link object.
    if (g_pComPort == nullptr) {
        return ZARVO::ERC_ERR;
    }
    // Three bytes are cleared before the query; each answer that is at least 4 bytes long
    // overwrites them, so the last such answer wins.
    std::memset(block, 0, 3);
    return J1939_Request(kDM36, [&](const J1939Answer& answer) {
        if (answer.data.size() < 4) {
            return Taken::Malformed;
        }
        // Only the low four bits of the second data byte are kept.
        block[0] = answer.data[1] & 0x0F;
        block[1] = answer.data[2];
        block[2] = answer.data[3];
        return Taken::Yes;
    });
}

EOBD_RESULT_CODE J1939_GetMILStatus(std::int32_t* status) {
    if (status == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    if (g_pComPort == nullptr) {
        return ZARVO::ERC_ERR;
    }
    *status = j1939::kMiOff;
    return J1939_Request(kDM12Global, [&](const J1939Answer& answer) {
        if (answer.data.size() < kLampBytes) {
            return Taken::Malformed;
        }
        const std::int32_t state = LampState(answer.data[0], answer.data[1]);
        if (state > *status) {
            *status = state;
        }
        return Taken::Yes;
    });
}

const char* J1939ObdComplianceName(std::uint8_t value) {
    // An out-of-range value gives an empty name rather than an index past the table.
    return value < std::size(kComplianceNames) ? kComplianceNames[value] : "";
}

EOBD_RESULT_CODE J1939_GetOBDStatus(std::uint8_t address, std::uint8_t* code, HeapString* name) {
    if (code == nullptr || name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // DM5 goes to the given address with any data length; answers shorter than 3 bytes throw
    // ERC_ERR before anything is written.
    return J1939_Request(SingleQuery(kDM5, address), nullptr, kDM5.length,
                         [&](const J1939Answer& answer) {
                             if (answer.data.size() < 3) {
                                 throw EobdError{ZARVO::ERC_ERR};
                             }
                             const char* text = J1939ObdComplianceName(answer.data[2]);
                             const std::size_t length = std::strlen(text);
                             // The name is grown only when too small. The whole buffer is then
                             // zeroed, which leaves the copied text NUL-terminated even when the
                             // buffer is larger.
                             EnsureSize(*name, static_cast<std::int32_t>(length + 1));
                             std::memset(name->data, 0, static_cast<std::size_t>(name->size));
                             std::memcpy(name->data, text, length);
                             *code = answer.data[2];
                         });
}

EOBD_RESULT_CODE J1939_GetReadinessCodeRecord(ReadinessRecord* record) {
    if (record == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The incoming *record takes part in the combination, so the caller must initialise it; each
    // answer of at least 8 bytes is merged into it in turn.
    return J1939_Request(kDM5Global, [&](const J1939Answer& answer) {
        if (answer.data.size() < 8) {
            throw EobdError{ZARVO::ERC_ERR};
        }
        ReadinessRecord dm5{};
        // The readiness bytes are taken starting at the fourth data byte of the DM5 answer.
        std::memcpy(dm5.bytes, answer.data.data() + 3, sizeof dm5.bytes);
        dm5.type = RCT_J1939;
        *record = CombineReadinessCodes(*record, dm5);
        return Taken::Yes;
    });
}

// ---- trouble codes, clearing and pass-through -------------------------------

EOBD_RESULT_CODE J1939_GetDTCCount(std::uint8_t groupMask, std::int32_t* count) {
    // groupMask selects the group as in DtcQuery; the count and the list use the same queries, so
    // their totals match.
    return CountCodes(kActiveGroups, groupMask, count);
}

EOBD_RESULT_CODE J1939_GetPendingDTCCount(std::uint8_t groupMask, std::int32_t* count) {
    return CountCodes(kPendingGroups, groupMask, count);
}

EOBD_RESULT_CODE J1939_GetDTC(std::uint8_t groupMask, std::int32_t* count, std::uint32_t* dtcs) {
    return ListCodes(kActiveGroups, groupMask, count, dtcs);
}

EOBD_RESULT_CODE J1939_GetPendingDTC(std::uint8_t groupMask, std::int32_t* count,
                                     std::uint32_t* dtcs) {
    return ListCodes(kPendingGroups, groupMask, count, dtcs);
}

EOBD_RESULT_CODE J1939_ClearAllDTCs(std::uint8_t address, std::uint8_t* responder) {
    try {
        const std::vector<std::uint8_t> records =
            j1939::FetchRecords({address, kModeGlobal, 0xFED3, 5000});
        if (records.empty()) {
            // A global clear need not be acknowledged.
            return address == kAnyEcu ? ZARVO::OK : ZARVO::ERC_NO_RESPONSE;
        }
        // At least 3 record bytes are needed before records[1] is read as the answering source.
        if (records.size() < 3) {
            return ZARVO::ERC_ERR;
        }
        // *responder is written before the address check, so it holds the answering source even
        // when the call returns ERC_NO_RESPONSE.
        if (responder != nullptr) {
            *responder = records[1];
        }
        if (address != kAnyEcu && records[1] != address) {
            return ZARVO::ERC_NO_RESPONSE;
        }
        std::size_t pos = 0;
        const J1939Answer answer = j1939::NextRecord(records, pos);
        // Only the first record is decoded. When it is something other than an acknowledgement,
        // the clear counts as done.
        if (!answer.IsAck()) {
            return ZARVO::OK;
        }
        if (answer.data.empty()) {
            return ZARVO::ERC_ERR;
        }
        switch (answer.data[0]) {
            case j1939::kAckPositive:
                return ZARVO::OK;
            case j1939::kAckNegative:
                return ZARVO::ERC_CMD_REJECTED;
            default:
                return ZARVO::ERC_ERR;
        }
    } catch (const EobdError& error) {
        return error.code;
    } catch (const std::bad_alloc&) {
        return ZARVO::ERC_ERR;
    }
}

EOBD_RESULT_CODE J1939_SendCommand(std::uint8_t ecu, const std::uint8_t* request, int requestLength,
                                   std::uint8_t* response, int* responseLength) {
    // The request length must be between 0 and kMaxPassThroughRequest. *responseLength is the
    // response capacity on entry, and null buffers are accepted only with length 0.
    if (requestLength < 0 || requestLength > kMaxPassThroughRequest ||
        (request == nullptr && requestLength > 0) || responseLength == nullptr ||
        *responseLength < 0 || (response == nullptr && *responseLength > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    try {
        // The frame sent is the OBD request command byte, the ECU address, then the caller's
        // request bytes unchanged.
        std::vector<std::uint8_t> command{obd::kObdRequestCommand, ecu};
        command.insert(command.end(), request, request + requestLength);
        std::uint32_t replyLength = 0;
        // replyLength covers a 2-byte header plus the ECU's payload, so anything shorter is an
        // error.
        if (!obd::Exchange(*port, command, 0, &replyLength) || replyLength < 2) {
            return ZARVO::ERC_ERR;
        }
        std::uint8_t header[2] = {};
        // The header must echo the command byte; a nonzero second byte is reported as a
        // communication problem rather than a plain error.
        if (port->GetResponse(header, 2, 0) != 2 || header[0] != obd::kObdRequestCommand) {
            return ZARVO::ERC_ERR;
        }
        if (header[1] != 0) {
            return ZARVO::ERC_ERR_COM_PROBLEM;
        }
        // Example: a replyLength of 10 gives an 8-byte payload. A payload of 0 means the ECU did
        // not answer.
        const auto n = static_cast<int>(replyLength - 2);
        if (n == 0) {
            return ZARVO::ERC_NO_RESPONSE;
        }
        // The payload is left unread when the buffer is too small; *responseLength tells the
        // caller the size to retry with.
        if (*responseLength < n) {
            *responseLength = n;
            return ZARVO::ERC_SMALL_BUFFER;
        }
        if (port->GetResponse(response, static_cast<std::uint32_t>(n), 2) !=
            static_cast<std::uint32_t>(n)) {
            return ZARVO::ERC_ERR;
        }
        *responseLength = n;
        return ZARVO::OK;
    } catch (const std::bad_alloc&) {
        return ZARVO::ERC_ERR;
    }
}
