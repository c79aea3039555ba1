// The interface object: the factory, the forwarders to the session and the
// operations that later work fills in.
#include "session/EobdEmission.h"

#include <new>

#include <cstddef>

// Clients pass arrays of the plain record as the library's entries.
static_assert(sizeof(ECUInfo) == sizeof(ECUInfoRecord));
static_assert(offsetof(ECUInfo, address) == offsetof(ECUInfoRecord, address));
static_assert(offsetof(ECUInfo, name) == offsetof(ECUInfoRecord, name));
static_assert(offsetof(ECUInfo, protocol) == offsetof(ECUInfoRecord, protocol));

CEobdEmission* g_pEobdEmission = nullptr;

using ZARVO::EOBD_RESULT_CODE;

int GetIEobdEmission(IEobdZARVOEmission** out) {
    if (out == nullptr) {
        return 2;
    }
    if (g_pEobdEmission != nullptr) {
        *out = g_pEobdEmission;
        return 1;
    }
    try {
        g_pEobdEmission = new CEobdEmission();
    } catch (...) {
        return 2;
    }
    *out = g_pEobdEmission;
    return 0;
}

CEobdEmission::~CEobdEmission() {
    didConfig.clear();
    infoTypeConfig.clear();
    pidConfig.clear();
    if (g_pEobdEmission == this) {
        g_pEobdEmission = nullptr;
    }
}

