// The OBD thread's published state: the state index the user interface
// shows, and the OBD state derived from it that the service's connection
// test reads. WM_OBDSTATE carries wParam 2 and the state index as lParam.
#pragma once

#include <cstdint>

#include "vorn/window_messages.h"

inline constexpr vorn::UINT WM_OBDSTATE = vorn::WM_APP + 0x23;
inline constexpr vorn::WPARAM kOBDStateMessageKind = 2;

// OBDStateIndex values.
inline constexpr int kStateVCINotConnected = 0;
inline constexpr int kStateNo12V = 1;
inline constexpr int kStateInitialising = 2;
inline constexpr int kStateCommunicating = 3;
inline constexpr int kStateVCIInitFailed = 5;
inline constexpr int kStateReinitialising = 6;
inline constexpr int kStateReinitOnRequestLocked = 7;
inline constexpr int kStateVCIBadParam = 10;
inline constexpr int kStateConnectFailed = 11;

// OBDState values.
inline constexpr int kOBDConnected = 2;
inline constexpr int kOBDError = 3;
inline constexpr int kOBDKeepAliveFailed = 4;
inline constexpr int kOBDNotConnected = 5;
inline constexpr int kOBDNo12V = 6;

// The OBD state of a state index: 5, 6, 5, 2, 2, 3, 5, 2 for 0 to 7, and 3
// above (a negative index counts as not connected).
constexpr int OBDStateFromIndex(int index) {
    constexpr int kTable[] = {5, 6, 5, 2, 2, 3, 5, 2};
    if (index < 0) {
        return kOBDNotConnected;
    }
    return index < 8 ? kTable[index] : kOBDError;
}
