// A scripted OBD service for the scan: each read-out answers its value, or
// the result code set for it; every call is counted by name.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/ScanHost.h"

// Every read except GetOBDState goes through Result. Result counts the call by name and picks that
// name's result code. An output is written only when the code is 0, so a failed read leaves the
// caller's variable untouched. A test fails a single read by setting results[name], or fails every
// read by setting defaultResult.
class FakeVehicle : public IScanService {
public:
    // Returned by GetOBDState as it stands: that call is not counted, calls no hook and has no
    // result code.
    int stateIndex = 3;
    int defaultResult = 0;               // result of every read without its own
    // Keyed by the exact string passed to Result. GetDTC with a mask other than 0x1E uses "GetDTC"
    // plus the decimal mask (mask 4 gives "GetDTC4"). All three InterpretReadinessCode overloads
    // share one key.
    std::map<std::string, int> results;  // per operation name
    // Incremented before the hook and before the result is chosen, so failing reads are counted
    // too. Reading calls["X"] with operator[] inserts X with 0, so a test that checks
    // calls.empty() must do so before any such lookup.
    std::map<std::string, int> calls;
    // Runs after the count and before the result is looked up. A hook can therefore see the
    // caller's state as it was when the read began.
    std::function<void(const std::string&)> onCall;  // runs inside each read

