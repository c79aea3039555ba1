// What the VCI test dialog needs of the OBD service: the self-test and the
// VCI's identity texts, with the service's result codes. The program puts
// the OBD service (IOBD) behind it; tests put a scripted VCI.
#pragma once

#include <cstdint>
#include <string>

class IOBD;

class IVciTestService {
public:
    virtual ~IVciTestService() = default;
    virtual int TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) = 0;
    virtual int GetVCI_SN_Text(std::string* text) = 0;
    virtual int GetVCI_Firmware_Text(std::string* text) = 0;
};

// The OBD service seen by the dialog.
class CObdVciTestService : public IVciTestService {
public:
    explicit CObdVciTestService(IOBD& obd) : m_obd(obd) {}
    int TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) override;
    int GetVCI_SN_Text(std::string* text) override;
    int GetVCI_Firmware_Text(std::string* text) override;

private:
    IOBD& m_obd;
};
