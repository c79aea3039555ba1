// The scan's view of the OBD service: the IOBD read-outs through the
// interface (g_pOBD of the scan), the direct ones and the state on the
// service itself.
#pragma once

#include "ui/ScanService.h"

// A forward declaration is enough for the constructor and the reference member. The source file
// includes the full type.
class RTOBDWrapper;
// Declared only so m_obd can be typed.
class IOBD;

// Every method below overrides an IScanService method and forwards it to one of the two
// references.
class CObdScanService : public IScanService {
public:
    // Explicit, so a wrapper is never converted to this class implicitly. The wrapper is not owned
    // and must outlive this object.
    explicit CObdScanService(RTOBDWrapper& service);

    // The flag is passed to the wrapper as given.
    int GetOBDState(bool derived) override;
    int GetEngineSpeed(int* rpm) override;
    int GetOBDCoolerTemp(int* celsius) override;
    int GetOBDOilTemp(int* celsius) override;
    int GetOdometerState(std::uint32_t* km) override;
    // The VIN comes back through the string pointer; the int is the call's status code.
    int GetVIN(std::string* vin) override;
    int GetMIStatus(std::uint8_t* status) override;
    int GetDTCCount(int* count, std::uint8_t groupMask) override;
    int GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
               std::uint8_t groupMask) override;
    int GetReadinessCode(ReadinessRecord* record) override;
    int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                               SparkIgnitionMonitorFlags* nonContinuous) override;
    int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                               CompressionIgnitionMonitorFlags* nonContinuous) override;
    int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                               J1939MonitorFlags* nonContinuous) override;
    int GetCalID(std::string* list) override;
    int GetCVN(std::string* list) override;
    int GetMILDistance(std::uint32_t* km) override;
    int GetAcceleratorPedalPosition(float* percent) override;
    int GetOBDStatus(std::uint8_t* code, std::string* name) override;
    int GetTimeSinceEngineStart(std::uint32_t* seconds) override;
    int GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) override;
    int GetDistanceSinceDTCsCleared(std::uint16_t* km) override;
    int GetMILEngineRunTime(std::uint32_t* minutes) override;
    int GetTimeSinceDTCCleared(std::uint16_t* minutes) override;
    int GetCumulativeContinuousMICounter(std::uint32_t* minutes) override;
    int GetEmissionClass(std::uint8_t* code, std::string* name) override;
    // The array sizes here are documentation only: the caller must provide that many writable
    // bytes.
    int GetOBDECUStatus(std::uint8_t bytes[5]) override;
    int GetAverageReagentConsumption(float* litresPerHour) override;
    int GetSCRInducementSystemData(std::uint8_t bytes[13]) override;
    int GetNOxControlSystemStatusAndCountersData(std::uint8_t bytes[12]) override;
    int GetAverageTimeBetweenDPFRegeneration(int* minutes) override;
    int GetDPFSootLevel(DPFData* data) override;
    int GetMILSummaryStatus(std::uint8_t bytes[3]) override;
    int GetO2Configuration(O2Configuration* configuration) override;
    int GetFuelType(std::uint8_t* fuelType) override;
    int GetEthanolPct(float* percent) override;
    int GetFreeRunningRPM(int* rpm) override;
    int GetMaxLimiterRPM(int* rpm) override;
    // Recent and lifetime figures alternate in this order: distance, distance, fuel, fuel.
    int GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime, double* fuelRecent,
                               double* fuelLifetime) override;
    // Parameters a to f carry no names. Their meaning is fixed by the position in the forwarded
    // IOBD call.
    int GetPlugInHybridVehicleDistanceData(double* a, double* b, double* c, double* d, double* e,
                                           double* f) override;
    int GetPlugInHybridVehicleFuelData(double* a, double* b, double* c, double* d) override;
    int GetPlugInHybridVehicleGridData(double* a, double* b, double* c, double* d, double* e,
                                       double* f) override;

private:
    // The wrapper, used for the calls that IOBD does not offer.
    RTOBDWrapper& m_service;
    // The same object seen as IOBD. Reference members make this class non-assignable.
    IOBD& m_obd;
};
