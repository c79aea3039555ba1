// The OBD read-outs of the OBD service: the vehicle link's reservation and
// one operation for each operation of the emission library. Every call runs
// on the caller's thread and blocks until the OBD thread has answered.
//
// Results: the library's EOBD_RESULT_CODE values, or the service's own:
// -10 not initialised or no working OBD thread, -8, 5 and 16 a missing
// output, -7 a short answer, -6 the OBD lock is needed, -4 the VCI data are
// not present yet, 11 already locked, 24 the caller holds no OBD lock and the
// vehicle is not connected (nothing is sent then). Outputs are written only
// with result 0 unless an operation says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/EobdRecords.h"
#include "common/IEobdZARVOEmission.h"
#include "vorn/handle_table.h"

// One ECU of the vehicle session as GetECUList hands it out.
struct ECURecord {
    std::uint8_t address = 0;
    std::string name;
    std::uint8_t protocol = 0;
};

class IOBD {
public:
    // Reserves the vehicle link for the caller: the OBD thread ends its own
    // traffic and a running protocol search is told to stop. 11 when held.
    virtual int OBD_Lock() = 0;
    virtual int OBD_Unlock() = 0;
    // The OBD thread has seen the lock and left the vehicle alone.
    virtual bool OBD_IsLockAcknowledged() = 0;

    // Re-initialises the VCI; only while the caller holds the lock (-6).
    virtual int InitVCI(std::int32_t baseTimeout) = 0;
    // The outputs are written also when the self-test fails; -7 when the
    // answer is short.
    virtual int TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) = 0;
    // From the VCI initialisation; -4 and an empty text or 0 before it.
    virtual int GetVCI_SN_Text(std::string* text) = 0;
    virtual int GetVCI_SN(std::uint32_t* serial) = 0;
    virtual int GetVCI_Firmware_Text(std::string* text) = 0;
    virtual int ReleaseVCI() = 0;
    virtual int AutoStartCommWithECU(std::uint8_t* protocol, bool alternativeOrder) = 0;
    // startedProtocol may be null.
    virtual int StartCommWithECU(std::uint8_t protocol, bool exact,
                                 std::uint8_t* startedProtocol) = 0;
    virtual int AutoStartCommWithEngineECU(std::uint8_t* protocol) = 0;
    virtual int StopCommWithECU() = 0;
    virtual int RestartCommWithECU() = 0;
    virtual int ReconnectECU() = 0;
    // alive false with result 0 while the vehicle is not connected.
    virtual int IsCommunicationAlive(bool* alive) = 0;
    virtual int Is12VConnected(bool* present) = 0;
    virtual int GetEngineTemp(int* celsius) = 0;
    virtual int GetEngineSpeed(int* rpm) = 0;
    // Writes a line into the library's communication log (at most 511 characters).
    virtual int WriteToLog(std::string_view text) = 0;
    virtual int GetTerminateEventHandle(vorn::HANDLE* event) = 0;
    virtual int GetVIN(std::string* vin) = 0;
    // The list of zero-terminated entries, zero bytes included.
    virtual int GetCalID(std::string* list) = 0;
    virtual int GetCVN(std::string* list) = 0;
    virtual int GetMIStatus(std::uint8_t* status) = 0;
    virtual int GetMILDistance(std::uint32_t* km) = 0;
    virtual int GetMILEngineRunTime(std::uint32_t* minutes) = 0;
    virtual int GetOBDStatus(std::uint8_t* code, std::string* text) = 0;
    virtual int GetReadinessCode(std::uint32_t* code) = 0;
    virtual int GetReadinessCode(ReadinessRecord* record) = 0;
    virtual int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                       SparkIgnitionMonitorFlags* sparkIgnition) = 0;
    virtual int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                       CompressionIgnitionMonitorFlags* compressionIgnition) = 0;
    virtual int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                       J1939MonitorFlags* j1939) = 0;
    virtual int GetDTCCount(int* count, std::uint8_t groupMask) = 0;
    // count: in the capacity of codes, out the number of codes written.
    virtual int GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                       std::uint8_t groupMask) = 0;
    virtual int DTC2Text(std::uint32_t code, std::string* text, std::uint8_t format) = 0;
    virtual int CheckForDTCType(bool* isType, std::uint8_t type, std::uint32_t code,
                                std::uint8_t format) = 0;
    virtual int GetO2Configuration(O2Configuration* configuration) = 0;
    virtual int OxygenSensor(const O2Sensor* sensor, float* value1, float* value2) = 0;
    virtual int GetAverageReagentConsumption(float* litresPerHour) = 0;
    virtual int GetAcceleratorPedalPosition(float* percent) = 0;
    virtual int GetRelativeAcceleratorPedalPosition(float* percent) = 0;
    virtual int GetThrottlePosition(float* percent) = 0;
    virtual int GetRelativeThrottlePosition(float* percent) = 0;
    virtual int GetBatteryVoltage(float* volts) = 0;
    virtual int GetFuelType(std::uint8_t* fuelType) = 0;
    virtual int GetTimeSinceDTCCleared(std::uint16_t* minutes) = 0;
    virtual int GetCalculatedLoad(float* percent) = 0;
    virtual int GetPendingDTCCount(int* count, std::uint8_t groupMask) = 0;
    virtual int GetPendingDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                              std::uint8_t groupMask) = 0;
    virtual int ClearAllDTCs() = 0;
    virtual int GetCountOfECUs(int* count) = 0;
    // count: in the capacity of list, out the number of records filled.
    virtual int GetECUList(ECURecord* list, int* count) = 0;
    // responseLength: in the capacity of response, out the response's length;
    // 15 with the needed length when the capacity is too small.
    virtual int SendCommand(std::uint8_t ecu, const std::uint8_t* request, int requestLength,
                            std::uint8_t* response, std::uint32_t* responseLength) = 0;
    virtual int GetOdometerState(std::uint32_t* km) = 0;
    virtual int GetTimeSinceEngineStart(std::uint32_t* seconds) = 0;
    virtual int GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) = 0;
    virtual int GetDistanceSinceDTCsCleared(std::uint16_t* km) = 0;
    virtual int GetCumulativeContinuousMICounter(std::uint32_t* minutes) = 0;
    virtual int GetEmissionClass(std::uint8_t* code, std::string* text) = 0;
    // 10, 13 and 12 raw bytes.
    virtual int GetNOxControlSystemData(std::uint8_t* data) = 0;
    virtual int GetSCRInducementSystemData(std::uint8_t* data) = 0;
    virtual int GetNOxControlSystemStatusAndCountersData(std::uint8_t* data) = 0;
    virtual int GetAverageTimeBetweenDPFRegeneration(int* minutes) = 0;
    virtual int GetTimeSinceLastDPFRegeneration(int* minutes) = 0;
    virtual int GetDPFSootLevel(DPFData* data) = 0;
    virtual int GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime,
                                       double* fuelRecent, double* fuelLifetime) = 0;
    virtual int GetPlugInHybridVehicleDistanceData(double* d1, double* d2, double* d3, double* d4,
                                                   double* d5, double* d6) = 0;
    virtual int GetPlugInHybridVehicleFuelData(double* f1, double* f2, double* f3, double* f4) = 0;
    virtual int GetPlugInHybridVehicleGridData(double* g1, double* g2, double* g3, double* g4,
                                               double* g5, double* g6) = 0;
    // The protocol the OBD thread connected with.
    virtual int GetCommProtocol(std::uint8_t* protocol) = 0;

protected:
    ~IOBD() = default;
};
