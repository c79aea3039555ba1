/*
 * Turns each WWH-OBD getter into a UDS ReadDataByIdentifier read of one DID and decodes the
 * answer. Most getters pass a constant ValueReader to wwhobd::ReadValue; the ValueReader holds the
 * DID, the answer length, a support-bit mask on A and a conversion. Getters that fill records,
 * texts or caller buffers give WWHOBD_Request a DidRead spec and a lambda that sees the whole
 * reply, so data byte A is answer[3] there, while conversions see the data alone with A at d[0].
 * Conversions and lambdas report unusable data by throwing EobdError. The supported-DID scan
 * drives g_pComPort itself, one range of 32 DIDs at a time, and the pass-through goes to
 * CAN_SendCommand.
 */
#include "requests/Ecu_wwhobd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "requests/Ecu_can.h"
#include "requests/ObdDecode.h"
#include "requests/ObdRequest.h"
#include "requests/WwhObdRequest.h"
#include "shared/SessionGlobals.h"
#include "vorn/thread.h"

using wwhobd::ValueReader;
using ZARVO::EOBD_RESULT_CODE;
using ZARVO::EobdError;

namespace {

using Data = std::span<const std::uint8_t>;

// 100 / 255, so a one-byte percentage spans 0 to 100: A = 128 gives 50.196 %, A = 255 gives 100 %.
constexpr double kPercentPerBit = 0.39215686274509803;

// Two data bytes from index at, high byte first; {0x30, 0x39} gives 12345, which kVoltage turns
// into 12.345 V.
std::uint32_t Word(Data d, std::size_t at) {
    return wwhobd::BigEndian(d, at, 2);
}

std::int32_t TemperatureA(Data d) {
    return obd::DecodeTemperature(d[0]);
}

// Bits 0 and 1 of A tell which of sensors B and C are reported, and with both present the hotter
// one wins. With neither bit set the throw makes the read ERC_NOT_SUPPORTED and no value is
// written.
std::int32_t CoolantSensors(Data d) {
    const std::int32_t first = obd::DecodeTemperature(d[1]);
    const std::int32_t second = obd::DecodeTemperature(d[2]);
    switch (d[0] & 0x03) {
        case 1:
            return first;
        case 2:
            return second;
        case 3:
            return std::max(first, second);
        default:
            throw EobdError{ZARVO::ERC_NOT_SUPPORTED};
    }
}

// Bits 2 to 5 of A as a four-bit state: A = 0x0C gives 3, kMiOn; states 0 and 4 to 13 all map to
// kMiOff.
int MiStatus(Data d) {
    switch ((d[0] >> 2) & 0x0F) {
        case 1:
            return wwhobd::kMiOnDemand;
        case 2:
            return wwhobd::kMiShort;
        case 3:
            return wwhobd::kMiOn;
        case 14:
            return wwhobd::kMiError;
        case 15:
            return wwhobd::kMiNotAvailable;
        default:
            return wwhobd::kMiOff;
    }
}

float PercentA(Data d) {
    return static_cast<float>(d[0] * kPercentPerBit);
}

// Bytes B and C in steps of 0.005 l/h, so 0x00C8 = 200 gives 1.0; byte A carries the support bit
// named in kReagent.
float ReagentConsumption(Data d) {
    return static_cast<float>(Word(d, 1) * 0.005);
}

// The readers that differ only in DID, answer length, support bit and
// conversion.
constexpr ValueReader<std::int32_t> kEngineTemp{0xF405, 4, 0, TemperatureA};
// The answer length counts the positive reply byte and the two DID bytes, so 6 means three data
// bytes, A to C, as CoolantSensors reads.
constexpr ValueReader<std::int32_t> kCoolantSensorsTemp{0xF467, 6, 0, CoolantSensors};
constexpr ValueReader<std::int32_t> kOilTemp{0xF45C, 4, 0, TemperatureA};
constexpr ValueReader<std::int32_t> kEngineSpeed{
    0xF40C, 5, 0, [](Data d) { return obd::DecodeEngineSpeed(d[0], d[1]); }};
constexpr ValueReader<int> kMilStatus{0xF401, 4, 0, [](Data d) { return d[0] >> 7; }};
constexpr ValueReader<int> kMiStatus{0xF490, 4, 0, MiStatus};
constexpr ValueReader<float> kEthanol{
    0xF452, 4, 0, [](Data d) { return static_cast<float>(d[0] * 100.0 / 255.0); }};
// Length 7 is four data bytes; A is skipped and B, C, D form the 24-bit value, so B = 0x07, C =
// 0x65, D = 0x00 gives 0x076500.
constexpr ValueReader<std::uint32_t> kReadiness{
    0xF401, 7, 0,
    [](Data d) { return (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3]; }};
constexpr ValueReader<std::uint32_t> kMilDistance{0xF421, 5, 0, [](Data d) { return Word(d, 0); }};
// Same DID as kMiStatus but two bytes longer: B and C are hours, times 60 for minutes, so 0x0002
// gives 120.
constexpr ValueReader<std::uint32_t> kMilRunTime{0xF490, 6, 0,
                                                 [](Data d) { return Word(d, 1) * 60u; }};
constexpr ValueReader<float> kReagent{0xF485, 6, 0x01, ReagentConsumption};
constexpr ValueReader<float> kPedal{0xF449, 4, 0, PercentA};
constexpr ValueReader<float> kRelativePedal{0xF45A, 4, 0, PercentA};
constexpr ValueReader<float> kThrottle{0xF411, 4, 0, PercentA};
constexpr ValueReader<float> kRelativeThrottle{0xF445, 4, 0, PercentA};
constexpr ValueReader<float> kVoltage{
    0xF442, 5, 0, [](Data d) { return static_cast<float>(Word(d, 0) / 1000.0); }};
constexpr ValueReader<std::uint8_t> kFuelType{0xF451, 4, 0, [](Data d) { return d[0]; }};
constexpr ValueReader<std::uint16_t> kTimeSinceClear{
    0xF44E, 5, 0, [](Data d) { return static_cast<std::uint16_t>(Word(d, 0)); }};
constexpr ValueReader<float> kLoad{0xF404, 4, 0, PercentA};

// --- supported-DID scan ---

void WriteRange(std::uint8_t* flags, std::uint32_t base, std::uint32_t mask) {
    // Bit 31 of mask belongs to DID base + 1 and bit 0 to base + 0x20, so mask 0x80000001 at base
    // 0x20 sets flags[0x21] and flags[0x40] and clears the rest. The bound at 0xFF leaves range
    // 0xE0 with 31 entries, so flags needs 256 entries.
    for (std::uint32_t i = 1; i <= 0x20 && base + i <= 0xFF; ++i) {
        flags[base + i] = (mask >> (32 - i)) & 1u;
    }
}

enum class RangeOutcome { Continue, Done };

// One range of one attempt; throws EobdError for a failed attempt.
RangeOutcome ReadDidRange(CComPortRaw& port, std::uint8_t ecu, std::uint8_t page,
                          std::uint32_t base, std::uint8_t* flags) {
    // page and range follow the service byte as the DID's high and low bytes, and the reply must
    // echo both.
    const auto range = static_cast<std::uint8_t>(base);
    const std::uint8_t command[] = {obd::kObdRequestCommand, ecu, wwhobd::kReadDataByIdentifier,
                                    page, range};
    std::uint32_t replyLength = 0;
    // An exchange that fails or announces fewer than two bytes fails the attempt rather than
    // ending the scan.
    if (!obd::Exchange(port, command, 0, &replyLength) || replyLength < 2) {
        throw EobdError{ZARVO::ERC_ERR};  // the whole scan is tried again
    }
    std::vector<std::uint8_t> answer;
    try {
        answer = obd::FetchAnswer(port, replyLength);
    } catch (const EobdError& error) {
        // Silence after the first range is taken as the ECU having no more ranges; silence on
        // range 0 fails the attempt and goes back to the retry loop.
        if (error.code == ZARVO::ERC_NO_RESPONSE && base != 0) {
            return RangeOutcome::Done;  // the later ranges stay as they were
        }
        throw;
    }
    constexpr std::uint8_t kPositive = wwhobd::kReadDataByIdentifier + wwhobd::kPositiveOffset;
    // A bare positive reply byte carries no mask: on a later range it ends the scan, on range 0 it
    // fails the attempt as ERC_NO_RESPONSE.
    if (answer.size() == 1 && answer[0] == kPositive) {
        if (base != 0) {
            return RangeOutcome::Done;
        }
        throw EobdError{ZARVO::ERC_NO_RESPONSE};
    }
    // A negative answer clears every flag of this range and ends the scan with OK; higher ranges
    // are left as they were.
    if (answer[0] == obd::kNegativeAnswer) {
        WriteRange(flags, base, 0);
        return RangeOutcome::Done;
    }
    if (answer.size() < 3 || answer[0] != kPositive || answer[1] != page || answer[2] != range) {
        throw EobdError{ZARVO::ERC_ERR};
    }
    std::uint32_t mask = 0;
    // Up to four mask bytes follow the header, and any the ECU leaves out count as zero: a reply
    // ending in 0xBE alone gives mask 0xBE000000.
    for (std::size_t i = 0; i < 4; ++i) {
        mask = (mask << 8) | (3 + i < answer.size() ? answer[3 + i] : 0u);
    }
    WriteRange(flags, base, mask);
    // The last bit of each range flags the next support DID; when it is clear, or after range
    // 0xE0, nothing more is asked. Mask 0xBE1FA813 at base 0 sets flags[0x20], so range 0x20
    // follows.
    if (base == 0xE0 || flags[base + 0x20] == 0) {
        return RangeOutcome::Done;
    }
    return RangeOutcome::Continue;
}

}  // namespace