    int rpm = 812, cooler = 90, oil = -7, freeRpm = 750, limiterRpm = 6200;
    std::uint32_t odometer = 123456, milDistance = 42, engineStart = 300, milRunTime = 15,
                  cumulativeMil = 77;
    std::string vin = "WVWZZZ1JZXW000001";
    std::uint8_t mil = 1;
    int dtcCount = 2;
    // Answered only for the full mask 0x1E; every other mask reads classDtcs.
    std::vector<std::uint32_t> dtcs = {0x01430000u, 0x04200000u};
    // Keyed by the DTC mask. A successful GetDTC for a mask with no entry inserts an empty list
    // and answers a count of 0.
    std::map<int, std::vector<std::uint32_t>> classDtcs;
    // Tests change .type to choose which readiness format the scan shows; the bytes themselves are
    // passed on unread.
    ReadinessRecord readiness{{0, 0, 0x07, 0x65, 0x00}, RCT_OBD_SPARK_IGN};
    // Copied whole with memcpy into the caller's flags by Interpret, so tests set single places
    // through cont[i].
    ContinuousMonitorFlags cont{1, 1, 1, 1, 0, 1};
    // Empty by default, which leaves the caller's flag array untouched. Entries beyond the array's
    // size are ignored.
    std::vector<std::uint8_t> nonCont;  // 2n flags for the record's layout
    // The length 33 is passed explicitly so the embedded NULs and the closing double NUL stay in
    // the string: 18 characters plus one NUL, then 12 characters plus two NULs. A constructor
    // taking only the literal would stop at the first NUL.
    std::string calId = std::string(
        "10,CALID-ENGINE-01\0"
        "18,CALID-TCU\0\0",
        33);
    // Same layout as calId: 11 characters and a NUL, then 11 characters and two NULs, 25 bytes in
    // all.
    std::string cvn = std::string(
        "10,1A2B3C4D\0"
        "18,00000000\0\0",
        25);
    float pedal = 14.5f, reagent = 0.125f, ethanol = 12.94f;
    std::uint8_t obdStatusCode = 6;
    std::string obdStatusName = "EOBD (Europe)";
    std::uint8_t warmups = 12;
    std::uint16_t distanceSinceClear = 850, timeSinceClear = 640;
    std::uint8_t emissionCode = 17;
    std::string emissionName = "Euro VI";
    // Bytes copies exactly the array's size, so each array here has the same length as the
    // parameter it fills (5, 13 and 12 bytes).
    std::uint8_t ecuStatus[5] = {1, 2, 3, 4, 5};
    std::uint8_t scr[13] = {123, 5, 0, 99, 10, 1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t nox[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int dpfRegen = 480;
    DPFData dpf{0, 1, 12.5f, 0, 0.0f};
    std::uint8_t milSummary[3] = {0x0a, 0xb0, 0x01};
    // Value-initialised, so Count and every sensor entry are zero unless a test sets them.
    O2Configuration o2{};
    std::uint8_t fuelType = 1;
    // Element i goes to the i-th output pointer. In the OBFCM tests vod[1] appears as the total
    // distance and vod[3] as the total fuel.
    double vod[4] = {10.0, 98765.0, 1.25, 1234.5};
    // Each PHEV array has one element for every output pointer of its read: six for distance and
    // grid, four for fuel.
    double phevDistance[6] = {1, 2, 3, 4, 5, 6};
    double phevFuel[4] = {1, 22.25, 3, 44.125};
    double phevGrid[6] = {1, 2, 3, 4, 5, 678.9};

    // Shared by every counted read. It counts the call, runs the hook, then returns the name's own
    // code or, if there is none, defaultResult.
    int Result(const std::string& name) {
        ++calls[name];
        if (onCall) {
            onCall(name);
        }
        auto it = results.find(name);
        return it != results.end() ? it->second : defaultResult;
    }

    int GetOBDState(bool) override { return stateIndex; }
    int GetEngineSpeed(int* v) override { return Out("GetEngineSpeed", v, rpm); }
    int GetOBDCoolerTemp(int* v) override { return Out("GetOBDCoolerTemp", v, cooler); }
    int GetOBDOilTemp(int* v) override { return Out("GetOBDOilTemp", v, oil); }
    int GetOdometerState(std::uint32_t* v) override { return Out("GetOdometerState", v, odometer); }
    int GetVIN(std::string* v) override { return Out("GetVIN", v, vin); }
    int GetMIStatus(std::uint8_t* v) override { return Out("GetMIStatus", v, mil); }
    int GetDTCCount(int* v, std::uint8_t) override { return Out("GetDTCCount", v, dtcCount); }
    // On input *count is the caller's capacity, and on success it becomes the number of codes
    // copied. For example, a capacity of 99 against 120 stored codes copies 99. On failure count,
    // codes and format are all left as they were.
    int GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format, std::uint8_t mask) override {
        const int r = Result(mask == 0x1E ? "GetDTC" : "GetDTC" + std::to_string(mask));
        if (r == 0) {
            // classDtcs[mask] inserts an empty list for a mask that was never set.
            const auto& list = mask == 0x1E ? dtcs : classDtcs[mask];
            const int n = std::min<int>(*count, static_cast<int>(list.size()));
            for (int i = 0; i < n; ++i) {
                codes[i] = list[static_cast<std::size_t>(i)];
            }
            *count = n;
            *format = 1;
        }
        return r;
    }
    int GetReadinessCode(ReadinessRecord* v) override {
        return Out("GetReadinessCode", v, readiness);
    }
    // N is deduced from the pointer-to-array type, so each monitor-flag type gets its own instance
    // with its own length.
    template <std::size_t N>
    int Interpret(ContinuousMonitorFlags* c, std::uint8_t (*n)[N]) {
        const int r = Result("InterpretReadinessCode");
        if (r == 0) {
            std::memcpy(*c, cont, sizeof cont);
            // Copies min(N, nonCont.size()) flags and leaves the rest of the caller's array as it
            // was.
            for (std::size_t i = 0; i < N && i < nonCont.size(); ++i) {
                (*n)[i] = nonCont[i];
            }
        }
        return r;
    }
    // The readiness record is ignored; only the flag type chosen by the caller decides N.
    int InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags* c,
                               SparkIgnitionMonitorFlags* n) override {
        return Interpret(c, n);
    }
    int InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags* c,
                               CompressionIgnitionMonitorFlags* n) override {
        return Interpret(c, n);
    }
    int InterpretReadinessCode(ReadinessRecord, ContinuousMonitorFlags* c,
                               J1939MonitorFlags* n) override {
        return Interpret(c, n);
    }
    int GetCalID(std::string* v) override { return Out("GetCalID", v, calId); }
    int GetCVN(std::string* v) override { return Out("GetCVN", v, cvn); }
    int GetMILDistance(std::uint32_t* v) override { return Out("GetMILDistance", v, milDistance); }
    int GetAcceleratorPedalPosition(float* v) override {
        return Out("GetAcceleratorPedalPosition", v, pedal);
    }
    // Both outputs are written together, and only on success.
    int GetOBDStatus(std::uint8_t* code, std::string* name) override {
        const int r = Result("GetOBDStatus");
        if (r == 0) {
            *code = obdStatusCode;
            *name = obdStatusName;
        }
        return r;
    }
    int GetTimeSinceEngineStart(std::uint32_t* v) override {
        return Out("GetTimeSinceEngineStart", v, engineStart);
    }
    int GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* v) override {
        return Out("GetNumberOfWarmupsSinceDTCsCleared", v, warmups);
    }
    int GetDistanceSinceDTCsCleared(std::uint16_t* v) override {
        return Out("GetDistanceSinceDTCsCleared", v, distanceSinceClear);
    }
    int GetMILEngineRunTime(std::uint32_t* v) override {
        return Out("GetMILEngineRunTime", v, milRunTime);
    }
    int GetTimeSinceDTCCleared(std::uint16_t* v) override {
        return Out("GetTimeSinceDTCCleared", v, timeSinceClear);
    }
    int GetCumulativeContinuousMICounter(std::uint32_t* v) override {
        return Out("GetCumulativeContinuousMICounter", v, cumulativeMil);
    }
    int GetEmissionClass(std::uint8_t* code, std::string* name) override {
        const int r = Result("GetEmissionClass");
        if (r == 0) {
            *code = emissionCode;
            *name = emissionName;
        }
        return r;
    }
    // The array parameter decays to a pointer, so Bytes takes its length from ecuStatus, not from
    // the parameter.
    int GetOBDECUStatus(std::uint8_t b[5]) override {
        return Bytes("GetOBDECUStatus", b, ecuStatus);
    }
    int GetAverageReagentConsumption(float* v) override {
        return Out("GetAverageReagentConsumption", v, reagent);
    }
    int GetSCRInducementSystemData(std::uint8_t b[13]) override {
        return Bytes("GetSCRInducementSystemData", b, scr);
    }
    int GetNOxControlSystemStatusAndCountersData(std::uint8_t b[12]) override {
        return Bytes("GetNOxControlSystemStatusAndCountersData", b, nox);
    }
    int GetAverageTimeBetweenDPFRegeneration(int* v) override {
        return Out("GetAverageTimeBetweenDPFRegeneration", v, dpfRegen);
    }
    int GetDPFSootLevel(DPFData* v) override { return Out("GetDPFSootLevel", v, dpf); }
    int GetMILSummaryStatus(std::uint8_t b[3]) override {
        return Bytes("GetMILSummaryStatus", b, milSummary);
    }
    int GetO2Configuration(O2Configuration* v) override { return Out("GetO2Configuration", v, o2); }
    int GetFuelType(std::uint8_t* v) override { return Out("GetFuelType", v, fuelType); }
    int GetEthanolPct(float* v) override { return Out("GetEthanolPct", v, ethanol); }
    int GetFreeRunningRPM(int* v) override { return Out("GetFreeRunningRPM", v, freeRpm); }
    int GetMaxLimiterRPM(int* v) override { return Out("GetMaxLimiterRPM", v, limiterRpm); }
    // The pointers are gathered in order and filled from vod[0] to vod[3].
    int GetVOD_DistanceAndFuel(double* a, double* b, double* c, double* d) override {
        return Doubles("GetVOD_DistanceAndFuel", {a, b, c, d}, vod);
    }
    int GetPlugInHybridVehicleDistanceData(double* a, double* b, double* c, double* d, double* e,
                                           double* f) override {
        return Doubles("GetPlugInHybridVehicleDistanceData", {a, b, c, d, e, f}, phevDistance);
    }
    int GetPlugInHybridVehicleFuelData(double* a, double* b, double* c, double* d) override {
        return Doubles("GetPlugInHybridVehicleFuelData", {a, b, c, d}, phevFuel);
    }
    int GetPlugInHybridVehicleGridData(double* a, double* b, double* c, double* d, double* e,
                                       double* f) override {
        return Doubles("GetPlugInHybridVehicleGridData", {a, b, c, d, e, f}, phevGrid);
    }

