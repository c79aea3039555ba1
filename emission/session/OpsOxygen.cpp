// Oxygen sensors: the list of the sensors that the ECUs report, and the
// reading of one of them scaled by its kind.
#include <array>
#include <cstdio>

#include "requests/Ecu_can.h"
#include "requests/Ecu_older.h"
#include "requests/Ecu_wwhobd.h"
#include "session/OperationFrame.h"

using ZARVO::EOBD_RESULT_CODE;

namespace {

// The location parameters: two banks of four, four banks of two.
constexpr std::uint8_t kLocationTwoBanks = 0x13;
// Read only when an ECU does not list kLocationTwoBanks.
constexpr std::uint8_t kLocationFourBanks = 0x1D;
// OR-ed with a PID byte to form the WWH-OBD DID, as 0x13 gives 0xF413.
constexpr std::uint16_t kWwhObdPage = 0xF400;
// Passed in as the buffer length, and the request gives back how many bytes it filled.
constexpr int kLocationCapacity = 128;
constexpr int kReadingCapacity = 512;

// The step codes of one ECU's examination.
enum O2Step : int {
    // These numbers appear as err: in the catch-branch log line.
    kStepWrongProtocol = 0,
    kStepSupportFailed = 1,
    kStepNoLocation = 2,
    kStepTwoBankReadFailed = 3,
    kStepFourBankReadFailed = 4,
};
// Thrown and caught inside one ECU's examination, so the walk goes on with the next ECU.
struct O2StepFailure {
    int step;
};
// The session's protocol does not allow the location read: no sensors, no line.
struct O2StepQuiet {};

// Fills the caller's list; the list holds 24 sensors, those beyond are
// counted but not stored.
struct O2Collector {
    O2Configuration* list;
    int count = 0;
    int dropped = 0;
    void Append(const O2Sensor& sensor) {
        // Once full, later sensors are only counted, so sensors of earlier ECUs in ECUList win the
        // places.
        if (count >= kMaxO2Sensors) {
            ++dropped;
            return;
        }
        list->Sensors[count++] = sensor;
    }
};

// Appends the sensors of one location byte: narrow-band first, then
// wide-band voltage, then wide-band current, each by location bit.
void AppendSensors(O2Collector& out, const std::array<std::uint8_t, 256>& supported,
                   std::uint8_t locationPid, std::uint8_t locations, std::uint8_t ecu) {
    // A sensor's PID is the kind's first PID plus its location bit; a wide-band voltage sensor at
    // bit 5 is PID 0x29.
    constexpr std::array<std::pair<std::int32_t, std::uint8_t>, 3> kKinds{
        {{O2NORMAL, 0x14}, {ZARVO_O2WIDEVOLTAGE, 0x24}, {ZARVO_O2WIDECURRENT, 0x34}}};
    // Four sensors per bank for kLocationTwoBanks, two for the four-bank location.
    const int perBank = locationPid == kLocationTwoBanks ? 4 : 2;
    for (const auto& [type, firstPid] : kKinds) {
        for (int b = 0; b < 8; ++b) {
            const auto pid = static_cast<std::uint8_t>(firstPid + b);
            // A sensor is listed only when its location bit is set and the ECU also lists its PID
            // as supported.
            if ((locations & (1u << b)) == 0 || supported[pid] == 0) {
                continue;
            }
            // Bank and sensor count from 1: bit 5 gives bank 2, sensor 2 with two banks, and bank
            // 3, sensor 2 with four banks.
            out.Append({b / perBank + 1, b % perBank + 1, type, ecu, pid});
        }
    }
}

// The two-bank location wins when an ECU lists both; listing neither ends this ECU's examination
// with kStepNoLocation.
std::uint8_t ChooseLocation(const std::array<std::uint8_t, 256>& supported) {
    if (supported[kLocationTwoBanks] != 0) {
        return kLocationTwoBanks;
    }
    if (supported[kLocationFourBanks] != 0) {
        return kLocationFourBanks;
    }
    throw O2StepFailure{kStepNoLocation};
}

int LocationFailure(std::uint8_t locationPid) {
    return locationPid == kLocationTwoBanks ? kStepTwoBankReadFailed : kStepFourBankReadFailed;
}

// The sensors of one ECU of ISO 9141-2, ISO 14230, SAE J1850 or CAN.
void GetO2CfgOBD(CEobdEmission& self, const ECUInfo& entry, O2Collector& out) {
    // Written once per ECU examined, before any request.
    self.WriteToLog("GetO2CfgOBD...");
    try {
        std::array<std::uint8_t, 256> supported{};
        EOBD_RESULT_CODE r = ZARVO::ERC_ERR;
        // The support read follows this entry's own protocol, while the location read below
        // follows the session's CurrentProtocol.
        switch (FamilyOf(entry.protocol)) {
            case RequestFamily::Older:
                r = OP_GetSupportedPIDs(entry.address, 0x01, supported.data());
                break;
            case RequestFamily::Can:
                r = CAN_GetSupportedPIDs(entry.address, 0x01, supported.data());
                break;
            default:
                throw O2StepFailure{kStepWrongProtocol};
        }
        if (r != ZARVO::OK) {
            throw O2StepFailure{kStepSupportFailed};
        }
        const std::uint8_t locationPid = ChooseLocation(supported);
        std::array<std::uint8_t, kLocationCapacity> data{};
        // A read that succeeds with zero bytes is still counted as a failure below.
        std::int32_t length = kLocationCapacity;
        switch (FamilyOf(self.CurrentProtocol)) {
            case RequestFamily::Older:
                r = OP_GetPIDData(entry.address, locationPid, data.data(), &length);
                break;
            case RequestFamily::Can:
                r = CAN_GetPIDData(entry.address, locationPid, data.data(), &length);
                break;
            default:
                throw O2StepQuiet{};
        }
        // The failure step names the location that was tried, two-bank or four-bank.
        if (r != ZARVO::OK || length < 1) {
            throw O2StepFailure{LocationFailure(locationPid)};
        }
        // Only the first byte of the location answer carries location bits.
        AppendSensors(out, supported, locationPid, data[0], entry.address);
    } catch (const O2StepFailure& failure) {
        char line[64];
        std::snprintf(line, sizeof line, "GetO2CfgOBD catch branch, err:%i", failure.step);
        self.WriteToLog(line);
    } catch (const O2StepQuiet&) {
    }
}

// The same for one WWH-OBD ECU, on the DIDs 0xF4xx.
void GetO2CfgWWHOBD(CEobdEmission& self, const ECUInfo& entry, O2Collector& out) {
    self.WriteToLog("GetO2CfgWWHOBD...");
    try {
        // Unlike the OBD path, this compares with ISO_27145_WWHOBD exactly.
        if (entry.protocol != ISO_27145_WWHOBD) {
            throw O2StepFailure{kStepWrongProtocol};
        }
        std::array<std::uint8_t, 256> supported{};
        // The supported DIDs of page 0xF4 are indexed by their low byte, so ChooseLocation and
        // AppendSensors can use them as they use PIDs.
        if (WWHOBD_GetSupportedDIDs(entry.address, 0xF4, supported.data()) != ZARVO::OK) {
            throw O2StepFailure{kStepSupportFailed};
        }
        const std::uint8_t locationPid = ChooseLocation(supported);
        // A session on another protocol is logged as step 3 whatever location was chosen, where
        // the OBD path stays silent.
        if (self.CurrentProtocol != ISO_27145_WWHOBD) {
            throw O2StepFailure{kStepTwoBankReadFailed};
        }
        std::array<std::uint8_t, kLocationCapacity> data{};
        int length = kLocationCapacity;
        const EOBD_RESULT_CODE r =
            WWHOBD_GetDIDData(entry.address, static_cast<std::uint16_t>(kWwhObdPage | locationPid),
                              data.data(), &length);
        if (r != ZARVO::OK || length < 1) {
            throw O2StepFailure{LocationFailure(locationPid)};
        }
        AppendSensors(out, supported, locationPid, data[0], entry.address);
    } catch (const O2StepFailure& failure) {
        char line[64];
        std::snprintf(line, sizeof line, "GetO2CfgWWHOBD catch branch, err:%i", failure.step);
        self.WriteToLog(line);
    }
}

// ECU and PID are written zero-padded to four characters including the 0x prefix, so 0x05 stays
// 0x05.
void LogSensor(CEobdEmission& self, int number, const O2Sensor& s) {
    char line[128];
    const unsigned ecu = s.ECUAddress;
    const unsigned pid = s.PID;
    switch (s.Type) {
        case O2NORMAL:
            std::snprintf(line, sizeof line,
                          "Oxygen #%02d - O2NORMAL (Bank: %d, Sensor: %d, ECU: %#04x, PID: %#04x)",
                          number, s.Bank, s.Sensor, ecu, pid);
            break;
        case ZARVO_O2WIDEVOLTAGE:
            std::snprintf(
                line, sizeof line,
                "Oxygen #%02d - ZARVO_O2WIDEVOLTAGE (Bank: %d, Sensor: %d, ECU: %#04x, PID: %#04x)",
                number, s.Bank, s.Sensor, ecu, pid);
            break;
        case ZARVO_O2WIDECURRENT:
            std::snprintf(
                line, sizeof line,
                "Oxygen #%02d: ZARVO_O2WIDECURRENT (Bank: %d, Sensor: %d, ECU: %#04x, PID: %#04x)",
                number, s.Bank, s.Sensor, ecu, pid);
            break;
        default:
            // A sensor of any other type is logged with its number only.
            std::snprintf(line, sizeof line, "Oxygen #%02d: ?", number);
            break;
    }
    self.WriteToLog(line);
}

// The data bytes of the sensor's reading, by the session's protocol.
EOBD_RESULT_CODE ReadSensorData(const CEobdEmission& self, const O2Sensor& sensor,
                                std::array<std::uint8_t, kReadingCapacity>& data, int* length) {
    // The request follows the session's CurrentProtocol, not the protocol of the ECU that reported
    // the sensor.
    switch (FamilyOf(self.CurrentProtocol)) {
        case RequestFamily::Older:
            return OP_GetPIDData(sensor.ECUAddress, sensor.PID, data.data(), length);
        case RequestFamily::Can:
            return CAN_GetPIDData(sensor.ECUAddress, sensor.PID, data.data(), length);
        case RequestFamily::WwhObd:
            // The DID is the page OR-ed with the PID byte stored in the sensor.
            return WWHOBD_GetDIDData(sensor.ECUAddress,
                                     static_cast<std::uint16_t>(kWwhObdPage | sensor.PID),
                                     data.data(), length);
        case RequestFamily::J1939:
            return ZARVO::ERC_NOT_SUPPORTED;
        case RequestFamily::None:
            break;
    }
    return ZARVO::ERC_ERR;
}

}  // namespace

