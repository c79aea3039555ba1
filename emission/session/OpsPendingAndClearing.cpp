// Pending trouble codes, clearing and raw commands.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/OperationFrame.h"
#include "vorn/heap.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// Entries one pending-code request may hand back.
constexpr int kRequestCapacity = 256;
// The four class bits ORed together: 0x02|0x04|0x08|0x10 = 0x1E. Only a mask exactly equal to this
// is sent as one request for every class.
constexpr std::uint8_t kAllClasses = 0x1E;
constexpr std::array<std::uint8_t, 4> kClassBits{0x02, 0x04, 0x08, 0x10};
// The destination of the single J1939 clear request. J1939 clears with this one request, while the
// other families clear ECU by ECU.
constexpr std::uint8_t kGlobalAddress = 0xFF;

// The J1939 class requests of a mask: all classes in one request, else one
// per class bit in class order; other bits are ignored.
std::vector<std::uint8_t> J1939ClassRequests(std::uint8_t groupMask) {
    // Exact equality only: 0x1F carries the extra bit 0x01, so it splits into
    // {0x02,0x04,0x08,0x10} and 0x01 is dropped. A mask of 0x06 gives {0x02,0x04}. A mask with no
    // class bit gives an empty list, so no request is made.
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

// The bookkeeping of one pass over the ECUs or classes: a reader's OK
// counts as an answer, any other code but a link failure is remembered and
// the pass goes on; a link failure ends the pass for the frame's reconnect.
struct PassState {
    bool answered = false;
    // The starting value is what a pass reports when it made no request at all, for example with
    // no ECU of the current protocol or an empty class list.
    EOBD_RESULT_CODE lastFailure = ZARVO::ERC_ERR;

    // Returns true only on OK, so callers add counts only from readers that answered. A failure is
    // first handed to PassComProblem. A J1939 busy answer (ERC_REPEAT_REQUEST) is kept as
    // ERC_NOT_SUPPORTED.
    bool Take(EOBD_RESULT_CODE r, bool j1939) {
        if (r == ZARVO::OK) {
            answered = true;
            return true;
        }
        PassComProblem(r);
        lastFailure = (j1939 && r == ZARVO::ERC_REPEAT_REQUEST) ? ZARVO::ERC_NOT_SUPPORTED : r;
        return false;
    }
    // One OK anywhere makes the whole pass OK, even when other readers failed. Answers of
    // NO_RESPONSE then OK give OK. Answers of OK then NO_RESPONSE also give OK. Without any OK,
    // the last failure taken wins.
    EOBD_RESULT_CODE Result() const { return answered ? ZARVO::OK : lastFailure; }
};

void LogResCode(CEobdEmission& self, EOBD_RESULT_CODE r) {
    // snprintf cuts a long result name to fit the 128 bytes, so the line is always terminated.
    char line[128];
    std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(r));
    self.WriteToLog(line);
}

}  // namespace

// *count is zeroed before the frame runs, so a refusal or failure inside RunOperation still leaves
// 0 for the caller.
EOBD_RESULT_CODE CEobdEmission::GetPendingDTCCount(int* count, std::uint8_t groupMask) {
    static constexpr const char* kEntry = "GetPendingDTCCount:";
    if (count == nullptr) {
        return RefuseBadParam(*this, kEntry);
    }
    *count = 0;
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            *count = 0;
            // The body starts again from zero each time it runs, so counts from an earlier run are
            // never added twice.
            PassState pass;
            if (family == RequestFamily::J1939) {
                for (std::uint8_t mask : J1939ClassRequests(groupMask)) {
                    std::int32_t n = 0;
                    // A reader's negative count is taken as 0 by the max below, so it can't lower
                    // the total.
                    if (pass.Take(J1939_GetPendingDTCCount(mask, &n), true)) {
                        *count += std::max<std::int32_t>(n, 0);
                    }
                }
                return pass.Result();
            }
            for (const ECUInfo& ecu : ECUList) {
                if (ecu.protocol != CurrentProtocol) {
                    continue;
                }
                std::int32_t n = 0;
                EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
                // Only the WWH-OBD reader takes the group mask. The Older and CAN readers ignore
                // it and count every code. The default branch also catches any other family.
                switch (family) {
                    case RequestFamily::Older:
                        r = OP_GetPendingDTCCount(ecu.address, &n);
                        break;
                    case RequestFamily::Can:
                        r = CAN_GetPendingDTCCount(ecu.address, &n);
                        break;
                    default:
                        r = WWHOBD_GetPendingDTCCount(ecu.address, groupMask, &n);
                        break;
                }
                if (pass.Take(r, false)) {
                    *count += std::max<std::int32_t>(n, 0);
                }
            }
            return pass.Result();
        },
        [&](EOBD_RESULT_CODE r) {
            // A failed call reports no codes, also after a link failure in
            // the middle of a pass.
            if (r != ZARVO::OK) {
                *count = 0;
            }
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                LogF("Pending DTCs count: %d ", *count);
            }
        },
        FrameOptions{true});
}

