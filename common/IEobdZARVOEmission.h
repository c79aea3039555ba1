// The emission library's one way in: the interface object handed out by the
// exported factory _GetIEobdEmission, and every record its operations take.
// The order of the virtual operations below is the binary contract between
// the library and the main program; never reorder, insert or remove one.
#pragma once

#include <cstdint>

#include "common/EobdRecords.h"
#include "common/Utils.h"

// The connection record the main program hands to InitVCI by value; the link
// reads the four fields and keeps no reference to it.
struct VCIConnection {
    std::uint8_t comPort;  // 0: the VCI is a USB HID device
    std::uint8_t bluetooth;
    std::uint32_t baudRate;
    std::uint32_t serialNumber;
};

// One ECU of the vehicle session: u8 address, name (process-heap text, owned
// by the entry) and the protocol it answered on. The library declares it
// with its session globals (an entry there frees its own name); a client
// fills and frees arrays of the same layout, ECUInfoRecord, and passes them
// as ECUInfo*.
struct ECUInfo;
struct ECUInfoRecord {
    std::uint8_t address;
    HeapString name;
    EOBD_PROTOCOL protocol;
};

// State of the malfunction indicator.
using EOBD_MI_STATUS = std::int32_t;
inline constexpr EOBD_MI_STATUS MIS_OFF = 0;
inline constexpr EOBD_MI_STATUS MIS_ON = 1;
inline constexpr EOBD_MI_STATUS MIS_SLOW_FLASH = 2;
inline constexpr EOBD_MI_STATUS MIS_FAST_FLASH = 3;
inline constexpr EOBD_MI_STATUS MIS_SHORT = 4;
inline constexpr EOBD_MI_STATUS MIS_ON_DEMAND = 5;
inline constexpr EOBD_MI_STATUS MIS_ERROR = 6;
inline constexpr EOBD_MI_STATUS MIS_NOT_AVAILABLE = 7;

// Layout of a DTC held in a u32.
using EOBD_DTC_FORMAT = std::int32_t;
inline constexpr EOBD_DTC_FORMAT DTCF_J1939 = 0;
inline constexpr EOBD_DTC_FORMAT DTCF_2BYTE = 1;
inline constexpr EOBD_DTC_FORMAT DTCF_3BYTE = 2;

// Categories that CheckForDTCType tests.
using EOBD_DTC_TYPE = std::int32_t;
inline constexpr EOBD_DTC_TYPE DTCT_P0 = 0;
inline constexpr EOBD_DTC_TYPE DTCT_P1 = 1;
inline constexpr EOBD_DTC_TYPE DTCT_P2 = 2;
inline constexpr EOBD_DTC_TYPE DTCT_P = 3;
inline constexpr EOBD_DTC_TYPE DTCT_C = 4;
inline constexpr EOBD_DTC_TYPE DTCT_B = 5;
inline constexpr EOBD_DTC_TYPE DTCT_U = 6;

// Readiness monitor flags, one byte each holding 1 or 0.
using ContinuousMonitorFlags = std::uint8_t[6];
using SparkIgnitionMonitorFlags = std::uint8_t[16];
using CompressionIgnitionMonitorFlags = std::uint8_t[12];
using J1939MonitorFlags = std::uint8_t[26];

// The kinds of oxygen sensor: the Type of an O2Sensor.
using EOBD_O2_SENSOR_TYPE = std::int32_t;
// Narrow-band: voltage and short-term fuel trim.
inline constexpr EOBD_O2_SENSOR_TYPE O2NORMAL = 1;
// Wide-band: equivalence ratio and voltage.
inline constexpr EOBD_O2_SENSOR_TYPE ZARVO_O2WIDEVOLTAGE = 2;
// Wide-band: equivalence ratio and current.
inline constexpr EOBD_O2_SENSOR_TYPE ZARVO_O2WIDECURRENT = 3;

// One oxygen sensor and the sensors of the vehicle (at most 24).
struct O2Sensor {
    std::int32_t Bank;
    std::int32_t Sensor;
    EOBD_O2_SENSOR_TYPE Type;
    std::uint8_t ECUAddress;
    std::uint8_t PID;
};

inline constexpr int kMaxO2Sensors = 24;

struct O2Configuration {
    std::int32_t Count;
    O2Sensor Sensors[kMaxO2Sensors];
};

using EOBD_HANDLE = void*;

