// An emission library object whose answers a test sets: every operation
// answers the result stored under its name (OK when none) and the values
// below, and counts its calls. Safe to drive from the test while the OBD
// thread calls it.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/IEobdZARVOEmission.h"
#include "vorn/heap.h"
#include "vorn/sync.h"
#include "vorn/thread.h"

namespace obdtest {

using ZARVO::EOBD_RESULT_CODE;

// A HeapString holding bytes, as the library hands them out.
inline void FillHeapString(HeapString* out, const std::string& bytes) {
    // Allocates one byte more than the data and zeroes it, so the buffer always ends in a zero
    // byte that size leaves out; for "abc" it allocates 4 bytes and sets size to 3.
    out->data = static_cast<char*>(
        vorn::HeapAlloc(vorn::GetProcessHeap(), vorn::HEAP_ZERO_MEMORY, bytes.size() + 1));
    // Copies exactly bytes.size() bytes, so zero bytes inside the string are kept too.
    std::memcpy(out->data, bytes.data(), bytes.size());
    out->size = static_cast<std::int32_t>(bytes.size());
}

// Every override records its call through Take under one name string, which counts it, appends it
// to the call order and picks the result. Most overrides write their outputs from the public
// fields below. The mutex guards the result, queue, count and order maps and the last* fields
// written by InitVCI, WriteToLog and SendCommand. The atomic fields are the ones read atomically,
// so a test can flip them while the OBD thread calls in.
class FakeEmission : public IEobdZARVOEmission {
public:
    // The event lives as long as the fake: GetTerminateEventHandle hands out this same handle on
    // every call, and the destructor closes it.
    FakeEmission() { terminateEvent = vorn::CreateEvent(1, 0); }
    ~FakeEmission() override { vorn::CloseHandle(terminateEvent); }

    // Replaces any earlier stored result for op; it applies to every later call once that op's
    // queue is empty. The op string must match the one the override passes to Take, for example
    // "GetReadinessCode32" for the uint32 overload of GetReadinessCode.
    void SetResult(const std::string& op, EOBD_RESULT_CODE code) {
        std::lock_guard lock(mutex);
        results[op] = code;
    }
    // Results handed out one per call before the stored one applies.
    void QueueResults(const std::string& op, std::vector<EOBD_RESULT_CODE> codes) {
        // Appends behind anything already queued: after QueueResults("X", {A, B}) and
        // SetResult("X", C), the calls of X answer A, B, C, C and so on.
        std::lock_guard lock(mutex);
        for (auto c : codes) {
            queued[op].push_back(c);
        }
    }
    int Calls(const std::string& op) {
        std::lock_guard lock(mutex);
        // Returns 0 for a name never called, since operator[] makes a zero entry.
        return calls[op];
    }
    std::vector<std::string> CallOrder() {
        std::lock_guard lock(mutex);
        // Hands back a copy, so the test can inspect it after the lock is released.
        return order;
    }

