// The main program's OBD service: one per process, used on the user
// interface thread. It owns the request block and the one worker thread that
// alone talks to the emission library (the OBD thread, or in simulation the
// simulator thread), and hands every vehicle operation to that worker as a
// numbered request, waiting for the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/ICfg.h"
#include "core/IOBD.h"
#include "core/ISpeed.h"
#include "core/ITemp.h"
#include "core/OBDLibrarySource.h"
#include "core/OBDState.h"
#include "vorn/sync.h"
#include "vorn/window_messages.h"

class CLogger;
class RTOBDConfig;
struct RTOBDConfigValues;
struct OBDRequestBlock;
class TOBDThread;
class TOBDSimulatorThread;

class RTOBDWrapper : public ITemp, public ISpeed, public IOBD, public ICfg {
public:
    // The instance, created on the first call (from start-up code, before any
    // other thread exists).
    static RTOBDWrapper* GetInstance();
    // Destroys the instance when there is one: stops the worker, saves the
    // changed configuration, frees the block.
    static void ReleaseInstance();

    // Starts the service once: true when it counts as initialised, also when
    // no worker runs (no VCI serial number, or the worker failed to start);
    // false when it could not be started. A second call reports the first.
    bool Init();
    // Registers the window that receives WM_OBDSTATE; false before Init.
    // Without a working worker it posts state index 0 at once.
    bool SetNotifyWindow(vorn::HWND window);
    // The published OBD state (true) or state index (false).
    int GetOBDState(bool stateWanted);
    // Hands one request to the worker and waits for its answer: *length
    // request bytes from data go out; the answer bytes come back into data
    // and their number into *length when the answer is valid or forced.
    // The worker's result, or -10 when no worker can take it.
    int DoTellerRequest(std::uint8_t requestId, std::int32_t* length, std::uint8_t* data,
                        bool forceAnswer);
    void SetSimulatedFromRegisters();
    // A DWORD of the process user's hive (userHive) or of HKEY_LOCAL_MACHINE.
    bool GetSimulatorDWValue(bool userHive, const char* key, const char* name,
                             std::uint32_t* value);

    // Where the OBD thread gets the library from; before Init only.
    void SetLibrarySource(OBDLibrarySource source);
    // Test hook: the millisecond tick that engine-speed ages are measured
    // against (the platform's tick when none is set).
    void SetTickSourceForTest(std::function<vorn::DWORD()> source) {
        tickSource = std::move(source);
    }
    // The block shared with the worker; null before Init.
    OBDRequestBlock* Block() const { return block; }
    vorn::CRITICAL_SECTION& OBDSection() { return CriticalSectionOBD; }

    // ITemp
    int Temp_GetTemp(int* value, bool* valid, bool* unavailable) override;
    int Temp_IsSensorAvailable(std::uint32_t source, bool* available) override;
    int Temp_SetSensor(std::uint32_t source) override;
    int Temp_GetSensor(int* source) override;
    int Temp_GetModuleType(int* type) override;
    int Temp_GetStatus() override;
    int Temp_GetError() override;
    int Temp_Lock() override;
    int Temp_Unlock() override;
    bool Temp_IsLocked() override;
    int Temp_ResetMinMax() override;
    int Temp_GetMinMax(int* minimum, int* maximum) override;
    int Temp_GetSensorList(std::uint8_t* sensors) override;

    // ISpeed
    int RPM_IsSensorAvailable(int source, bool* available) override;
    int RPM_SetSensor(int source) override;
    int RPM_GetSensor(int* source) override;
    int RPM_GetModuleType(int* type) override;
    int RPM_GetStatus(int* status) override;
    int RPM_GetError() override;
    int RPM_GetRPM(int* rpm, int* status, bool* invalid) override;
    int RPM_Lock() override;
    int RPM_Unlock() override;
    bool RPM_IsLocked() override;
    int RPM_ResetMinMax() override;
    int RPM_GetMinMax(int* minimum, int* maximum) override;
    int RPM_GetSensorList(std::uint8_t* sensors) override;

