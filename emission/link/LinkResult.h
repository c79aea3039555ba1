// The result of one exchange with the VCI, kept in the slot that ran it and,
// for a queued command, as the link's last error.
#pragma once

#include <cstdint>

enum LINK_RESULT_CODE : std::uint32_t {
    LR_OK = 0,
    LR_RX_TIMEOUT = 1,       // no frame (or too little of it) came in time
    LR_RX_FORMAT = 2,        // the reply did not decode, or a malformed busy reply
    LR_RX_LENGTH = 3,        // the announced frame length is above the largest frame
    LR_TX_ERROR = 4,         // the length prefix or the frame did not go out
    LR_TX_FORMAT = 5,        // the request could not be framed
    LR_COMM_NACK = 6,        // NACK and no resend left
    LR_COMM_PROTOCOL = 7,    // the transport's framing broke (its error code 10)
    LR_CONNECTION_LOST = 8,  // the transport was found dead; set only by the link
};

// The log text of a result; null for LR_OK and for values above 8.
const char* LinkResultText(std::uint32_t result);
