// eobd-probe: drives the emission library as the main program does and
// prints one JSON line per operation (result, values, elapsed time).
//
// Usage: eobd-probe [options] [OPERATION...]
//   --lib PATH        the library (default: libZarvoEmission.so beside this program)
//   --port N          COM port number, 0 for the USB HID VCI (default 0)
//   --bluetooth       the COM port is a Bluetooth serial port
//   --baud N          baud rate (default 115200)
//   --serial N        VCI serial number (default 0)
//   --log PATH        .elog2 communication log (default: the library's)
//   --timeout MS      base reply time-out (default 1000)
//   --connect MODE    engine (default), auto, none, or a protocol number 0-7
//                     (started exactly)
//   --repeat N        run each operation N times; the time is their average
//   --ecu N           SendCommand's ECU address (default: the first ECU listed)
//   --request HEX     SendCommand's request bytes (default 0100)
// Without operations every reading operation runs once (TestHW, ClearAllDTCs
// and SendCommand only when named).
// Exit status: 0 when the VCI initialised and the connection succeeded, 1
// otherwise, 2 for a bad command line or a library that cannot be loaded.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/IEobdZARVOEmission.h"
#include "common/Utils.h"
#include "vorn/heap.h"
#include "vorn/module.h"

using nlohmann::json;
using ZARVO::EOBD_RESULT_CODE;

