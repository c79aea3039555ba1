// The OBD answer readers of every protocol family on any answers, on one link
// per process (the unit tests' scripted transport) that each input finds
// reset. The input: a byte picking the reader, a byte for its argument (a
// PID, service, DID page or group mask, and the capacity of its text or code
// buffer), the ECU address, then the VCI's replies, each a big-endian 16-bit
// length and its payload. Requests beyond the script get an empty echo.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ident/IdentHelpers.h"
#include "link/ComPort.h"
#include "link/Frame.h"
#include "link_slots/FakeTransport.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_can_dtc.h"
#include "requests/Ecu_can_ident.h"
#include "requests/Ecu_can_values.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_older_dtc.h"
#include "requests/Ecu_older_ident.h"
#include "requests/Ecu_older_info.h"
#include "requests/Ecu_older_pending.h"
#include "requests/Ecu_older_support.h"
#include "requests/Ecu_older_values.h"
#include "requests/Ecu_wwhobd.h"
#include "requests/Ecu_wwhobd_did.h"
#include "requests/Ecu_wwhobd_dtc.h"
#include "requests/Ecu_wwhobd_ident.h"
#include "shared/SessionGlobals.h"
#include "vorn/thread.h"

// The retry pauses (200 ms, three attempts) would hold every failing input
// for most of a second, and the scripted transport answers at once, so they
// wait for nothing here: this process skips the platform's pauses (a sleep of
// any length costs a round of the scheduler, which on a busy machine cut the
// executions to a quarter).
namespace vorn {
void Sleep(DWORD) {}
}  // namespace vorn

