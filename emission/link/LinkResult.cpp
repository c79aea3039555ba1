/*
 * Maps link result codes to short texts for messages. Any code without a case here gives null.
 */
#include "link/LinkResult.h"

const char* LinkResultText(std::uint32_t result) {
    switch (result) {
        case LR_RX_TIMEOUT:
            return "Rx error: timeout";
        case LR_RX_FORMAT:
            return "Rx error: format";
        case LR_RX_LENGTH:
            return "Rx error: length";
        case LR_TX_ERROR:
            return "Tx error";
        case LR_TX_FORMAT:
            return "Tx error: format";
        case LR_COMM_NACK:
            return "Comm error: NACK";
        case LR_COMM_PROTOCOL:
            return "Comm error: protocol";
        case LR_CONNECTION_LOST:
            return "Comm error: connection lost";
        default:
            // Null rather than a generic text, so callers must check before printing.
            return nullptr;
    }
}