namespace {

// Command-line settings. Each field starts at the default the parser keeps when its option is
// absent.
struct Options {
    std::string lib;
    VCIConnection connection{0, 0, 115200, 0};
    std::string log;
    std::uint32_t timeout = 1000;
    std::string connect = "engine";
    int repeat = 1;
    // A negative value (the default) makes SendCommandOperation ask GetECUList for its first entry
    // and use that address instead.
    int ecu = -1;
    std::vector<std::uint8_t> request{0x01, 0x00};
    // Operation names in command-line order. When empty, main runs every Table entry once each,
    // and none of the three operations added only to `known`.
    std::vector<std::string> operations;
};

// One operation: fills the values, returns the result code (or -1 for an
// operation without one).
using Operation = std::function<long(IEobdZARVOEmission&, json&)>;

// Copies the text up to its first NUL or its size, whichever comes first. For example, size 5
// holding "AB\0xy" gives "AB". The buffer is then freed on the process heap whenever its pointer
// is set, even with size 0. The HeapString is reset to null and 0, so a second call on it frees
// nothing and returns "".
std::string TakeText(HeapString& text) {
    std::string out;
    if (text.data != nullptr && text.size > 0) {
        out.assign(text.data, ::strnlen(text.data, static_cast<std::size_t>(text.size)));
    }
    if (text.data != nullptr) {
        vorn::HeapFree(vorn::GetProcessHeap(), 0, text.data);
    }
    text = HeapString{nullptr, 0};
    return out;
}

// An entry list: texts each ended by a NUL, closed by an empty one.
json TakeList(HeapString& text) {
    // For example, a size-6 buffer "A\0BC\0\0" gives ["A","BC"]. Parsing stops at the first empty
    // entry or at the buffer's end. A last entry with no NUL is bounded by strnlen, so the loop
    // cannot read past size.
    json list = json::array();
    if (text.data != nullptr && text.size > 0) {
        std::size_t at = 0;
        const std::size_t size = static_cast<std::size_t>(text.size);
        while (at < size && text.data[at] != '\0') {
            const std::size_t len = ::strnlen(text.data + at, size - at);
            list.push_back(std::string(text.data + at, len));
            at += len + 1;
        }
    }
    // Only for freeing the buffer. The returned text is dropped.
    TakeText(text);
    return list;
}

// Wraps a getter that has one out-pointer. The value starts zero-initialised and is written to
// "value" only on OK. Any other code leaves the values empty.
template <typename T>
Operation Scalar(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(T*)) {
    return [op](IEobdZARVOEmission& e, json& v) {
        T value{};
        const EOBD_RESULT_CODE r = (e.*op)(&value);
        if (r == ZARVO::OK) {
            v["value"] = value;
        }
        return static_cast<long>(r);
    };
}

// The library writes into a zeroed N-byte buffer. On OK the bytes are reported as a list of
// numbers.
template <std::size_t N>
Operation Block(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(std::uint8_t*)) {
    return [op](IEobdZARVOEmission& e, json& v) {
        std::uint8_t data[N] = {};
        const EOBD_RESULT_CODE r = (e.*op)(data);
        if (r == ZARVO::OK) {
            v["value"] = std::vector<int>(data, data + N);
        }
        return static_cast<long>(r);
    };
}

// On OK the text becomes one string, or an array when `list` is set. On any other code the buffer
// is still taken, so whatever the call left in it is freed.
Operation Text(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(HeapString*), bool list) {
    return [op, list](IEobdZARVOEmission& e, json& v) {
        HeapString text{nullptr, 0};
        const EOBD_RESULT_CODE r = (e.*op)(&text);
        if (r == ZARVO::OK) {
            v["value"] = list ? TakeList(text) : json(TakeText(text));
        } else {
            TakeText(text);
        }
        return static_cast<long>(r);
    };
}

// The name is taken before the result is checked, so it is freed even when the call fails and no
// values are reported.
Operation CodeAndName(EOBD_RESULT_CODE (IEobdZARVOEmission::*op)(std::uint8_t*, HeapString*)) {
    return [op](IEobdZARVOEmission& e, json& v) {
        std::uint8_t code = 0;
        HeapString name{nullptr, 0};
        const EOBD_RESULT_CODE r = (e.*op)(&code, &name);
        const std::string text = TakeText(name);
        if (r == ZARVO::OK) {
            v["value"] = code;
            v["name"] = text;
        }
        return static_cast<long>(r);
    };
}

// The buffer always holds 6 doubles, the most any caller passes pointers for. It is trimmed to n
// only on OK, so n must not exceed 6; a larger n would report padding zeros.
Operation Doubles(int n, std::function<EOBD_RESULT_CODE(IEobdZARVOEmission&, double*)> call) {
    return [n, call](IEobdZARVOEmission& e, json& v) {
        std::vector<double> values(6, 0.0);
        const EOBD_RESULT_CODE r = call(e, values.data());
        if (r == ZARVO::OK) {
            values.resize(n);
            v["value"] = values;
        }
        return static_cast<long>(r);
    };
}

// Built once on first call. Its order is the order in which main runs everything when no operation
// is named, and each name is the "op" of the printed line.
const std::vector<std::pair<std::string, Operation>>& Table() {
    using I = IEobdZARVOEmission;
    static const std::vector<std::pair<std::string, Operation>> table = {
        {"Is12VConnected", Scalar<bool>(&I::Is12VConnected)},
        {"IsCommunicationAlive",
         [](I& e, json& v) {
             // The out code is preset to ERC_ERR before the call. The returned bool becomes
             // "value", and the out code becomes the result.
             EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
             v["value"] = e.IsCommunicationAlive(&r);
             return static_cast<long>(r);
         }},
        {"GetECUList",
         [](I& e, json& v) {
             // 256 records with null names serve as capacity. `count` goes in as that capacity and
             // holds the number of listed ECUs afterwards. GetECUList's own result is not checked.
             std::vector<ECUInfoRecord> list(256, ECUInfoRecord{0, {nullptr, 0}, UNDEF_PROTOCOL});
             int count = static_cast<int>(list.size());
             e.GetECUList(reinterpret_cast<ECUInfo*>(list.data()), &count);
             json ecus = json::array();
             for (auto& entry : list) {
                 // The index is taken by pointer difference. Entries at or past `count` are only
                 // freed, which does nothing for names still null.
                 if (&entry - list.data() < count) {
                     ecus.push_back({{"address", entry.address},
                                     {"protocol", ProtocolName(entry.protocol)},
                                     {"name", TakeText(entry.name)}});
                 } else {
                     TakeText(entry.name);
                 }
             }
             // The count from GetCountOfECUs is reported next to the list, so the two can be
             // compared.
             v["count"] = e.GetCountOfECUs();
             v["value"] = ecus;
             // -1 makes Print leave out "result" and "code" for this line.
             return -1L;
         }},
        {"GetEngineTemp", Scalar<int>(&I::GetEngineTemp)},
        {"GetEngineSpeed", Scalar<int>(&I::GetEngineSpeed)},
        {"GetVIN", Text(&I::GetVIN, false)},
        {"GetCalID", Text(&I::GetCalID, true)},
        {"GetCVN", Text(&I::GetCVN, true)},
        {"GetMIStatus", Scalar<EOBD_MI_STATUS>(&I::GetMIStatus)},
        {"GetMILDistance", Scalar<std::uint32_t>(&I::GetMILDistance)},
        {"GetMILEngineRunTime", Scalar<std::uint32_t>(&I::GetMILEngineRunTime)},
        {"GetOBDStatus", CodeAndName(&I::GetOBDStatus)},
        {"GetReadinessCode",
         [](I& e, json& v) {
             ReadinessRecord record{};
             const EOBD_RESULT_CODE r = e.GetReadinessCode(&record);
             if (r == ZARVO::OK) {
                 // The record's five bytes, reported as numbers together with its type name.
                 v["value"] = std::vector<int>(record.bytes, record.bytes + 5);
                 v["type"] = ReadinessCodeTypeName(record.type);
             }
             return static_cast<long>(r);
         }},
        {"GetReadinessCodeValue", Scalar<std::uint32_t>(&I::GetReadinessCode)},
        {"InterpretReadinessCode",
         [](I& e, json& v) {
             // The record read, unpacked with the layout its type names.
             ReadinessRecord record{};
             // The record is read again here. If that read fails, the line carries only its
             // result, with no flags.
             const EOBD_RESULT_CODE r = e.GetReadinessCode(&record);
             if (r != ZARVO::OK) {
                 return static_cast<long>(r);
             }
             ContinuousMonitorFlags continuous{};
             std::vector<int> monitors;
             // The flag layout follows the record's type. J1939 and compression ignition have
             // their own layouts, and every other type falls back to the spark-ignition one.
             // InterpretReadinessCode's result is not checked; the reported result is that of
             // GetReadinessCode.
             if (record.type == RCT_J1939) {
                 J1939MonitorFlags flags{};
                 e.InterpretReadinessCode(record, &continuous, &flags);
                 monitors.assign(flags, flags + sizeof flags);
             } else if (record.type == RCT_OBD_COMPRESSION_IGN) {
                 CompressionIgnitionMonitorFlags flags{};
                 e.InterpretReadinessCode(record, &continuous, &flags);
                 monitors.assign(flags, flags + sizeof flags);
             } else {
                 SparkIgnitionMonitorFlags flags{};
                 e.InterpretReadinessCode(record, &continuous, &flags);
                 monitors.assign(flags, flags + sizeof flags);
             }
             v["type"] = ReadinessCodeTypeName(record.type);
             v["continuous"] = std::vector<int>(continuous, continuous + sizeof continuous);
             v["monitors"] = monitors;
             return static_cast<long>(r);
         }},
        {"GetDTC",
         [](I& e, json& v) {
             // Up to 256 codes. `count` is capacity on entry and the number of codes on return,
             // and the library reports the code format through `format`.
             std::uint32_t dtcs[256] = {};
             int count = 256;
             EOBD_DTC_FORMAT format = 0;
             const EOBD_RESULT_CODE r = e.GetDTC(&count, dtcs, &format, 0x1E);
             if (r == ZARVO::OK) {
                 v["value"] = std::vector<std::uint32_t>(dtcs, dtcs + count);
                 v["format"] = format;
                 json texts = json::array();
                 // Each code is turned into text with the format just returned. DTC2Text's result
                 // is not checked, and a text it leaves null comes out as "".
                 for (int i = 0; i < count; ++i) {
                     HeapString text{nullptr, 0};
                     e.DTC2Text(dtcs[i], &text, format);
                     texts.push_back(TakeText(text));
                 }
                 v["texts"] = texts;
             }
             return static_cast<long>(r);
         }},
        {"GetDTCCount",
         [](I& e, json& v) {
             // The same 0x1E argument as GetDTC, so the count covers what that call reads.
             int count = 0;
             const EOBD_RESULT_CODE r = e.GetDTCCount(&count, 0x1E);
             if (r == ZARVO::OK) {
                 v["value"] = count;
             }
             return static_cast<long>(r);
         }},
        {"GetAverageReagentConsumption", Scalar<float>(&I::GetAverageReagentConsumption)},
        {"GetAcceleratorPedalPosition", Scalar<float>(&I::GetAcceleratorPedalPosition)},
        {"GetThrottlePosition", Scalar<float>(&I::GetThrottlePosition)},
        {"GetRelativeAcceleratorPedalPosition",
         Scalar<float>(&I::GetRelativeAcceleratorPedalPosition)},
        {"GetRelativeThrottlePosition", Scalar<float>(&I::GetRelativeThrottlePosition)},
        {"GetNumberOfWarmupsSinceDTCsCleared",
         Scalar<std::uint8_t>(&I::GetNumberOfWarmupsSinceDTCsCleared)},
        {"GetCumulativeContinuousMICounter",
         Scalar<std::uint32_t>(&I::GetCumulativeContinuousMICounter)},
        {"GetO2Configuration",
         [](I& e, json& v) {
             // The list, then a reading of every sensor in it.
             O2Configuration list{};
             // The call's result is not checked, and this operation always reports OK. A failure
             // shows only in each sensor's own "result".
             e.GetO2Configuration(&list);
             json sensors = json::array();
             // Stops at kMaxO2Sensors even when Count is larger, so Sensors is never indexed past
             // its end. "count" still reports the raw Count.
             for (int i = 0; i < list.Count && i < kMaxO2Sensors; ++i) {
                 const O2Sensor& s = list.Sensors[i];
                 json entry = {{"bank", s.Bank},
                               {"sensor", s.Sensor},
                               {"type", s.Type},
                               {"ecu", s.ECUAddress},
                               {"pid", s.PID}};
                 float v1 = 0;
                 float v2 = 0;
                 // Each listed sensor is read separately. Its values are kept only when its own
                 // read is OK.
                 const EOBD_RESULT_CODE r = e.OxygenSensor(&s, &v1, &v2);
                 entry["result"] = ResultCodeName(r);
                 if (r == ZARVO::OK) {
                     entry["values"] = {v1, v2};
                 }
                 sensors.push_back(entry);
             }
             v["count"] = list.Count;
             v["value"] = sensors;
             return static_cast<long>(ZARVO::OK);
         }},
        {"GetBatteryVoltage", Scalar<float>(&I::GetBatteryVoltage)},
        {"GetFuelType", Scalar<std::uint8_t>(&I::GetFuelType)},
        {"GetTimeSinceDTCCleared", Scalar<std::uint16_t>(&I::GetTimeSinceDTCCleared)},
        {"GetCalculatedLoad", Scalar<float>(&I::GetCalculatedLoad)},
        {"GetOdometerState", Scalar<std::uint32_t>(&I::GetOdometerState)},
        {"GetTimeSinceEngineStart", Scalar<std::uint32_t>(&I::GetTimeSinceEngineStart)},
        {"GetDistanceSinceDTCsCleared", Scalar<std::uint16_t>(&I::GetDistanceSinceDTCsCleared)},
        {"GetEmissionClass", CodeAndName(&I::GetEmissionClass)},
        {"GetNOxControlSystemData", Block<10>(&I::GetNOxControlSystemData)},
        {"GetSCRInducementSystemData", Block<13>(&I::GetSCRInducementSystemData)},
        {"GetNOxControlSystemStatusAndCountersData",
         Block<12>(&I::GetNOxControlSystemStatusAndCountersData)},
        {"GetAverageTimeBetweenDPFRegeneration",
         Scalar<int>(&I::GetAverageTimeBetweenDPFRegeneration)},
        {"GetTimeSinceLastDPFRegeneration", Scalar<int>(&I::GetTimeSinceLastDPFRegeneration)},
        {"GetDPFSootLevel",
         [](I& e, json& v) {
             DPFData d{};
             const EOBD_RESULT_CODE r = e.GetDPFSootLevel(&d);
             if (r == ZARVO::OK) {
                 // Each bank is null in the JSON when its supported flag is zero, whatever its
                 // signal field holds.
                 v["sootAndAshLoad"] = d.bJ1939Interpretation != 0;
                 v["bank1"] = d.bSensorSignalSupported_Bank1 != 0 ? json(d.fSensorSignal_Bank1)
                                                                  : json(nullptr);
                 v["bank2"] = d.bSensorSignalSupported_Bank2 != 0 ? json(d.fSensorSignal_Bank2)
                                                                  : json(nullptr);
             }
             return static_cast<long>(r);
         }},
        {"GetPendingDTCCount",
         [](I& e, json& v) {
             int count = 0;
             const EOBD_RESULT_CODE r = e.GetPendingDTCCount(&count, 0x1E);
             if (r == ZARVO::OK) {
                 v["value"] = count;
             }
             return static_cast<long>(r);
         }},
        {"GetPendingDTC",
         [](I& e, json& v) {
             std::uint32_t dtcs[256] = {};
             int count = 256;
             // Unlike GetDTC, the format starts at -1 and no texts are fetched. Only the raw codes
             // and the format are printed.
             EOBD_DTC_FORMAT format = -1;
             const EOBD_RESULT_CODE r = e.GetPendingDTC(&count, dtcs, &format, 0x1E);
             if (r == ZARVO::OK) {
                 v["value"] = std::vector<std::uint32_t>(dtcs, dtcs + count);
                 v["format"] = format;
             }
             return static_cast<long>(r);
         }},
        {"GetVOD_DistanceAndFuel",
         Doubles(4,
                 [](I& e, double* d) { return e.GetVOD_DistanceAndFuel(d, d + 1, d + 2, d + 3); })},
        {"GetPlugInHybridVehicleDistanceData",
         Doubles(6,
                 [](I& e, double* d) {
                     // Six outputs, the full size of Doubles' buffer.
                     return e.GetPlugInHybridVehicleDistanceData(d, d + 1, d + 2, d + 3, d + 4,
                                                                 d + 5);
                 })},
        {"GetPlugInHybridVehicleFuelData", Doubles(4,
                                                   [](I& e, double* d) {
                                                       return e.GetPlugInHybridVehicleFuelData(
                                                           d, d + 1, d + 2, d + 3);
                                                   })},
        {"GetPlugInHybridVehicleGridData", Doubles(6,
                                                   [](I& e, double* d) {
                                                       return e.GetPlugInHybridVehicleGridData(
                                                           d, d + 1, d + 2, d + 3, d + 4, d + 5);
                                                   })},
        {"GetOBDOilTemp", Scalar<int>(&I::GetOBDOilTemp)},
        {"GetOBDCoolerTemp", Scalar<int>(&I::GetOBDCoolerTemp)},
        {"GetFreeRunningRPM", Scalar<int>(&I::GetFreeRunningRPM)},
        {"GetMaxLimiterRPM", Scalar<int>(&I::GetMaxLimiterRPM)},
        {"GetEthanolPct", Scalar<float>(&I::GetEthanolPct)},
        {"GetOBDECUStatus", Block<5>(&I::GetOBDECUStatus)},
        {"GetMILSummaryStatus", Block<3>(&I::GetMILSummaryStatus)},
        {"GetMILStatus", Scalar<EOBD_MI_STATUS>(&I::GetMILStatus)},
    };
    return table;
}

// Step and fault mask are reported only when the hardware test ran (OK) and says it failed.
Operation TestHWOperation() {
    return [](IEobdZARVOEmission& e, json& v) {
        bool failed = false;
        std::uint8_t step = 0;
        std::uint16_t mask = 0;
        const EOBD_RESULT_CODE r = e.TestHW(&failed, &step, &mask);
        if (r == ZARVO::OK) {
            v["failed"] = failed;
            if (failed) {
                v["step"] = step;
                v["faultMask"] = mask;
            }
        }
        return static_cast<long>(r);
    };
}

// The raw request of SendCommand to the chosen ECU (or the first listed) and
// the answer as hex.
Operation SendCommandOperation(const Options& o) {
    // Captures a copy of the options. main creates this after parsing the command line, so the
    // parsed ECU and request are the ones used.
    return [o](IEobdZARVOEmission& e, json& v) {
        std::uint8_t ecu = static_cast<std::uint8_t>(o.ecu);
        if (o.ecu < 0) {
            // Asks for one entry only. Its name is freed right away, and an empty list leaves the
            // address at 0. GetECUList's result is not checked.
            ECUInfoRecord first{0, {nullptr, 0}, UNDEF_PROTOCOL};
            int count = 1;
            e.GetECUList(reinterpret_cast<ECUInfo*>(&first), &count);
            ecu = first.address;
            TakeText(first.name);
        }
        // `length` goes in as the buffer's capacity and comes back as the number of answer bytes.
        std::vector<std::uint8_t> response(4144);
        int length = static_cast<int>(response.size());
        const EOBD_RESULT_CODE r = e.SendCommand(
            ecu, o.request.data(), static_cast<int>(o.request.size()), response.data(), &length);
        // The ECU used is recorded even when the command fails, so an address chosen from the list
        // stays visible.
        v["ecu"] = ecu;
        if (r == ZARVO::OK) {
            std::string hex;
            char b[4];
            for (int i = 0; i < length; ++i) {
                // Two uppercase digits per byte. For example, the bytes 41 00 become "4100", and
                // `b` holds the two digits and the NUL.
                std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(response[i]));
                hex += b;
            }
            v["value"] = hex;
        }
        return static_cast<long>(r);
    };
}

