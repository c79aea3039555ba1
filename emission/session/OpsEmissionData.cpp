// Emission class, NOx, SCR and DPF data, OBFCM and plug-in hybrid data.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "requests/Ecu_can.h"
#include "requests/Ecu_j1939.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/OperationFrame.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// The J1939 address asked last by J1939Sequence, after every listed ECU failed.
constexpr std::uint8_t kGlobalAddress = 0xFF;
constexpr std::uint8_t kEmissionClassPid = 0x5F;
constexpr std::uint16_t kEmissionClassDid = 0xF45F;
// InfoType n is read on WWH-OBD as DID 0xF800 + n, for example InfoType 0x17 becomes DID 0xF817.
constexpr std::uint16_t kInfoTypeDidBase = 0xF800;

// The readers of one value, one per protocol family; a null one means the
// family does not carry the value.
template <typename... Out>
struct Readers {
    // Each reader takes the ECU address first, then the caller's output pointers unchanged. The
    // J1939 one takes an extra byte pointer, which J1939Sequence always passes as null.
    EOBD_RESULT_CODE (*older)(std::uint8_t, Out...);
    EOBD_RESULT_CODE (*can)(std::uint8_t, Out...);
    EOBD_RESULT_CODE (*j1939)(std::uint8_t, std::uint8_t*, Out...);
    EOBD_RESULT_CODE (*wwhobd)(std::uint8_t, Out...);
};

// The J1939 sequence: each listed ECU until one answers, then the global
// address, whose "repeat the request" means nobody carries the value.
template <typename... Out>
EOBD_RESULT_CODE J1939Sequence(CEobdEmission& self,
                               EOBD_RESULT_CODE (*read)(std::uint8_t, std::uint8_t*, Out...),
                               Out... out) {
    // A failure of a listed ECU, whatever its code, only moves on to the next. Only the global
    // read's code can leave this function.
    for (const ECUInfo& ecu : self.ECUList) {
        if (read(ecu.address, nullptr, out...) == ZARVO::OK) {
            return ZARVO::OK;
        }
    }
    const EOBD_RESULT_CODE r = read(kGlobalAddress, nullptr, out...);
    // Codes other than the repeat request, ERC_ERR_COM_PROBLEM included, are returned unchanged,
    // so the frame still reconnects after a link failure here.
    return r == ZARVO::ERC_REPEAT_REQUEST ? ZARVO::ERC_NOT_SUPPORTED : r;
}