class IEobdZARVOEmission {
public:
    // 0 to 16
    virtual ZARVO::EOBD_RESULT_CODE InitVCI(VCIConnection connection, const char* logPath,
                                            std::uint32_t baseTimeout) = 0;
    virtual ZARVO::EOBD_RESULT_CODE TestHW(bool* failed, std::uint8_t* step,
                                           std::uint16_t* faultMask) = 0;
    virtual const char* GetVCI_SN_Text() = 0;
    virtual std::uint32_t GetVCI_SN() = 0;
    virtual const char* GetVCI_Firmware_Text() = 0;
    virtual void ReleaseVCI() = 0;
    virtual ZARVO::EOBD_RESULT_CODE AutoStartCommWithECU(EOBD_PROTOCOL* protocol,
                                                         bool alternativeOrder) = 0;
    virtual ZARVO::EOBD_RESULT_CODE StartCommWithECU(EOBD_PROTOCOL protocol, bool exact,
                                                     EOBD_PROTOCOL* startedProtocol) = 0;
    virtual ZARVO::EOBD_RESULT_CODE AutoStartCommWithEngineECU(EOBD_PROTOCOL* protocol) = 0;
    virtual void StopCommWithECU() = 0;
    virtual ZARVO::EOBD_RESULT_CODE RestartCommWithECU() = 0;
    virtual ZARVO::EOBD_RESULT_CODE ReconnectECU() = 0;
    virtual bool IsCommunicationAlive(ZARVO::EOBD_RESULT_CODE* result) = 0;
    virtual ZARVO::EOBD_RESULT_CODE Is12VConnected(bool* present) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetEngineTemp(int* celsius) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetEngineSpeed(int* rpm) = 0;
    virtual void WriteToLog(const char* text) = 0;
    // 17 to 33
    virtual EOBD_HANDLE GetTerminateEventHandle() = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetVIN(HeapString* vin) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetCalID(HeapString* list) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetCVN(HeapString* list) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetMIStatus(EOBD_MI_STATUS* status) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetMILDistance(std::uint32_t* km) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetMILEngineRunTime(std::uint32_t* minutes) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetOBDStatus(std::uint8_t* code, HeapString* name) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetReadinessCode(std::uint32_t* code) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetReadinessCode(ReadinessRecord* record) = 0;
    virtual void InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                        SparkIgnitionMonitorFlags* sparkIgnition) = 0;
    virtual void InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                        CompressionIgnitionMonitorFlags* compressionIgnition) = 0;
    virtual void InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                        J1939MonitorFlags* j1939) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetDTCCount(int* count, std::uint8_t groupMask) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetDTC(int* count, std::uint32_t* dtcs, EOBD_DTC_FORMAT* format,
                                           std::uint8_t groupMask) = 0;
    virtual HeapString* DTC2Text(std::uint32_t dtc, HeapString* text, EOBD_DTC_FORMAT format) = 0;
    virtual bool CheckForDTCType(EOBD_DTC_TYPE type, std::uint32_t dtc, EOBD_DTC_FORMAT format) = 0;
    // 34 to 50
    virtual void GetO2Configuration(O2Configuration* configuration) = 0;
    virtual ZARVO::EOBD_RESULT_CODE OxygenSensor(const O2Sensor* sensor, float* value1,
                                                 float* value2) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetAverageReagentConsumption(float* litresPerHour) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetAcceleratorPedalPosition(float* percent) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetRelativeAcceleratorPedalPosition(float* percent) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetThrottlePosition(float* percent) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetRelativeThrottlePosition(float* percent) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetBatteryVoltage(float* volts) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetFuelType(std::uint8_t* fuelType) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetTimeSinceDTCCleared(std::uint16_t* minutes) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetCalculatedLoad(float* percent) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetPendingDTCCount(int* count, std::uint8_t groupMask) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetPendingDTC(int* count, std::uint32_t* dtcs,
                                                  EOBD_DTC_FORMAT* format,
                                                  std::uint8_t groupMask) = 0;
    virtual ZARVO::EOBD_RESULT_CODE ClearAllDTCs() = 0;
    virtual int GetCountOfECUs() = 0;
    virtual void GetECUList(ECUInfo* list, int* count) = 0;
    virtual ZARVO::EOBD_RESULT_CODE SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                                int requestLength, std::uint8_t* response,
                                                int* responseLength) = 0;
    // 51 and 52 (destroy; destroy and free). A client never destroys the
    // object: it lives as long as the loaded library.
    virtual ~IEobdZARVOEmission() = default;
    // 53 to 68
    virtual ZARVO::EOBD_RESULT_CODE GetOdometerState(std::uint32_t* km) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetTimeSinceEngineStart(std::uint32_t* seconds) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetDistanceSinceDTCsCleared(std::uint16_t* km) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetCumulativeContinuousMICounter(std::uint32_t* minutes) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetEmissionClass(std::uint8_t* code, HeapString* name) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetNOxControlSystemData(std::uint8_t* data) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetSCRInducementSystemData(std::uint8_t* data) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetNOxControlSystemStatusAndCountersData(
        std::uint8_t* data) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetAverageTimeBetweenDPFRegeneration(int* minutes) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetTimeSinceLastDPFRegeneration(int* minutes) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetDPFSootLevel(DPFData* data) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetVOD_DistanceAndFuel(double* distanceRecent,
                                                           double* distanceLifetime,
                                                           double* fuelRecent,
                                                           double* fuelLifetime) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetPlugInHybridVehicleDistanceData(double* d1, double* d2,
                                                                       double* d3, double* d4,
                                                                       double* d5, double* d6) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetPlugInHybridVehicleFuelData(double* f1, double* f2,
                                                                   double* f3, double* f4) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetPlugInHybridVehicleGridData(double* g1, double* g2,
                                                                   double* g3, double* g4,
                                                                   double* g5, double* g6) = 0;
    // 69 to 76
    virtual ZARVO::EOBD_RESULT_CODE GetOBDOilTemp(int* celsius) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetOBDCoolerTemp(int* celsius) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetFreeRunningRPM(int* rpm) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetMaxLimiterRPM(int* rpm) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetEthanolPct(float* percent) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetOBDECUStatus(std::uint8_t* data) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetMILSummaryStatus(std::uint8_t* data) = 0;
    virtual ZARVO::EOBD_RESULT_CODE GetMILStatus(EOBD_MI_STATUS* status) = 0;
};

// The exported factory: 0 created by this call, 1 already there, 2 not
// created (*out unchanged).
using GetIEobdEmissionFn = int (*)(IEobdZARVOEmission** out);