// Walks every ECU of every protocol, not only the current one, and logs each sensor found,
// numbered from 1.
void CEobdEmission::GetO2Configuration(O2Configuration* configuration) {
    if (configuration == nullptr) {
        return;
    }
    try {
        configuration->Count = 0;
        WriteToLog("GetO2Configuration...");
        O2Collector collector{configuration};
        for (const ECUInfo& entry : ECUList) {
            switch (FamilyOf(entry.protocol)) {
                case RequestFamily::Older:
                case RequestFamily::Can:
                    GetO2CfgOBD(*this, entry, collector);
                    break;
                case RequestFamily::J1939:
                    WriteToLog("Sorry, for SAE J1939 it is not supported.");
                    break;
                case RequestFamily::WwhObd:
                    GetO2CfgWWHOBD(*this, entry, collector);
                    break;
                case RequestFamily::None:
                    break;
            }
        }
        // Slots beyond the count are reset, so the caller never sees entries left from an earlier
        // call.
        configuration->Count = collector.count;
        for (int i = collector.count; i < kMaxO2Sensors; ++i) {
            configuration->Sensors[i] = O2Sensor{};
        }
        if (collector.count > 0) {
            LogF("Detected O2 sensors: %d", collector.count);
            for (int i = 0; i < collector.count; ++i) {
                LogSensor(*this, i + 1, configuration->Sensors[i]);
            }
        }
        // Only the number of sensors left out is logged, not the sensors themselves.
        if (collector.dropped > 0) {
            LogF("O2 sensor list full, not listed: %d", collector.dropped);
        }
    } catch (...) {
        // Out of memory while logging: the list holds what was found.
    }
}

