// The OBD read-outs of the service: each checks the service's state, builds
// the request bytes of its request, hands it to the worker and decodes the
// answer. Layouts are those of the dispatcher (TOBDThreadRequests.cpp).
#include <array>
#include <cstring>

#include "core/AnswerPacking.h"
#include "core/CLogger.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/RTOBDWrapper.h"

using namespace NSRTWrapper;

namespace {
constexpr int kTrace = 0;
constexpr int kError = 2;
constexpr int kNotInitialised = -10;
constexpr int kMissingOutput = -8;
constexpr int kShortAnswer = -7;
constexpr int kNeedsLock = -6;
constexpr int kNoVCIData = -4;

using Buffer = std::array<std::uint8_t, ANSWER_CAPACITY>;

template <typename T>
T Get(const std::uint8_t* in, std::size_t offset) {
    T value{};
    std::memcpy(&value, in + offset, sizeof value);
    return value;
}

template <typename T>
void Put(std::uint8_t* out, std::size_t offset, T value) {
    std::memcpy(out + offset, &value, sizeof value);
}
}  // namespace

bool RTOBDWrapper::Connected() {
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    return block != nullptr && block->OBDState == kOBDConnected;
}

int RTOBDWrapper::ReadoutGate(const char* name) {
    logger->LogText(kTrace, name, "Started");
    return notInitialised ? kNotInitialised : 0;
}

// The connection test of the read-outs: the caller holds the lock, or the
// vehicle is connected.
#define VORN_CONNECTION_TEST()                 \
    do {                                       \
        if (!obdLocked && !Connected()) {      \
            return ZARVO::ERC_ERR_COM_PROBLEM; \
        }                                      \
    } while (false)

int RTOBDWrapper::SimpleRequest(std::uint8_t requestId, void* out, std::size_t size) {
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = DoTellerRequest(requestId, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 0 || static_cast<std::size_t>(length) < size) {
        return kShortAnswer;
    }
    if (size > 0) {
        std::memcpy(out, buffer.data(), size);
    }
    return 0;
}

int RTOBDWrapper::TwoByteRequest(std::uint8_t requestId, int* out, bool isSigned) {
    std::uint8_t bytes[2] = {};
    const int result = SimpleRequest(requestId, bytes, 2);
    if (result == 0) {
        *out = isSigned ? SignedFromTwoBytes(bytes) : UnsignedFromTwoBytes(bytes);
    }
    return result;
}

int RTOBDWrapper::TextRecordRequest(std::uint8_t requestId, std::uint8_t* code, std::string* text) {
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = DoTellerRequest(requestId, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 5) {
        return kShortAnswer;
    }
    const auto size = Get<std::uint32_t>(buffer.data(), 1);
    if (size > static_cast<std::uint32_t>(length) - 5) {
        return kShortAnswer;
    }
    *code = buffer[0];
    const char* start = reinterpret_cast<const char*>(buffer.data() + 5);
    *text = std::string(start, strnlen(start, size));
    return 0;
}

int RTOBDWrapper::ListRequest(std::uint8_t requestId, std::string* list) {
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = DoTellerRequest(requestId, &length, buffer.data(), false);
    if (result == 0) {
        list->assign(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<std::size_t>(length < 0 ? 0 : length));
    }
    return result;
}

int RTOBDWrapper::InitVCI(std::int32_t baseTimeout) {
    if (const int gate = ReadoutGate("InitVCI"); gate != 0) {
        return gate;
    }
    if (!obdLocked) {
        return kNeedsLock;
    }
    Buffer buffer{};
    Put(buffer.data(), 0, static_cast<std::uint32_t>(baseTimeout));
    std::int32_t length = 4;
    return DoTellerRequest(INIT_VCI, &length, buffer.data(), false);
}