// --- engine and status data ---

EOBD_RESULT_CODE WWHOBD_GetEngineTemp(std::uint8_t ecu, std::int32_t* celsius) {
    return wwhobd::ReadValue(ecu, kEngineTemp, celsius);
}

EOBD_RESULT_CODE WWHOBD_GetCoolantSensorsTemp(std::uint8_t ecu, std::int32_t* celsius) {
    return wwhobd::ReadValue(ecu, kCoolantSensorsTemp, celsius);
}

EOBD_RESULT_CODE WWHOBD_GetOBDOilTemp(std::uint8_t ecu, std::int32_t* celsius) {
    return wwhobd::ReadValue(ecu, kOilTemp, celsius);
}

EOBD_RESULT_CODE WWHOBD_GetEngineSpeed(std::uint8_t ecu, std::int32_t* rpm) {
    return wwhobd::ReadValue(ecu, kEngineSpeed, rpm);
}

EOBD_RESULT_CODE WWHOBD_GetMILSummaryStatus(std::uint8_t ecu, std::uint8_t* summary) {
    return wwhobd::ReadDataBytes(ecu, 0xF490, 3, summary);
}

EOBD_RESULT_CODE WWHOBD_GetMILStatus(std::uint8_t ecu, int* status) {
    return wwhobd::ReadValue(ecu, kMilStatus, status);
}