EOBD_RESULT_CODE CEobdEmission::OxygenSensor(const O2Sensor* sensor, float* value1, float* value2) {
    // Stays ERC_ERR only if an exception other than EobdError escapes the inner block.
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    try {
        WriteToLog("OxygenSensor:");
        float v1 = 0.0f;
        float v2 = 0.0f;
        std::int32_t type = 0;
        try {
            // Both outputs are checked first, so with a null output no request is sent.
            if (value1 == nullptr || value2 == nullptr) {
                throw ZARVO::EobdError{ZARVO::ERC_BAD_PARAM};
            }
            // A missing record is refused like a record without a reading.
            if (sensor == nullptr || sensor->PID == 0) {
                throw ZARVO::EobdError{ZARVO::ERC_NOT_SUPPORTED};
            }
            type = sensor->Type;
            std::array<std::uint8_t, kReadingCapacity> data{};
            // Passed in as the buffer size and given back as the count of bytes received.
            int length = kReadingCapacity;
            const EOBD_RESULT_CODE r = ReadSensorData(*this, *sensor, data, &length);
            if (r != ZARVO::OK) {
                throw ZARVO::EobdError{r};
            }
            // A narrow-band reading needs bytes A and B, a wide-band one also C and D.
            if (length < (type == O2NORMAL ? 2 : 4)) {
                throw ZARVO::EobdError{ZARVO::ERC_ERR};
            }
            const double a = data[0];
            const double b = data[1];
            if (type == O2NORMAL) {
                // Example: A = 180 gives 0.9 V; B = 128 gives 0 %, and B = 255 gives 99.21875 %.
                v1 = static_cast<float>(a * 0.005);
                v2 = static_cast<float>(b * 0.78125 - 100.0);
            } else {
                // Example: C = 0x80, D = 0 gives 32768, which is 3.997696 scaled as voltage or 0
                // as current; every type other than narrow-band and wide-band voltage is scaled as
                // current. AB = 0x8000 gives v1 = 0.999424.
                const double cd = data[2] * 256.0 + data[3];
                v1 = static_cast<float>((a * 256.0 + b) * 0.0000305);
                v2 = static_cast<float>(type == ZARVO_O2WIDEVOLTAGE ? cd * 0.000122
                                                                    : cd * 0.00390625 - 128.0);
            }
            *value1 = v1;
            *value2 = v2;
            result = ZARVO::OK;
        } catch (const ZARVO::EobdError& e) {
            result = e.code;
        }
        // The result line is written for every outcome, a bad parameter included.
        LogF("ResCode: %s", ResultCodeName(result));
        if (result == ZARVO::OK) {
            // The value line is written only on OK, with units matching the scaling chosen above.
            switch (type) {
                case O2NORMAL:
                    LogF("Normal: %.3fV, %.1f%%", static_cast<double>(v1), static_cast<double>(v2));
                    break;
                case ZARVO_O2WIDEVOLTAGE:
                    LogF("WideVoltage: %.3f, %.3fV", static_cast<double>(v1),
                         static_cast<double>(v2));
                    break;
                default:
                    LogF("WideCurrent: %.3f, %.3fmA", static_cast<double>(v1),
                         static_cast<double>(v2));
                    break;
            }
        }
    } catch (...) {
        // Out of memory while logging: the result stands.
    }
    return result;
}
