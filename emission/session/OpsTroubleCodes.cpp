// Stored trouble codes, their text and category.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <vector>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/OperationFrame.h"
#include "vorn/heap.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// The four class bits ORed together (0x02|0x04|0x08|0x10 = 0x1E). A mask equal to this asks for
// every class at once.
constexpr std::uint8_t kAllClasses = 0x1E;
constexpr std::array<std::uint8_t, 4> kClassBits{0x02, 0x04, 0x08, 0x10};
constexpr std::size_t kRequestCapacity = 256;
// Upper bound on OP_GetDTC requests to one ECU while its answers keep differing.
constexpr int kDifferenceRequests = 3;
constexpr int kJ1939DtcRequests = 3;
constexpr int kJ1939CountRequests = 4;
// Marks that no reader has reported a layout yet. It is compared against readers' format outputs,
// never written as a format.
constexpr int kNoFormat = -1;

constexpr char kHex[] = "0123456789ABCDEF";
// Indexed by the top two bits of the code: 0 gives P, 1 gives C, 2 gives B, 3 gives U.
constexpr char kLetters[] = "PCBU";

// A text freed on the process heap when the line is written.
struct OwnedHeapText {
    HeapString text{nullptr, 0};
    OwnedHeapText() = default;
    // Copying is deleted so each text is freed by exactly one owner.
    OwnedHeapText(const OwnedHeapText&) = delete;
    OwnedHeapText& operator=(const OwnedHeapText&) = delete;
    ~OwnedHeapText() { vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data); }
};

// Bytes of text and NUL each format needs.
std::int32_t TextSize(EOBD_DTC_FORMAT format) {
    // "P0123" plus NUL is 6. "P0123/45" plus NUL is 9. "SPN" with six digits, "/", two digits and
    // NUL is 13. dtc>>13 stays below 524288 and the FMI below 32, so the text always fits.
    if (format == DTCF_2BYTE) {
        return 6;
    }
    return format == DTCF_J1939 ? 13 : 9;
}

// The two DTC bytes as the letter and four characters.
void WriteTwoByteCode(std::uint32_t code, char* out) {
    // For 0x0123: bits 15-14 are 0, giving 'P'; bits 13-12 are 0, giving '0'; then the three
    // nibbles give "P0123". For 0x4123 the top bits are 1, giving "C0123".
    out[0] = kLetters[(code >> 14) & 0x3];
    out[1] = static_cast<char>('0' + ((code >> 12) & 0x3));
    out[2] = kHex[(code >> 8) & 0xF];
    out[3] = kHex[(code >> 4) & 0xF];
    out[4] = kHex[code & 0xF];
}

// The first DTC byte of the value in its format.
std::uint8_t FirstCodeByte(std::uint32_t dtc, EOBD_DTC_FORMAT format) {
    // A two-byte value holds its code in the low 16 bits, so its first byte is bits 15-8 (0x0123
    // gives 0x01). Other layouts start at bits 31-24.
    return static_cast<std::uint8_t>(format == DTCF_2BYTE ? dtc >> 8 : dtc >> 24);
}

// The outcome of one pass over the ECUs or classes.
struct Pass {
    // Set by any OK. Without one, Result gives the last failure, or ERC_ERR when nothing was
    // taken.
    bool success = false;
    EOBD_RESULT_CODE lastFailure = ZARVO::ERC_ERR;

    void Take(EOBD_RESULT_CODE r) {
        if (r == ZARVO::OK) {
            success = true;
        } else {
            lastFailure = r;
        }
    }
    EOBD_RESULT_CODE Result() const { return success ? ZARVO::OK : lastFailure; }
};

// J1939 busy answers: repeated after a pause up to `requests` requests in
// all; a final "cannot respond" means not supported.
template <typename Request>
EOBD_RESULT_CODE AskJ1939Busy(Request&& request, int requests, std::uint32_t pauseMs) {
    // The first request counts toward the limit: with requests = 4, up to three more follow, each
    // after a pause. Only NO_RESPONSE and REPEAT_REQUEST are asked again. A final NO_RESPONSE is
    // returned as it is.
    EOBD_RESULT_CODE r = PassComProblem(request());
    for (int made = 1;
         (r == ZARVO::ERC_NO_RESPONSE || r == ZARVO::ERC_REPEAT_REQUEST) && made < requests;
         ++made) {
        vorn::Sleep(pauseMs);
        r = PassComProblem(request());
    }
    return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
}

