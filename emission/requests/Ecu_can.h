// The ISO 15765-4 CAN readers: one SAE J1979 request to one ECU each, through
// the VCI's OBD request command on g_pComPort. Outputs are written only when
// the reader returns OK.
#pragma once

#include <cstdint>

#include "common/Utils.h"
#include "requests/Ecu_can_dtc.h"
#include "requests/Ecu_can_ident.h"
#include "requests/Ecu_can_values.h"

// Engine coolant temperature, degrees Celsius (01 05).
ZARVO::EOBD_RESULT_CODE CAN_GetEngineTemp(std::uint8_t ecu, std::int32_t* temperature);
// Engine oil temperature, degrees Celsius (01 5C).
ZARVO::EOBD_RESULT_CODE CAN_GetOBDOilTemp(std::uint8_t ecu, std::int32_t* temperature);
// Engine speed, revolutions per minute, rounded (01 0C).
ZARVO::EOBD_RESULT_CODE CAN_GetEngineSpeed(std::uint8_t ecu, std::int32_t* speed);

// Spreads the ECU's "supported" bitmaps of one service (0x01, 0x02, 0x06,
// 0x08 or 0x09, else ERC_BAD_PARAM) into flags[0x01..0xFF], following each
// range's announcement of the next. Only the entries of the ranges reached
// are written; entry 0 never.
ZARVO::EOBD_RESULT_CODE CAN_GetSupportedPIDs(std::uint8_t ecu, std::uint8_t service,
                                             std::uint8_t* flags);

// The data bytes of one service 01 PID, unscaled. *length: in the capacity
// of data, out the number of data bytes (also on ERC_SMALL_BUFFER, where
// nothing is copied).
ZARVO::EOBD_RESULT_CODE CAN_GetPIDData(std::uint8_t ecu, std::uint8_t pid, std::uint8_t* data,
                                       int* length);

// Largest request of CAN_SendCommand: the VCI command limit less the command
// byte and the ECU address.
inline constexpr int kMaxPassThroughRequest = 4142;

// Sends the caller's request bytes to one ECU and hands back the OBD answer
// as it came (a negative answer too). One attempt. *responseLength: in the
// capacity, out the answer's length (also on ERC_SMALL_BUFFER). A request
// length outside 0 to 4142, or a buffer missing for its length:
// ERC_BAD_PARAM before anything is sent.
ZARVO::EOBD_RESULT_CODE CAN_SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                        int requestLength, std::uint8_t* response,
                                        int* responseLength);