namespace {

using identtest::OwnedText;

constexpr std::size_t kHeader = 3;
// Three attempts of each request of the longest reader, with room to spare.
constexpr std::size_t kMaxReplies = 16;

std::uint8_t g_argument = 0;
std::uint8_t g_address = 0;

// A link whose log is open and dropped: the lines are still formatted from
// the replies, but nothing grows over a long run.
class QuietPort : public CComPort {
public:
    QuietPort() : CComPort(nullptr, 500, nullptr) {}
    ~QuietPort() override { Stop(); }
    void LogLine(const char*, int) override {}

protected:
    bool OpenLog() override { return true; }
    void CloseLog() override {}
};

struct Rig {
    Rig() {
        char pattern[] = "/tmp/fuzz-obd-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        setenv("VORN_REGISTRY_ROOT", pattern, 1);
        auto transport = std::make_unique<linktest::FakeTransport>(123456, 60000);
        fake = transport.get();
        if (!port.SetTransport(std::move(transport)) || port.Start(false, false) != LS_READY) {
            std::abort();
        }
        g_pComPort = &port;
    }
    // What one reader left (replies, a failed state) must not answer the next.
    void Reset() {
        fake->Reset();
        if (port.GetState() == LS_ERROR) {
            port.Clear();
        }
        if (port.GetState() != LS_READY && port.Start(false, false) != LS_READY) {
            std::abort();
        }
    }
    QuietPort port;
    linktest::FakeTransport* fake = nullptr;
};

// One output of a reader on the heap, exactly as large as the reader may
// write (byte blocks their documented size), so that ASan sees a write past
// it. Texts get a buffer of the argument's size.
template <typename T>
struct Output {
    explicit Output(std::size_t block)
        : items(std::make_unique<T[]>(std::is_same_v<T, std::uint8_t> ? block : 1)) {}
    T* get() { return items.get(); }
    std::unique_ptr<T[]> items;
};
template <>
struct Output<HeapString> {
    explicit Output(std::size_t) : text(std::make_unique<OwnedText>(g_argument)) {}
    HeapString* get() { return text->get(); }
    std::unique_ptr<OwnedText> text;
};

using Reader = std::function<void()>;

// A reader of one ECU whose parameters after the address are all outputs.
template <std::size_t Block = 1, typename R, typename... Out>
Reader Of(R (*reader)(std::uint8_t, Out*...)) {
    return [reader] {
        std::tuple<Output<Out>...> outputs{Output<Out>(Block)...};
        std::apply([&](auto&... o) { reader(g_address, o.get()...); }, outputs);
    };
}

// A reader of all ECUs (J1939's merged answers): outputs only.
template <std::size_t Block = 1, typename R, typename... Out>
Reader All(R (*reader)(Out*...)) {
    return [reader] {
        std::tuple<Output<Out>...> outputs{Output<Out>(Block)...};
        std::apply([&](auto&... o) { reader(o.get()...); }, outputs);
    };
}

// Trouble codes into a list of the argument's capacity (0 to 8).
std::int32_t Capacity() {
    return g_argument % 9;
}
std::unique_ptr<std::uint32_t[]> CodeList() {
    return std::make_unique<std::uint32_t[]>(std::max(1, Capacity()));
}
template <typename R>
Reader Codes(R (*reader)(std::uint8_t, std::int32_t*, std::uint32_t*)) {
    return [reader] {
        auto codes = CodeList();
        std::int32_t count = Capacity();
        reader(g_address, &count, codes.get());
    };
}

// WWH-OBD trouble codes of every group, in either format.
template <typename R>
Reader WwhCodes(R (*reader)(std::uint8_t, std::uint8_t, int*, std::uint32_t*, int*)) {
    return [reader] {
        auto codes = CodeList();
        int count = Capacity();
        int format = 0;
        reader(g_address, 0xFF, &count, codes.get(), &format);
    };
}

// The data of one PID, DID or pass-through command into a 64-byte buffer.
constexpr int kDataCapacity = 64;
template <typename R, typename P, typename N>
Reader Data(R (*reader)(std::uint8_t, P, std::uint8_t*, N*), P (*parameter)()) {
    return [reader, parameter] {
        auto data = std::make_unique<std::uint8_t[]>(kDataCapacity);
        N length = kDataCapacity;
        reader(g_address, parameter(), data.get(), &length);
    };
}
template <typename R, typename N>
Reader Command(R (*reader)(std::uint8_t, const std::uint8_t*, N, std::uint8_t*, N*)) {
    return [reader] {
        const std::uint8_t request[] = {0x01, g_argument};
        auto response = std::make_unique<std::uint8_t[]>(kDataCapacity);
        N length = kDataCapacity;
        reader(g_address, request, 2, response.get(), &length);
    };
}

// A reader of one ECU with an argument byte (service, page, group mask)
// before its outputs.
template <std::size_t Block = 1, typename R, typename... Out>
Reader WithArgument(R (*reader)(std::uint8_t, std::uint8_t, Out*...)) {
    return [reader] {
        std::tuple<Output<Out>...> outputs{Output<Out>(Block)...};
        std::apply([&](auto&... o) { reader(g_address, g_argument, o.get()...); }, outputs);
    };
}

std::uint8_t Pid() {
    return g_argument;
}
std::uint16_t Did() {
    return static_cast<std::uint16_t>(0xF400 | g_argument);
}

constexpr std::size_t kFlags = 256;  // support flags [0x01..0xFF]

const std::vector<Reader>& Readers() {
    // The first 36 keep the places the seed corpus was written for.
    static const std::vector<Reader> readers = {
        Of(CAN_GetEngineTemp),
        Of(CAN_GetEngineSpeed),
        Of(CAN_GetDTCCount),
        Codes(CAN_GetDTC),
        Codes(CAN_GetPendingDTC),
        Of(CAN_GetVIN),
        Of(CAN_GetCalID),
        Of(CAN_GetCVN),
        Of(CAN_GetECUName),
        Data(CAN_GetPIDData, Pid),
        Of(OP_GetEngineTemp),
        Of(OP_GetEngineSpeed),
        Of(OP_GetMILDistance),
        Of(OP_GetEthanolPct),
        Of(OP_GetMILStatus),
        Of(OP_GetDTCCount),
        Codes(OP_GetDTC),
        Of(OP_GetVIN),
        Of(OP_GetCalID),
        Of(OP_GetCVN),
        Of(WWHOBD_GetEngineTemp),
        Of(WWHOBD_GetEngineSpeed),
        Of(WWHOBD_GetMILDistance),
        Of(WWHOBD_GetEthanolPct),
        Of(WWHOBD_GetVIN),
        Of(WWHOBD_GetCalID),
        Of(WWHOBD_GetCVN),
        Of(WWHOBD_GetECUName),
        WithArgument(WWHOBD_GetDTCCount),
        WwhCodes(WWHOBD_GetDTC),
        [] {
            std::int32_t celsius = 0;
            J1939_GetEngineTemp(g_address, &celsius, (g_argument & 1) != 0);
        },
        Of(J1939_GetEngineSpeed),
        Of(J1939_GetMILDistance),
        Of(J1939_GetVIN),
        All(J1939_GetCalID),
        Codes(J1939_GetDTC),  // the address byte is the group mask

        // CAN: the rest
        Of(CAN_GetOBDOilTemp),
        WithArgument<kFlags>(CAN_GetSupportedPIDs),
        Command(CAN_SendCommand),
        Of(CAN_GetPendingDTCCount),
        Of(CAN_ClearAllDTCs),
        Of(CAN_GetEthanolPct),
        Of(CAN_GetAcceleratorPedalPosition),
        Of(CAN_GetRelativeAcceleratorPedalPosition),
        Of(CAN_GetThrottlePosition),
        Of(CAN_GetRelativeThrottlePosition),
        Of(CAN_GetCalculatedLoad),
        Of(CAN_GetBatteryVoltage),
        Of(CAN_GetFuelType),
        Of(CAN_GetMILDistance),
        Of(CAN_GetMILEngineRunTime),
        Of(CAN_GetAverageReagentConsumption),
        Of(CAN_GetTimeSinceDTCCleared),
        Of(CAN_GetTimeSinceEngineStart),
        Of(CAN_GetNumberOfWarmupsSinceDTCsCleared),
        Of(CAN_GetDistanceSinceDTCsCleared),
        Of(CAN_GetCumulativeContinuousMICounter),
        Of(CAN_GetAverageTimeBetweenDPFRegeneration),
        Of(CAN_GetOdometerState),
        Of<3>(CAN_GetMILSummaryStatus),
        Of(CAN_GetMILStatus),
        Of<5>(CAN_GetOBDECUStatus),
        Of(CAN_GetOBDStatus),
        Of(CAN_GetReadinessCodeRecord),
        Of(CAN_GetReadinessCode),
        Of(CAN_GetEmissionClass),
        Of<10>(CAN_GetNOxControlSystemData),
        Of<13>(CAN_GetSCRInducementSystemData),
        Of<12>(CAN_GetNOxControlSystemStatusAndCountersData),
        Of(CAN_GetDPFSootLevel),
        Of(CAN_GetVOD_DistanceAndFuel),
        Of(CAN_GetPlugInHybridVehicleDistanceData),
        Of(CAN_GetPlugInHybridVehicleFuelData),
        Of(CAN_GetPlugInHybridVehicleGridData),

        // The older protocols: the rest
        Of(OP_GetOBDOilTemp),
        Of(OP_GetECUName),
        Of(OP_GetVOD_DistanceAndFuel),
        Of(OP_GetPlugInHybridVehicleDistanceData),
        Of(OP_GetPlugInHybridVehicleFuelData),
        Of(OP_GetPlugInHybridVehicleGridData),
        Of(OP_GetPendingDTCCount),
        Codes(OP_GetPendingDTC),
        Of(OP_ClearAllDTCs),
        Command(OP_SendCommand),
        WithArgument<kFlags>(OP_GetSupportedPIDs),
        Of<kFlags>(OP_GetSupportedInfoTypes),
        Data(OP_GetPIDData, Pid),
        Of(OP_GetMILEngineRunTime),
        Of<3>(OP_GetMILSummaryStatus),
        Of<5>(OP_GetOBDECUStatus),
        Of(OP_GetOBDStatus),
        Of(OP_GetReadinessCodeRecord),
        Of(OP_GetReadinessCode),
        Of(OP_GetAcceleratorPedalPosition),
        Of(OP_GetRelativeAcceleratorPedalPosition),
        Of(OP_GetThrottlePosition),
        Of(OP_GetRelativeThrottlePosition),
        Of(OP_GetCalculatedLoad),
        Of(OP_GetBatteryVoltage),
        Of(OP_GetFuelType),
        Of(OP_GetAverageReagentConsumption),
        Of(OP_GetTimeSinceDTCCleared),
        Of(OP_GetTimeSinceEngineStart),
        Of(OP_GetNumberOfWarmupsSinceDTCsCleared),
        Of(OP_GetDistanceSinceDTCsCleared),
        Of(OP_GetCumulativeContinuousMICounter),
        Of(OP_GetEmissionClass),
        Of<10>(OP_GetNOxControlSystemData),
        Of<13>(OP_GetSCRInducementSystemData),
        Of<12>(OP_GetNOxControlSystemStatusAndCountersData),
        Of(OP_GetAverageTimeBetweenDPFRegeneration),
        Of(OP_GetDPFSootLevel),
        Of(OP_GetOdometerState),

        // WWH-OBD: the rest
        Of(WWHOBD_GetCoolantSensorsTemp),
        Of(WWHOBD_GetOBDOilTemp),
        Of<3>(WWHOBD_GetMILSummaryStatus),
        Of(WWHOBD_GetMILStatus),
        Of(WWHOBD_GetMIStatus),
        Of<5>(WWHOBD_GetOBDECUStatus),
        Of(WWHOBD_GetOBDStatus),
        Of(WWHOBD_GetReadinessCodeRecord),
        Of(WWHOBD_GetReadinessCode),
        Of(WWHOBD_GetMILEngineRunTime),
        Of(WWHOBD_GetAverageReagentConsumption),
        Of(WWHOBD_GetAcceleratorPedalPosition),
        Of(WWHOBD_GetRelativeAcceleratorPedalPosition),
        Of(WWHOBD_GetThrottlePosition),
        Of(WWHOBD_GetRelativeThrottlePosition),
        Of(WWHOBD_GetBatteryVoltage),
        Of(WWHOBD_GetFuelType),
        Of(WWHOBD_GetTimeSinceDTCCleared),
        Of(WWHOBD_GetCalculatedLoad),
        WithArgument<kFlags>(WWHOBD_GetSupportedDIDs),
        Data(WWHOBD_GetDIDData, Did),
        Command(WWHOBD_SendCommand),
        Of(WWHOBD_GetTimeSinceEngineStart),
        Of(WWHOBD_GetNumberOfWarmupsSinceDTCsCleared),
        Of(WWHOBD_GetDistanceSinceDTCsCleared),
        Of(WWHOBD_GetCumulativeContinuousMICounter),
        Of(WWHOBD_GetEmissionClass),
        Of<10>(WWHOBD_GetNOxControlSystemData),
        Of<13>(WWHOBD_GetSCRInducementSystemData),
        Of<12>(WWHOBD_GetNOxControlSystemStatusAndCountersData),
        Of(WWHOBD_GetAverageTimeBetweenDPFRegeneration),
        Of(WWHOBD_GetDPFSootLevel),
        Of(WWHOBD_GetOdometerState),
        Of(WWHOBD_GetVOD_DistanceAndFuel),
        Of(WWHOBD_GetPlugInHybridVehicleDistanceData),
        Of(WWHOBD_GetPlugInHybridVehicleFuelData),
        Of(WWHOBD_GetPlugInHybridVehicleGridData),
        WithArgument(WWHOBD_GetPendingDTCCount),
        WwhCodes(WWHOBD_GetPendingDTC),
        Of(WWHOBD_ClearAllDTCs),

        // J1939: the rest
        Of(J1939_GetOBDCoolerTemp),
        Of(J1939_GetMaxLimiterRPM),
        Of(J1939_GetFreeRunningRPM),
        Of(J1939_GetMILEngineRunTime),
        Of(J1939_GetAverageReagentConsumption),
        Of(J1939_GetAcceleratorPedalPosition),
        Of(J1939_GetThrottlePosition),
        Of(J1939_GetBatteryVoltage),
        Of(J1939_GetTimeSinceDTCCleared),
        Of(J1939_GetCalculatedLoad),
        Of(J1939_GetOdometerState),
        Of(J1939_GetTimeSinceEngineStart),
        Of(J1939_GetNumberOfWarmupsSinceDTCsCleared),
        Of(J1939_GetDistanceSinceDTCsCleared),
        Of(J1939_GetCumulativeContinuousMICounter),
        Of(J1939_GetAverageTimeBetweenDPFRegeneration),
        Of(J1939_GetTimeSinceLastDPFRegeneration),
        Of(J1939_GetDPFSootLevel),
        All(J1939_GetCVN),
        All<3>(J1939_GetMILSummaryStatus),
        All(J1939_GetMILStatus),
        Of(J1939_GetOBDStatus),
        All(J1939_GetReadinessCodeRecord),
        Of(J1939_GetDTCCount),  // the address byte is the group mask
        Of(J1939_GetPendingDTCCount),
        Codes(J1939_GetPendingDTC),
        Of(J1939_ClearAllDTCs),
        Command(J1939_SendCommand),
    };
    return readers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) {
        return -1;
    }
    static Rig rig;
    rig.Reset();
    g_argument = data[1];
    g_address = data[2];
    std::vector<linktest::Reply> script;
    std::size_t at = kHeader;
    while (at + 2 <= size && script.size() < kMaxReplies) {
        const std::size_t announced = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const std::size_t n = std::min({announced, size - at, std::size_t{kMaxPayloadLength}});
        script.push_back(
            linktest::Reply::Payload(linktest::Bytes(data + at, data + at + n)));
        at += n;
    }
    rig.fake->Script(std::move(script));
    const auto& readers = Readers();
    readers[data[0] % readers.size()]();
    return 0;
}