// The class masks of the J1939 requests: one for all classes, else one
// per selected class in the order A, B1, B2, C.
std::vector<std::uint8_t> J1939ClassRequests(std::uint8_t groupMask) {
    if (groupMask == kAllClasses) {
        return {kAllClasses};
    }
    std::vector<std::uint8_t> out;
    for (std::uint8_t bit : kClassBits) {
        if ((groupMask & bit) != 0) {
            out.push_back(bit);
        }
    }
    return out;
}

}  // namespace

EOBD_RESULT_CODE CEobdEmission::GetDTCCount(int* count, std::uint8_t groupMask) {
    if (count == nullptr) {
        return RefuseBadParam(*this, "GetDTCCount:");
    }
    *count = 0;
    return RunOperation(
        *this, "GetDTCCount:",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            *count = 0;
            Pass pass;
            // A reader's count is added only on OK. The result is still taken either way, so the
            // pass outcome follows the same rule as Pass.
            auto add = [&](EOBD_RESULT_CODE r, std::int32_t local) {
                if (r == ZARVO::OK) {
                    *count += local;
                }
                pass.Take(r);
            };
            if (family == RequestFamily::J1939) {
                for (std::uint8_t mask : J1939ClassRequests(groupMask)) {
                    std::int32_t local = 0;
                    const EOBD_RESULT_CODE r = AskJ1939Busy(
                        [&] {
                            // Reset before each request, so a busy answer's value is not carried
                            // into the next try.
                            local = 0;
                            return J1939_GetDTCCount(mask, &local);
                        },
                        kJ1939CountRequests, j1939DtcPauseMs);
                    add(r, local);
                }
                return pass.Result();
            }
            // Older and CAN readers have no class filter. A partial mask such as 0x02 is refused
            // before any request is sent, and *count stays 0.
            if (family != RequestFamily::WwhObd && groupMask != kAllClasses) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            for (const ECUInfo& ecu : ECUList) {
                if (ecu.protocol != CurrentProtocol) {
                    continue;
                }
                std::int32_t local = 0;
                EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
                switch (family) {
                    case RequestFamily::Older:
                        r = OP_GetDTCCount(ecu.address, &local);
                        break;
                    case RequestFamily::Can:
                        r = CAN_GetDTCCount(ecu.address, &local);
                        break;
                    default:
                        r = WWHOBD_GetDTCCount(ecu.address, groupMask, &local);
                        break;
                }
                // J1939 results go through PassComProblem inside AskJ1939Busy. Here the other
                // families pass each result through it before counting.
                add(PassComProblem(r), local);
            }
            return pass.Result();
        },
        [&](EOBD_RESULT_CODE r) {
            LogF("ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                LogF("DTCs count: %d ", *count);
            }
        },
        FrameOptions{true});
}