    // IOBD
    int OBD_Lock() override;
    int OBD_Unlock() override;
    bool OBD_IsLockAcknowledged() override;
    int InitVCI(std::int32_t baseTimeout) override;
    int TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) override;
    int GetVCI_SN_Text(std::string* text) override;
    int GetVCI_SN(std::uint32_t* serial) override;
    int GetVCI_Firmware_Text(std::string* text) override;
    int ReleaseVCI() override;
    int AutoStartCommWithECU(std::uint8_t* protocol, bool alternativeOrder) override;
    int StartCommWithECU(std::uint8_t protocol, bool exact, std::uint8_t* startedProtocol) override;
    int AutoStartCommWithEngineECU(std::uint8_t* protocol) override;
    int StopCommWithECU() override;
    int RestartCommWithECU() override;
    int ReconnectECU() override;
    int IsCommunicationAlive(bool* alive) override;
    int Is12VConnected(bool* present) override;
    int GetEngineTemp(int* celsius) override;
    int GetEngineSpeed(int* rpm) override;
    int WriteToLog(std::string_view text) override;
    int GetTerminateEventHandle(vorn::HANDLE* event) override;
    int GetVIN(std::string* vin) override;
    int GetCalID(std::string* list) override;
    int GetCVN(std::string* list) override;
    int GetMIStatus(std::uint8_t* status) override;
    int GetMILDistance(std::uint32_t* km) override;
    int GetMILEngineRunTime(std::uint32_t* minutes) override;
    int GetOBDStatus(std::uint8_t* code, std::string* text) override;
    int GetReadinessCode(std::uint32_t* code) override;
    int GetReadinessCode(ReadinessRecord* record) override;
    int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                               SparkIgnitionMonitorFlags* sparkIgnition) override;
    int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                               CompressionIgnitionMonitorFlags* compressionIgnition) override;
    int InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                               J1939MonitorFlags* j1939) override;
    int GetDTCCount(int* count, std::uint8_t groupMask) override;
    int GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
               std::uint8_t groupMask) override;
    int DTC2Text(std::uint32_t code, std::string* text, std::uint8_t format) override;
    int CheckForDTCType(bool* isType, std::uint8_t type, std::uint32_t code,
                        std::uint8_t format) override;
    int GetO2Configuration(O2Configuration* configuration) override;
    int OxygenSensor(const O2Sensor* sensor, float* value1, float* value2) override;
    int GetAverageReagentConsumption(float* litresPerHour) override;
    int GetAcceleratorPedalPosition(float* percent) override;
    int GetRelativeAcceleratorPedalPosition(float* percent) override;
    int GetThrottlePosition(float* percent) override;
    int GetRelativeThrottlePosition(float* percent) override;
    int GetBatteryVoltage(float* volts) override;
    int GetFuelType(std::uint8_t* fuelType) override;
    int GetTimeSinceDTCCleared(std::uint16_t* minutes) override;
    int GetCalculatedLoad(float* percent) override;
    int GetPendingDTCCount(int* count, std::uint8_t groupMask) override;
    int GetPendingDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                      std::uint8_t groupMask) override;
    int ClearAllDTCs() override;
    int GetCountOfECUs(int* count) override;
    int GetECUList(ECURecord* list, int* count) override;
    int SendCommand(std::uint8_t ecu, const std::uint8_t* request, int requestLength,
                    std::uint8_t* response, std::uint32_t* responseLength) override;
    int GetOdometerState(std::uint32_t* km) override;
    int GetTimeSinceEngineStart(std::uint32_t* seconds) override;
    int GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) override;
    int GetDistanceSinceDTCsCleared(std::uint16_t* km) override;
    int GetCumulativeContinuousMICounter(std::uint32_t* minutes) override;
    int GetEmissionClass(std::uint8_t* code, std::string* text) override;
    int GetNOxControlSystemData(std::uint8_t* data) override;
    int GetSCRInducementSystemData(std::uint8_t* data) override;
    int GetNOxControlSystemStatusAndCountersData(std::uint8_t* data) override;
    int GetAverageTimeBetweenDPFRegeneration(int* minutes) override;
    int GetTimeSinceLastDPFRegeneration(int* minutes) override;
    int GetDPFSootLevel(DPFData* data) override;
    int GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime, double* fuelRecent,
                               double* fuelLifetime) override;
    int GetPlugInHybridVehicleDistanceData(double* d1, double* d2, double* d3, double* d4,
                                           double* d5, double* d6) override;
    int GetPlugInHybridVehicleFuelData(double* f1, double* f2, double* f3, double* f4) override;
    int GetPlugInHybridVehicleGridData(double* g1, double* g2, double* g3, double* g4, double* g5,
                                       double* g6) override;
    int GetCommProtocol(std::uint8_t* protocol) override;

    // Read-outs the scan calls on the service directly.
    int GetOBDOilTemp(int* celsius);
    int GetOBDCoolerTemp(int* celsius);
    int GetFreeRunningRPM(int* rpm);
    int GetMaxLimiterRPM(int* rpm);
    int GetEthanolPct(float* percent);
    // 5 bytes A to E.
    int GetOBDECUStatus(std::uint8_t* data);
    // 3 bytes A to C.
    int GetMILSummaryStatus(std::uint8_t* data);

    // ICfg
    RTOBDConfigValues* Cfg_GetValues() override;
    void Cfg_SetValues(const RTOBDConfigValues& values) override;

    RTOBDWrapper(const RTOBDWrapper&) = delete;
    RTOBDWrapper& operator=(const RTOBDWrapper&) = delete;

