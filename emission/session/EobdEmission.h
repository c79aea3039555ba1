// The interface object: the session plus the configuration lists that the
// connection reads, and the 77 operations of IEobdZARVOEmission.
#pragma once

#include <cstdint>
#include <vector>

#include "common/IEobdZARVOEmission.h"
#include "session/Eobd.h"

// {ECU address, identifier} that an ECU listed as supported.
struct PIDSupport {
    std::uint8_t ecu;
    std::uint8_t pid;
};
// The same pairing with a 16-bit DID. The WWH-OBD lookups search these, including the 0xF8xx DIDs
// that stand for service 09 InfoTypes.
struct DIDSupport {
    std::uint8_t ecu;
    std::uint16_t did;
};
using PIDSupportList = std::vector<PIDSupport>;
using InfoTypeSupportList = std::vector<PIDSupport>;
using DIDSupportList = std::vector<DIDSupport>;

// The outcome of one scored protocol try of the engine-ECU search.
struct ProtocolEvaluation {
    // The defaults describe a try that found nothing: not supported, no protocol, no acronym match
    // and score 0.
    ZARVO::EOBD_RESULT_CODE result = ZARVO::ERC_NOT_SUPPORTED;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    bool engineEcuByAcronym = false;
    int score = 0;
};

// One object is both the session (CEobd) and the interface, so the pointer the factory hands out
// reaches the session state that every operation reads, such as CurrentProtocol and ECUList.
class CEobdEmission : public CEobd, public IEobdZARVOEmission {
public:
    CEobdEmission() = default;
    // Clears the factory's pointer when it is this object, so the factory
    // never hands out a destroyed one.
    ~CEobdEmission() override;

    // --- session forwarders and getters ---
    ZARVO::EOBD_RESULT_CODE InitVCI(VCIConnection connection, const char* logPath,
                                    std::uint32_t baseTimeout) override;
    ZARVO::EOBD_RESULT_CODE TestHW(bool* failed, std::uint8_t* step,
                                   std::uint16_t* faultMask) override;
    // These three getters return the session's own stored values; the text pointers stay owned by
    // this object.
    const char* GetVCI_SN_Text() override { return VCISerialText; }
    std::uint32_t GetVCI_SN() override { return VCISerialNumber; }
    const char* GetVCI_Firmware_Text() override { return VCIFirmwareText; }
    void ReleaseVCI() override;
    ZARVO::EOBD_RESULT_CODE AutoStartCommWithECU(EOBD_PROTOCOL* protocol,
                                                 bool alternativeOrder) override;
    ZARVO::EOBD_RESULT_CODE StartCommWithECU(EOBD_PROTOCOL protocol, bool exact,
                                             EOBD_PROTOCOL* startedProtocol) override;
    ZARVO::EOBD_RESULT_CODE AutoStartCommWithEngineECU(EOBD_PROTOCOL* protocol) override;
    void StopCommWithECU() override;
    ZARVO::EOBD_RESULT_CODE RestartCommWithECU() override;
    ZARVO::EOBD_RESULT_CODE ReconnectECU() override;
    bool IsCommunicationAlive(ZARVO::EOBD_RESULT_CODE* result) override;
    ZARVO::EOBD_RESULT_CODE Is12VConnected(bool* present) override;
    ZARVO::EOBD_RESULT_CODE GetEngineTemp(int* celsius) override;
    ZARVO::EOBD_RESULT_CODE GetEngineSpeed(int* rpm) override;
    // One line at level 4; the text is data, never a format.
    void WriteToLog(const char* text) override;
    EOBD_HANDLE GetTerminateEventHandle() override { return CEobd::GetTerminateEventHandle(); }

