// Builds the transport a connection asks for.
#pragma once

#include <cstdint>
#include <memory>

#include "link/transport/TransportLayer.h"

namespace nsTransportLayer {

struct TransportSettings {
    std::uint32_t comPort;  // 0: the VCI is a USB HID device
    bool bluetooth;
    std::uint32_t baudRate;
    std::uint32_t serialNumber;
};

// A CSerialBT when the Bluetooth flag is set, else a CSerialUSB when the
// port is not 0 (both with the whole port number: one above 255 is refused
// when the transport opens, error 1), else a CHid. Null only for null
// settings.
std::unique_ptr<CTransportLayer> CreateTransport(const TransportSettings* settings);

}  // namespace nsTransportLayer