    // Values answered on success.
    std::atomic<bool> alive{true};
    // Answered by Is12VConnected whatever its result code.
    std::atomic<bool> twelveVolt{true};
    std::atomic<int> engineTemp{90};
    std::atomic<int> engineSpeed{800};
    // Makes InitVCI throw after its arguments are recorded and the call is counted.
    std::atomic<bool> throwOnInit{false};
    // While true, each IsCommunicationAlive call waits inside the fake until the test clears it.
    std::atomic<bool> holdKeepAlive{false};
    // Counts the keep-alive calls that entered the hold; a test can wait for it to grow to know
    // the thread is now inside a call.
    std::atomic<int> heldKeepAlives{0};
    // Runs inside each keep-alive call, on the OBD thread (set before it starts).
    std::function<void()> onKeepAlive;
    // Shared by every int or EOBD_MI_STATUS output: MI and MIL status, the DPF times, oil and
    // cooler temperatures and both RPM values.
    int intValue = 0;
    // Read by every U32 read-out, and by nothing else.
    std::uint32_t u32Value = 0;
    std::uint16_t u16Value = 0;
    // Answered by both GetFuelType and GetNumberOfWarmupsSinceDTCsCleared.
    std::uint8_t byteValue = 0;
    float floatValue = 0;
    // Calls with four double outputs take doubles[0] to [3] in order; calls with six take all of
    // them.
    double doubles[6] = {};
    // The byte read-outs copy its first 3, 5, 10, 12 or 13 bytes; the largest fits within its 16.
    std::uint8_t raw[16] = {};
    // The text of every TextOp call, and the prefix of each DTC2Text result.
    std::string text;
    std::uint8_t code = 0;
    // Count calls report its full size whatever the mask; list calls copy at most the caller's
    // capacity from the front.
    std::vector<std::uint32_t> dtcs;
    EOBD_DTC_FORMAT dtcFormat = DTCF_2BYTE;
    bool testFailed = false;
    std::uint8_t testStep = 0;
    std::uint16_t testMask = 0;
    O2Configuration o2{};
    ReadinessRecord readiness{};
    DPFData dpf{};
    std::vector<std::pair<std::uint8_t, std::string>> ecus;
    // With two ECUs, capacity 2 and this set to 5, GetECUList writes two records but reports 5.
    std::atomic<int> reportedEcuCount{-1};  // the count GetECUList reports, when not negative
    std::vector<std::uint8_t> response;
    // Holds the ECU byte first, then the request: ECU 0x7E with {0x01, 0x0C} gives {0x7E, 0x01,
    // 0x0C}.
    std::vector<std::uint8_t> lastCommand;
    std::string lastLogText;
    VCIConnection lastConnection{};
    std::string lastLogPath;
    // Needed because lastLogPath is empty both for a null path and for an empty one.
    bool lastLogPathNull = true;
    std::uint32_t lastBaseTimeout = 0;
    // GetVCI_SN_Text returns a pointer into this string, which stays valid only while the string
    // is left unchanged.
    std::string serialText = "0012-34";
    std::string firmwareText = "FW 1.0";
    vorn::HANDLE terminateEvent = nullptr;
    // Answered by both auto-start calls; StartCommWithECU echoes the protocol it was asked for
    // instead.
    EOBD_PROTOCOL startedProtocol = ISO_15765_CAN;