    // --- reading operations ---
    ZARVO::EOBD_RESULT_CODE GetVIN(HeapString* vin) override;
    ZARVO::EOBD_RESULT_CODE GetCalID(HeapString* list) override;
    ZARVO::EOBD_RESULT_CODE GetCVN(HeapString* list) override;
    ZARVO::EOBD_RESULT_CODE GetMIStatus(EOBD_MI_STATUS* status) override;
    ZARVO::EOBD_RESULT_CODE GetMILDistance(std::uint32_t* km) override;
    ZARVO::EOBD_RESULT_CODE GetMILEngineRunTime(std::uint32_t* minutes) override;
    ZARVO::EOBD_RESULT_CODE GetOBDStatus(std::uint8_t* code, HeapString* name) override;
    ZARVO::EOBD_RESULT_CODE GetReadinessCode(std::uint32_t* code) override;
    // Two overloads read the same readiness data, one as a raw 32-bit code and one as a record.
    // The three InterpretReadinessCode overloads differ only in which monitor-flag type they fill.
    ZARVO::EOBD_RESULT_CODE GetReadinessCode(ReadinessRecord* record) override;
    void InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                SparkIgnitionMonitorFlags* sparkIgnition) override;
    void InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                CompressionIgnitionMonitorFlags* compressionIgnition) override;
    void InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                J1939MonitorFlags* j1939) override;
    ZARVO::EOBD_RESULT_CODE GetDTCCount(int* count, std::uint8_t groupMask) override;
    ZARVO::EOBD_RESULT_CODE GetDTC(int* count, std::uint32_t* dtcs, EOBD_DTC_FORMAT* format,
                                   std::uint8_t groupMask) override;
    HeapString* DTC2Text(std::uint32_t dtc, HeapString* text, EOBD_DTC_FORMAT format) override;
    bool CheckForDTCType(EOBD_DTC_TYPE type, std::uint32_t dtc, EOBD_DTC_FORMAT format) override;
    void GetO2Configuration(O2Configuration* configuration) override;
    ZARVO::EOBD_RESULT_CODE OxygenSensor(const O2Sensor* sensor, float* value1,
                                         float* value2) override;
    ZARVO::EOBD_RESULT_CODE GetAverageReagentConsumption(float* litresPerHour) override;
    ZARVO::EOBD_RESULT_CODE GetAcceleratorPedalPosition(float* percent) override;
    ZARVO::EOBD_RESULT_CODE GetRelativeAcceleratorPedalPosition(float* percent) override;
    ZARVO::EOBD_RESULT_CODE GetThrottlePosition(float* percent) override;
    ZARVO::EOBD_RESULT_CODE GetRelativeThrottlePosition(float* percent) override;
    ZARVO::EOBD_RESULT_CODE GetBatteryVoltage(float* volts) override;
    ZARVO::EOBD_RESULT_CODE GetFuelType(std::uint8_t* fuelType) override;
    ZARVO::EOBD_RESULT_CODE GetTimeSinceDTCCleared(std::uint16_t* minutes) override;
    ZARVO::EOBD_RESULT_CODE GetCalculatedLoad(float* percent) override;
    ZARVO::EOBD_RESULT_CODE GetPendingDTCCount(int* count, std::uint8_t groupMask) override;
    ZARVO::EOBD_RESULT_CODE GetPendingDTC(int* count, std::uint32_t* dtcs, EOBD_DTC_FORMAT* format,
                                          std::uint8_t groupMask) override;
    ZARVO::EOBD_RESULT_CODE ClearAllDTCs() override;
    // Inline forwarders like this one have no catch-all wrapper, unlike those defined in the .cpp.
    int GetCountOfECUs() override { return CEobd::GetCountOfECUs(); }
    void GetECUList(ECUInfo* list, int* count) override;
    ZARVO::EOBD_RESULT_CODE SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                        int requestLength, std::uint8_t* response,
                                        int* responseLength) override;
    ZARVO::EOBD_RESULT_CODE GetOdometerState(std::uint32_t* km) override;
    ZARVO::EOBD_RESULT_CODE GetTimeSinceEngineStart(std::uint32_t* seconds) override;
    ZARVO::EOBD_RESULT_CODE GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* count) override;
    ZARVO::EOBD_RESULT_CODE GetDistanceSinceDTCsCleared(std::uint16_t* km) override;
    ZARVO::EOBD_RESULT_CODE GetCumulativeContinuousMICounter(std::uint32_t* minutes) override;
    ZARVO::EOBD_RESULT_CODE GetEmissionClass(std::uint8_t* code, HeapString* name) override;
    ZARVO::EOBD_RESULT_CODE GetNOxControlSystemData(std::uint8_t* data) override;
    ZARVO::EOBD_RESULT_CODE GetSCRInducementSystemData(std::uint8_t* data) override;
    ZARVO::EOBD_RESULT_CODE GetNOxControlSystemStatusAndCountersData(std::uint8_t* data) override;
    ZARVO::EOBD_RESULT_CODE GetAverageTimeBetweenDPFRegeneration(int* minutes) override;
    ZARVO::EOBD_RESULT_CODE GetTimeSinceLastDPFRegeneration(int* minutes) override;
    ZARVO::EOBD_RESULT_CODE GetDPFSootLevel(DPFData* data) override;
    ZARVO::EOBD_RESULT_CODE GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime,
                                                   double* fuelRecent,
                                                   double* fuelLifetime) override;
    ZARVO::EOBD_RESULT_CODE GetPlugInHybridVehicleDistanceData(double* d1, double* d2, double* d3,
                                                               double* d4, double* d5,
                                                               double* d6) override;
    ZARVO::EOBD_RESULT_CODE GetPlugInHybridVehicleFuelData(double* f1, double* f2, double* f3,
                                                           double* f4) override;
    ZARVO::EOBD_RESULT_CODE GetPlugInHybridVehicleGridData(double* g1, double* g2, double* g3,
                                                           double* g4, double* g5,
                                                           double* g6) override;
    ZARVO::EOBD_RESULT_CODE GetOBDOilTemp(int* celsius) override;
    ZARVO::EOBD_RESULT_CODE GetOBDCoolerTemp(int* celsius) override;
    ZARVO::EOBD_RESULT_CODE GetFreeRunningRPM(int* rpm) override;
    ZARVO::EOBD_RESULT_CODE GetMaxLimiterRPM(int* rpm) override;
    ZARVO::EOBD_RESULT_CODE GetEthanolPct(float* percent) override;
    ZARVO::EOBD_RESULT_CODE GetOBDECUStatus(std::uint8_t* data) override;
    ZARVO::EOBD_RESULT_CODE GetMILSummaryStatus(std::uint8_t* data) override;
    ZARVO::EOBD_RESULT_CODE GetMILStatus(EOBD_MI_STATUS* status) override;

    // --- configuration read after a connection ---
    ZARVO::EOBD_RESULT_CODE ReadConfiguration(int* count);
    // The lists below are what FindPID, FindInfoType and FindDID search. While they are empty
    // every lookup fails, and the single-ECU reading operations return ERC_NOT_SUPPORTED without
    // sending anything.
    bool ReadPIDConfiguration(int* count);
    ZARVO::EOBD_RESULT_CODE ReadDIDConfiguration(int* count);
    bool CheckEngineSpeedSupport(EOBD_PROTOCOL protocol, std::uint8_t address);
    bool CheckEngineTempSupport(EOBD_PROTOCOL protocol, std::uint8_t address);

    // Vehicle-wide lookups: found when any pair holds the identifier; *ecu
    // (optional) the engine ECU's pair when it is determined and holds it,
    // else the last pair in list order.
    bool FindPID(std::uint8_t pid, std::uint8_t* ecu = nullptr) const;
    bool FindInfoType(std::uint8_t infoType, std::uint8_t* ecu = nullptr) const;
    bool FindDID(std::uint16_t did, std::uint8_t* ecu = nullptr) const;
    // key is a pointer to the member compared with item, for example &PIDSupport::pid or
    // &DIDSupport::did, so one search serves all three lists.
    template <typename Support, typename Item>
    bool FindSupport(const std::vector<Support>& list, Item Support::*key, Item item,
                     std::uint8_t* ecu) const;

    // Each entry pairs an ECU address with a PID. GetEmissionClass scans it directly for its own
    // ECU address and PID 0x5F.
    PIDSupportList pidConfig;
    // Reuses PIDSupport; its pid field holds the InfoType number, not a PID.
    InfoTypeSupportList infoTypeConfig;
    DIDSupportList didConfig;
    // Flag and address pairs for the ECUs chosen for engine speed and engine temperature. They
    // start as not found with kNoEcu.
    bool speedEcuFound = false;
    std::uint8_t speedEcu = kNoEcu;
    bool tempEcuFound = false;
    std::uint8_t tempEcu = kNoEcu;

    // Pause between the J1939 lamp-status repeats; tests shorten it.
    std::uint32_t j1939RepeatPauseMs = 1000;
    // Pauses of the calibration-number and stored trouble-code repeats;
    // tests shorten them.
    std::uint32_t cvnRepeatPauseMs = 2000;
    std::uint32_t dtcDifferencePauseMs = 2000;
    std::uint32_t j1939DtcPauseMs = 500;