EOBD_RESULT_CODE CEobdEmission::GetDTC(int* count, std::uint32_t* dtcs, EOBD_DTC_FORMAT* format,
                                       std::uint8_t groupMask) {
    if (AnyNull(count, format) || (dtcs == nullptr && *count > 0)) {
        return RefuseBadParam(*this, "GetDTC:");
    }
    // The caller's room, read before the frame runs. *count is overwritten only once a pass has
    // succeeded.
    const int capacity = *count;
    // The format is reported also when the pass fails; over WWH-OBD only the
    // readers' answers tell it.
    if (CurrentProtocol == SAE_J1939_TRUCK) {
        *format = DTCF_J1939;
    } else if (CurrentProtocol != ISO_27145_WWHOBD) {
        *format = DTCF_2BYTE;
    }
    std::vector<std::uint32_t> collected;
    // Kept outside the body and reused for each request. collect copies from it right after each
    // call, before the next request overwrites it.
    std::array<std::uint32_t, kRequestCapacity> buffer{};
    // Kept outside the body so the finisher logs the same number the body wrote to *count.
    int found = 0;

    const EOBD_RESULT_CODE result = RunOperation(
        *this, "GetDTC:",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            collected.clear();
            Pass pass;
            auto collect = [&](EOBD_RESULT_CODE r, std::int32_t n) {
                if (r == ZARVO::OK && n > 0) {
                    // Only positive counts are copied, at most the 256 entries the buffer holds.
                    const auto end = static_cast<std::size_t>(n) < buffer.size()
                                         ? static_cast<std::size_t>(n)
                                         : buffer.size();
                    collected.insert(collected.end(), buffer.begin(),
                                     buffer.begin() + static_cast<std::ptrdiff_t>(end));
                }
                pass.Take(r);
            };
            if (family == RequestFamily::J1939) {
                for (std::uint8_t mask : J1939ClassRequests(groupMask)) {
                    std::int32_t n = 0;
                    const EOBD_RESULT_CODE r = AskJ1939Busy(
                        [&] {
                            n = static_cast<std::int32_t>(kRequestCapacity);
                            return J1939_GetDTC(mask, &n, buffer.data());
                        },
                        kJ1939DtcRequests, j1939DtcPauseMs);
                    collect(r, n);
                }
            } else if (family == RequestFamily::WwhObd) {
                // One list, one format: codes of an ECU that answers in
                // another format than the first would be shown wrongly.
                int listFormat = kNoFormat;
                for (const ECUInfo& ecu : ECUList) {
                    if (ecu.protocol != CurrentProtocol) {
                        continue;
                    }
                    std::int32_t n = static_cast<std::int32_t>(kRequestCapacity);
                    int ecuFormat = kNoFormat;
                    const EOBD_RESULT_CODE r = PassComProblem(
                        WWHOBD_GetDTC(ecu.address, groupMask, &n, buffer.data(), &ecuFormat));
                    // An ECU that answers OK with codes but no layout skips the check and is
                    // collected into the list. The first ECU that reports a layout fixes the
                    // list's format.
                    if (r == ZARVO::OK && n > 0 && ecuFormat != kNoFormat) {
                        if (listFormat == kNoFormat) {
                            listFormat = ecuFormat;
                        }
                        if (ecuFormat != listFormat) {
                            for (std::int32_t i = 0; i < n && i < std::ssize(buffer); ++i) {
                                OwnedHeapText text;
                                DTC2Text(buffer[static_cast<std::size_t>(i)], &text.text,
                                         ecuFormat);
                                char line[160];
                                std::snprintf(line, sizeof line,
                                              "DTC %s of ECU %02X dropped: format %d, the list "
                                              "holds format %d",
                                              text.text.data == nullptr ? "" : text.text.data,
                                              static_cast<unsigned>(ecu.address), ecuFormat,
                                              listFormat);
                                CEobd::WriteToLog(line, LOG_ERROR);
                            }
                            // The dropped ECU still counts as answering. With the first ECU giving
                            // two codes in one layout and the next three in another, the result is
                            // OK with two codes.
                            pass.Take(r);
                            continue;
                        }
                    }
                    collect(r, n);
                }
                // Without any reader reporting a layout, *format keeps the caller's value.
                if (listFormat != kNoFormat) {
                    *format = listFormat;
                }
            } else {
                if (groupMask != kAllClasses) {
                    return ZARVO::ERC_NOT_SUPPORTED;
                }
                for (const ECUInfo& ecu : ECUList) {
                    if (ecu.protocol != CurrentProtocol) {
                        continue;
                    }
                    std::int32_t n = 0;
                    EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
                    if (family == RequestFamily::Can) {
                        n = static_cast<std::int32_t>(kRequestCapacity);
                        r = PassComProblem(CAN_GetDTC(ecu.address, &n, buffer.data()));
                    } else {
                        // Up to three requests with a pause before the second and third. Any
                        // answer other than ERC_DTC_DIFFERENCE ends the loop at once.
                        for (int made = 0; made < kDifferenceRequests; ++made) {
                            if (made > 0) {
                                vorn::Sleep(dtcDifferencePauseMs);
                            }
                            n = static_cast<std::int32_t>(kRequestCapacity);
                            r = PassComProblem(OP_GetDTC(ecu.address, &n, buffer.data()));
                            if (r != ZARVO::ERC_DTC_DIFFERENCE) {
                                break;
                            }
                        }
                        // The third differing answer is taken as it is.
                        if (r == ZARVO::ERC_DTC_DIFFERENCE) {
                            r = ZARVO::OK;
                        }
                    }
                    collect(r, n);
                }
            }
            // On failure *count keeps the capacity and found stays 0. The finisher then logs no
            // codes.
            if (!pass.success) {
                return pass.lastFailure;
            }
            found = static_cast<int>(collected.size());
            *count = found;
            // *count already holds the needed number, so a caller can grow its array and call
            // again.
            if (found > capacity) {
                return ZARVO::ERC_SMALL_BUFFER;
            }
            std::copy(collected.begin(), collected.end(), dtcs);
            return ZARVO::OK;
        },
        [&](EOBD_RESULT_CODE r) {
            LogF("ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::ERC_SMALL_BUFFER) {
                LogF("Small buffer - requested minimally %d size DWORD array.", found);
            } else if (r == ZARVO::OK) {
                LogF("DTC count: %d ", found);
                for (int i = 0; i < found; ++i) {
                    OwnedHeapText text;
                    DTC2Text(dtcs[i], &text.text, *format);
                    LogF("DTC #%d: %s", i + 1, text.text.data == nullptr ? "" : text.text.data);
                }
            }
        },
        FrameOptions{true});
    return result;
}