EOBD_RESULT_CODE CEobdEmission::InitVCI(VCIConnection connection, const char* logPath,
                                        std::uint32_t baseTimeout) {
    try {
        return CEobd::InitVCI(connection, logPath, baseTimeout);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

void CEobdEmission::ReleaseVCI() {
    try {
        CEobd::ReleaseVCI();
    } catch (...) {
    }
}

void CEobdEmission::StopCommWithECU() {
    try {
        CEobd::StopCommWithECU();
    } catch (...) {
    }
}

EOBD_RESULT_CODE CEobdEmission::ReconnectECU() {
    try {
        return CEobd::ReconnectECU();
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

bool CEobdEmission::IsCommunicationAlive(EOBD_RESULT_CODE* result) {
    try {
        return CEobd::IsCommunicationAlive(result);
    } catch (...) {
        if (result != nullptr) {
            *result = ZARVO::ERC_ERR;
        }
        return false;
    }
}

EOBD_RESULT_CODE CEobdEmission::Is12VConnected(bool* present) {
    try {
        return CEobd::Is12VConnected(present);
    } catch (...) {
        return ZARVO::ERC_ERR;
    }
}

void CEobdEmission::WriteToLog(const char* text) {
    try {
        CEobd::WriteToLog(text, LOG_INFO);
    } catch (...) {
    }
}

void CEobdEmission::GetECUList(ECUInfo* list, int* count) {
    try {
        CEobd::GetECUList(list, count);
    } catch (...) {
        if (count != nullptr) {
            *count = 0;
        }
    }
}

// --- operations built by later work ---

// Engine temperature and speed come with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetEngineTemp(int*) {
    return ZARVO::ERC_ERR;
}
// Engine temperature and speed come with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetEngineSpeed(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the identification operations.
EOBD_RESULT_CODE CEobdEmission::GetVIN(HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the identification operations.
EOBD_RESULT_CODE CEobdEmission::GetCalID(HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the identification operations.
EOBD_RESULT_CODE CEobdEmission::GetCVN(HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the malfunction indicator operations.
EOBD_RESULT_CODE CEobdEmission::GetMIStatus(EOBD_MI_STATUS*) {
    return ZARVO::ERC_ERR;
}
// Comes with the MIL distance and run time operations.
EOBD_RESULT_CODE CEobdEmission::GetMILDistance(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the MIL distance and run time operations.
EOBD_RESULT_CODE CEobdEmission::GetMILEngineRunTime(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBD status operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDStatus(std::uint8_t*, HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the readiness operations.
EOBD_RESULT_CODE CEobdEmission::GetReadinessCode(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the readiness operations.
EOBD_RESULT_CODE CEobdEmission::GetReadinessCode(ReadinessRecord*) {
    return ZARVO::ERC_ERR;
}
// Comes with the readiness interpretation.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                           SparkIgnitionMonitorFlags*) {}
// Comes with the readiness interpretation.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                           CompressionIgnitionMonitorFlags*) {}
// Comes with the readiness interpretation.
void CEobdEmission::InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags*,
                                           J1939MonitorFlags*) {}
// Comes with the stored trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetDTCCount(int*, std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the stored trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetDTC(int*, std::uint32_t*, EOBD_DTC_FORMAT*, std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the trouble-code text operations; the text is left as given.
HeapString* CEobdEmission::DTC2Text(std::uint32_t, HeapString* text, EOBD_DTC_FORMAT) {
    return text;
}
// Comes with the trouble-code text operations.
bool CEobdEmission::CheckForDTCType(EOBD_DTC_TYPE, std::uint32_t, EOBD_DTC_FORMAT) {
    return false;
}
// Comes with the oxygen-sensor operations; reports no sensor until then.
void CEobdEmission::GetO2Configuration(O2Configuration* configuration) {
    if (configuration != nullptr) {
        *configuration = O2Configuration{};
    }
}
// Comes with the oxygen-sensor operations.
EOBD_RESULT_CODE CEobdEmission::OxygenSensor(const O2Sensor*, float*, float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetAverageReagentConsumption(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetAcceleratorPedalPosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetRelativeAcceleratorPedalPosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetThrottlePosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetRelativeThrottlePosition(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetBatteryVoltage(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetFuelType(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceDTCCleared(std::uint16_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the value operations.
EOBD_RESULT_CODE CEobdEmission::GetCalculatedLoad(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the pending trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetPendingDTCCount(int*, std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the pending trouble-code operations.
EOBD_RESULT_CODE CEobdEmission::GetPendingDTC(int*, std::uint32_t*, EOBD_DTC_FORMAT*,
                                              std::uint8_t) {
    return ZARVO::ERC_ERR;
}
// Comes with the clearing and raw command operations.
EOBD_RESULT_CODE CEobdEmission::ClearAllDTCs() {
    return ZARVO::ERC_ERR;
}
// Comes with the clearing and raw command operations.
EOBD_RESULT_CODE CEobdEmission::SendCommand(std::uint8_t, const std::uint8_t*, int, std::uint8_t*,
                                            int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetOdometerState(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceEngineStart(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetDistanceSinceDTCsCleared(std::uint16_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the counter operations.
EOBD_RESULT_CODE CEobdEmission::GetCumulativeContinuousMICounter(std::uint32_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetEmissionClass(std::uint8_t*, HeapString*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetNOxControlSystemData(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetSCRInducementSystemData(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetNOxControlSystemStatusAndCountersData(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetAverageTimeBetweenDPFRegeneration(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetTimeSinceLastDPFRegeneration(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the emission class, NOx, SCR and DPF operations.
EOBD_RESULT_CODE CEobdEmission::GetDPFSootLevel(DPFData*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBFCM operations.
EOBD_RESULT_CODE CEobdEmission::GetVOD_DistanceAndFuel(double*, double*, double*, double*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBFCM operations.
EOBD_RESULT_CODE CEobdEmission::GetPlugInHybridVehicleDistanceData(double*, double*, double*,
                                                                   double*, double*, double*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBFCM operations.
EOBD_RESULT_CODE CEobdEmission::GetPlugInHybridVehicleFuelData(double*, double*, double*, double*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBFCM operations.
EOBD_RESULT_CODE CEobdEmission::GetPlugInHybridVehicleGridData(double*, double*, double*, double*,
                                                               double*, double*) {
    return ZARVO::ERC_ERR;
}
// Comes with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDOilTemp(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the temperature and speed operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDCoolerTemp(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the limiter and free-running speed operations.
EOBD_RESULT_CODE CEobdEmission::GetFreeRunningRPM(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the limiter and free-running speed operations.
EOBD_RESULT_CODE CEobdEmission::GetMaxLimiterRPM(int*) {
    return ZARVO::ERC_ERR;
}
// Comes with the ethanol share operation.
EOBD_RESULT_CODE CEobdEmission::GetEthanolPct(float*) {
    return ZARVO::ERC_ERR;
}
// Comes with the OBD status operations.
EOBD_RESULT_CODE CEobdEmission::GetOBDECUStatus(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the malfunction indicator operations.
EOBD_RESULT_CODE CEobdEmission::GetMILSummaryStatus(std::uint8_t*) {
    return ZARVO::ERC_ERR;
}
// Comes with the malfunction indicator operations.
EOBD_RESULT_CODE CEobdEmission::GetMILStatus(EOBD_MI_STATUS*) {
    return ZARVO::ERC_ERR;
}