private:
    // T is deduced from both the output pointer and the value, so each field's type must match its
    // getter exactly, as the 16-bit counters do.
    template <typename T>
    int Out(const std::string& name, T* out, const T& value) {
        const int r = Result(name);
        if (r == 0) {
            *out = value;
        }
        return r;
    }
    // N comes from the source array's type. The caller must supply at least N bytes.
    template <std::size_t N>
    int Bytes(const std::string& name, std::uint8_t* out, const std::uint8_t (&value)[N]) {
        const int r = Result(name);
        if (r == 0) {
            std::memcpy(out, value, N);
        }
        return r;
    }
    // values must hold at least outs.size() doubles; each caller passes an array whose length
    // equals its pointer count.
    int Doubles(const std::string& name, std::vector<double*> outs, const double* values) {
        const int r = Result(name);
        if (r == 0) {
            for (std::size_t i = 0; i < outs.size(); ++i) {
                *outs[i] = values[i];
            }
        }
        return r;
    }
};

// The window's side, recorded.
class FakeHost : public IScanHost {
public:
    // Holds a reference, so the vehicle must outlive the host. The test fixtures declare the
    // vehicle first so that it is constructed before the host binds to it.
    explicit FakeHost(FakeVehicle& vehicle) : m_vehicle(vehicle) {}
    // Returned as they stand by StartMultiplexer, StopMultiplexer, IsIstpModeOn and SaveReport;
    // each is true except istpMode.
    bool startResult = true, stopResult = true, istpMode = false, saveResult = true;
    int starts = 0, stops = 0, saves = 0;
    std::vector<std::string> istpPaths, savedPaths, logLines;
    // In SYSTEMTIME order (year, month, day of week, day, hour, minute, second, milliseconds), so
    // this is 2024-03-07 09:05:31 with day of week 4.
    SYSTEMTIME now{2024, 3, 4, 7, 9, 5, 31, 0};
    std::function<void()> onIstp;
    // When set, it decides SaveReport's result alone, and the error text is not written.
    std::function<bool(const std::string&)> onSave;

    bool StartMultiplexer() override {
        ++starts;
        return startResult;
    }
    bool StopMultiplexer() override {
        ++stops;
        return stopResult;
    }
    IScanService& GetService() override { return m_vehicle; }
    bool IsIstpModeOn() override { return istpMode; }
    // The path is recorded before the hook runs, so a hook already sees it in istpPaths.
    void ShowIstpDialog(const std::string& path) override {
        istpPaths.push_back(path);
        if (onIstp) {
            onIstp();
        }
    }
    // The call and its path are recorded even when the save fails or the hook decides the result.
    bool SaveReport(const std::string& path, std::string* error) override {
        ++saves;
        savedPaths.push_back(path);
        if (onSave) {
            return onSave(path);
        }
        // The error text is written only on failure and never cleared on success.
        if (!saveResult) {
            *error = "Permission denied";
        }
        return saveResult;
    }
    SYSTEMTIME Now() override { return now; }
    // Stored as "function: text", which the tests search for paths and system error messages.
    void LogError(const char* function, const std::string& text) override {
        logLines.push_back(std::string(function) + ": " + text);
    }

private:
    FakeVehicle& m_vehicle;
};
