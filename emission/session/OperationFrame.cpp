/*
 * Non-template helpers of the operation frame: the refusal of a call that lacks an output, the
 * mapping from the session's protocol to a request family, and the link-loss test.
 */
#include "session/OperationFrame.h"

#include "shared/SessionGlobals.h"

ZARVO::EOBD_RESULT_CODE RefuseBadParam(CEobdEmission& self, const char* entryLine) {
    try {
        self.WriteToLog(entryLine);
        char line[128];
        std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(ZARVO::ERC_BAD_PARAM));
        self.WriteToLog(line);
    } catch (...) {
        // Out of memory while logging: the refusal stands.
    }
    return ZARVO::ERC_BAD_PARAM;
}

// Any protocol not listed, UNDEF_PROTOCOL among them, gives None, which the frame turns into
// ERC_ERR before any request.
RequestFamily FamilyOf(EOBD_PROTOCOL protocol) {
    switch (protocol) {
        case ISO_9141_2_CARB:
        case ISO_14230_KWP2000_SLOW:
        case ISO_14230_KWP2000_FAST:
        case SAE_J1850_PWM:
        case SAE_J1850_VPW:
            return RequestFamily::Older;
        case ISO_15765_CAN:
            return RequestFamily::Can;
        case SAE_J1939_TRUCK:
            return RequestFamily::J1939;
        case ISO_27145_WWHOBD:
            return RequestFamily::WwhObd;
        default:
            return RequestFamily::None;
    }
}

bool LinkLost() {
    return g_pComPort != nullptr && g_pComPort->GetState() != LS_READY;
}