// One attempt of a single-ECU value: the ECU that lists the PID (protocols
// 0 to 5) or the DID (protocol 7), preferring the engine ECU.
template <typename... Out>
EOBD_RESULT_CODE SingleEcuAttempt(CEobdEmission& self, RequestFamily family, std::uint8_t pid,
                                  std::uint16_t did, const Readers<Out...>& readers, Out... out) {
    // Filled by FindPID or FindDID when the identifier is found; otherwise the function returns
    // before it is read.
    std::uint8_t ecu = 0;
    switch (family) {
        case RequestFamily::Older:
        case RequestFamily::Can: {
            // A null reader ends with ERC_NOT_SUPPORTED before the lists are searched, so that
            // family sends nothing.
            auto* read = family == RequestFamily::Older ? readers.older : readers.can;
            if (read == nullptr || !self.FindPID(pid, &ecu)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            return read(ecu, out...);
        }
        case RequestFamily::WwhObd:
            if (readers.wwhobd == nullptr || !self.FindDID(did, &ecu)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            return readers.wwhobd(ecu, out...);
        case RequestFamily::J1939:
            if (readers.j1939 == nullptr) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            // J1939 ignores pid, did and the configuration lists and asks the ECUs directly.
            return J1939Sequence(self, readers.j1939, out...);
        default:
            // None never reaches here through RunOperation, which filters it out first.
            return ZARVO::ERC_ERR;
    }
}

// The same for a service 09 InfoType, chosen from the InfoType list (the
// DID 0xF8xx on protocol 7); J1939 carries none of these.
template <typename... Out>
EOBD_RESULT_CODE InfoTypeAttempt(CEobdEmission& self, RequestFamily family, std::uint8_t infoType,
                                 const Readers<Out...>& readers, Out... out) {
    std::uint8_t ecu = 0;
    switch (family) {
        case RequestFamily::Older:
        case RequestFamily::Can: {
            // There is no null check on the reader here, so callers must supply the older, CAN and
            // WWH-OBD readers; every caller in this file passes all three.
            auto* read = family == RequestFamily::Older ? readers.older : readers.can;
            if (!self.FindInfoType(infoType, &ecu)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            return read(ecu, out...);
        }
        case RequestFamily::WwhObd:
            // For example InfoType 0x1A is looked up as DID 0xF81A.
            if (!self.FindDID(static_cast<std::uint16_t>(kInfoTypeDidBase + infoType), &ecu)) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            return readers.wwhobd(ecu, out...);
        case RequestFamily::J1939:
            // Refused without any request being sent.
            return ZARVO::ERC_NOT_SUPPORTED;
        default:
            return ZARVO::ERC_ERR;
    }
}

void LogResCode(CEobdEmission& self, EOBD_RESULT_CODE r) {
    char line[128];
    std::snprintf(line, sizeof line, "ResCode: %s", ResultCodeName(r));
    self.WriteToLog(line);
}

// "<title>AA, BB, …" of a raw data block.
void LogBlock(CEobdEmission& self, const char* title, const std::uint8_t* data, int n) {
    // For the title "X: " and the bytes 0x01 and 0xAB the line is "X: 01, AB"; hex holds at most
    // ", FF" and its terminator.
    std::string line = title;
    char hex[8];
    for (int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ", %02X", static_cast<unsigned>(data[i]));
        line += hex;
    }
    self.WriteToLog(line.c_str());
}

// A raw data block of n bytes from the PID or DID of the table.
EOBD_RESULT_CODE ReadBlock(CEobdEmission& self, const char* entryLine, const char* title,
                           std::uint8_t pid, std::uint16_t did, int n,
                           const Readers<std::uint8_t*>& readers, std::uint8_t* data) {
    // A null buffer is refused before the frame, so nothing is sent and no reconnection is tried.
    if (data == nullptr) {
        return RefuseBadParam(self, entryLine);
    }
    return RunOperation(
        self, entryLine,
        [&](RequestFamily family) {
            return SingleEcuAttempt(self, family, pid, did, readers, data);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(self, r);
            if (r == ZARVO::OK) {
                // Exactly n bytes are logged from data, so n must not exceed what the reader
                // writes, for example 10 bytes A-J for the NOx block.
                LogBlock(self, title, data, n);
            }
        });
}

// One value line of an OBFCM operation: "<label><value> <unit>".
struct ValueLine {
    const char* label;
    int decimals;
    const char* unit;
};

// Each lines[i] formats values[i]; %.*f takes its precision from decimals, so 12.34 with 1 decimal
// and unit "km" prints "12.3 km". A line longer than 255 characters is cut by snprintf.
template <std::size_t N>
void LogDoubles(CEobdEmission& self, const std::array<ValueLine, N>& lines,
                const std::array<double*, N>& values) {
    char line[256];
    for (std::size_t i = 0; i < N; ++i) {
        std::snprintf(line, sizeof line, "%s%.*f %s", lines[i].label, lines[i].decimals, *values[i],
                      lines[i].unit);
        self.WriteToLog(line);
    }
}

// Array form of the null check, separate from the variadic AnyNull of the operation frame, which
// takes single pointers.
template <std::size_t N>
bool AnyNull(const std::array<double*, N>& values) {
    return std::any_of(values.begin(), values.end(), [](const double* p) { return p == nullptr; });
}

}  // namespace

EOBD_RESULT_CODE CEobdEmission::GetEmissionClass(std::uint8_t* code, HeapString* name) {
    static constexpr const char* kEntry = "GetEmissionClass:";
    if (code == nullptr || name == nullptr) {
        return RefuseBadParam(*this, kEntry);
    }
    // After a failure the caller finds no code and an empty name.
    auto reset = [&] {
        *code = 0;
        // The name is cleared only when it has a buffer with room for at least the terminator.
        if (name->size >= 1 && name->data != nullptr) {
            name->data[0] = '\0';
        }
    };
    reset();
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            // Cleared again at the start of each attempt, so the rerun after a reconnection does
            // not start from values a failed first attempt left behind.
            reset();
            if (family == RequestFamily::J1939) {
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            // Unlike the other values the first ECU of the list that answers
            // wins, the engine ECU is not preferred.
            EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
            for (const ECUInfo& ecu : ECUList) {
                if (ecu.protocol != CurrentProtocol) {
                    continue;
                }
                const bool listed =
                    family == RequestFamily::WwhObd
                        ? std::any_of(didConfig.begin(), didConfig.end(),
                                      [&](const DIDSupport& p) {
                                          return p.ecu == ecu.address && p.did == kEmissionClassDid;
                                      })
                        : std::any_of(pidConfig.begin(), pidConfig.end(), [&](const PIDSupport& p) {
                              return p.ecu == ecu.address && p.pid == kEmissionClassPid;
                          });
                // A non-listing ECU sets ERC_NOT_SUPPORTED but the walk continues, so the final
                // result is the last ECU's code. With A not listing and B listing but failing with
                // ERC_ERR the result is ERC_ERR; in the reverse order it is ERC_NOT_SUPPORTED.
                if (!listed) {
                    result = ZARVO::ERC_NOT_SUPPORTED;
                    continue;
                }
                switch (family) {
                    case RequestFamily::Older:
                        result = OP_GetEmissionClass(ecu.address, code, name);
                        break;
                    case RequestFamily::Can:
                        result = CAN_GetEmissionClass(ecu.address, code, name);
                        break;
                    // Only WwhObd reaches the default, since J1939 returned earlier and None never
                    // reaches an attempt.
                    default:
                        result = WWHOBD_GetEmissionClass(ecu.address, code, name);
                        break;
                }
                // PassComProblem throws on ERC_ERR_COM_PROBLEM, which ends the walk. The frame
                // then reconnects and reruns the whole walk from the first ECU.
                if (PassComProblem(result) == ZARVO::OK) {
                    break;
                }
            }
            return result;
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                // Copies at most size bytes, so a name buffer without a terminator is not read
                // past its end.
                const std::string text =
                    name->data != nullptr && name->size > 0
                        ? std::string(name->data,
                                      ::strnlen(name->data, static_cast<std::size_t>(name->size)))
                        : std::string();
                // With %#04x the code 0x0A prints as "0x0a", but 0 prints as "0000", because #
                // adds the 0x prefix only to nonzero values.
                LogF("Emission class: %#04x - %s", static_cast<unsigned>(*code), text.c_str());
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetNOxControlSystemData(std::uint8_t* data) {
    // Each block read pairs PID p with DID 0xF400 + p, here 0x85 and 0xF485. The null J1939 reader
    // makes the value ERC_NOT_SUPPORTED on that protocol.
    return ReadBlock(*this,
                     "GetNOxControlSystemData:", "NOx Control System Data (bytes A-J): ", 0x85,
                     0xF485, 10,
                     {OP_GetNOxControlSystemData, CAN_GetNOxControlSystemData, nullptr,
                      WWHOBD_GetNOxControlSystemData},
                     data);
}

EOBD_RESULT_CODE CEobdEmission::GetSCRInducementSystemData(std::uint8_t* data) {
    return ReadBlock(*this, "GetSCRInducementSystemData:",
                     "SCR Inducement System Data (bytes A-M): ", 0x88, 0xF488, 13,
                     {OP_GetSCRInducementSystemData, CAN_GetSCRInducementSystemData, nullptr,
                      WWHOBD_GetSCRInducementSystemData},
                     data);
}

EOBD_RESULT_CODE CEobdEmission::GetNOxControlSystemStatusAndCountersData(std::uint8_t* data) {
    return ReadBlock(
        *this, "GetNOxControlSystemStatusAndCountersData:",
        "NOx Control System Status And Counters Data (bytes A-L): ", 0x94, 0xF494, 12,
        {OP_GetNOxControlSystemStatusAndCountersData, CAN_GetNOxControlSystemStatusAndCountersData,
         nullptr, WWHOBD_GetNOxControlSystemStatusAndCountersData},
        data);
}

EOBD_RESULT_CODE CEobdEmission::GetAverageTimeBetweenDPFRegeneration(int* minutes) {
    static constexpr const char* kEntry = "GetAverageTimeBetweenDPFRegeneration:";
    if (minutes == nullptr) {
        return RefuseBadParam(*this, kEntry);
    }
    // The readers take std::int32_t* while minutes is int*, and both must deduce the same Out, so
    // this compiles only where std::int32_t is int.
    const Readers<std::int32_t*> readers{
        OP_GetAverageTimeBetweenDPFRegeneration, CAN_GetAverageTimeBetweenDPFRegeneration,
        J1939_GetAverageTimeBetweenDPFRegeneration, WWHOBD_GetAverageTimeBetweenDPFRegeneration};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            return SingleEcuAttempt(*this, family, 0x8B, 0xF48B, readers, minutes);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                LogF("Average Time Between DPF Regeneration: %lu min",
                     static_cast<unsigned long>(*minutes));
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetTimeSinceLastDPFRegeneration(int* minutes) {
    static constexpr const char* kEntry = "GetTimeSinceLastDPFRegeneration:";
    if (minutes == nullptr) {
        return RefuseBadParam(*this, kEntry);
    }
    // Only J1939 carries this value.
    const Readers<std::int32_t*> readers{nullptr, nullptr, J1939_GetTimeSinceLastDPFRegeneration,
                                         nullptr};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            return SingleEcuAttempt(*this, family, 0, 0, readers, minutes);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                LogF("Time Since Last DPF Regeneration: %lu min",
                     static_cast<unsigned long>(*minutes));
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetDPFSootLevel(DPFData* data) {
    static constexpr const char* kEntry = "GetDPFSootLevel:";
    if (data == nullptr) {
        return RefuseBadParam(*this, kEntry);
    }
    const Readers<DPFData*> readers{OP_GetDPFSootLevel, CAN_GetDPFSootLevel, J1939_GetDPFSootLevel,
                                    WWHOBD_GetDPFSootLevel};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            return SingleEcuAttempt(*this, family, 0x8F, 0xF48F, readers, data);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r != ZARVO::OK) {
                return;
            }
            // In the J1939 reading, bank 1 carries the soot load and bank 2 the ash load. The
            // per-bank supported flags are consulted only outside J1939.
            const double bank1 = data->fSensorSignal_Bank1;
            const double bank2 = data->fSensorSignal_Bank2;
            if (data->bJ1939Interpretation != 0) {
                LogF("Aftertreatment 1 Diesel Particulate Filter Soot Load: %.1f %%", bank1);
                LogF("Aftertreatment 1 Diesel Particulate Filter Ash Load: %.1f %%", bank2);
                return;
            }
            if (data->bSensorSignalSupported_Bank1 != 0) {
                LogF("PM Sensor normalized output value Bank 1 Sensor 1: %.1f %%", bank1);
            } else {
                WriteToLog("PM Sensor signal Bank 1 Sensor 1 not supported");
            }
            if (data->bSensorSignalSupported_Bank2 != 0) {
                LogF("PM Sensor normalized output value Bank 2 Sensor 1: %.1f %%", bank2);
            } else {
                WriteToLog("PM Sensor signal Bank 2 Sensor 1 not supported");
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetVOD_DistanceAndFuel(double* distanceRecent,
                                                       double* distanceLifetime, double* fuelRecent,
                                                       double* fuelLifetime) {
    static constexpr const char* kEntry = "GetVOD_DistanceAndFuel:";
    // The array is built before the check so that the null test and the logged lines share one
    // order, which must match the labels' order.
    const std::array<double*, 4> values{distanceRecent, distanceLifetime, fuelRecent, fuelLifetime};
    if (AnyNull(values)) {
        return RefuseBadParam(*this, kEntry);
    }
    const Readers<double*, double*, double*, double*> readers{OP_GetVOD_DistanceAndFuel,
                                                              CAN_GetVOD_DistanceAndFuel, nullptr,
                                                              WWHOBD_GetVOD_DistanceAndFuel};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            // InfoType 0x17; on WWH-OBD this is DID 0xF817.
            return InfoTypeAttempt(*this, family, 0x17, readers, distanceRecent, distanceLifetime,
                                   fuelRecent, fuelLifetime);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                // Distances are logged with 1 decimal, fuel volumes with 2.
                LogDoubles<4>(*this,
                              {{{"Total Distance Traveled (Recent): ", 1, "km"},
                                {"Total Distance Traveled (Lifetime): ", 1, "km"},
                                {"Total Fuel Consumed (Recent): ", 2, "l"},
                                {"Total Fuel Consumed (Lifetime): ", 2, "l"}}},
                              values);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetPlugInHybridVehicleDistanceData(double* d1, double* d2,
                                                                   double* d3, double* d4,
                                                                   double* d5, double* d6) {
    static constexpr const char* kEntry = "GetPlugInHybridVehicleDistanceData:";
    const std::array<double*, 6> values{d1, d2, d3, d4, d5, d6};
    if (AnyNull(values)) {
        return RefuseBadParam(*this, kEntry);
    }
    const Readers<double*, double*, double*, double*, double*, double*> readers{
        OP_GetPlugInHybridVehicleDistanceData, CAN_GetPlugInHybridVehicleDistanceData, nullptr,
        WWHOBD_GetPlugInHybridVehicleDistanceData};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            // InfoType 0x1A; on WWH-OBD this is DID 0xF81A.
            return InfoTypeAttempt(*this, family, 0x1A, readers, d1, d2, d3, d4, d5, d6);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                LogDoubles<6>(*this,
                              {{{"Total distance traveled in charge depleting operation with "
                                 "engine off (Recent): ",
                                 1, "km"},
                                {"Total distance traveled in charge depleting operation with "
                                 "engine off (Lifetime): ",
                                 1, "km"},
                                {"Total distance traveled in charge depleting operation with "
                                 "engine running (Recent): ",
                                 1, "km"},
                                {"Total distance traveled in charge depleting operation with "
                                 "engine running (Lifetime): ",
                                 1, "km"},
                                {"Total distance traveled in driver-selectable charge increasing "
                                 "operation (Recent): ",
                                 1, "km"},
                                {"Total distance traveled in driver-selectable charge increasing "
                                 "operation (Lifetime): ",
                                 1, "km"}}},
                              values);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetPlugInHybridVehicleFuelData(double* f1, double* f2, double* f3,
                                                               double* f4) {
    static constexpr const char* kEntry = "GetPlugInHybridVehicleFuelData:";
    const std::array<double*, 4> values{f1, f2, f3, f4};
    if (AnyNull(values)) {
        return RefuseBadParam(*this, kEntry);
    }
    const Readers<double*, double*, double*, double*> readers{
        OP_GetPlugInHybridVehicleFuelData, CAN_GetPlugInHybridVehicleFuelData, nullptr,
        WWHOBD_GetPlugInHybridVehicleFuelData};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            // InfoType 0x1B; on WWH-OBD this is DID 0xF81B.
            return InfoTypeAttempt(*this, family, 0x1B, readers, f1, f2, f3, f4);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                LogDoubles<4>(
                    *this,
                    {{{"Total fuel consumed in charge depleting operation (Recent): ", 2, "l"},
                      {"Total fuel consumed in charge depleting operation (Lifetime): ", 2, "l"},
                      {"Total fuel consumed in driver-selectable charge increasing operation "
                       "(Recent): ",
                       2, "l"},
                      {"Total fuel consumed in driver-selectable charge increasing operation "
                       "(Lifetime): ",
                       2, "l"}}},
                    values);
            }
        });
}

EOBD_RESULT_CODE CEobdEmission::GetPlugInHybridVehicleGridData(double* g1, double* g2, double* g3,
                                                               double* g4, double* g5, double* g6) {
    static constexpr const char* kEntry = "GetPlugInHybridVehicleGridData:";
    const std::array<double*, 6> values{g1, g2, g3, g4, g5, g6};
    if (AnyNull(values)) {
        return RefuseBadParam(*this, kEntry);
    }
    const Readers<double*, double*, double*, double*, double*, double*> readers{
        OP_GetPlugInHybridVehicleGridData, CAN_GetPlugInHybridVehicleGridData, nullptr,
        WWHOBD_GetPlugInHybridVehicleGridData};
    return RunOperation(
        *this, kEntry,
        [&](RequestFamily family) {
            // InfoType 0x1C; on WWH-OBD this is DID 0xF81C.
            return InfoTypeAttempt(*this, family, 0x1C, readers, g1, g2, g3, g4, g5, g6);
        },
        [&](EOBD_RESULT_CODE r) {
            LogResCode(*this, r);
            if (r == ZARVO::OK) {
                LogDoubles<6>(*this,
                              {{{"Total grid energy consumed in charge depleting operation with "
                                 "engine off (Recent): ",
                                 1, "kWh"},
                                {"Total grid energy consumed in charge depleting operation with "
                                 "engine off (Lifetime): ",
                                 1, "kWh"},
                                {"Total grid energy consumed in charge depleting operation with "
                                 "engine running (Recent): ",
                                 1, "kWh"},
                                {"Total grid energy consumed in charge depleting operation with "
                                 "engine running (Lifetime): ",
                                 1, "kWh"},
                                {"Total grid energy into the battery (Recent): ", 1, "kWh"},
                                {"Total grid energy into the battery (Lifetime): ", 1, "kWh"}}},
                              values);
            }
        });
}
