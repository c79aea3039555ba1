// Trouble codes over ISO 9141-2, ISO 14230 and SAE J1850: the stored count
// (01 01) and the stored codes (03), whose answer is a row of 7-byte
// messages {43, three codes of two bytes}; 00 00 fills a message.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/Utils.h"

// The number of stored codes: byte A of 01 01 without the MIL bit.
ZARVO::EOBD_RESULT_CODE OP_GetDTCCount(std::uint8_t ecu, std::int32_t* count);

// The stored codes, read after their count. *count: in the capacity of dtcs
// in entries, out the number of codes found. ERC_SMALL_BUFFER (array
// untouched) when they do not fit; ERC_DTC_DIFFERENCE (codes written) when
// their number differs from the count; a failed count read ends the reader
// with its result.
ZARVO::EOBD_RESULT_CODE OP_GetDTC(std::uint8_t ecu, std::int32_t* count, std::uint32_t* dtcs);

namespace obd {

// The non-zero codes (high byte << 8 | low byte) of a row of 7-byte messages
// {positive, three codes}, in answer order. Throws EobdError ERC_ERR for a
// message start other than `positive`; a last byte without its partner is
// dropped.
std::vector<std::uint32_t> CollectMessageCodes(std::span<const std::uint8_t> answer,
                                               std::uint8_t positive);

}  // namespace obd