    EOBD_RESULT_CODE InitVCI(VCIConnection connection, const char* logPath,
                             std::uint32_t baseTimeout) override {
        {
            // Records the arguments before Take, so they are visible even when the call throws or
            // fails.
            std::lock_guard lock(mutex);
            lastConnection = connection;
            lastLogPathNull = logPath == nullptr;
            lastLogPath = logPath != nullptr ? logPath : "";
            lastBaseTimeout = baseTimeout;
        }
        // Take runs before the throw, so a throwing init still counts and shows in the call order.
        const EOBD_RESULT_CODE r = Take("InitVCI");
        if (throwOnInit) {
            throw 42;
        }
        return r;
    }
    // The outputs are written before Take, so they are filled whatever result is answered.
    EOBD_RESULT_CODE TestHW(bool* failed, std::uint8_t* step, std::uint16_t* mask) override {
        *failed = testFailed;
        *step = testStep;
        *mask = testMask;
        return Take("TestHW");
    }
    const char* GetVCI_SN_Text() override {
        Take("GetVCI_SN_Text");
        return serialText.c_str();
    }
    std::uint32_t GetVCI_SN() override {
        Take("GetVCI_SN");
        // The same number as the default serial that FakeServiceTest::Start writes.
        return 1234;
    }
    const char* GetVCI_Firmware_Text() override {
        Take("GetVCI_Firmware_Text");
        return firmwareText.c_str();
    }
    void ReleaseVCI() override { Take("ReleaseVCI"); }
    // Writes the protocol even when the result is a failure, unlike AutoStartCommWithEngineECU
    // below.
    EOBD_RESULT_CODE AutoStartCommWithECU(EOBD_PROTOCOL* p, bool) override {
        const auto r = Take("AutoStartCommWithECU");
        *p = startedProtocol;
        return r;
    }
    EOBD_RESULT_CODE StartCommWithECU(EOBD_PROTOCOL p, bool, EOBD_PROTOCOL* started) override {
        const auto r = Take("StartCommWithECU");
        *started = p;
        return r;
    }
    EOBD_RESULT_CODE AutoStartCommWithEngineECU(EOBD_PROTOCOL* p) override {
        const auto r = Take("AutoStartCommWithEngineECU");
        // Only a successful start writes the protocol; on failure the caller's value is left as it
        // was.
        if (r == ZARVO::OK) {
            *p = startedProtocol;
        }
        return r;
    }
    void StopCommWithECU() override { Take("StopCommWithECU"); }
    EOBD_RESULT_CODE RestartCommWithECU() override { return Take("RestartCommWithECU"); }
    EOBD_RESULT_CODE ReconnectECU() override { return Take("ReconnectECU"); }
    bool IsCommunicationAlive(EOBD_RESULT_CODE* result) override {
        // A test may hold the thread inside this call, as a long library call would.
        if (holdKeepAlive) {
            // Counts the call before waiting, so the count rises as soon as the thread is held.
            ++heldKeepAlives;
            while (holdKeepAlive) {
                // Polls every millisecond until the test clears holdKeepAlive.
                vorn::Sleep(1);
            }
        }
        *result = Take("IsCommunicationAlive");
        // Runs after Take, so a callback that reads Calls already sees this call counted.
        if (onKeepAlive) {
            onKeepAlive();
        }
        return alive;
    }
    EOBD_RESULT_CODE Is12VConnected(bool* present) override {
        *present = twelveVolt;
        return Take("Is12VConnected");
    }
    EOBD_RESULT_CODE GetEngineTemp(int* c) override {
        *c = engineTemp;
        return Take("GetEngineTemp");
    }
    EOBD_RESULT_CODE GetEngineSpeed(int* rpm) override {
        *rpm = engineSpeed;
        return Take("GetEngineSpeed");
    }
    void WriteToLog(const char* t) override {
        // Take locks and unlocks the non-recursive mutex itself, so it must run before this method
        // takes the lock again.
        Take("WriteToLog");
        std::lock_guard lock(mutex);
        lastLogText = t;
    }
    EOBD_HANDLE GetTerminateEventHandle() override {
        Take("GetTerminateEventHandle");
        return terminateEvent;
    }
    EOBD_RESULT_CODE GetVIN(HeapString* s) override { return TextOp("GetVIN", s); }
    EOBD_RESULT_CODE GetCalID(HeapString* s) override { return TextOp("GetCalID", s); }
    EOBD_RESULT_CODE GetCVN(HeapString* s) override { return TextOp("GetCVN", s); }
    EOBD_RESULT_CODE GetMIStatus(EOBD_MI_STATUS* s) override {
        *s = intValue;
        return Take("GetMIStatus");
    }
    EOBD_RESULT_CODE GetMILDistance(std::uint32_t* v) override { return U32("GetMILDistance", v); }
    EOBD_RESULT_CODE GetMILEngineRunTime(std::uint32_t* v) override {
        return U32("GetMILEngineRunTime", v);
    }
    EOBD_RESULT_CODE GetOBDStatus(std::uint8_t* c, HeapString* s) override {
        *c = code;
        return TextOp("GetOBDStatus", s);
    }
    EOBD_RESULT_CODE GetReadinessCode(std::uint32_t* v) override {
        // Each overload of GetReadinessCode counts under its own name, so a test can tell which
        // one the service called.
        return U32("GetReadinessCode32", v);
    }
    EOBD_RESULT_CODE GetReadinessCode(ReadinessRecord* r) override {
        *r = readiness;
        return Take("GetReadinessRecord");
    }
    void InterpretReadinessCode(ReadinessRecord r, ContinuousMonitorFlags* c,
                                SparkIgnitionMonitorFlags* s) override {
        // Each InterpretReadinessCode overload has its own name, and all three unpack flags
        // through the same Flags.
        Take("InterpretSpark");
        Flags(r, *c, *s);
    }
    void InterpretReadinessCode(ReadinessRecord r, ContinuousMonitorFlags* c,
                                CompressionIgnitionMonitorFlags* s) override {
        Take("InterpretCompression");
        Flags(r, *c, *s);
    }
    void InterpretReadinessCode(ReadinessRecord r, ContinuousMonitorFlags* c,
                                J1939MonitorFlags* s) override {
        Take("InterpretJ1939");
        Flags(r, *c, *s);
    }
    EOBD_RESULT_CODE GetDTCCount(int* count, std::uint8_t mask) override {
        // Keeps the mask only so a test can check it; the count does not depend on it.
        lastMask = mask;
        *count = static_cast<int>(dtcs.size());
        return Take("GetDTCCount");
    }
    EOBD_RESULT_CODE GetDTC(int* count, std::uint32_t* out, EOBD_DTC_FORMAT* format,
                            std::uint8_t mask) override {
        return DTCs("GetDTC", count, out, format, mask);
    }
    HeapString* DTC2Text(std::uint32_t dtc, HeapString* t, EOBD_DTC_FORMAT format) override {
        Take("DTC2Text");
        // With text "P", a dtc of 0x0420 and format 1, the result is "P#1056/1".
        FillHeapString(t, text + "#" + std::to_string(dtc) + "/" + std::to_string(format));
        return t;
    }
    bool CheckForDTCType(EOBD_DTC_TYPE type, std::uint32_t dtc, EOBD_DTC_FORMAT) override {
        Take("CheckForDTCType");
        // True when the DTC shifted right by 12 equals the type: 0x0420 gives 0, and 0x1420 gives
        // 1.
        return static_cast<std::uint32_t>(type) == (dtc >> 12);
    }
    void GetO2Configuration(O2Configuration* c) override {
        Take("GetO2Configuration");
        *c = o2;
    }
    EOBD_RESULT_CODE OxygenSensor(const O2Sensor* s, float* v1, float* v2) override {
        *v1 = static_cast<float>(s->Bank);
        *v2 = static_cast<float>(s->Sensor) + 0.5f;
        return Take("OxygenSensor");
    }
    EOBD_RESULT_CODE GetAverageReagentConsumption(float* v) override {
        return F("GetAverageReagentConsumption", v);
    }
    EOBD_RESULT_CODE GetAcceleratorPedalPosition(float* v) override {
        return F("GetAcceleratorPedalPosition", v);
    }
    EOBD_RESULT_CODE GetRelativeAcceleratorPedalPosition(float* v) override {
        return F("GetRelativeAcceleratorPedalPosition", v);
    }
    EOBD_RESULT_CODE GetThrottlePosition(float* v) override { return F("GetThrottlePosition", v); }
    EOBD_RESULT_CODE GetRelativeThrottlePosition(float* v) override {
        return F("GetRelativeThrottlePosition", v);
    }
    EOBD_RESULT_CODE GetBatteryVoltage(float* v) override { return F("GetBatteryVoltage", v); }
    EOBD_RESULT_CODE GetFuelType(std::uint8_t* v) override {
        *v = byteValue;
        return Take("GetFuelType");
    }
    EOBD_RESULT_CODE GetTimeSinceDTCCleared(std::uint16_t* v) override {
        *v = u16Value;
        return Take("GetTimeSinceDTCCleared");
    }
    EOBD_RESULT_CODE GetCalculatedLoad(float* v) override { return F("GetCalculatedLoad", v); }
    EOBD_RESULT_CODE GetPendingDTCCount(int* count, std::uint8_t mask) override {
        lastMask = mask;
        *count = static_cast<int>(dtcs.size());
        return Take("GetPendingDTCCount");
    }
    EOBD_RESULT_CODE GetPendingDTC(int* count, std::uint32_t* out, EOBD_DTC_FORMAT* format,
                                   std::uint8_t mask) override {
        return DTCs("GetPendingDTC", count, out, format, mask);
    }
    EOBD_RESULT_CODE ClearAllDTCs() override { return Take("ClearAllDTCs"); }
    int GetCountOfECUs() override {
        Take("GetCountOfECUs");
        return static_cast<int>(ecus.size());
    }
    void GetECUList(ECUInfo* list, int* count) override {
        Take("GetECUList");
        // Writes the list through ECUInfoRecord, one element per ECU, reading *count as the
        // caller's capacity on entry.
        auto* records = reinterpret_cast<ECUInfoRecord*>(list);
        int n = 0;
        for (const auto& [address, name] : ecus) {
            if (n >= *count) {
                break;
            }
            records[n].address = address;
            // Every record gets ISO_15765_CAN, whatever startedProtocol holds.
            records[n].protocol = ISO_15765_CAN;
            // Each name is a new heap buffer, filled by FillHeapString.
            FillHeapString(&records[n].name, name);
            ++n;
        }
        // With three ECUs and capacity 2, two records are written and the count becomes 2 unless
        // reportedEcuCount is 0 or more.
        const int reported = reportedEcuCount;
        *count = reported >= 0 ? reported : n;
    }
    EOBD_RESULT_CODE SendCommand(std::uint8_t ecu, const std::uint8_t* request, int length,
                                 std::uint8_t* out, int* outLength) override {
        {
            std::lock_guard lock(mutex);
            lastCommand.assign(request, request + length);
            lastCommand.insert(lastCommand.begin(), ecu);
            // Keeps the capacity the caller passed in, so a test can check it.
            lastCapacity = *outLength;
        }
        const auto r = Take("SendCommand");
        // Only success copies the response and its length; on failure both outputs are left as
        // they were.
        if (r == ZARVO::OK) {
            std::memcpy(out, response.data(), response.size());
            *outLength = static_cast<int>(response.size());
        }
        return r;
    }
    EOBD_RESULT_CODE GetOdometerState(std::uint32_t* v) override {
        return U32("GetOdometerState", v);
    }
    EOBD_RESULT_CODE GetTimeSinceEngineStart(std::uint32_t* v) override {
        return U32("GetTimeSinceEngineStart", v);
    }
    EOBD_RESULT_CODE GetNumberOfWarmupsSinceDTCsCleared(std::uint8_t* v) override {
        *v = byteValue;
        return Take("GetNumberOfWarmupsSinceDTCsCleared");
    }
    EOBD_RESULT_CODE GetDistanceSinceDTCsCleared(std::uint16_t* v) override {
        *v = u16Value;
        return Take("GetDistanceSinceDTCsCleared");
    }
    EOBD_RESULT_CODE GetCumulativeContinuousMICounter(std::uint32_t* v) override {
        return U32("GetCumulativeContinuousMICounter", v);
    }
    EOBD_RESULT_CODE GetEmissionClass(std::uint8_t* c, HeapString* s) override {
        *c = code;
        return TextOp("GetEmissionClass", s);
    }
    EOBD_RESULT_CODE GetNOxControlSystemData(std::uint8_t* d) override {
        // Copies before Take, so the buffer is filled whatever result is answered.
        std::memcpy(d, raw, 10);
        return Take("GetNOxControlSystemData");
    }
    EOBD_RESULT_CODE GetSCRInducementSystemData(std::uint8_t* d) override {
        std::memcpy(d, raw, 13);
        return Take("GetSCRInducementSystemData");
    }
    EOBD_RESULT_CODE GetNOxControlSystemStatusAndCountersData(std::uint8_t* d) override {
        std::memcpy(d, raw, 12);
        return Take("GetNOxControlSystemStatusAndCountersData");
    }
    EOBD_RESULT_CODE GetAverageTimeBetweenDPFRegeneration(int* v) override {
        *v = intValue;
        return Take("GetAverageTimeBetweenDPFRegeneration");
    }
    EOBD_RESULT_CODE GetTimeSinceLastDPFRegeneration(int* v) override {
        *v = intValue;
        return Take("GetTimeSinceLastDPFRegeneration");
    }
    EOBD_RESULT_CODE GetDPFSootLevel(DPFData* d) override {
        *d = dpf;
        return Take("GetDPFSootLevel");
    }
    EOBD_RESULT_CODE GetVOD_DistanceAndFuel(double* a, double* b, double* c, double* d) override {
        *a = doubles[0], *b = doubles[1], *c = doubles[2], *d = doubles[3];
        return Take("GetVOD_DistanceAndFuel");
    }
    EOBD_RESULT_CODE GetPlugInHybridVehicleDistanceData(double* a, double* b, double* c, double* d,
                                                        double* e, double* f) override {
        *a = doubles[0], *b = doubles[1], *c = doubles[2], *d = doubles[3], *e = doubles[4],
        *f = doubles[5];
        return Take("GetPlugInHybridVehicleDistanceData");
    }
    EOBD_RESULT_CODE GetPlugInHybridVehicleFuelData(double* a, double* b, double* c,
                                                    double* d) override {
        *a = doubles[0], *b = doubles[1], *c = doubles[2], *d = doubles[3];
        return Take("GetPlugInHybridVehicleFuelData");
    }
    EOBD_RESULT_CODE GetPlugInHybridVehicleGridData(double* a, double* b, double* c, double* d,
                                                    double* e, double* f) override {
        *a = doubles[0], *b = doubles[1], *c = doubles[2], *d = doubles[3], *e = doubles[4],
        *f = doubles[5];
        return Take("GetPlugInHybridVehicleGridData");
    }
    EOBD_RESULT_CODE GetOBDOilTemp(int* v) override {
        *v = intValue;
        return Take("GetOBDOilTemp");
    }
    EOBD_RESULT_CODE GetOBDCoolerTemp(int* v) override {
        *v = intValue;
        return Take("GetOBDCoolerTemp");
    }
    EOBD_RESULT_CODE GetFreeRunningRPM(int* v) override {
        *v = intValue;
        return Take("GetFreeRunningRPM");
    }
    EOBD_RESULT_CODE GetMaxLimiterRPM(int* v) override {
        *v = intValue;
        return Take("GetMaxLimiterRPM");
    }
    EOBD_RESULT_CODE GetEthanolPct(float* v) override { return F("GetEthanolPct", v); }
    EOBD_RESULT_CODE GetOBDECUStatus(std::uint8_t* d) override {
        std::memcpy(d, raw, 5);
        return Take("GetOBDECUStatus");
    }
    EOBD_RESULT_CODE GetMILSummaryStatus(std::uint8_t* d) override {
        std::memcpy(d, raw, 3);
        return Take("GetMILSummaryStatus");
    }
    EOBD_RESULT_CODE GetMILStatus(EOBD_MI_STATUS* s) override {
        *s = intValue;
        return Take("GetMILStatus");
    }