int RTOBDWrapper::TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) {
    if (const int gate = ReadoutGate("TestHW"); gate != 0) {
        return gate;
    }
    if (failed == nullptr || step == nullptr || faultMask == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = DoTellerRequest(TEST_HW, &length, buffer.data(), true);
    if (length < 4) {
        return kShortAnswer;
    }
    *failed = buffer[0] != 0;
    *step = buffer[1];
    *faultMask = Get<std::uint16_t>(buffer.data(), 2);
    return result;
}

int RTOBDWrapper::GetVCI_SN_Text(std::string* text) {
    if (const int gate = ReadoutGate("GetVCI_SN_Text"); gate != 0) {
        return gate;
    }
    if (text == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    if (block->VCISerialText.empty()) {
        text->clear();
        return kNoVCIData;
    }
    *text = block->VCISerialText;
    return 0;
}

int RTOBDWrapper::GetVCI_SN(std::uint32_t* serial) {
    if (const int gate = ReadoutGate("GetVCI_SN"); gate != 0) {
        return gate;
    }
    if (serial == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    if (block->VCISerialText.empty()) {
        *serial = 0;
        return kNoVCIData;
    }
    *serial = block->VCISerialNumber;
    return 0;
}

int RTOBDWrapper::GetVCI_Firmware_Text(std::string* text) {
    if (const int gate = ReadoutGate("GetVCI_Firmware_Text"); gate != 0) {
        return gate;
    }
    if (text == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    if (block->VCISerialText.empty()) {
        text->clear();
        return kNoVCIData;
    }
    *text = block->VCIFirmwareText;
    return 0;
}

int RTOBDWrapper::ReleaseVCI() {
    if (const int gate = ReadoutGate("ReleaseVCI"); gate != 0) {
        return gate;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(RELEASE_VCI, nullptr, 0);
}

int RTOBDWrapper::AutoStartCommWithECU(std::uint8_t* protocol, bool alternativeOrder) {
    if (const int gate = ReadoutGate("AutoStartCommWithECU"); gate != 0) {
        return gate;
    }
    if (protocol == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    buffer[0] = *protocol;
    buffer[1] = alternativeOrder ? 1 : 0;
    std::int32_t length = 2;
    const int result = DoTellerRequest(AUTO_START_COMM_WITH_ECU, &length, buffer.data(), false);
    if (result == 0 && length >= 1) {
        *protocol = buffer[0];
    }
    return result;
}

int RTOBDWrapper::StartCommWithECU(std::uint8_t protocol, bool exact,
                                   std::uint8_t* startedProtocol) {
    if (const int gate = ReadoutGate("StartCommWithECU"); gate != 0) {
        return gate;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    buffer[0] = protocol;
    buffer[1] = exact ? 1 : 0;
    std::int32_t length = 2;
    const int result = DoTellerRequest(START_COMM_WITH_ECU, &length, buffer.data(), false);
    // Without a valid answer the buffer still holds the protocol asked for.
    if (startedProtocol != nullptr && length > 0) {
        *startedProtocol = buffer[0];
    }
    return result;
}

int RTOBDWrapper::AutoStartCommWithEngineECU(std::uint8_t* protocol) {
    if (const int gate = ReadoutGate("AutoStartCommWithEngineECU"); gate != 0) {
        return gate;
    }
    if (protocol == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    buffer[0] = *protocol;
    std::int32_t length = 1;
    const int result =
        DoTellerRequest(AUTO_START_COMM_WITH_ENGINE_ECU, &length, buffer.data(), false);
    if (result == 0 && length >= 1) {
        *protocol = buffer[0];
    }
    return result;
}

int RTOBDWrapper::StopCommWithECU() {
    if (const int gate = ReadoutGate("StopCommWithECU"); gate != 0) {
        return gate;
    }
    VORN_CONNECTION_TEST();
    std::int32_t length = 0;
    return DoTellerRequest(STOP_COMM_WITH_ECU, &length, nullptr, false);
}

int RTOBDWrapper::RestartCommWithECU() {
    if (const int gate = ReadoutGate("RestartCommWithECU"); gate != 0) {
        return gate;
    }
    std::int32_t length = 0;
    return DoTellerRequest(RESTART_COMM_WITH_ECU, &length, nullptr, false);
}

int RTOBDWrapper::ReconnectECU() {
    if (const int gate = ReadoutGate("ReconnectECU"); gate != 0) {
        return gate;
    }
    VORN_CONNECTION_TEST();
    std::int32_t length = 0;
    return DoTellerRequest(RECONNECT_ECU, &length, nullptr, false);
}

int RTOBDWrapper::IsCommunicationAlive(bool* alive) {
    if (const int gate = ReadoutGate("IsCommunicationAlive"); gate != 0) {
        return gate;
    }
    if (alive == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    if (!obdLocked && !Connected()) {
        *alive = false;
        return 0;
    }
    std::uint8_t flag = 0;
    const int result = SimpleRequest(IS_COMMUNICATION_ALIVE, &flag, 1);
    if (result == 0) {
        *alive = flag != 0;
    }
    return result;
}

int RTOBDWrapper::Is12VConnected(bool* present) {
    if (const int gate = ReadoutGate("Is12VConnected"); gate != 0) {
        return gate;
    }
    if (present == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    std::uint8_t flag = 0;
    const int result = SimpleRequest(IS_12V_CONNECTED, &flag, 1);
    if (result == 0) {
        *present = flag != 0;
    }
    return result;
}

int RTOBDWrapper::GetEngineTemp(int* celsius) {
    if (const int gate = ReadoutGate("GetEngineTemp"); gate != 0) {
        return gate;
    }
    if (celsius == nullptr) {
        return kMissingOutput;
    }
    VORN_CONNECTION_TEST();
    return TwoByteRequest(GET_ENGINE_TEMP, celsius, true);
}

int RTOBDWrapper::GetEngineSpeed(int* rpm) {
    if (const int gate = ReadoutGate("GetEngineSpeed"); gate != 0) {
        return gate;
    }
    if (rpm == nullptr) {
        return kMissingOutput;
    }
    VORN_CONNECTION_TEST();
    return TwoByteRequest(GET_ENGINE_SPEED, rpm, false);
}

int RTOBDWrapper::WriteToLog(std::string_view text) {
    if (const int gate = ReadoutGate("WriteToLog"); gate != 0) {
        return gate;
    }
    const std::string_view cut = text.substr(0, MAX_LOG_TEXT);
    if (!obdLocked && !Connected()) {
        logger->LogTwoTexts(kError, "WriteToLog",
                            "neuspesny zapis textu:", std::string(cut).c_str());
        return ZARVO::ERC_ERR_COM_PROBLEM;
    }
    Buffer buffer{};
    std::memcpy(buffer.data(), cut.data(), cut.size());
    std::int32_t length = static_cast<std::int32_t>(cut.size());
    return DoTellerRequest(WRITE_TO_LOG, &length, buffer.data(), false);
}

int RTOBDWrapper::GetTerminateEventHandle(vorn::HANDLE* event) {
    if (const int gate = ReadoutGate("GetTerminateEventHandle"); gate != 0) {
        return gate;
    }
    if (event == nullptr) {
        return kMissingOutput;
    }
    std::uint32_t id = 0;
    const int result = SimpleRequest(GET_TERMINATE_EVENT_HANDLE, &id, 4);
    if (result == 0) {
        *event = vorn::HandleFromId(id);
    }
    return result;
}

int RTOBDWrapper::GetVIN(std::string* vin) {
    if (const int gate = ReadoutGate("GetVIN"); gate != 0) {
        return gate;
    }
    if (vin == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    std::string answer;
    const int result = ListRequest(GET_VIN, &answer);
    if (result == 0) {
        *vin = answer.substr(0, answer.find('\0'));
    }
    return result;
}

int RTOBDWrapper::GetCalID(std::string* list) {
    if (const int gate = ReadoutGate("GetCalID"); gate != 0) {
        return gate;
    }
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return ListRequest(GET_CAL_ID, list);
}

int RTOBDWrapper::GetCVN(std::string* list) {
    if (const int gate = ReadoutGate("GetCVN"); gate != 0) {
        return gate;
    }
    if (list == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return ListRequest(GET_CVN, list);
}

int RTOBDWrapper::GetMIStatus(std::uint8_t* status) {
    if (const int gate = ReadoutGate("GetMIStatus"); gate != 0) {
        return gate;
    }
    if (status == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_MI_STATUS, status, 1);
}

// Read-outs of one fixed-size value: name, request, output, missing-output code.
#define VORN_FIXED_READOUT(Name, Type, Id, Missing)           \
    int RTOBDWrapper::Name(Type* out) {                       \
        if (const int gate = ReadoutGate(#Name); gate != 0) { \
            return gate;                                      \
        }                                                     \
        if (out == nullptr) {                                 \
            return Missing;                                   \
        }                                                     \
        VORN_CONNECTION_TEST();                               \
        return SimpleRequest(Id, out, sizeof(Type));          \
    }

VORN_FIXED_READOUT(GetMILDistance, std::uint32_t, GET_MIL_DISTANCE, kMissingOutput)
VORN_FIXED_READOUT(GetMILEngineRunTime, std::uint32_t, GET_MIL_ENGINE_RUN_TIME, kMissingOutput)
VORN_FIXED_READOUT(GetAverageReagentConsumption, float, GET_AVERAGE_REAGENT_CONSUMPTION,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetAcceleratorPedalPosition, float, GET_ACCELERATOR_PEDAL_POSITION,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetRelativeAcceleratorPedalPosition, float,
                   GET_RELATIVE_ACCELERATOR_PEDAL_POSITION, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetThrottlePosition, float, GET_THROTTLE_POSITION, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetRelativeThrottlePosition, float, GET_RELATIVE_THROTTLE_POSITION,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetBatteryVoltage, float, GET_BATTERY_VOLTAGE, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetFuelType, std::uint8_t, GET_FUEL_TYPE, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetTimeSinceDTCCleared, std::uint16_t, GET_TIME_SINCE_DTC_CLEARED,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetCalculatedLoad, float, GET_CALCULATED_LOAD, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetCountOfECUs, int, GET_COUNT_OF_ECUS, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetOdometerState, std::uint32_t, GET_ODOMETER_STATE, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetTimeSinceEngineStart, std::uint32_t, GET_TIME_SINCE_ENGINE_START,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetNumberOfWarmupsSinceDTCsCleared, std::uint8_t, GET_WARMUPS_SINCE_DTC_CLEARED,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetDistanceSinceDTCsCleared, std::uint16_t, GET_DISTANCE_SINCE_DTC_CLEARED,
                   ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetCumulativeContinuousMICounter, std::uint32_t,
                   GET_CUMULATIVE_CONTINUOUS_MI_COUNTER, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetAverageTimeBetweenDPFRegeneration, int,
                   GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetTimeSinceLastDPFRegeneration, int, GET_TIME_SINCE_LAST_DPF_REGENERATION,
                   ZARVO::ERC_BAD_PARAM)

int RTOBDWrapper::GetReadinessCode(std::uint32_t* code) {
    if (const int gate = ReadoutGate("GetReadinessCode"); gate != 0) {
        return gate;
    }
    if (code == nullptr) {
        return kMissingOutput;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_READINESS_CODE, code, 4);
}

int RTOBDWrapper::GetReadinessCode(ReadinessRecord* record) {
    if (const int gate = ReadoutGate("GetReadinessCode"); gate != 0) {
        return gate;
    }
    if (record == nullptr) {
        return kMissingOutput;
    }
    VORN_CONNECTION_TEST();
    std::uint8_t packed[6] = {};
    const int result = SimpleRequest(GET_READINESS_RECORD, packed, PackedReadinessRecordSize());
    if (result == 0) {
        UnpackReadinessRecord(*record, packed);
    }
    return result;
}

template <typename Flags>
int RTOBDWrapper::InterpretRequest(std::uint8_t requestId, ReadinessRecord record,
                                   ContinuousMonitorFlags* continuous, Flags* second) {
    if (const int gate = ReadoutGate("InterpretReadinessCode"); gate != 0) {
        return gate;
    }
    Buffer buffer{};
    std::int32_t length = PackReadinessRecord(record, buffer.data());
    if (continuous == nullptr || second == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    const int result = DoTellerRequest(requestId, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    const std::int32_t needed = requestId == INTERPRET_READINESS_J1939 ? 5 : 3;
    if (length < needed) {
        return kShortAnswer;
    }
    const int first = UnpackFlags6(*continuous, buffer.data());
    if constexpr (sizeof(Flags) == 16) {
        UnpackFlags16(*second, buffer.data() + first);
    } else if constexpr (sizeof(Flags) == 12) {
        UnpackFlags12(*second, buffer.data() + first);
    } else {
        UnpackFlags26(*second, buffer.data() + first);
    }
    return 0;
}

int RTOBDWrapper::InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                         SparkIgnitionMonitorFlags* sparkIgnition) {
    return InterpretRequest(INTERPRET_READINESS_SPARK, record, continuous, sparkIgnition);
}

int RTOBDWrapper::InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                         CompressionIgnitionMonitorFlags* compressionIgnition) {
    return InterpretRequest(INTERPRET_READINESS_COMPRESSION, record, continuous,
                            compressionIgnition);
}

int RTOBDWrapper::InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                         J1939MonitorFlags* j1939) {
    return InterpretRequest(INTERPRET_READINESS_J1939, record, continuous, j1939);
}

int RTOBDWrapper::DTCCountRequest(std::uint8_t requestId, int* count, std::uint8_t groupMask) {
    Buffer buffer{};
    buffer[0] = groupMask;
    std::int32_t length = 1;
    const int result = DoTellerRequest(requestId, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 4) {
        return kShortAnswer;
    }
    *count = Get<std::int32_t>(buffer.data(), 0);
    return 0;
}

int RTOBDWrapper::GetDTCCount(int* count, std::uint8_t groupMask) {
    if (const int gate = ReadoutGate("GetDTCCount"); gate != 0) {
        return gate;
    }
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return DTCCountRequest(GET_DTC_COUNT, count, groupMask);
}

int RTOBDWrapper::GetPendingDTCCount(int* count, std::uint8_t groupMask) {
    if (const int gate = ReadoutGate("GetPendingDTCCount"); gate != 0) {
        return gate;
    }
    if (count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return DTCCountRequest(GET_PENDING_DTC_COUNT, count, groupMask);
}

int RTOBDWrapper::DTCListRequest(std::uint8_t requestId, int* count, std::uint32_t* codes,
                                 std::uint8_t* format, std::uint8_t groupMask) {
    if (count == nullptr || codes == nullptr || format == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    const std::int32_t capacity = *count;
    Put(buffer.data(), 0, static_cast<std::uint32_t>(capacity));
    buffer[4] = groupMask;
    std::int32_t length = 5;
    const int result = DoTellerRequest(requestId, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 5) {
        return kShortAnswer;
    }
    const auto answered = Get<std::uint32_t>(buffer.data(), 0);
    if (capacity < 0 || answered > static_cast<std::uint32_t>(capacity) ||
        static_cast<std::size_t>(length) < 4 + 4 * static_cast<std::size_t>(answered) + 1) {
        return kShortAnswer;
    }
    std::memcpy(codes, buffer.data() + 4, 4 * static_cast<std::size_t>(answered));
    *format = buffer[4 + 4 * answered];
    *count = static_cast<int>(answered);
    return 0;
}

int RTOBDWrapper::GetDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                         std::uint8_t groupMask) {
    if (const int gate = ReadoutGate("GetDTC"); gate != 0) {
        return gate;
    }
    return DTCListRequest(GET_DTC, count, codes, format, groupMask);
}

int RTOBDWrapper::GetPendingDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                                std::uint8_t groupMask) {
    if (const int gate = ReadoutGate("GetPendingDTC"); gate != 0) {
        return gate;
    }
    return DTCListRequest(GET_PENDING_DTC, count, codes, format, groupMask);
}

int RTOBDWrapper::DTC2Text(std::uint32_t code, std::string* text, std::uint8_t format) {
    if (const int gate = ReadoutGate("DTC2Text"); gate != 0) {
        return gate;
    }
    if (text == nullptr) {
        return kMissingOutput;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    Put(buffer.data(), 0, code);
    buffer[4] = format;
    std::int32_t length = 5;
    const int result = DoTellerRequest(DTC_TO_TEXT, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    const auto size = Get<std::uint32_t>(buffer.data(), 0);
    if (length < 4 || size > static_cast<std::uint32_t>(length) - 4) {
        return kShortAnswer;
    }
    const char* start = reinterpret_cast<const char*>(buffer.data() + 4);
    *text = std::string(start, strnlen(start, size));
    return 0;
}

int RTOBDWrapper::CheckForDTCType(bool* isType, std::uint8_t type, std::uint32_t code,
                                  std::uint8_t format) {
    if (const int gate = ReadoutGate("CheckForDTCType"); gate != 0) {
        return gate;
    }
    if (isType == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    buffer[0] = type;
    Put(buffer.data(), 1, code);
    buffer[5] = format;
    std::int32_t length = 6;
    const int result = DoTellerRequest(CHECK_FOR_DTC_TYPE, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 1) {
        return kShortAnswer;
    }
    *isType = buffer[0] != 0;
    return 0;
}

int RTOBDWrapper::GetO2Configuration(O2Configuration* configuration) {
    if (const int gate = ReadoutGate("GetO2Configuration"); gate != 0) {
        return gate;
    }
    if (configuration == nullptr) {
        return 5;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = DoTellerRequest(GET_O2_CONFIGURATION, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 4) {
        return kShortAnswer;
    }
    UnpackO2Configuration(*configuration, buffer.data());
    return 0;
}

int RTOBDWrapper::OxygenSensor(const O2Sensor* sensor, float* value1, float* value2) {
    if (const int gate = ReadoutGate("OxygenSensor"); gate != 0) {
        return gate;
    }
    if (sensor == nullptr || value1 == nullptr || value2 == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    Buffer buffer{};
    std::int32_t length = PackO2Sensor(*sensor, buffer.data());
    VORN_CONNECTION_TEST();
    const int result = DoTellerRequest(OXYGEN_SENSOR, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 8) {
        return kShortAnswer;
    }
    *value1 = Get<float>(buffer.data(), 0);
    *value2 = Get<float>(buffer.data(), 4);
    return 0;
}

int RTOBDWrapper::GetOBDStatus(std::uint8_t* code, std::string* text) {
    if (const int gate = ReadoutGate("GetOBDStatus"); gate != 0) {
        return gate;
    }
    if (code == nullptr || text == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return TextRecordRequest(GET_OBD_STATUS, code, text);
}

int RTOBDWrapper::GetEmissionClass(std::uint8_t* code, std::string* text) {
    if (const int gate = ReadoutGate("GetEmissionClass"); gate != 0) {
        return gate;
    }
    if (code == nullptr || text == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return TextRecordRequest(GET_EMISSION_CLASS, code, text);
}

int RTOBDWrapper::ClearAllDTCs() {
    if (const int gate = ReadoutGate("ClearAllDTCs"); gate != 0) {
        return gate;
    }
    VORN_CONNECTION_TEST();
    std::int32_t length = 0;
    return DoTellerRequest(CLEAR_ALL_DTCS, &length, nullptr, false);
}

int RTOBDWrapper::GetECUList(ECURecord* list, int* count) {
    if (const int gate = ReadoutGate("GetECUList"); gate != 0) {
        return gate;
    }
    if (list == nullptr || count == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    const int capacity = *count < 0 ? 0 : *count;
    Put(buffer.data(), 0, static_cast<std::uint32_t>(capacity));
    std::int32_t length = 4;
    const int result = DoTellerRequest(GET_ECU_LIST, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 4) {
        return kShortAnswer;
    }
    const auto answered = Get<std::uint32_t>(buffer.data(), 0);
    const auto end = static_cast<std::size_t>(length);
    std::size_t at = 4;
    int filled = 0;
    for (std::uint32_t i = 0; i < answered && filled < capacity; ++i) {
        if (end - at < 6) {
            return kShortAnswer;
        }
        const auto nameSize = Get<std::uint32_t>(buffer.data(), at + 2);
        if (nameSize > end - at - 6) {
            return kShortAnswer;
        }
        ECURecord& record = list[filled++];
        record.address = buffer[at];
        record.protocol = buffer[at + 1];
        const char* name = reinterpret_cast<const char*>(buffer.data() + at + 6);
        record.name = std::string(name, strnlen(name, nameSize));
        at += 6 + nameSize;
    }
    *count = filled;
    return 0;
}

int RTOBDWrapper::SendCommand(std::uint8_t ecu, const std::uint8_t* request, int requestLength,
                              std::uint8_t* response, std::uint32_t* responseLength) {
    if (const int gate = ReadoutGate("SendCommand"); gate != 0) {
        return gate;
    }
    if (request == nullptr || response == nullptr || responseLength == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // The ECU byte, the command and the u32 capacity must fit the block.
    if (requestLength < 1 || static_cast<std::size_t>(requestLength) > SEND_COMMAND_MAX_REQUEST) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    Buffer buffer{};
    buffer[0] = ecu;
    std::memcpy(buffer.data() + 1, request, static_cast<std::size_t>(requestLength));
    Put(buffer.data(), 1 + static_cast<std::size_t>(requestLength), *responseLength);
    std::int32_t length = requestLength + static_cast<std::int32_t>(SEND_COMMAND_OVERHEAD);
    const int result = DoTellerRequest(SEND_COMMAND, &length, buffer.data(), false);
    if (result != 0) {
        return result;
    }
    if (length < 4) {
        return kShortAnswer;
    }
    const auto answered = Get<std::uint32_t>(buffer.data(), 0);
    if (answered > static_cast<std::uint32_t>(length) - 4) {
        return kShortAnswer;
    }
    if (answered > *responseLength) {
        *responseLength = answered;
        return ZARVO::ERC_SMALL_BUFFER;
    }
    std::memcpy(response, buffer.data() + 4, answered);
    *responseLength = answered;
    return 0;
}

int RTOBDWrapper::GetNOxControlSystemData(std::uint8_t* data) {
    if (const int gate = ReadoutGate("GetNOxControlSystemData"); gate != 0) {
        return gate;
    }
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_NOX_CONTROL_SYSTEM_DATA, data, 10);
}

int RTOBDWrapper::GetSCRInducementSystemData(std::uint8_t* data) {
    if (const int gate = ReadoutGate("GetSCRInducementSystemData"); gate != 0) {
        return gate;
    }
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_SCR_INDUCEMENT_SYSTEM_DATA, data, 13);
}

int RTOBDWrapper::GetNOxControlSystemStatusAndCountersData(std::uint8_t* data) {
    if (const int gate = ReadoutGate("GetNOxControlSystemStatusAndCountersData"); gate != 0) {
        return gate;
    }
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_NOX_STATUS_AND_COUNTERS, data, 12);
}

int RTOBDWrapper::GetDPFSootLevel(DPFData* data) {
    if (const int gate = ReadoutGate("GetDPFSootLevel"); gate != 0) {
        return gate;
    }
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    std::uint8_t packed[9] = {};
    const int result = SimpleRequest(GET_DPF_SOOT_LEVEL, packed, sizeof packed);
    if (result == 0) {
        UnpackDPFData(*data, packed);
    }
    return result;
}

namespace {
// Copies count doubles of the answer into the outputs in order.
void PutDoubles(const std::uint8_t* answer, double* const* outputs, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        *outputs[i] = Get<double>(answer, 8 * i);
    }
}
}  // namespace

int RTOBDWrapper::GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime,
                                         double* fuelRecent, double* fuelLifetime) {
    if (const int gate = ReadoutGate("GetVOD_DistanceAndFuel"); gate != 0) {
        return gate;
    }
    double* const outputs[] = {distanceRecent, distanceLifetime, fuelRecent, fuelLifetime};
    for (double* out : outputs) {
        if (out == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    VORN_CONNECTION_TEST();
    std::uint8_t answer[32] = {};
    const int result = SimpleRequest(GET_VOD_DISTANCE_AND_FUEL, answer, sizeof answer);
    if (result == 0) {
        PutDoubles(answer, outputs, 4);
    }
    return result;
}

int RTOBDWrapper::GetPlugInHybridVehicleDistanceData(double* d1, double* d2, double* d3, double* d4,
                                                     double* d5, double* d6) {
    if (const int gate = ReadoutGate("GetPlugInHybridVehicleDistanceData"); gate != 0) {
        return gate;
    }
    double* const outputs[] = {d1, d2, d3, d4, d5, d6};
    for (double* out : outputs) {
        if (out == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    VORN_CONNECTION_TEST();
    std::uint8_t answer[48] = {};
    const int result = SimpleRequest(GET_PHEV_DISTANCE_DATA, answer, sizeof answer);
    if (result == 0) {
        PutDoubles(answer, outputs, 6);
    }
    return result;
}

int RTOBDWrapper::GetPlugInHybridVehicleFuelData(double* f1, double* f2, double* f3, double* f4) {
    if (const int gate = ReadoutGate("GetPlugInHybridVehicleFuelData"); gate != 0) {
        return gate;
    }
    double* const outputs[] = {f1, f2, f3, f4};
    for (double* out : outputs) {
        if (out == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    VORN_CONNECTION_TEST();
    std::uint8_t answer[32] = {};
    const int result = SimpleRequest(GET_PHEV_FUEL_DATA, answer, sizeof answer);
    if (result == 0) {
        PutDoubles(answer, outputs, 4);
    }
    return result;
}

int RTOBDWrapper::GetPlugInHybridVehicleGridData(double* g1, double* g2, double* g3, double* g4,
                                                 double* g5, double* g6) {
    if (const int gate = ReadoutGate("GetPlugInHybridVehicleGridData"); gate != 0) {
        return gate;
    }
    double* const outputs[] = {g1, g2, g3, g4, g5, g6};
    for (double* out : outputs) {
        if (out == nullptr) {
            return ZARVO::ERC_BAD_PARAM;
        }
    }
    VORN_CONNECTION_TEST();
    std::uint8_t answer[48] = {};
    const int result = SimpleRequest(GET_PHEV_GRID_DATA, answer, sizeof answer);
    if (result == 0) {
        PutDoubles(answer, outputs, 6);
    }
    return result;
}

int RTOBDWrapper::GetCommProtocol(std::uint8_t* protocol) {
    logger->LogText(kTrace, "GetCommProtocol", "start");
    if (notInitialised || threadFailed) {
        return kNotInitialised;
    }
    if (protocol == nullptr) {
        logger->LogText(kError, "GetCommProtocol", "given NULL as output pointer");
        return 5;
    }
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = DoTellerRequest(GET_COMM_PROTOCOL, &length, buffer.data(), false);
    *protocol = buffer[0];
    logger->LogTwoInts(kTrace, "GetCommProtocol", "end result; protocol", result, buffer[0]);
    return result;
}

int RTOBDWrapper::GetOBDOilTemp(int* celsius) {
    if (const int gate = ReadoutGate("GetOBDOilTemp"); gate != 0) {
        return gate;
    }
    if (celsius == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return TwoByteRequest(GET_OBD_OIL_TEMP, celsius, true);
}

int RTOBDWrapper::GetOBDCoolerTemp(int* celsius) {
    if (const int gate = ReadoutGate("GetOBDCoolerTemp"); gate != 0) {
        return gate;
    }
    if (celsius == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return TwoByteRequest(GET_OBD_COOLER_TEMP, celsius, true);
}

int RTOBDWrapper::GetFreeRunningRPM(int* rpm) {
    if (const int gate = ReadoutGate("GetFreeRunningRPM"); gate != 0) {
        return gate;
    }
    if (rpm == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return TwoByteRequest(GET_FREE_RUNNING_RPM, rpm, false);
}

int RTOBDWrapper::GetMaxLimiterRPM(int* rpm) {
    if (const int gate = ReadoutGate("GetMaxLimiterRPM"); gate != 0) {
        return gate;
    }
    if (rpm == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return TwoByteRequest(GET_MAX_LIMITER_RPM, rpm, false);
}

int RTOBDWrapper::GetEthanolPct(float* percent) {
    if (const int gate = ReadoutGate("GetEthanolPct"); gate != 0) {
        return gate;
    }
    if (percent == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    std::uint8_t a = 0;
    const int result = SimpleRequest(GET_ETHANOL_PCT, &a, 1);
    if (result == 0) {
        *percent = static_cast<float>(a) * 100.0f / 255.0f;
    }
    return result;
}

int RTOBDWrapper::GetOBDECUStatus(std::uint8_t* data) {
    if (const int gate = ReadoutGate("GetOBDECUStatus"); gate != 0) {
        return gate;
    }
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_OBD_ECU_STATUS, data, 5);
}

int RTOBDWrapper::GetMILSummaryStatus(std::uint8_t* data) {
    if (const int gate = ReadoutGate("GetMILSummaryStatus"); gate != 0) {
        return gate;
    }
    if (data == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    VORN_CONNECTION_TEST();
    return SimpleRequest(GET_MIL_SUMMARY_STATUS, data, 3);
}
