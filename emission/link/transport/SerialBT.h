// A VCI reached over a Bluetooth serial port; its reset is pulsed with the
// port's DTR and RTS lines.
#pragma once

#include "link/transport/Serial.h"

namespace nsTransportLayer {

class CSerialBT : public CSerial {
public:
    // What every Bluetooth VCI's identification begins with.
    static constexpr const char* kIdentificationPrefix = "ZARVO5 Vorn 0010  ";
    static constexpr std::uint32_t kIdentificationPrefixLength = 18;
    // A Bluetooth stack whose timed-out port I/O must not be cancelled.
    static constexpr const char* kNoCancelManufacturer = "IVT Corporation";

    // Looks the port up among the present ports: the transport name becomes
    // "Bluetooth " followed by the port's manufacturer.
    CSerialBT(std::uint32_t port, std::uint32_t baudRate, std::uint32_t serialNumber);

    // Opens the port (three tries, 500 ms apart), synchronises or pulses the
    // reset, reads and checks the identification. Last error 1 to 3 (port),
    // 8 (a line could not be driven), 7 (no identification), 11 (not a VCI
    // of ours).
    bool Open(bool forceReset, bool bootMode) override;
    // Reads within twice the line time plus extra + 200 ms: Bluetooth
    // delivers in bursts.
    std::uint32_t Read(std::uint8_t* destination, std::uint32_t count,
                       std::uint32_t extraTimeout) override;
    std::uint32_t KeepAlivePeriod() override { return 1000; }
    // "COMn (Bluetooth)".
    std::uint32_t GetPortText(char* buffer, std::uint32_t size) override;

private:
    bool PulseReset(bool bootMode);
};

}  // namespace nsTransportLayer