    // The mask of the latest DTC count or list call.
    std::uint8_t lastMask = 0;
    int lastCapacity = 0;

private:
    // The queue comes first: its front is removed and returned; once it is empty, the stored
    // result is used, or OK when none is stored. Callers must not hold the mutex, because it is
    // locked here.
    EOBD_RESULT_CODE Take(const std::string& op) {
        std::lock_guard lock(mutex);
        ++calls[op];
        order.push_back(op);
        auto q = queued.find(op);
        if (q != queued.end() && !q->second.empty()) {
            const auto r = q->second.front();
            q->second.pop_front();
            return r;
        }
        auto it = results.find(op);
        return it == results.end() ? ZARVO::OK : it->second;
    }
    EOBD_RESULT_CODE TextOp(const std::string& op, HeapString* s) {
        const auto r = Take(op);
        // The library fills the buffer also when it fails; the caller frees it.
        FillHeapString(s, text);
        return r;
    }
    EOBD_RESULT_CODE U32(const std::string& op, std::uint32_t* v) {
        *v = u32Value;
        return Take(op);
    }
    EOBD_RESULT_CODE F(const std::string& op, float* v) {
        *v = floatValue;
        return Take(op);
    }
    EOBD_RESULT_CODE DTCs(const std::string& op, int* count, std::uint32_t* out,
                          EOBD_DTC_FORMAT* format, std::uint8_t mask) {
        lastMask = mask;
        const auto r = Take(op);
        // On failure, count, out and format are all left untouched.
        if (r != ZARVO::OK) {
            return r;
        }
        int n = 0;
        for (auto d : dtcs) {
            // Copies at most *count codes: five DTCs and count 4 give four codes and count 4,
            // while two DTCs and count 4 give count 2.
            if (n >= *count) {
                break;
            }
            out[n++] = d;
        }
        *count = n;
        *format = dtcFormat;
        return r;
    }
    template <std::size_t N>
    void Flags(const ReadinessRecord& r, ContinuousMonitorFlags& c, std::uint8_t (&s)[N]) {
        for (int i = 0; i < 6; ++i) {
            c[i] = (r.bytes[2] >> i) & 1;
        }
        for (std::size_t i = 0; i < N; ++i) {
            s[i] = (r.bytes[3 + (i / 8) % 2] >> (i % 8)) & 1;
        }
    }

    // Guards the four containers below, and also the last* fields in InitVCI, WriteToLog and
    // SendCommand.
    std::mutex mutex;
    std::map<std::string, EOBD_RESULT_CODE> results;
    std::map<std::string, std::deque<EOBD_RESULT_CODE>> queued;
    std::map<std::string, int> calls;
    std::vector<std::string> order;
};

}  // namespace obdtest
