// The engine speed as a measured quantity. Results as ITemp's; a status of
// 0 is a valid reading, 5 an invalid or too old one.
#pragma once

#include <cstdint>

class ISpeed {
public:
    virtual int RPM_IsSensorAvailable(int source, bool* available) = 0;
    virtual int RPM_SetSensor(int source) = 0;
    virtual int RPM_GetSensor(int* source) = 0;
    virtual int RPM_GetModuleType(int* type) = 0;
    virtual int RPM_GetStatus(int* status) = 0;
    virtual int RPM_GetError() = 0;
    // invalid may be null.
    virtual int RPM_GetRPM(int* rpm, int* status, bool* invalid) = 0;
    virtual int RPM_Lock() = 0;
    virtual int RPM_Unlock() = 0;
    virtual bool RPM_IsLocked() = 0;
    virtual int RPM_ResetMinMax() = 0;
    virtual int RPM_GetMinMax(int* minimum, int* maximum) = 0;
    virtual int RPM_GetSensorList(std::uint8_t* sensors) = 0;

protected:
    ~ISpeed() = default;
};
