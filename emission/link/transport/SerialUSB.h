// A VCI behind the USB-to-UART bridge: a COM port for the bytes, and the
// bridge's own HID interface for the VCI's reset line.
#pragma once

#include "link/transport/Serial.h"

namespace nsTransportLayer {

class CSerialUSB : public CSerial {
public:
    // The bridge's HID interface.
    static constexpr std::uint16_t kBridgeVendorId = 0x04D8;
    static constexpr std::uint16_t kBridgeProductId = 0x00DF;
    static constexpr std::uint32_t kBridgeReportLength = 17;

    CSerialUSB(std::uint32_t port, std::uint32_t baudRate, std::uint32_t serialNumber);

    // Opens the port, synchronises (or, failing that or with forceReset,
    // resets through the bridge) and reads the identification. Last error 1
    // to 3 (port), 9 (no bridge), 8 (a bridge report failed), 7 (no
    // identification).
    bool Open(bool forceReset, bool bootMode) override;
    std::uint32_t KeepAlivePeriod() override { return 300; }
    // "COMn (USB)".
    std::uint32_t GetPortText(char* buffer, std::uint32_t size) override;
    // True while clearing the break state on the open port succeeds, which a
    // USB serial device that has gone away fails.
    bool IsAlive() override;

    enum BridgeResult { BRIDGE_OK = 0, BRIDGE_NOT_FOUND = 1, BRIDGE_REPORT_FAILED = 2 };

protected:
    // Releases the VCI's reset line through the bridge, after asserting it
    // for about 20 ms when resetNeeded.
    BridgeResult ResetViaBridge(bool resetNeeded, bool bootMode);
};

}  // namespace nsTransportLayer
