#include "session/OperationFrame.h"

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