// *count is both in and out: the caller's capacity on entry, the needed or written number on
// return. dtcs may be null only when *count <= 0, which makes a size query. *count 0, dtcs null
// and three codes found gives *count 3 and ERC_SMALL_BUFFER.
EOBD_RESULT_CODE CEobdEmission::GetPendingDTC(int* count, std::uint32_t* dtcs,
                                              EOBD_DTC_FORMAT* format, std::uint8_t groupMask) {
    static constexpr const char* kEntry = "GetPendingDTC:";
    if (count == nullptr || format == nullptr || (dtcs == nullptr && *count > 0)) {
        return RefuseBadParam(*this, kEntry);
    }
    std::vector<std::uint32_t> merged;
    // WWH-OBD ECUs say which layout their records have; a pass in which
    // none reports records still gives the three-byte layout of ISO 27145
    // rather than whatever the caller left in *format.
    EOBD_DTC_FORMAT wwhFormat = DTCF_3BYTE;
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            merged.clear();
            wwhFormat = DTCF_3BYTE;
            PassState pass;
            // One buffer serves every request. Before each call n is reset to the capacity,
            // because the reader takes it as room and returns it as count.
            std::array<std::uint32_t, kRequestCapacity> buffer{};
            auto append = [&](std::int32_t n) {
                // A reader's count is kept within the buffer: 300 becomes 256, -1 becomes 0. This
                // keeps insert inside the array.
                n = std::clamp<std::int32_t>(n, 0, kRequestCapacity);
                merged.insert(merged.end(), buffer.begin(), buffer.begin() + n);
            };
            if (family == RequestFamily::J1939) {
                for (std::uint8_t mask : J1939ClassRequests(groupMask)) {
                    std::int32_t n = kRequestCapacity;
                    if (pass.Take(J1939_GetPendingDTC(mask, &n, buffer.data()), true)) {
                        append(n);
                    }
                }
            } else {
                for (const ECUInfo& ecu : ECUList) {
                    if (ecu.protocol != CurrentProtocol) {
                        continue;
                    }
                    std::int32_t n = kRequestCapacity;
                    EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
                    switch (family) {
                        case RequestFamily::Older:
                            r = OP_GetPendingDTC(ecu.address, &n, buffer.data());
                            break;
                        case RequestFamily::Can:
                            r = CAN_GetPendingDTC(ecu.address, &n, buffer.data());
                            break;
                        default:
                            r = WWHOBD_GetPendingDTC(ecu.address, groupMask, &n, buffer.data(),
                                                     &wwhFormat);
                            break;
                    }
                    if (pass.Take(r, false)) {
                        append(n);
                    }
                }
            }
            // With no answering reader the failure is returned before *count is touched, so the
            // caller's capacity stays as it was.
            if (!pass.answered) {
                return pass.Result();
            }
            const int needed = static_cast<int>(merged.size());
            // For *count 2 and five merged codes, *count becomes 5, ERC_SMALL_BUFFER is returned
            // and nothing is copied into dtcs.
            if (*count < needed) {
                *count = needed;
                return ZARVO::ERC_SMALL_BUFFER;
            }
            std::copy(merged.begin(), merged.end(), dtcs);
            *count = needed;
            return ZARVO::OK;
        },
        [&](EOBD_RESULT_CODE r) {
            // The format is set for every result, failures included. It is chosen by the protocol
            // family, not by the pass. WWH-OBD takes whatever its readers last wrote into
            // wwhFormat, else the three-byte layout.
            switch (FamilyOf(CurrentProtocol)) {
                case RequestFamily::J1939:
                    *format = DTCF_J1939;
                    break;
                case RequestFamily::WwhObd:
                    *format = wwhFormat;
                    break;
                default:
                    *format = DTCF_2BYTE;
                    break;
            }
            LogResCode(*this, r);
            if (r == ZARVO::ERC_SMALL_BUFFER) {
                LogF("Small buffer - requested minimally %d size DWORD array.", *count);
            } else if (r == ZARVO::OK) {
                LogF("Pending DTCs count: %d ", *count);
                for (int i = 0; i < *count; ++i) {
                    // DTC2Text allocates the text when data is null, so each line frees its own
                    // allocation right after logging.
                    HeapString text{nullptr, 0};
                    DTC2Text(dtcs[i], &text, *format);
                    LogF("Pending DTC #%d: %s", i + 1, text.data != nullptr ? text.data : "");
                    if (text.data != nullptr) {
                        vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data);
                    }
                }
            }
        },
        FrameOptions{true});
}