// Hex text to bytes; false for odd length, other characters or no bytes.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>* out) {
    // Every character is checked first, so stoul below only sees two hex digits. `out` is left
    // unchanged on any rejection. For example, "0100" gives {0x01, 0x00}.
    if (text.empty() || text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out->push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Prints one JSON object per line: "op", then "result" and "code" unless code is negative, then
// every value key at top level, then "ms". "runs" is added only above one. stdout is flushed per
// line so each result shows as soon as it is done.
void Print(const std::string& name, long code, json values, double ms, int runs) {
    json line = {{"op", name}};
    if (code >= 0) {
        line["result"] = ResultCodeName(static_cast<std::uint32_t>(code));
        line["code"] = code;
    }
    for (auto& [key, value] : values.items()) {
        line[key] = value;
    }
    line["ms"] = ms;
    if (runs > 1) {
        line["runs"] = runs;
    }
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// Runs op `runs` times; prints the last values and the average time.
long Run(IEobdZARVOEmission& e, const std::string& name, const Operation& op, int runs) {
    // The time covers every run, including the JSON each run builds. The values are reset before
    // each run, so only the last run's values and code are printed.
    json values = json::object();
    long code = -1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        values = json::object();
        code = op(e, values);
    }
    // Total over runs. For example, 3 runs taking 30 ms give 10. `runs` is at least 1 because the
    // parser rejects --repeat 0.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        runs;
    Print(name, code, values, ms, runs);
    return code;
}

// Decimal only, with `max` allowed. Empty text, trailing characters and overflow are rejected, and
// so is a leading '-', which strtoul would otherwise wrap to a huge value.
bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') {
        return false;
    }
    *out = v;
    return true;
}

