// The engine temperature as a measured quantity. Results are the OBD
// service's codes: 0 done, -10 not initialised or the source does not run,
// -9 no error value for the source, -8 and 5 a missing output, -4 the
// vehicle is not connected, 2 no reading yet, 9 not delivered by the
// vehicle, 11 reserved.
#pragma once

#include <cstdint>

class ITemp {
public:
    // unavailable may be null.
    virtual int Temp_GetTemp(int* value, bool* valid, bool* unavailable) = 0;
    virtual int Temp_IsSensorAvailable(std::uint32_t source, bool* available) = 0;
    virtual int Temp_SetSensor(std::uint32_t source) = 0;
    virtual int Temp_GetSensor(int* source) = 0;
    virtual int Temp_GetModuleType(int* type) = 0;
    // 0 valid, 1 too old or none yet, 3 not available.
    virtual int Temp_GetStatus() = 0;
    virtual int Temp_GetError() = 0;
    virtual int Temp_Lock() = 0;
    virtual int Temp_Unlock() = 0;
    virtual bool Temp_IsLocked() = 0;
    virtual int Temp_ResetMinMax() = 0;
    virtual int Temp_GetMinMax(int* minimum, int* maximum) = 0;
    virtual int Temp_GetSensorList(std::uint8_t* sensors) = 0;

protected:
    ~ITemp() = default;
};
