#include "link/transport/TransportFactory.h"

#include "link/transport/Hid.h"
#include "link/transport/SerialBT.h"
#include "link/transport/SerialUSB.h"

namespace nsTransportLayer {

std::unique_ptr<CTransportLayer> CreateTransport(const TransportSettings* settings) {
    if (settings == nullptr) {
        return nullptr;
    }
    // The whole port number goes on: a serial transport refuses one above
    // 255 when it opens (error 1) rather than opening another port.
    const std::uint32_t port = settings->comPort;
    if (settings->bluetooth) {
        return std::make_unique<CSerialBT>(port, settings->baudRate, settings->serialNumber);
    }
    if (settings->comPort != 0) {
        return std::make_unique<CSerialUSB>(port, settings->baudRate, settings->serialNumber);
    }
    return std::make_unique<CHid>(settings->serialNumber);
}

}  // namespace nsTransportLayer
