// The readers for ISO 9141-2, ISO 14230 and SAE J1850 (protocols 0 to 4), the
// twins of the CAN readers with the same arguments. They use the same OBD
// request frame and retry every failed attempt. Outputs are written only
// when the reader returns OK.
#pragma once

#include <cstdint>

#include "common/Utils.h"
#include "requests/Ecu_older_dtc.h"
#include "requests/Ecu_older_ident.h"
#include "requests/Ecu_older_info.h"
#include "requests/Ecu_older_pending.h"
#include "requests/Ecu_older_support.h"
#include "requests/Ecu_older_values.h"

ZARVO::EOBD_RESULT_CODE OP_GetEngineTemp(std::uint8_t ecu, std::int32_t* temperature);
ZARVO::EOBD_RESULT_CODE OP_GetOBDOilTemp(std::uint8_t ecu, std::int32_t* temperature);
ZARVO::EOBD_RESULT_CODE OP_GetEngineSpeed(std::uint8_t ecu, std::int32_t* speed);