EOBD_RESULT_CODE WWHOBD_GetMIStatus(std::uint8_t ecu, int* status) {
    return wwhobd::ReadValue(ecu, kMiStatus, status);
}

EOBD_RESULT_CODE WWHOBD_GetEthanolPct(std::uint8_t ecu, float* percent) {
    return wwhobd::ReadValue(ecu, kEthanol, percent);
}

EOBD_RESULT_CODE WWHOBD_GetOBDECUStatus(std::uint8_t ecu, std::uint8_t* status) {
    return wwhobd::ReadDataBytes(ecu, 0xF491, 5, status);
}

EOBD_RESULT_CODE WWHOBD_GetOBDStatus(std::uint8_t ecu, std::uint8_t* code, HeapString* name) {
    if (code == nullptr || name == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // answer is the whole reply, so answer[3] is A. The text is stored before the code, so a throw
    // from WriteNameText leaves *code as it was.
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF41C, 4), [code, name](Data answer) {
        wwhobd::WriteNameText(*name, ObdRequirementName(answer[3]));
        *code = answer[3];
    });
}

EOBD_RESULT_CODE WWHOBD_GetReadinessCodeRecord(std::uint8_t ecu, ReadinessRecord* record) {
    if (record == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // answer[4] is B behind the three header bytes; B = 0x08 gives compression ignition.
    return WWHOBD_Request(ecu, wwhobd::DidRead(0xF401, 7), [record](Data answer) {
        const std::uint8_t b = answer[4];
        *record = ReadinessRecord{{0, 0, b, answer[5], answer[6]},
                                  (b & 0x08) != 0 ? RCT_OBD_COMPRESSION_IGN : RCT_OBD_SPARK_IGN};
    });
}

EOBD_RESULT_CODE WWHOBD_GetReadinessCode(std::uint8_t ecu, std::uint32_t* code) {
    return wwhobd::ReadValue(ecu, kReadiness, code);
}

// --- current data and counters ---

EOBD_RESULT_CODE WWHOBD_GetMILDistance(std::uint8_t ecu, std::uint32_t* km) {
    return wwhobd::ReadValue(ecu, kMilDistance, km);
}

EOBD_RESULT_CODE WWHOBD_GetMILEngineRunTime(std::uint8_t ecu, std::uint32_t* minutes) {
    return wwhobd::ReadValue(ecu, kMilRunTime, minutes);
}

EOBD_RESULT_CODE WWHOBD_GetAverageReagentConsumption(std::uint8_t ecu, float* litresPerHour) {
    return wwhobd::ReadValue(ecu, kReagent, litresPerHour);
}

EOBD_RESULT_CODE WWHOBD_GetAcceleratorPedalPosition(std::uint8_t ecu, float* percent) {
    return wwhobd::ReadValue(ecu, kPedal, percent);
}

EOBD_RESULT_CODE WWHOBD_GetRelativeAcceleratorPedalPosition(std::uint8_t ecu, float* percent) {
    return wwhobd::ReadValue(ecu, kRelativePedal, percent);
}

EOBD_RESULT_CODE WWHOBD_GetThrottlePosition(std::uint8_t ecu, float* percent) {
    return wwhobd::ReadValue(ecu, kThrottle, percent);
}

EOBD_RESULT_CODE WWHOBD_GetRelativeThrottlePosition(std::uint8_t ecu, float* percent) {
    return wwhobd::ReadValue(ecu, kRelativeThrottle, percent);
}

EOBD_RESULT_CODE WWHOBD_GetBatteryVoltage(std::uint8_t ecu, float* volts) {
    return wwhobd::ReadValue(ecu, kVoltage, volts);
}

EOBD_RESULT_CODE WWHOBD_GetFuelType(std::uint8_t ecu, std::uint8_t* fuelType) {
    return wwhobd::ReadValue(ecu, kFuelType, fuelType);
}

EOBD_RESULT_CODE WWHOBD_GetTimeSinceDTCCleared(std::uint8_t ecu, std::uint16_t* minutes) {
    return wwhobd::ReadValue(ecu, kTimeSinceClear, minutes);
}

EOBD_RESULT_CODE WWHOBD_GetCalculatedLoad(std::uint8_t ecu, float* percent) {
    return wwhobd::ReadValue(ecu, kLoad, percent);
}

// --- supported DIDs and raw reads ---

EOBD_RESULT_CODE WWHOBD_GetSupportedDIDs(std::uint8_t ecu, std::uint8_t page, std::uint8_t* flags) {
    // The link object is checked before flags, so without one the result is ERC_ERR even when
    // flags is null.
    CComPortRaw* port = g_pComPort;
    if (port == nullptr) {
        return ZARVO::ERC_ERR;
    }
    if (flags == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    // Every attempt restarts at base 0 and rewrites the flags it reaches, so flags from a failed
    // attempt stay until overwritten; the code of the last failed attempt is returned.
    for (int attempt = 0; attempt < obd::kMaxAttempts; ++attempt) {
        if (attempt > 0) {
            vorn::Sleep(obd::kRetryPauseMs);
        }
        try {
            for (std::uint32_t base = 0;; base += 0x20) {
                if (ReadDidRange(*port, ecu, page, base, flags) == RangeOutcome::Done) {
                    return ZARVO::OK;
                }
            }
        } catch (const EobdError& error) {
            result = error.code;
        }
    }
    return result;
}

EOBD_RESULT_CODE WWHOBD_GetDIDData(std::uint8_t ecu, std::uint16_t did, std::uint8_t* data,
                                   int* length) {
    if (length == nullptr || (data == nullptr && *length > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    wwhobd::RequestSpec spec = wwhobd::DidRead(did, 3);
    spec.retry = wwhobd::Retry::NotSmallBuffer;
    spec.negativeIsError = true;
    return WWHOBD_Request(ecu, spec, [data, length](Data answer) {
        // Everything after the three header bytes is data, so a 7-byte reply gives 4; with
        // capacity 2, *length becomes 4 and the call ends in ERC_SMALL_BUFFER with nothing copied.
        const int dataLength = static_cast<int>(answer.size() - 3);
        if (*length < dataLength) {
            *length = dataLength;
            throw EobdError{ZARVO::ERC_SMALL_BUFFER};
        }
        if (dataLength > 0) {
            std::memcpy(data, &answer[3], static_cast<std::size_t>(dataLength));
        }
        *length = dataLength;
    });
}

// --- pass-through ---

EOBD_RESULT_CODE WWHOBD_SendCommand(std::uint8_t ecu, const std::uint8_t* request,
                                    int requestLength, std::uint8_t* response,
                                    int* responseLength) {
    // All arguments are checked before the link is touched; a negative *responseLength is rejected
    // too.
    if (requestLength < 0 || requestLength > kMaxPassThroughRequest ||
        (request == nullptr && requestLength > 0) || responseLength == nullptr ||
        *responseLength < 0 || (response == nullptr && *responseLength > 0)) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The pass-through is one and the same for every protocol.
    return CAN_SendCommand(ecu, request, requestLength, response, responseLength);
}
