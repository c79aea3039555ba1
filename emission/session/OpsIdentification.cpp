// Vehicle identification number, calibration identifications and verification numbers.
#include <cstring>
#include <string>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/OperationFrame.h"
#include "vorn/heap.h"
#include "vorn/thread.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

constexpr std::uint8_t kGlobalAddress = 0xFF;
constexpr std::uint8_t kVinSource = 0x00;
constexpr std::int32_t kVinLength = 17;
// At most two extra requests: on J1939 for each global list request, and across the ECU walk as
// one shared budget, so if the first ECU uses both repeats, a later busy ECU gets none.
constexpr int kCvnRepeats = 2;

// A list the operation fills ECU by ECU; its buffer goes back to the
// process heap with the call.
struct ScratchText {
    // Owns whatever buffer the ECU readers leave in text; copying is deleted so that buffer is
    // handed to HeapFree exactly once, when the operation returns.
    HeapString text{nullptr, 0};
    ScratchText() = default;
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    ~ScratchText() { vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data); }
};

// Empties the caller's text or list without touching more than it holds.
void ClearFront(HeapString* s) {
    if (s->data == nullptr) {
        return;
    }
    // Two zero bytes when the buffer holds them, so the front reads both as an empty text and as a
    // list with no entries; a one-byte buffer gets one zero and an empty one is left alone.
    if (s->size >= 2) {
        s->data[1] = 0;
        s->data[0] = 0;
    } else if (s->size == 1) {
        s->data[0] = 0;
    }
}

// The text up to its NUL, never past the buffer.
std::string TextOf(const HeapString& s) {
    if (s.data == nullptr || s.size <= 0) {
        return {};
    }
    // Without a NUL inside size bytes the whole buffer is taken, e.g. size 17 with no NUL gives
    // all 17 characters.
    return std::string(s.data, ::strnlen(s.data, static_cast<std::size_t>(s.size)));
}

// Letters, digits, blank and the four marks * - . _ are kept; everything else is blanked by
// CleanVin.
bool KeptInVin(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '*' || c == '-' || c == '.' || c == '_';
}

// The VIN's first 17 positions, whatever the text's length: a byte outside
// the VIN alphabet (NUL included) becomes a blank. Bounded by the buffer.
void CleanVin(HeapString* vin) {
    if (vin->data == nullptr) {
        return;
    }
    // Only the first min(size, 17) bytes are touched: size 10 cleans 10, size 20 cleans 17 and
    // leaves the rest as read.
    const std::int32_t n = vin->size < kVinLength ? vin->size : kVinLength;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!KeptInVin(static_cast<unsigned char>(vin->data[i]))) {
            vin->data[i] = ' ';
        }
    }
}

// The info-type list reuses PIDSupport; its pid field holds the info type.
bool HasInfoType(const InfoTypeSupportList& list, std::uint8_t ecu, std::uint8_t infoType) {
    for (const PIDSupport& p : list) {
        if (p.ecu == ecu && p.pid == infoType) {
            return true;
        }
    }
    return false;
}

bool HasDID(const DIDSupportList& list, std::uint8_t ecu, std::uint16_t did) {
    for (const DIDSupport& d : list) {
        if (d.ecu == ecu && d.did == did) {
            return true;
        }
    }
    return false;
}

using EcuTextReader = EOBD_RESULT_CODE (*)(std::uint8_t, HeapString*);
using GlobalListReader = EOBD_RESULT_CODE (*)(HeapString*);

// What tells the calibration-ID and verification-number operations apart.
struct CalibrationListOp {
    const char* entryLine;
    // On the older protocols an ECU counts only when it lists both this and infoType; the CAN path
    // checks infoType alone.
    std::uint8_t countInfoType;  // older protocols: the message count
    std::uint8_t infoType;
    std::uint16_t did;
    EcuTextReader older;
    EcuTextReader can;
    EcuTextReader wwhobd;
    GlobalListReader j1939;
    bool repeats;  // ERC_REPEAT_REQUEST is asked again after a pause
};

// Calibration IDs take no repeats, so the pause argument goes unused for them.
constexpr CalibrationListOp kCalIdOp{"GetCalID:",     0x03,           0x04,
                                     0xF804,          OP_GetCalID,    CAN_GetCalID,
                                     WWHOBD_GetCalID, J1939_GetCalID, false};