// Any exception turns into ERC_ERR. Otherwise the result is the clear outcome, and the log lines
// show each ECU's code.
EOBD_RESULT_CODE CEobdEmission::ClearAllDTCs() {
    EOBD_RESULT_CODE total = ZARVO::OK;
    try {
        WriteToLog("Clear all DTCs:");
        const RequestFamily family = FamilyOf(CurrentProtocol);
        if (family == RequestFamily::J1939) {
            total = J1939_ClearAllDTCs(kGlobalAddress, nullptr);
            // A busy J1939 answer is reported as not supported, as in the read passes.
            if (total == ZARVO::ERC_REPEAT_REQUEST) {
                total = ZARVO::ERC_NOT_SUPPORTED;
            }
        } else if (family == RequestFamily::None) {
            // Nothing was cleared: no session to clear on.
            total = ZARVO::ERC_ERR;
        } else {
            bool asked = false;
            for (const ECUInfo& ecu : ECUList) {
                if (ecu.protocol != CurrentProtocol) {
                    continue;
                }
                asked = true;
                EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
                switch (family) {
                    case RequestFamily::Older:
                        r = OP_ClearAllDTCs(ecu.address);
                        break;
                    case RequestFamily::Can:
                        r = CAN_ClearAllDTCs(ecu.address);
                        break;
                    default:
                        r = WWHOBD_ClearAllDTCs(ecu.address);
                        break;
                }
                LogF("ECU #%#04x - ResCode: %s", static_cast<unsigned>(ecu.address),
                     ResultCodeName(r));
                // Unlike the read passes, one failing ECU fails the whole clear. total keeps the
                // code of the last ECU that failed. For answers OK, NO_RESPONSE, OK the result is
                // NO_RESPONSE.
                if (r != ZARVO::OK) {
                    total = r;
                }
            }
            // Without an ECU of the protocol nothing was cleared, and the
            // caller must not take the codes for gone.
            if (!asked) {
                total = ZARVO::ERC_ERR;
            }
        }
        LogF("Total ResCode: %s", ResultCodeName(total));
    } catch (...) {
        total = ZARVO::ERC_ERR;
    }
    return total;
}

EOBD_RESULT_CODE CEobdEmission::SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                            int requestLength, std::uint8_t* response,
                                            int* responseLength) {
    // This starting value is also the result when there is no session family, or when no ECU of
    // the current protocol has the given address.
    EOBD_RESULT_CODE result = ZARVO::ERC_BAD_PARAM;
    try {
        WriteToLog("Send command:");
        const RequestFamily family = FamilyOf(CurrentProtocol);
        if (response == nullptr || responseLength == nullptr) {
            result = ZARVO::ERC_BAD_PARAM;
        } else if (family == RequestFamily::J1939) {
            // J1939 sends to any address without checking it against ECUList. The other families
            // first require a known ECU.
            result = J1939_SendCommand(ecu, request, requestLength, response, responseLength);
        } else if (family != RequestFamily::None) {
            // The address must belong to an ECU of the current protocol. An ECU listed under
            // another protocol does not count.
            const bool known = std::any_of(ECUList.begin(), ECUList.end(), [&](const ECUInfo& e) {
                return e.protocol == CurrentProtocol && e.address == ecu;
            });
            if (known) {
                switch (family) {
                    case RequestFamily::Older:
                        result =
                            OP_SendCommand(ecu, request, requestLength, response, responseLength);
                        break;
                    case RequestFamily::Can:
                        result =
                            CAN_SendCommand(ecu, request, requestLength, response, responseLength);
                        break;
                    default:
                        result = WWHOBD_SendCommand(ecu, request, requestLength, response,
                                                    responseLength);
                        break;
                }
            }
        }
        LogResCode(*this, result);
    } catch (...) {
        result = ZARVO::ERC_ERR;
    }
    return result;
}