// Returns 2 so main can return it as the bad-command-line status.
int Usage(const char* message) {
    std::fprintf(stderr, "eobd-probe: %s\n(see the comment at the top of main.cpp)\n", message);
    return 2;
}

}  // namespace

// Every argument and every operation name is checked before the library is loaded, so a bad
// command line exits with 2 without touching the VCI.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the option's value by advancing `i`. It gives null when the option is the last
        // argument.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        unsigned long n = 0;
        if (a == "--bluetooth") {
            o.connection.bluetooth = 1;
        } else if (a == "--request") {
            const char* v = next();
            if (v == nullptr || !ParseHex(v, &o.request)) {
                return Usage("bad value for --request");
            }
        } else if (a == "--ecu") {
            const char* v = next();
            if (v == nullptr || !ParseNumber(v, 255, &n)) {
                return Usage("bad value for --ecu");
            }
            o.ecu = static_cast<int>(n);
        } else if (a == "--lib" || a == "--log" || a == "--connect") {
            const char* v = next();
            if (v == nullptr) {
                return Usage((a + " needs a value").c_str());
            }
            (a == "--lib" ? o.lib : a == "--log" ? o.log : o.connect) = v;
        } else if (a == "--port" || a == "--baud" || a == "--serial" || a == "--timeout" ||
                   a == "--repeat") {
            const char* v = next();
            // Each option's upper bound: 255 for the port, a million runs, and 32 bits for the
            // other three.
            const unsigned long max = a == "--port"     ? 255
                                      : a == "--repeat" ? 1000000
                                                        : 0xFFFFFFFFul;
            if (v == nullptr || !ParseNumber(v, max, &n) || (a == "--repeat" && n == 0)) {
                return Usage(("bad value for " + a).c_str());
            }
            if (a == "--port") {
                o.connection.comPort = static_cast<std::uint8_t>(n);
            } else if (a == "--baud") {
                o.connection.baudRate = static_cast<std::uint32_t>(n);
            } else if (a == "--serial") {
                o.connection.serialNumber = static_cast<std::uint32_t>(n);
            } else if (a == "--timeout") {
                o.timeout = static_cast<std::uint32_t>(n);
            } else {
                o.repeat = static_cast<int>(n);
            }
        } else if (a.rfind("--", 0) == 0) {
            return Usage(("unknown option " + a).c_str());
        } else {
            o.operations.push_back(a);
        }
    }
    // A copy of the table, plus the three operations that run only when named.
    std::map<std::string, Operation> known(Table().begin(), Table().end());
    known["TestHW"] = TestHWOperation();
    known["ClearAllDTCs"] = [](IEobdZARVOEmission& e, json&) {
        return static_cast<long>(e.ClearAllDTCs());
    };
    known["SendCommand"] = SendCommandOperation(o);
    for (const auto& name : o.operations) {
        if (!known.contains(name)) {
            return Usage(("unknown operation " + name).c_str());
        }
    }

    if (o.lib.empty()) {
        o.lib = vorn::GetExecutableFolder() + "/libZarvoEmission.so";
    }
    // Also rejects a relative --lib, as well as an empty result from the executable folder.
    if (o.lib.empty() || o.lib[0] != '/') {
        return Usage("--lib needs an absolute path");
    }
    vorn::HMODULE module = vorn::LoadLibrary(o.lib.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "eobd-probe: cannot load %s\n", o.lib.c_str());
        return 2;
    }
    auto factory =
        reinterpret_cast<GetIEobdEmissionFn>(vorn::GetProcAddress(module, "_GetIEobdEmission"));
    IEobdZARVOEmission* e = nullptr;
    // The comma expression calls the factory, then checks the object it returned.
    if (factory == nullptr || (factory(&e), e == nullptr)) {
        std::fprintf(stderr, "eobd-probe: no interface object from %s\n", o.lib.c_str());
        return 2;
    }

    int status = 0;
    // Runs once and is printed with the VCI serial and firmware even when it fails. An empty --log
    // passes null, leaving the log choice to the library.
    const long init = Run(
        *e, "InitVCI",
        [&](IEobdZARVOEmission& x, json& v) {
            const EOBD_RESULT_CODE r =
                x.InitVCI(o.connection, o.log.empty() ? nullptr : o.log.c_str(), o.timeout);
            v["serial"] = x.GetVCI_SN();
            v["serialText"] = x.GetVCI_SN_Text();
            v["firmware"] = x.GetVCI_Firmware_Text();
            return static_cast<long>(r);
        },
        1);
    // Without an initialised VCI, no connection is tried and nothing else runs. ReleaseVCI below
    // still runs.
    if (init != ZARVO::OK) {
        status = 1;
    } else {
        long connected = ZARVO::OK;
        // "none" skips connecting and leaves `connected` at OK. A number from 0 to 7 becomes the
        // forced protocol.
        unsigned long forced = 0;
        if (o.connect == "engine") {
            connected = Run(
                *e, "AutoStartCommWithEngineECU",
                [](IEobdZARVOEmission& x, json& v) {
                    EOBD_PROTOCOL p = UNDEF_PROTOCOL;
                    const EOBD_RESULT_CODE r = x.AutoStartCommWithEngineECU(&p);
                    v["protocol"] = ProtocolName(p);
                    return static_cast<long>(r);
                },
                1);
        } else if (o.connect == "auto") {
            connected = Run(
                *e, "AutoStartCommWithECU",
                [](IEobdZARVOEmission& x, json& v) {
                    EOBD_PROTOCOL p = UNDEF_PROTOCOL;
                    const EOBD_RESULT_CODE r = x.AutoStartCommWithECU(&p, false);
                    v["protocol"] = ProtocolName(p);
                    return static_cast<long>(r);
                },
                1);
        } else if (ParseNumber(o.connect.c_str(), 7, &forced)) {
            connected = Run(
                *e, "StartCommWithECU",
                [forced](IEobdZARVOEmission& x, json& v) {
                    EOBD_PROTOCOL p = UNDEF_PROTOCOL;
                    const EOBD_RESULT_CODE r =
                        x.StartCommWithECU(static_cast<EOBD_PROTOCOL>(forced), true, &p);
                    v["protocol"] = ProtocolName(p);
                    return static_cast<long>(r);
                },
                1);
        } else if (o.connect != "none") {
            // An unknown mode still ends with status 2 after InitVCI has already run. It also
            // stops any operation from running.
            std::fprintf(stderr, "eobd-probe: bad --connect %s\n", o.connect.c_str());
            status = 2;
        }
        // A failed connection sets status 1, but the operations still run against the VCI.
        if (connected != ZARVO::OK) {
            status = 1;
        }
        if (status != 2) {
            if (o.operations.empty()) {
                // Table order, which leaves out TestHW, ClearAllDTCs and SendCommand.
                for (const auto& [name, op] : Table()) {
                    Run(*e, name, op, o.repeat);
                }
            } else {
                for (const auto& name : o.operations) {
                    // Every name was checked against `known` before the library was loaded, so
                    // this lookup always finds an operation.
                    Run(*e, name, known[name], o.repeat);
                }
            }
        }
    }
    // Called on every path that reached the interface object, including a failed InitVCI or a bad
    // --connect.
    e->ReleaseVCI();
    // A tool ends cleanly: the object is destroyed through the interface (its
    // destructor ends the session and clears the factory's pointer) before the
    // library that holds its code is unloaded.
    delete e;
    // Last step, after the interface object is gone.
    vorn::FreeLibrary(module);
    return status;
}
