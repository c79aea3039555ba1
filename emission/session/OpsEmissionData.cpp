// Emission class, NOx, SCR and DPF data, OBFCM and plug-in hybrid data.
#include "session/EobdEmission.h"

using ZARVO::EOBD_RESULT_CODE;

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