constexpr CalibrationListOp kCvnOp{"GetCVN:",  0x05,          0x06,         0xF806, OP_GetCVN,
                                   CAN_GetCVN, WWHOBD_GetCVN, J1939_GetCVN, true};

// One line per entry of the list, in order; a list without entries gives
// one empty line. Never reads past the buffer.
void LogEntries(CEobdEmission& self, const HeapString& list) {
    bool any = false;
    if (list.data != nullptr) {
        std::int32_t pos = 0;
        // Entries are NUL-separated and an empty entry ends the list: "A\0B\0\0" logs A then B and
        // stops at the third NUL.
        while (pos < list.size && list.data[pos] != 0) {
            const std::int32_t start = pos;
            while (pos < list.size && list.data[pos] != 0) {
                ++pos;
            }
            const std::string entry(list.data + start, static_cast<std::size_t>(pos - start));
            self.WriteToLog(entry.c_str());
            any = true;
            // Steps over the NUL that ended the entry.
            ++pos;
        }
    }
    if (!any) {
        self.WriteToLog("");
    }
}

// The calibration list of every ECU of the session into the caller's list.
EOBD_RESULT_CODE ReadCalibrationList(CEobdEmission& self, const CalibrationListOp& op,
                                     HeapString* list, std::uint32_t repeatPauseMs) {
    if (list == nullptr) {
        return RefuseBadParam(self, op.entryLine);
    }
    // Prepared also when no protocol runs (no attempt then).
    ClearFront(list);
    ScratchText scratch;
    const EOBD_RESULT_CODE result = RunOperation(
        self, op.entryLine,
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            // Cleared again at each attempt, so the appends below start from an empty list.
            ClearFront(list);
            if (family == RequestFamily::J1939) {
                // On J1939 one request gathers the list into the caller's buffer; a REPEAT_REQUEST
                // still left after the repeats becomes NOT_SUPPORTED.
                EOBD_RESULT_CODE r = PassComProblem(op.j1939(list));
                for (int repeat = 0;
                     op.repeats && r == ZARVO::ERC_REPEAT_REQUEST && repeat < kCvnRepeats;
                     ++repeat) {
                    vorn::Sleep(repeatPauseMs);
                    r = PassComProblem(op.j1939(list));
                }
                return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
            }
            // An empty ECU list gives ERC_ERR rather than NOT_SUPPORTED.
            if (self.ECUList.empty()) {
                return ZARVO::ERC_ERR;
            }
            EOBD_RESULT_CODE walk = ZARVO::ERC_ERR;
            bool answered = false;
            int budget = op.repeats ? kCvnRepeats : 0;
            for (const ECUInfo& ecu : self.ECUList) {
                if (ecu.protocol != self.CurrentProtocol) {
                    continue;
                }
                EcuTextReader reader = nullptr;
                bool supported = false;
                // Every family other than Older and Can, WWH-OBD included, is read through the DID
                // path.
                switch (family) {
                    case RequestFamily::Older:
                        reader = op.older;
                        supported =
                            HasInfoType(self.infoTypeConfig, ecu.address, op.countInfoType) &&
                            HasInfoType(self.infoTypeConfig, ecu.address, op.infoType);
                        break;
                    case RequestFamily::Can:
                        reader = op.can;
                        supported = HasInfoType(self.infoTypeConfig, ecu.address, op.infoType);
                        break;
                    default:
                        reader = op.wwhobd;
                        supported = HasDID(self.didConfig, ecu.address, op.did);
                        break;
                }
                if (!supported) {
                    // Only ECUs of the current protocol reach here; when none answers, the result
                    // is the code the last of them left, NOT_SUPPORTED for one that lists nothing.
                    walk = ZARVO::ERC_NOT_SUPPORTED;
                    continue;
                }
                // The scratch text is reused for each ECU; only an OK read is copied out.
                EOBD_RESULT_CODE r = PassComProblem(reader(ecu.address, &scratch.text));
                // The budget of repeats is shared by the whole walk.
                while (r == ZARVO::ERC_REPEAT_REQUEST && budget > 0) {
                    vorn::Sleep(repeatPauseMs);
                    --budget;
                    r = PassComProblem(reader(ecu.address, &scratch.text));
                }
                if (r == ZARVO::OK) {
                    // Answers are appended in ECU-list order, so the caller's list holds one entry
                    // per answering ECU.
                    AppendHeapString(list, &scratch.text);
                    answered = true;
                }
                // Kept even on OK; the answered flag overrides it once any ECU has answered.
                walk = r;
            }
            return answered ? ZARVO::OK : walk;
        },
        [&](EOBD_RESULT_CODE r) {
            char line[128];
            std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(r));
            self.WriteToLog(line);
            if (r == ZARVO::OK) {
                LogEntries(self, *list);
            }
        });
    return result;
}

}  // namespace

