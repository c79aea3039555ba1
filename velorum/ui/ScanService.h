// What the scan needs of the OBD service: the state index and the read-outs,
// with the service's result codes (0 ok, 3 not supported, anything else a
// failure shown as its number). The main program puts the OBD service behind
// it; tests put a scripted vehicle.
#pragma once

#include <cstdint>
#include <string>

#include "common/IEobdZARVOEmission.h"

// The scan calls these read-outs in a fixed order and passes zero-initialised outputs. It reads an
// output only when the result is 0; otherwise the report shows only the result code's text.
class IScanService {
public:
    // Virtual, so an implementation deleted through this interface runs its own destructor.
    virtual ~IScanService() = default;

    // With false the published state index, with true the OBD state.
    virtual int GetOBDState(bool derived) = 0;

    virtual int GetEngineSpeed(int* rpm) = 0;
    virtual int GetOBDCoolerTemp(int* celsius) = 0;
    virtual int GetOBDOilTemp(int* celsius) = 0;
    virtual int GetOdometerState(std::uint32_t* km) = 0;
    virtual int GetVIN(std::string* vin) = 0;
    virtual int GetMIStatus(std::uint8_t* status) = 0;
    // groupMask selects the DTC group. The scan passes 0x1E for this count and for the full list,
    // and 0x02, 0x04 and 0x08 for the class A, B1 and B2 rows.
    virtual int GetDTCCount(int* count, std::uint8_t groupMask) = 0;
    // count: capacity of codes on entry, codes written on return.
    virtual int GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                       std::uint8_t groupMask) = 0;
    // The record filled here is then passed by value to InterpretReadinessCode.
    virtual int GetReadinessCode(ReadinessRecord* record) = 0;
    // Three overloads, chosen by the type of the non-continuous flags. FormatReadiness picks one
    // by the record's type and reads continuous flags 0 to 5 from each of them.
    virtual int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                       SparkIgnitionMonitorFlags* nonContinuous) = 0;
    virtual int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                       CompressionIgnitionMonitorFlags* nonContinuous) = 0;
    virtual int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                       J1939MonitorFlags* nonContinuous) = 0;
    // The whole list: NUL-terminated entries closed by an empty one.
    virtual int GetCalID(std::string* list) = 0;
    // The scan reads this list the same way as GetCalID's, keeping only the text before the first
    // NUL.
    virtual int GetCVN(std::string* list) = 0;
    virtual int GetMILDistance(std::uint32_t* km) = 0;
    virtual int GetAcceleratorPedalPosition(float* percent) = 0;
    virtual int GetOBDStatus(std::uint8_t* code, std::string* name) = 0;
    virtual int GetTimeSinceEngineStart(std::uint32_t* seconds) = 0;
    virtual int GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) = 0;
    virtual int GetDistanceSinceDTCsCleared(std::uint16_t* km) = 0;
    virtual int GetMILEngineRunTime(std::uint32_t* minutes) = 0;
    virtual int GetTimeSinceDTCCleared(std::uint16_t* minutes) = 0;
    virtual int GetCumulativeContinuousMICounter(std::uint32_t* minutes) = 0;
    virtual int GetEmissionClass(std::uint8_t* code, std::string* name) = 0;
    // An array parameter is a pointer to the language, so the size in brackets is not enforced;
    // callers must pass at least that many bytes, as the scan does with arrays of exactly these
    // sizes.
    virtual int GetOBDECUStatus(std::uint8_t bytes[5]) = 0;
    virtual int GetAverageReagentConsumption(float* litresPerHour) = 0;
    virtual int GetSCRInducementSystemData(std::uint8_t bytes[13]) = 0;
    virtual int GetNOxControlSystemStatusAndCountersData(std::uint8_t bytes[12]) = 0;
    // Signed minutes; the scan prints the value's bits as unsigned.
    virtual int GetAverageTimeBetweenDPFRegeneration(int* minutes) = 0;
    virtual int GetDPFSootLevel(DPFData* data) = 0;
    virtual int GetMILSummaryStatus(std::uint8_t bytes[3]) = 0;
    virtual int GetO2Configuration(O2Configuration* configuration) = 0;
    virtual int GetFuelType(std::uint8_t* fuelType) = 0;
    virtual int GetEthanolPct(float* percent) = 0;
    virtual int GetFreeRunningRPM(int* rpm) = 0;
    virtual int GetMaxLimiterRPM(int* rpm) = 0;
    virtual int GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime,
                                       double* fuelRecent, double* fuelLifetime) = 0;
    virtual int GetPlugInHybridVehicleDistanceData(double* engineOffRecent,
                                                   double* engineOffLifetime,
                                                   double* engineOnRecent, double* engineOnLifetime,
                                                   double* chargeIncreasingRecent,
                                                   double* chargeIncreasingLifetime) = 0;
    virtual int GetPlugInHybridVehicleFuelData(double* chargeDepletingRecent,
                                               double* chargeDepletingLifetime,
                                               double* chargeIncreasingRecent,
                                               double* chargeIncreasingLifetime) = 0;
    virtual int GetPlugInHybridVehicleGridData(double* engineOffRecent, double* engineOffLifetime,
                                               double* engineOnRecent, double* engineOnLifetime,
                                               double* intoBatteryRecent,
                                               double* intoBatteryLifetime) = 0;
};
