// The RT/OBD configuration of the OBD service: measurement settings as
// machine defaults (HKLM SOFTWARE\Vorn\VornEmission\RT\DEFAULT_CFG) with the
// user's overrides (the same key below HKEY_USERS\<SID>), the installed
// sensors and the VCI connection values. Changed settings are saved into the
// user's key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct RTOBDConfigValues {
    std::int32_t CylinderCount = 4;           // CYLINDER_COUNT, 1 to 100
    std::int32_t Stroke = 2;                  // STROKE: 1 two-stroke (stored 2), 2 four-stroke (4)
    std::int32_t SensorNo = 6;                // SENSOR_NO, 0 to 6; 1 is OBD
    std::int32_t TemperatureSource = 1;       // TEMPERATURE_SOURCE: 3 "OBD", 2 "INFRA", 1 other
    std::uint8_t IgnSensitivity = 25;         // IGN_SENSITIVITY, 0 to 99
    bool IgnSensorOnTimerInputCable = false;  // IGN_SENSOR_ON_TIMER_INPUT_CABLE "YES"
    bool Tractors = false;
    std::int32_t OBDInitCommType = 0;
    std::int32_t OBDInitCommProtocol = 0;
    double RPMMultiplier = 1.0;  // RPM_MULTIPLIER code: 0 -> 0.5, 1 -> 1.0, other -> 2.0
};

class RTOBDConfig {
public:
    // Loads at once.
    RTOBDConfig();

    // Fills the record from the registry; failures only clear LoadedOK.
    void Load();
    // Writes each setting whose Current value differs from Loaded into the
    // user's key (created when missing): 0, or 3 when the SID or the key
    // cannot be had.
    std::int32_t Save();
    // The process user's SID text, nullopt when it cannot be had.
    static std::optional<std::string> GetUserSidString();

    RTOBDConfigValues Loaded;
    RTOBDConfigValues Current;
    std::uint32_t CommPort = 0;
    std::uint32_t CommType = 0;
    std::uint32_t SerialNumber = 0;
    bool Bat = false;
    bool Ign = false;
    bool BatVib = false;
    bool Vib = false;
    bool OBD = false;
    bool Oil = false;
    bool Infra = false;
    bool VibrationSensorIsMorlak = false;
    bool LoadedOK = true;

private:
    // Reads the settings below root\key into Loaded; false when any present
    // key's value could not be read.
    bool ReadSettings(std::uintptr_t root, const std::string& key);
};
