/*
 * Implements IScanService by forwarding every call unchanged to one object, reached either
 * directly as RTOBDWrapper or through its IOBD interface. The state, coolant and oil temperatures,
 * ECU status, MIL summary, ethanol share and both RPM limits go to the wrapper itself; every other
 * read-out goes through IOBD. Return codes pass straight back. Calls that fill a string also hand
 * that string, with the library's code, to TakeLibraryText, whose result is returned.
 */
#include "ui/CObdScanService.h"

#include "core/RTOBDWrapper.h"
#include "ui/LibraryText.h"

// m_obd binds to the same wrapper converted to IOBD, so both members refer to one object the
// caller owns. That object must outlive this one.
CObdScanService::CObdScanService(RTOBDWrapper& service) : m_service(service), m_obd(service) {}

// Goes to the wrapper itself, not through IOBD, with the derived flag forwarded as given.
int CObdScanService::GetOBDState(bool derived) {
    return m_service.GetOBDState(derived);
}
int CObdScanService::GetEngineSpeed(int* rpm) {
    return m_obd.GetEngineSpeed(rpm);
}
int CObdScanService::GetOBDCoolerTemp(int* c) {
    return m_service.GetOBDCoolerTemp(c);
}
int CObdScanService::GetOBDOilTemp(int* c) {
    return m_service.GetOBDOilTemp(c);
}
int CObdScanService::GetOdometerState(std::uint32_t* km) {
    return m_obd.GetOdometerState(km);
}
// Returns what TakeLibraryText makes of the library's code and the filled string. GetCalID,
// GetCVN, GetOBDStatus and GetEmissionClass follow the same pattern.
int CObdScanService::GetVIN(std::string* vin) {
    return TakeLibraryText(m_obd.GetVIN(vin), vin);
}
int CObdScanService::GetMIStatus(std::uint8_t* status) {
    return m_obd.GetMIStatus(status);
}
// The group mask is forwarded unchanged, so its meaning is whatever the IOBD call gives it.
int CObdScanService::GetDTCCount(int* count, std::uint8_t mask) {
    return m_obd.GetDTCCount(count, mask);
}
// The count, code array and format are out parameters filled by the IOBD call. The caller must
// size codes for whatever count that call may report.
int CObdScanService::GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                            std::uint8_t mask) {
    return m_obd.GetDTC(count, codes, format, mask);
}
int CObdScanService::GetReadinessCode(ReadinessRecord* record) {
    return m_obd.GetReadinessCode(record);
}
// The three overloads differ only in the non-continuous flags type. The pointer's type picks the
// matching IOBD overload, and the record is passed by value.
int CObdScanService::InterpretReadinessCode(ReadinessRecord r, ContinuousMonitorFlags* c,
                                            SparkIgnitionMonitorFlags* n) {
    return m_obd.InterpretReadinessCode(r, c, n);
}
int CObdScanService::InterpretReadinessCode(ReadinessRecord r, ContinuousMonitorFlags* c,
                                            CompressionIgnitionMonitorFlags* n) {
    return m_obd.InterpretReadinessCode(r, c, n);
}
int CObdScanService::InterpretReadinessCode(ReadinessRecord r, ContinuousMonitorFlags* c,
                                            J1939MonitorFlags* n) {
    return m_obd.InterpretReadinessCode(r, c, n);
}
int CObdScanService::GetCalID(std::string* list) {
    return TakeLibraryText(m_obd.GetCalID(list), list);
}
int CObdScanService::GetCVN(std::string* list) {
    return TakeLibraryText(m_obd.GetCVN(list), list);
}
int CObdScanService::GetMILDistance(std::uint32_t* km) {
    return m_obd.GetMILDistance(km);
}
int CObdScanService::GetAcceleratorPedalPosition(float* p) {
    return m_obd.GetAcceleratorPedalPosition(p);
}
int CObdScanService::GetOBDStatus(std::uint8_t* code, std::string* name) {
    return TakeLibraryText(m_obd.GetOBDStatus(code, name), name);
}
int CObdScanService::GetTimeSinceEngineStart(std::uint32_t* s) {
    return m_obd.GetTimeSinceEngineStart(s);
}
int CObdScanService::GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* n) {
    return m_obd.GetNumberOfWarmupsSinceDTCsCleared(n);
}
int CObdScanService::GetDistanceSinceDTCsCleared(std::uint16_t* km) {
    return m_obd.GetDistanceSinceDTCsCleared(km);
}
int CObdScanService::GetMILEngineRunTime(std::uint32_t* m) {
    return m_obd.GetMILEngineRunTime(m);
}
int CObdScanService::GetTimeSinceDTCCleared(std::uint16_t* m) {
    return m_obd.GetTimeSinceDTCCleared(m);
}
int CObdScanService::GetCumulativeContinuousMICounter(std::uint32_t* m) {
    return m_obd.GetCumulativeContinuousMICounter(m);
}
int CObdScanService::GetEmissionClass(std::uint8_t* code, std::string* name) {
    return TakeLibraryText(m_obd.GetEmissionClass(code, name), name);
}
// An array parameter is just a pointer: the 5 is not checked, and the caller must supply at least
// that many writable bytes.
int CObdScanService::GetOBDECUStatus(std::uint8_t bytes[5]) {
    return m_service.GetOBDECUStatus(bytes);
}
int CObdScanService::GetAverageReagentConsumption(float* v) {
    return m_obd.GetAverageReagentConsumption(v);
}
// Same as the ECU status: the caller supplies at least 13 bytes, though the size is not enforced.
int CObdScanService::GetSCRInducementSystemData(std::uint8_t bytes[13]) {
    return m_obd.GetSCRInducementSystemData(bytes);
}
int CObdScanService::GetNOxControlSystemStatusAndCountersData(std::uint8_t bytes[12]) {
    return m_obd.GetNOxControlSystemStatusAndCountersData(bytes);
}
int CObdScanService::GetAverageTimeBetweenDPFRegeneration(int* m) {
    return m_obd.GetAverageTimeBetweenDPFRegeneration(m);
}
int CObdScanService::GetDPFSootLevel(DPFData* data) {
    return m_obd.GetDPFSootLevel(data);
}
// Goes to the wrapper itself, with at least 3 bytes expected from the caller.
int CObdScanService::GetMILSummaryStatus(std::uint8_t bytes[3]) {
    return m_service.GetMILSummaryStatus(bytes);
}
int CObdScanService::GetO2Configuration(O2Configuration* c) {
    return m_obd.GetO2Configuration(c);
}
int CObdScanService::GetFuelType(std::uint8_t* f) {
    return m_obd.GetFuelType(f);
}
// The ethanol share and the two RPM read-outs below also bypass IOBD.
int CObdScanService::GetEthanolPct(float* p) {
    return m_service.GetEthanolPct(p);
}
int CObdScanService::GetFreeRunningRPM(int* rpm) {
    return m_service.GetFreeRunningRPM(rpm);
}
int CObdScanService::GetMaxLimiterRPM(int* rpm) {
    return m_service.GetMaxLimiterRPM(rpm);
}
// The four outputs are forwarded in the same order, so swapping arguments here would swap the
// values the caller sees.
int CObdScanService::GetVOD_DistanceAndFuel(double* a, double* b, double* c, double* d) {
    return m_obd.GetVOD_DistanceAndFuel(a, b, c, d);
}
int CObdScanService::GetPlugInHybridVehicleDistanceData(double* a, double* b, double* c, double* d,
                                                        double* e, double* f) {
    return m_obd.GetPlugInHybridVehicleDistanceData(a, b, c, d, e, f);
}
int CObdScanService::GetPlugInHybridVehicleFuelData(double* a, double* b, double* c, double* d) {
    return m_obd.GetPlugInHybridVehicleFuelData(a, b, c, d);
}
int CObdScanService::GetPlugInHybridVehicleGridData(double* a, double* b, double* c, double* d,
                                                    double* e, double* f) {
    return m_obd.GetPlugInHybridVehicleGridData(a, b, c, d, e, f);
}