private:
    RTOBDWrapper();
    virtual ~RTOBDWrapper();

    vorn::DWORD Tick() const;

    // Logs a read-out's start: -10 before Init, else 0.
    int ReadoutGate(const char* name);
    // The frame of a vehicle read-out: the gate; `missing` when an output is
    // not given; 24 when the caller holds no lock and the vehicle is not
    // connected; else what body returns.
    template <typename Body>
    int Readout(const char* name, bool outputsGiven, int missing, Body body);
    // The same for a read-out without outputs.
    template <typename Body>
    int Readout(const char* name, Body body);
    // Sends a request without bytes and copies exactly size answer bytes
    // into out on success (-7 when fewer came).
    int SimpleRequest(std::uint8_t requestId, void* out, std::size_t size);
    int TwoByteRequest(std::uint8_t requestId, int* out, bool isSigned);
    int FlagRequest(std::uint8_t requestId, bool* out);
    // As many doubles as outputs, in their order.
    int DoublesRequest(std::uint8_t requestId, std::initializer_list<double*> outputs);
    // The VCI's data the block keeps: -4, the output emptied, until the VCI
    // has answered.
    template <typename T>
    int VCIDataReadout(const char* name, T* out, T OBDRequestBlock::*field);
    int TextRecordRequest(std::uint8_t requestId, std::uint8_t* code, std::string* text);
    int ListRequest(std::uint8_t requestId, std::string* list);
    int DTCListRequest(std::uint8_t requestId, int* count, std::uint32_t* codes,
                       std::uint8_t* format, std::uint8_t groupMask);
    int DTCCountRequest(std::uint8_t requestId, int* count, std::uint8_t groupMask);
    template <typename Flags>
    int InterpretRequest(std::uint8_t requestId, ReadinessRecord record,
                         ContinuousMonitorFlags* continuous, Flags* second);
    bool Connected();
    bool TempSourceRuns(std::uint32_t source) const;
    bool RPMSourceRuns(int source) const;
    void StopWorker();

    std::unique_ptr<CLogger> logger;
    bool initCalled = false;
    int tempSource = 0;
    int rpmSource = 0;
    int latestRPM = 0;
    std::unique_ptr<RTOBDConfig> config;
    vorn::CRITICAL_SECTION CriticalSectionOBD;
    vorn::CRITICAL_SECTION clientLocks;
    vorn::CRITICAL_SECTION CriticalSectionOBDRequest;
    OBDRequestBlock* block = nullptr;
    bool tempLocked = false;
    bool rpmLocked = false;
    bool obdLocked = false;
    bool notInitialised = true;
    bool threadFailed = true;
    std::unique_ptr<TOBDThread> obdThread;
    std::unique_ptr<TOBDSimulatorThread> simulatorThread;
    vorn::HWND notifyWindow = 0;
    bool rtSimulation = false;
    bool obdSimulation = false;
    OBDLibrarySource librarySource;
    std::function<vorn::DWORD()> tickSource;

    static RTOBDWrapper* instance;
};