EOBD_RESULT_CODE CEobdEmission::GetVIN(HeapString* vin) {
    if (vin == nullptr) {
        return RefuseBadParam(*this, "GetVIN:");
    }
    // Prepared also when no protocol runs (no attempt then).
    ClearFront(vin);
    const EOBD_RESULT_CODE result = RunOperation(
        *this, "GetVIN:",
        [&](RequestFamily family) -> EOBD_RESULT_CODE {
            ClearFront(vin);
            if (family == RequestFamily::J1939) {
                // Only an answer from source address 0 counts.
                std::uint8_t responder = kGlobalAddress;
                // Each ECU is asked in turn; an OK whose responder is not address 0 does not end
                // the loop, and the next ECU is tried.
                for (const ECUInfo& ecu : ECUList) {
                    const EOBD_RESULT_CODE r =
                        PassComProblem(J1939_GetVIN(ecu.address, &responder, vin));
                    if (r == ZARVO::OK && responder == kVinSource) {
                        return ZARVO::OK;
                    }
                }
                // The global request comes last; an OK from another source is reported as
                // ERC_NO_RESPONSE.
                const EOBD_RESULT_CODE r =
                    PassComProblem(J1939_GetVIN(kGlobalAddress, &responder, vin));
                if (r == ZARVO::OK) {
                    return responder == kVinSource ? ZARVO::OK : ZARVO::ERC_NO_RESPONSE;
                }
                return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
            }
            // Without ECUs the non-J1939 walk returns ERC_ERR.
            if (ECUList.empty()) {
                return ZARVO::ERC_ERR;
            }
            EOBD_RESULT_CODE walk = ZARVO::ERC_ERR;
            for (const ECUInfo& ecu : ECUList) {
                if (ecu.protocol != CurrentProtocol) {
                    continue;
                }
                EcuTextReader reader = nullptr;
                bool supported = false;
                switch (family) {
                    case RequestFamily::Older:
                        reader = OP_GetVIN;
                        supported = HasInfoType(infoTypeConfig, ecu.address, 0x02);
                        break;
                    case RequestFamily::Can:
                        reader = CAN_GetVIN;
                        supported = HasInfoType(infoTypeConfig, ecu.address, 0x02);
                        break;
                    default:
                        reader = WWHOBD_GetVIN;
                        supported = HasDID(didConfig, ecu.address, 0xF802);
                        break;
                }
                if (!supported) {
                    walk = ZARVO::ERC_NOT_SUPPORTED;
                    continue;
                }
                // Each supported ECU overwrites the caller's buffer; a failed read leaves its code
                // as the result unless a later ECU answers.
                walk = PassComProblem(reader(ecu.address, vin));
                if (walk == ZARVO::OK) {
                    return ZARVO::OK;  // the first ECU in list order wins
                }
            }
            return walk;
        },
        [&](EOBD_RESULT_CODE r) {
            LogF("ResCode: %s", ResultCodeName(r));
            if (r == ZARVO::OK) {
                // The text as the request left it, before the clean-up.
                WriteToLog(("VIN " + TextOf(*vin)).c_str());
            }
        });
    // Cleaning happens only after an OK, and only in the first 17 positions.
    if (result == ZARVO::OK) {
        CleanVin(vin);
    }
    return result;
}

EOBD_RESULT_CODE CEobdEmission::GetCalID(HeapString* list) {
    // Both list operations share the session's repeat pause, which only the verification numbers
    // use.
    return ReadCalibrationList(*this, kCalIdOp, list, cvnRepeatPauseMs);
}

EOBD_RESULT_CODE CEobdEmission::GetCVN(HeapString* list) {
    return ReadCalibrationList(*this, kCvnOp, list, cvnRepeatPauseMs);
}