protected:
    // One try of the engine-ECU search each; virtual so the search order
    // can be checked on its own.
    virtual ProtocolEvaluation ConnectAndEvaluateProtocol(EOBD_PROTOCOL protocol);
    virtual ZARVO::EOBD_RESULT_CODE ConnectAndCheckJ1939();

    // The common tail of the connection operations.
    ZARVO::EOBD_RESULT_CODE ConfigurationStep();
    // The engine-ECU search itself; its caller judges the link afterwards.
    ZARVO::EOBD_RESULT_CODE SearchEngineECU(EOBD_PROTOCOL* protocol);
    // A formatted line at level 4 (bounded).
    void LogF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same at level 3, straight to the session log.
    void LogFlow(const char* text);

private:
    void ResetSpeedTempChoice();
    // It is const and writes only through its pointers, so the caller picks which flag and address
    // pair (speed or temperature) is updated.
    void ChooseEcu(bool supported, std::uint8_t address, bool* found, std::uint8_t* ecu) const;
    void LogEngineEcuLine(bool wasNotDeterminedForm);
    bool EndSearchOnTerminate(bool endSession, bool writeLine, EOBD_PROTOCOL* protocol);
    void EndAliveSession();
};

// The factory behind _GetIEobdEmission: 0 created, 1 already there, 2 not
// created (*out unchanged).
int GetIEobdEmission(IEobdZARVOEmission** out);
// The factory's object, null until created (and after it was destroyed).
extern CEobdEmission* g_pEobdEmission;