// Returns the record it was given. It grows the text first when data is null or smaller than the
// layout needs. If allocation fails, nothing is written and the record is returned unchanged.
HeapString* CEobdEmission::DTC2Text(std::uint32_t dtc, HeapString* text, EOBD_DTC_FORMAT format) {
    if (text == nullptr) {
        return text;
    }
    const std::int32_t needed = TextSize(format);
    if (text->data == nullptr || text->size < needed) {
        void* grown = text->data == nullptr
                          ? vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY,
                                            static_cast<std::size_t>(needed))
                          : vorn::HeapReAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY,
                                              text->data, static_cast<std::size_t>(needed));
        if (grown == nullptr) {
            return text;  // nothing to write into; the record stays as it was
        }
        text->data = static_cast<char*>(grown);
        text->size = needed;
    }
    char* out = text->data;
    if (format == DTCF_J1939) {
        // The SPN is bits 31-13 and the FMI bits 12-8. 0x2300 gives SPN 1 and FMI 3, so the text
        // is "SPN000001/03".
        std::snprintf(out, static_cast<std::size_t>(needed), "SPN%06" PRIu32 "/%02" PRIu32,
                      static_cast<std::uint32_t>(dtc >> 13),
                      static_cast<std::uint32_t>((dtc >> 8) & 0x1F));
    } else if (format == DTCF_2BYTE) {
        WriteTwoByteCode(dtc & 0xFFFF, out);
        out[5] = 0;
    } else {
        // The upper 16 bits are written as the code, then bits 15-8 as two hex digits: 0x01234500
        // gives "P0123/45".
        WriteTwoByteCode(dtc >> 16, out);
        out[5] = '/';
        out[6] = kHex[(dtc >> 12) & 0xF];
        out[7] = kHex[(dtc >> 8) & 0xF];
        out[8] = 0;
    }
    return text;
}

bool CEobdEmission::CheckForDTCType(EOBD_DTC_TYPE type, std::uint32_t dtc, EOBD_DTC_FORMAT format) {
    if (format == DTCF_J1939) {
        return false;  // SPN/FMI codes have no letter
    }
    // The P0 to P2 types compare their own value with the first byte's high nibble. The letter
    // types compare their offset from DTCT_P with its top two bits, so a first byte of 0x41
    // matches the letter one past DTCT_P.
    const std::uint8_t first = FirstCodeByte(dtc, format);
    switch (static_cast<std::uint32_t>(type)) {
        case DTCT_P0:
        case DTCT_P1:
        case DTCT_P2:
            return (first >> 4) == static_cast<std::uint32_t>(type);
        case DTCT_P:
        case DTCT_C:
        case DTCT_B:
        case DTCT_U:
            return (first >> 6) == static_cast<std::uint32_t>(type - DTCT_P);
        default:
            return false;
    }
}
