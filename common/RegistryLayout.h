// Where the deliverables keep their settings: registry keys (below the root
// named with each) and value names. Key paths use '\' as the registry does.
#pragma once

namespace RegistryLayout {

// HKEY_LOCAL_MACHINE: the main program's machine-wide settings; HKEY_CURRENT_USER
// (and the user's hive below HKEY_USERS): its per-user settings.
inline constexpr const char* kVelorumKey = "Software\\Vorn\\Velorum";
inline constexpr const char* kOutputDirValue = "OutputDir";
inline constexpr const char* kReportDirValue = "ReportDir";
inline constexpr const char* kCalibrationReportDirValue = "CalibrationReportDir";
inline constexpr const char* kTethraFlagValue = "TethraFlag";
inline constexpr const char* kLogPathValue = "LogPath";
inline constexpr const char* kSimulatorValue = "Simulator";

// HKEY_LOCAL_MACHINE: the VCI connection.
inline constexpr const char* kVciKey = "Software\\Vorn\\Velorum\\VCI";
inline constexpr const char* kCommPortValue = "CommPort";
inline constexpr const char* kCommTypeValue = "CommType";
inline constexpr const char* kSerialNumberValue = "SerialNumber";

// HKEY_LOCAL_MACHINE: the ISTP StationClient.
inline constexpr const char* kIstpKey = "Software\\Vorn\\Velorum\\ISTP";
inline constexpr const char* kUrlValue = "URL";
inline constexpr const char* kDeviceTokenValue = "deviceToken";
inline constexpr const char* kModeValue = "Mode";
inline constexpr const char* kSchemeValue = "scheme";
inline constexpr const char* kHostValue = "host";
inline constexpr const char* kPortValue = "port";
// REG_SZ: a PEM file of the certificate authorities that HTTPS peers are
// checked against; missing or empty means the system's store.
inline constexpr const char* kCAFileValue = "CAFile";

// HKEY_LOCAL_MACHINE: the main program's logger.
inline constexpr const char* kLoggerKey = "Software\\Vorn\\Velorum\\LOGGER";
inline constexpr const char* kLogLevelValue = "LOG_LEVEL";
inline constexpr const char* kLogFileNameValue = "LOG_FILENAME";
inline constexpr const char* kLogFile2ByteCharsValue = "LOG_FILE_2_BYTE_CHARS";

// HKEY_LOCAL_MACHINE defaults and the user's overrides (below HKEY_USERS\<SID>)
// of the RT/OBD measurement settings, and the installed sensors.
inline constexpr const char* kRtDefaultCfgKey = "SOFTWARE\\Vorn\\VornEmission\\RT\\DEFAULT_CFG";
inline constexpr const char* kRtKey = "Software\\Vorn\\VornEmission\\RT";
inline constexpr const char* kSensorsKey = "SOFTWARE\\Vorn\\VornEmission\\RTOBDCommon\\Sensors";

// HKEY_CURRENT_USER: the simulator's values and the emission library's switches.
inline constexpr const char* kSimulatorKey = "Software\\Vorn\\VornEmission\\OBD\\Simulator";
inline constexpr const char* kQdKey = "SOFTWARE\\Vorn\\QD";

}  // namespace RegistryLayout
