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
// Log levels passed to the logger: kTrace for each read-out's start, kError for failures worth
// recording.
constexpr int kTrace = 0;
constexpr int kError = 2;
// Results produced here, next to the library's ZARVO codes. The missing-output result differs
// between read-outs: some use kMissingOutput, others ZARVO::ERC_BAD_PARAM or kNoOutputGiven, and
// callers may rely on each one.
constexpr int kNotInitialised = -10;
constexpr int kMissingOutput = -8;
constexpr int kShortAnswer = -7;
constexpr int kNeedsLock = -6;
constexpr int kNoVCIData = -4;
// What the O2 configuration and the protocol answer for a missing output.
constexpr int kNoOutputGiven = 5;

using Buffer = std::array<std::uint8_t, ANSWER_CAPACITY>;

// One request to the worker: the first `sent` bytes of the buffer go out and
// the answer comes back into it. The worker's failure; -7 when fewer than
// `needed` answer bytes came; else 0 with the answer's size in *answered.
int Exchange(RTOBDWrapper& service, std::uint8_t requestId, Buffer& buffer, std::int32_t sent,
             std::int32_t needed, std::int32_t* answered = nullptr) {
    // length goes in as the number of request bytes and comes back from DoTellerRequest as the
    // number of answer bytes. The answer overwrites the request in the same buffer.
    std::int32_t length = sent;
    const int result = service.DoTellerRequest(requestId, &length, buffer.data(), false);
    // The worker's own failure is passed on unchanged. The length check below applies only to
    // answers the worker reported as successful.
    if (result != 0) {
        return result;
    }
    // For example, a request that needs 4 answer bytes but gets 3 fails with -7, even though the
    // worker reported success. With needed 0 any answer passes, including an empty one.
    if (length < needed) {
        return kShortAnswer;
    }
    // answered is optional. Callers that decode variable-length answers pass it so they can bound
    // their parsing by what actually arrived.
    if (answered != nullptr) {
        *answered = length;
    }
    return 0;
}

// A text of at most size bytes that may end early at a zero byte.
std::string TextAt(const std::uint8_t* start, std::size_t size) {
    // strnlen never reads past size bytes, so a text without a terminating zero still ends at the
    // record's edge. For example, size 5 over the bytes 'A','B',0,'C','D' gives "AB"; over "ABCDE"
    // it gives all five bytes.
    const char* text = reinterpret_cast<const char*>(start);
    return std::string(text, strnlen(text, size));
}

// Used by the read-outs that return several doubles: one null output turns the whole read-out into
// a bad-parameter result before anything is sent.
bool AllGiven(std::initializer_list<double*> outputs) {
    for (double* out : outputs) {
        if (out == nullptr) {
            return false;
        }
    }
    return true;
}
}  // namespace

// The state is read under CriticalSectionOBD because the worker thread updates the block. A
// missing block counts as not connected.
bool RTOBDWrapper::Connected() {
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    return block != nullptr && block->OBDState == kOBDConnected;
}

// The start is logged before the initialisation check, so calls made before Init are still traced.
int RTOBDWrapper::ReadoutGate(const char* name) {
    logger->LogText(kTrace, name, "Started");
    return notInitialised ? kNotInitialised : 0;
}

// The checks run in a fixed order. Before Init the result is -10 even when outputs are missing.
// Missing outputs give `missing` even when the vehicle is disconnected. Only after both checks is
// the connection tested.
template <typename Body>
int RTOBDWrapper::Readout(const char* name, bool outputsGiven, int missing, Body body) {
    if (const int gate = ReadoutGate(name); gate != 0) {
        return gate;
    }
    // Outputs are checked before any request is built, so the body may dereference every output it
    // was given without checking again.
    if (!outputsGiven) {
        return missing;
    }
    // The caller holds the lock, or the vehicle is connected.
    if (!obdLocked && !Connected()) {
        // Holding the OBD lock bypasses the connection test. This lets a client that has locked
        // the service talk to the VCI before an ECU is connected.
        return ZARVO::ERC_ERR_COM_PROBLEM;
    }
    return body();
}

template <typename Body>
int RTOBDWrapper::Readout(const char* name, Body body) {
    // For read-outs without outputs: outputsGiven is true, so the missing code 0 can never be
    // returned.
    return Readout(name, true, 0, body);
}

// Nothing is sent and at least size answer bytes are required. Extra answer bytes are ignored.
// With size 0 (ReleaseVCI, ClearAllDTCs and similar) out may be null, because nothing is copied.
int RTOBDWrapper::SimpleRequest(std::uint8_t requestId, void* out, std::size_t size) {
    Buffer buffer{};
    const int result = Exchange(*this, requestId, buffer, 0, static_cast<std::int32_t>(size));
    // out is written only on success, so a failed read-out leaves the caller's value as it was.
    if (result == 0 && size > 0) {
        std::memcpy(out, buffer.data(), size);
    }
    return result;
}

int RTOBDWrapper::TwoByteRequest(std::uint8_t requestId, int* out, bool isSigned) {
    std::uint8_t bytes[2] = {};
    // Exactly two answer bytes are decoded. The helper picks signed or unsigned reading, so an
    // engine temperature can be negative while speeds stay non-negative.
    const int result = SimpleRequest(requestId, bytes, 2);
    if (result == 0) {
        *out = isSigned ? SignedFromTwoBytes(bytes) : UnsignedFromTwoBytes(bytes);
    }
    return result;
}

int RTOBDWrapper::FlagRequest(std::uint8_t requestId, bool* out) {
    std::uint8_t flag = 0;
    const int result = SimpleRequest(requestId, &flag, 1);
    if (result == 0) {
        *out = flag != 0;
    }
    return result;
}

int RTOBDWrapper::DoublesRequest(std::uint8_t requestId, std::initializer_list<double*> outputs) {
    Buffer answer{};
    // Each output takes 8 bytes, read in the order the outputs were listed. With four outputs the
    // answer must hold at least 32 bytes, read at offsets 0, 8, 16 and 24.
    const int result = SimpleRequest(requestId, answer.data(), 8 * outputs.size());
    if (result == 0) {
        std::size_t at = 0;
        for (double* out : outputs) {
            *out = GetPacked<double>(answer.data(), at);
            at += 8;
        }
    }
    return result;
}

int RTOBDWrapper::TextRecordRequest(std::uint8_t requestId, std::uint8_t* code, std::string* text) {
    Buffer buffer{};
    std::int32_t length = 0;
    // The answer is a code byte, a u32 text size at offset 1, then the text from offset 5. At
    // least the 5 header bytes are required.
    if (const int result = Exchange(*this, requestId, buffer, 0, 5, &length); result != 0) {
        return result;
    }
    const auto size = GetPacked<std::uint32_t>(buffer.data(), 1);
    // length is at least 5 here, so the subtraction cannot wrap. With length 12 and size 7 the
    // text fits exactly; a size of 8 gives -7.
    if (size > static_cast<std::uint32_t>(length) - 5) {
        return kShortAnswer;
    }
    *code = buffer[0];
    *text = TextAt(buffer.data() + 5, size);
    return 0;
}

int RTOBDWrapper::ListRequest(std::uint8_t requestId, std::string* list) {
    Buffer buffer{};
    std::int32_t length = 0;
    const int result = Exchange(*this, requestId, buffer, 0, 0, &length);
    if (result == 0) {
        // All answer bytes are kept as they came, including any zero bytes inside the list, so
        // callers see the dispatcher's separators unchanged.
        list->assign(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<std::size_t>(length));
    }
    return result;
}

template <typename T>
int RTOBDWrapper::VCIDataReadout(const char* name, T* out, T OBDRequestBlock::*field) {
    // VCI data is read from the block rather than requested, so neither the lock nor a vehicle
    // connection is needed.
    if (const int gate = ReadoutGate(name); gate != 0) {
        return gate;
    }
    // A null output here gives a bad-parameter result, unlike Readout's per-read-out missing
    // codes.
    if (out == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    vorn::CriticalSectionLock lock(CriticalSectionOBD);
    // An empty serial text is taken to mean the VCI has not answered yet. The same test guards the
    // numeric serial and the firmware text, and each output is reset to its type's empty value.
    if (block->VCISerialText.empty()) {
        *out = T{};
        return kNoVCIData;
    }
    *out = block->*field;
    return 0;
}

int RTOBDWrapper::InitVCI(std::int32_t baseTimeout) {
    if (const int gate = ReadoutGate("InitVCI"); gate != 0) {
        return gate;
    }
    // Initialising the VCI needs the caller's OBD lock. A connected vehicle alone is not enough,
    // and the connection is never tested here.
    if (!obdLocked) {
        return kNeedsLock;
    }
    Buffer buffer{};
    // The timeout goes out as four packed bytes at offset 0. A negative value keeps its bit
    // pattern through the unsigned cast.
    PutPacked(buffer.data(), 0, static_cast<std::uint32_t>(baseTimeout));
    return Exchange(*this, INIT_VCI, buffer, 4, 0);
}

int RTOBDWrapper::TestHW(bool* failed, std::uint8_t* step, std::uint16_t* faultMask) {
    return Readout("TestHW", failed != nullptr && step != nullptr && faultMask != nullptr,
                   ZARVO::ERC_BAD_PARAM, [&] {
                       // The outputs are filled also when the self-test fails.
                       Buffer buffer{};
                       std::int32_t length = 0;
                       // forceAnswer makes the worker return the answer bytes even when the
                       // self-test reports a failure, so failed, step and faultMask can describe
                       // that failure.
                       const int result = DoTellerRequest(TEST_HW, &length, buffer.data(), true);
                       // The length is checked before the result, so a short answer gives -7 even
                       // when the worker also reported an error.
                       if (length < 4) {
                           return kShortAnswer;
                       }
                       *failed = buffer[0] != 0;
                       *step = buffer[1];
                       *faultMask = GetPacked<std::uint16_t>(buffer.data(), 2);
                       // The worker's result is returned only after the outputs are filled, so a
                       // non-zero result still comes with valid outputs.
                       return result;
                   });
}

int RTOBDWrapper::GetVCI_SN_Text(std::string* text) {
    return VCIDataReadout("GetVCI_SN_Text", text, &OBDRequestBlock::VCISerialText);
}

int RTOBDWrapper::GetVCI_SN(std::uint32_t* serial) {
    return VCIDataReadout("GetVCI_SN", serial, &OBDRequestBlock::VCISerialNumber);
}

int RTOBDWrapper::GetVCI_Firmware_Text(std::string* text) {
    return VCIDataReadout("GetVCI_Firmware_Text", text, &OBDRequestBlock::VCIFirmwareText);
}

int RTOBDWrapper::ReleaseVCI() {
    // Goes through Readout with no outputs, so releasing also needs the lock or a connected
    // vehicle.
    return Readout("ReleaseVCI", [&] { return SimpleRequest(RELEASE_VCI, nullptr, 0); });
}

int RTOBDWrapper::AutoStartCommWithECU(std::uint8_t* protocol, bool alternativeOrder) {
    return Readout("AutoStartCommWithECU", protocol != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        Buffer buffer{};
        // The protocol is both input and output: the caller's starting protocol goes out in byte
        // 0, and the chosen protocol comes back there.
        buffer[0] = *protocol;
        buffer[1] = alternativeOrder ? 1 : 0;
        std::int32_t length = 2;
        const int result = DoTellerRequest(AUTO_START_COMM_WITH_ECU, &length, buffer.data(), false);
        // *protocol is updated only on success with at least one answer byte; otherwise it keeps
        // the caller's value.
        if (result == 0 && length >= 1) {
            *protocol = buffer[0];
        }
        return result;
    });
}

int RTOBDWrapper::StartCommWithECU(std::uint8_t protocol, bool exact,
                                   std::uint8_t* startedProtocol) {
    // startedProtocol is optional, so this uses the Readout variant without an output check.
    return Readout("StartCommWithECU", [&] {
        Buffer buffer{};
        buffer[0] = protocol;
        buffer[1] = exact ? 1 : 0;
        std::int32_t length = 2;
        // When the worker leaves length above zero, the first buffer byte is reported even if
        // result is non-zero.
        const int result = DoTellerRequest(START_COMM_WITH_ECU, &length, buffer.data(), false);
        // Without a valid answer the buffer still holds the protocol asked for.
        if (startedProtocol != nullptr && length > 0) {
            *startedProtocol = buffer[0];
        }
        return result;
    });
}

int RTOBDWrapper::AutoStartCommWithEngineECU(std::uint8_t* protocol) {
    // Same exchange as AutoStartCommWithECU without the ordering byte: one request byte, one
    // answer byte.
    return Readout("AutoStartCommWithEngineECU", protocol != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        Buffer buffer{};
        buffer[0] = *protocol;
        std::int32_t length = 1;
        const int result =
            DoTellerRequest(AUTO_START_COMM_WITH_ENGINE_ECU, &length, buffer.data(), false);
        if (result == 0 && length >= 1) {
            *protocol = buffer[0];
        }
        return result;
    });
}

int RTOBDWrapper::StopCommWithECU() {
    return Readout("StopCommWithECU",
                   [&] { return SimpleRequest(STOP_COMM_WITH_ECU, nullptr, 0); });
}

int RTOBDWrapper::RestartCommWithECU() {
    // Only the initialisation gate applies. Restarting needs neither the lock nor a connected
    // vehicle.
    if (const int gate = ReadoutGate("RestartCommWithECU"); gate != 0) {
        return gate;
    }
    return SimpleRequest(RESTART_COMM_WITH_ECU, nullptr, 0);
}

int RTOBDWrapper::ReconnectECU() {
    // Unlike RestartCommWithECU, reconnecting requires the lock or a connected vehicle.
    return Readout("ReconnectECU", [&] { return SimpleRequest(RECONNECT_ECU, nullptr, 0); });
}

int RTOBDWrapper::IsCommunicationAlive(bool* alive) {
    if (const int gate = ReadoutGate("IsCommunicationAlive"); gate != 0) {
        return gate;
    }
    // The output is checked before the connection so that the not-alive shortcut below can always
    // write it.
    if (alive == nullptr) {
        return ZARVO::ERC_BAD_PARAM;
    }
    // Without a connection the answer is known: not alive.
    if (!obdLocked && !Connected()) {
        *alive = false;
        return 0;
    }
    // The flag is sent only when the lock is held or the vehicle is connected; the shortcut above
    // covers all other cases.
    return FlagRequest(IS_COMMUNICATION_ALIVE, alive);
}

int RTOBDWrapper::Is12VConnected(bool* present) {
    return Readout("Is12VConnected", present != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return FlagRequest(IS_12V_CONNECTED, present); });
}

int RTOBDWrapper::WriteToLog(std::string_view text) {
    if (const int gate = ReadoutGate("WriteToLog"); gate != 0) {
        return gate;
    }
    // The text is cut to MAX_LOG_TEXT bytes before anything else, so both the failure log and the
    // request carry the same shortened text.
    const std::string_view cut = text.substr(0, MAX_LOG_TEXT);
    if (!obdLocked && !Connected()) {
        // The connection test is done by hand so that a rejected text can still be written to the
        // local log.
        logger->LogTwoTexts(kError, "WriteToLog",
                            "neuspesny zapis textu:", std::string(cut).c_str());
        return ZARVO::ERC_ERR_COM_PROBLEM;
    }
    Buffer buffer{};
    // The text goes out without a terminating zero; its length alone marks where it ends.
    std::memcpy(buffer.data(), cut.data(), cut.size());
    return Exchange(*this, WRITE_TO_LOG, buffer, static_cast<std::int32_t>(cut.size()), 0);
}

int RTOBDWrapper::GetTerminateEventHandle(vorn::HANDLE* event) {
    if (const int gate = ReadoutGate("GetTerminateEventHandle"); gate != 0) {
        return gate;
    }
    // No connection check applies: the worker reports its handle id whatever the vehicle's state.
    if (event == nullptr) {
        return kMissingOutput;
    }
    std::uint32_t id = 0;
    // The worker answers with a 4-byte id, which vorn::HandleFromId turns into this process's
    // handle.
    const int result = SimpleRequest(GET_TERMINATE_EVENT_HANDLE, &id, 4);
    if (result == 0) {
        *event = vorn::HandleFromId(id);
    }
    return result;
}

int RTOBDWrapper::GetVIN(std::string* vin) {
    return Readout("GetVIN", vin != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        std::string answer;
        // The VIN comes as a list answer and is cut at its first zero byte; without a zero byte
        // the whole answer is kept.
        const int result = ListRequest(GET_VIN, &answer);
        if (result == 0) {
            *vin = answer.substr(0, answer.find('\0'));
        }
        return result;
    });
}

int RTOBDWrapper::GetCalID(std::string* list) {
    // The calibration IDs and CVNs are returned in the dispatcher's raw list form.
    return Readout("GetCalID", list != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return ListRequest(GET_CAL_ID, list); });
}

int RTOBDWrapper::GetCVN(std::string* list) {
    return Readout("GetCVN", list != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return ListRequest(GET_CVN, list); });
}

// Read-outs of one value whose answer bytes are the value itself: name,
// output type, request, missing-output code.
#define VORN_FIXED_READOUT(Name, Type, Id, Missing)                           \
    int RTOBDWrapper::Name(Type* out) {                                       \
        return Readout(#Name, out != nullptr, Missing,                        \
                       [&] { return SimpleRequest(Id, out, sizeof(Type)); }); \
    }

// Each line defines one read-out that copies sizeof(Type) answer bytes straight into the output: 1
// byte for a uint8_t, 4 for a float or uint32_t. The last argument is what that read-out returns
// for a null output.
VORN_FIXED_READOUT(GetMIStatus, std::uint8_t, GET_MI_STATUS, ZARVO::ERC_BAD_PARAM)
VORN_FIXED_READOUT(GetMILDistance, std::uint32_t, GET_MIL_DISTANCE, kMissingOutput)
VORN_FIXED_READOUT(GetMILEngineRunTime, std::uint32_t, GET_MIL_ENGINE_RUN_TIME, kMissingOutput)
VORN_FIXED_READOUT(GetReadinessCode, std::uint32_t, GET_READINESS_CODE, kMissingOutput)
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

#undef VORN_FIXED_READOUT

// Read-outs of a fixed number of status bytes, copied as they came.
#define VORN_BYTES_READOUT(Name, Id, Size)                             \
    int RTOBDWrapper::Name(std::uint8_t* data) {                       \
        return Readout(#Name, data != nullptr, ZARVO::ERC_BAD_PARAM,   \
                       [&] { return SimpleRequest(Id, data, Size); }); \
    }

VORN_BYTES_READOUT(GetNOxControlSystemData, GET_NOX_CONTROL_SYSTEM_DATA, 10)
VORN_BYTES_READOUT(GetSCRInducementSystemData, GET_SCR_INDUCEMENT_SYSTEM_DATA, 13)
VORN_BYTES_READOUT(GetNOxControlSystemStatusAndCountersData, GET_NOX_STATUS_AND_COUNTERS, 12)
VORN_BYTES_READOUT(GetOBDECUStatus, GET_OBD_ECU_STATUS, 5)
VORN_BYTES_READOUT(GetMILSummaryStatus, GET_MIL_SUMMARY_STATUS, 3)

#undef VORN_BYTES_READOUT

// Read-outs of one 16-bit value: name, request, signedness, missing-output code.
#define VORN_TWO_BYTE_READOUT(Name, Id, IsSigned, Missing)                 \
    int RTOBDWrapper::Name(int* out) {                                     \
        return Readout(#Name, out != nullptr, Missing,                     \
                       [&] { return TwoByteRequest(Id, out, IsSigned); }); \
    }

VORN_TWO_BYTE_READOUT(GetEngineTemp, GET_ENGINE_TEMP, true, kMissingOutput)
VORN_TWO_BYTE_READOUT(GetEngineSpeed, GET_ENGINE_SPEED, false, kMissingOutput)
VORN_TWO_BYTE_READOUT(GetOBDOilTemp, GET_OBD_OIL_TEMP, true, ZARVO::ERC_BAD_PARAM)
VORN_TWO_BYTE_READOUT(GetOBDCoolerTemp, GET_OBD_COOLER_TEMP, true, ZARVO::ERC_BAD_PARAM)
VORN_TWO_BYTE_READOUT(GetFreeRunningRPM, GET_FREE_RUNNING_RPM, false, ZARVO::ERC_BAD_PARAM)
VORN_TWO_BYTE_READOUT(GetMaxLimiterRPM, GET_MAX_LIMITER_RPM, false, ZARVO::ERC_BAD_PARAM)

#undef VORN_TWO_BYTE_READOUT

int RTOBDWrapper::GetReadinessCode(ReadinessRecord* record) {
    // Unlike the uint32_t overload, this one fills a whole record unpacked from
    // kPackedReadinessRecordSize answer bytes. It is also sent under its own request id.
    return Readout("GetReadinessCode", record != nullptr, kMissingOutput, [&] {
        std::uint8_t packed[kPackedReadinessRecordSize] = {};
        // The output record is unpacked only on success, so a failed read leaves it as it was.
        const int result = SimpleRequest(GET_READINESS_RECORD, packed, sizeof packed);
        if (result == 0) {
            UnpackReadinessRecord(*record, packed);
        }
        return result;
    });
}

template <typename Flags>
int RTOBDWrapper::InterpretRequest(std::uint8_t requestId, ReadinessRecord record,
                                   ContinuousMonitorFlags* continuous, Flags* second) {
    return Readout(
        "InterpretReadinessCode", continuous != nullptr && second != nullptr, ZARVO::ERC_BAD_PARAM,
        [&] {
            Buffer buffer{};
            // The packed record is the whole request; the packer returns how many bytes it wrote,
            // and that count is sent.
            const auto sent = static_cast<std::int32_t>(PackReadinessRecord(record, buffer.data()));
            // The J1939 answer must hold at least 5 bytes; the two other interpretations need at
            // least 3.
            const std::int32_t needed = requestId == INTERPRET_READINESS_J1939 ? 5 : 3;
            if (const int result = Exchange(*this, requestId, buffer, sent, needed); result != 0) {
                return result;
            }
            // UnpackFlags6 returns how many bytes the continuous flags took, and the second set
            // starts right after them.
            const int first = UnpackFlags6(*continuous, buffer.data());
            // The unpacker is chosen at compile time by the size of the flags type. A flags type
            // of any size other than 16 or 12 bytes goes to UnpackFlags26.
            if constexpr (sizeof(Flags) == 16) {
                UnpackFlags16(*second, buffer.data() + first);
            } else if constexpr (sizeof(Flags) == 12) {
                UnpackFlags12(*second, buffer.data() + first);
            } else {
                UnpackFlags26(*second, buffer.data() + first);
            }
            return 0;
        });
}

int RTOBDWrapper::InterpretReadinessCode(ReadinessRecord record, ContinuousMonitorFlags* continuous,
                                         SparkIgnitionMonitorFlags* sparkIgnition) {
    // The three overloads differ only in the request id and the flags type they fill; all share
    // InterpretRequest.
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
    // One request byte carries the group mask. The count comes back as a packed int32 at offset 0,
    // which needs at least 4 answer bytes.
    buffer[0] = groupMask;
    if (const int result = Exchange(*this, requestId, buffer, 1, 4); result != 0) {
        return result;
    }
    *count = GetPacked<std::int32_t>(buffer.data(), 0);
    return 0;
}

int RTOBDWrapper::GetDTCCount(int* count, std::uint8_t groupMask) {
    // Confirmed and pending counts differ only in the request id.
    return Readout("GetDTCCount", count != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return DTCCountRequest(GET_DTC_COUNT, count, groupMask); });
}

int RTOBDWrapper::GetPendingDTCCount(int* count, std::uint8_t groupMask) {
    return Readout("GetPendingDTCCount", count != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return DTCCountRequest(GET_PENDING_DTC_COUNT, count, groupMask); });
}

int RTOBDWrapper::DTCListRequest(std::uint8_t requestId, int* count, std::uint32_t* codes,
                                 std::uint8_t* format, std::uint8_t groupMask) {
    Buffer buffer{};
    // *count is both input and output: on entry it is the capacity of codes, and on success it
    // becomes the number of codes written.
    const std::int32_t capacity = *count;
    PutPacked(buffer.data(), 0, static_cast<std::uint32_t>(capacity));
    buffer[4] = groupMask;
    std::int32_t length = 0;
    // The request is a u32 capacity and the group mask byte. The answer is a u32 code count, that
    // many u32 codes, then one format byte.
    if (const int result = Exchange(*this, requestId, buffer, 5, 5, &length); result != 0) {
        return result;
    }
    const auto answered = GetPacked<std::uint32_t>(buffer.data(), 0);
    // For example, capacity 10 and an answer of 3 codes need at least 4+12+1 = 17 bytes. The codes
    // are copied from bytes 4 to 15 and the format from byte 16. A negative capacity, or more
    // codes than fit, gives -7 with codes untouched.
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
    // All three outputs are needed, because DTCListRequest reads *count as the capacity and writes
    // codes and format.
    return Readout("GetDTC", count != nullptr && codes != nullptr && format != nullptr,
                   ZARVO::ERC_BAD_PARAM,
                   [&] { return DTCListRequest(GET_DTC, count, codes, format, groupMask); });
}

int RTOBDWrapper::GetPendingDTC(int* count, std::uint32_t* codes, std::uint8_t* format,
                                std::uint8_t groupMask) {
    return Readout("GetPendingDTC", count != nullptr && codes != nullptr && format != nullptr,
                   ZARVO::ERC_BAD_PARAM, [&] {
                       return DTCListRequest(GET_PENDING_DTC, count, codes, format, groupMask);
                   });
}

int RTOBDWrapper::DTC2Text(std::uint32_t code, std::string* text, std::uint8_t format) {
    return Readout("DTC2Text", text != nullptr, kMissingOutput, [&] {
        Buffer buffer{};
        // The request is the u32 code and the format byte. The answer is a u32 text size at offset
        // 0 followed by the text.
        PutPacked(buffer.data(), 0, code);
        buffer[4] = format;
        std::int32_t length = 0;
        if (const int result = Exchange(*this, DTC_TO_TEXT, buffer, 5, 4, &length); result != 0) {
            return result;
        }
        const auto size = GetPacked<std::uint32_t>(buffer.data(), 0);
        // length is at least 4 here, so the subtraction cannot wrap. A size beyond the received
        // text gives -7 and leaves *text unchanged.
        if (size > static_cast<std::uint32_t>(length) - 4) {
            return kShortAnswer;
        }
        *text = TextAt(buffer.data() + 4, size);
        return 0;
    });
}

int RTOBDWrapper::CheckForDTCType(bool* isType, std::uint8_t type, std::uint32_t code,
                                  std::uint8_t format) {
    return Readout("CheckForDTCType", isType != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        Buffer buffer{};
        // Request layout: type at byte 0, the u32 code at bytes 1 to 4, format at byte 5. The
        // answer's first byte is the flag.
        buffer[0] = type;
        PutPacked(buffer.data(), 1, code);
        buffer[5] = format;
        if (const int result = Exchange(*this, CHECK_FOR_DTC_TYPE, buffer, 6, 1); result != 0) {
            return result;
        }
        *isType = buffer[0] != 0;
        return 0;
    });
}

int RTOBDWrapper::GetO2Configuration(O2Configuration* configuration) {
    // A missing output gives 5 here, not the bad-parameter code.
    return Readout("GetO2Configuration", configuration != nullptr, kNoOutputGiven, [&] {
        Buffer buffer{};
        // Nothing is sent, and the configuration is unpacked from an answer of at least 4 bytes.
        if (const int result = Exchange(*this, GET_O2_CONFIGURATION, buffer, 0, 4); result != 0) {
            return result;
        }
        UnpackO2Configuration(*configuration, buffer.data());
        return 0;
    });
}

int RTOBDWrapper::OxygenSensor(const O2Sensor* sensor, float* value1, float* value2) {
    return Readout(
        "OxygenSensor", sensor != nullptr && value1 != nullptr && value2 != nullptr,
        ZARVO::ERC_BAD_PARAM, [&] {
            Buffer buffer{};
            // The packed sensor description is the request; the answer must hold two floats, at
            // offsets 0 and 4.
            const auto sent = static_cast<std::int32_t>(PackO2Sensor(*sensor, buffer.data()));
            if (const int result = Exchange(*this, OXYGEN_SENSOR, buffer, sent, 8); result != 0) {
                return result;
            }
            *value1 = GetPacked<float>(buffer.data(), 0);
            *value2 = GetPacked<float>(buffer.data(), 4);
            return 0;
        });
}

int RTOBDWrapper::GetOBDStatus(std::uint8_t* code, std::string* text) {
    // GetOBDStatus and GetEmissionClass share the code-byte-plus-text answer read by
    // TextRecordRequest.
    return Readout("GetOBDStatus", code != nullptr && text != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return TextRecordRequest(GET_OBD_STATUS, code, text); });
}

int RTOBDWrapper::GetEmissionClass(std::uint8_t* code, std::string* text) {
    return Readout("GetEmissionClass", code != nullptr && text != nullptr, ZARVO::ERC_BAD_PARAM,
                   [&] { return TextRecordRequest(GET_EMISSION_CLASS, code, text); });
}

int RTOBDWrapper::ClearAllDTCs() {
    return Readout("ClearAllDTCs", [&] { return SimpleRequest(CLEAR_ALL_DTCS, nullptr, 0); });
}

int RTOBDWrapper::GetECUList(ECURecord* list, int* count) {
    return Readout("GetECUList", list != nullptr && count != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        Buffer buffer{};
        // A negative capacity is treated as 0, so no records are filled and *count ends as 0.
        const int capacity = *count < 0 ? 0 : *count;
        PutPacked(buffer.data(), 0, static_cast<std::uint32_t>(capacity));
        std::int32_t length = 0;
        if (const int result = Exchange(*this, GET_ECU_LIST, buffer, 4, 4, &length); result != 0) {
            return result;
        }
        const auto answered = GetPacked<std::uint32_t>(buffer.data(), 0);
        const auto end = static_cast<std::size_t>(length);
        std::size_t at = 4;
        int filled = 0;
        // Each record is an address byte, a protocol byte, a u32 name size at offset 2, then the
        // name. Records beyond the capacity are not parsed.
        for (std::uint32_t i = 0; i < answered && filled < capacity; ++i) {
            // at never passes end, so end - at cannot wrap. For example, a first record with a
            // 3-byte name moves at from 4 to 13; a record with an empty name moves it 6 further.
            if (end - at < 6) {
                return kShortAnswer;
            }
            const auto nameSize = GetPacked<std::uint32_t>(buffer.data(), at + 2);
            if (nameSize > end - at - 6) {
                return kShortAnswer;
            }
            ECURecord& record = list[filled++];
            record.address = buffer[at];
            record.protocol = buffer[at + 1];
            record.name = TextAt(buffer.data() + at + 6, nameSize);
            at += 6 + nameSize;
        }
        *count = filled;
        return 0;
    });
}

int RTOBDWrapper::SendCommand(std::uint8_t ecu, const std::uint8_t* request, int requestLength,
                              std::uint8_t* response, std::uint32_t* responseLength) {
    // The ECU byte, the command and the u32 capacity must fit the block.
    const bool fits =
        requestLength >= 1 && static_cast<std::size_t>(requestLength) <= SEND_COMMAND_MAX_REQUEST;
    // The `fits` test rides on the output check, so a request length out of range gives
    // ZARVO::ERC_BAD_PARAM before the connection is tested.
    return Readout(
        "SendCommand",
        request != nullptr && response != nullptr && responseLength != nullptr && fits,
        ZARVO::ERC_BAD_PARAM, [&]() -> int {
            Buffer buffer{};
            buffer[0] = ecu;
            std::memcpy(buffer.data() + 1, request, static_cast<std::size_t>(requestLength));
            // The caller's response capacity follows the command bytes. With requestLength 3, the
            // ECU byte is byte 0, the command fills bytes 1 to 3, and the capacity fills bytes 4
            // to 7.
            PutPacked(buffer.data(), 1 + static_cast<std::size_t>(requestLength), *responseLength);
            const std::int32_t sent =
                requestLength + static_cast<std::int32_t>(SEND_COMMAND_OVERHEAD);
            std::int32_t length = 0;
            if (const int result = Exchange(*this, SEND_COMMAND, buffer, sent, 4, &length);
                result != 0) {
                return result;
            }
            const auto answered = GetPacked<std::uint32_t>(buffer.data(), 0);
            // The answer starts with a u32 size, and the bytes after it must cover that size.
            // length is at least 4 here, so the subtraction cannot wrap.
            if (answered > static_cast<std::uint32_t>(length) - 4) {
                return kShortAnswer;
            }
            // When the caller's buffer is too small, the needed size is reported through
            // *responseLength, and nothing is copied.
            if (answered > *responseLength) {
                *responseLength = answered;
                return ZARVO::ERC_SMALL_BUFFER;
            }
            std::memcpy(response, buffer.data() + 4, answered);
            *responseLength = answered;
            return 0;
        });
}

int RTOBDWrapper::GetDPFSootLevel(DPFData* data) {
    return Readout("GetDPFSootLevel", data != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        std::uint8_t packed[kPackedDPFDataSize] = {};
        // The DPF data is unpacked from exactly kPackedDPFDataSize answer bytes, and only on
        // success.
        const int result = SimpleRequest(GET_DPF_SOOT_LEVEL, packed, sizeof packed);
        if (result == 0) {
            UnpackDPFData(*data, packed);
        }
        return result;
    });
}

int RTOBDWrapper::GetVOD_DistanceAndFuel(double* distanceRecent, double* distanceLifetime,
                                         double* fuelRecent, double* fuelLifetime) {
    // The initializer list holds the output pointers in parameter order. The same list is checked
    // by AllGiven and then filled by DoublesRequest, so its order fixes which double goes where.
    const auto outputs = {distanceRecent, distanceLifetime, fuelRecent, fuelLifetime};
    return Readout("GetVOD_DistanceAndFuel", AllGiven(outputs), ZARVO::ERC_BAD_PARAM,
                   [&] { return DoublesRequest(GET_VOD_DISTANCE_AND_FUEL, outputs); });
}

int RTOBDWrapper::GetPlugInHybridVehicleDistanceData(double* d1, double* d2, double* d3, double* d4,
                                                     double* d5, double* d6) {
    // Six doubles are returned, 48 answer bytes at the least.
    const auto outputs = {d1, d2, d3, d4, d5, d6};
    return Readout("GetPlugInHybridVehicleDistanceData", AllGiven(outputs), ZARVO::ERC_BAD_PARAM,
                   [&] { return DoublesRequest(GET_PHEV_DISTANCE_DATA, outputs); });
}

int RTOBDWrapper::GetPlugInHybridVehicleFuelData(double* f1, double* f2, double* f3, double* f4) {
    const auto outputs = {f1, f2, f3, f4};
    return Readout("GetPlugInHybridVehicleFuelData", AllGiven(outputs), ZARVO::ERC_BAD_PARAM,
                   [&] { return DoublesRequest(GET_PHEV_FUEL_DATA, outputs); });
}

int RTOBDWrapper::GetPlugInHybridVehicleGridData(double* g1, double* g2, double* g3, double* g4,
                                                 double* g5, double* g6) {
    const auto outputs = {g1, g2, g3, g4, g5, g6};
    return Readout("GetPlugInHybridVehicleGridData", AllGiven(outputs), ZARVO::ERC_BAD_PARAM,
                   [&] { return DoublesRequest(GET_PHEV_GRID_DATA, outputs); });
}

int RTOBDWrapper::GetCommProtocol(std::uint8_t* protocol) {
    logger->LogText(kTrace, "GetCommProtocol", "start");
    // Unlike the other read-outs, this one also refuses to run when the worker failed to start. It
    // checks neither the lock nor the connection.
    if (notInitialised || threadFailed) {
        return kNotInitialised;
    }
    if (protocol == nullptr) {
        logger->LogText(kError, "GetCommProtocol", "given NULL as output pointer");
        // A null output is logged as an error and gives 5.
        return kNoOutputGiven;
    }
    Buffer buffer{};
    std::int32_t length = 0;
    // Nothing is sent; the protocol comes back in the first answer byte.
    const int result = DoTellerRequest(GET_COMM_PROTOCOL, &length, buffer.data(), false);
    *protocol = buffer[0];
    logger->LogTwoInts(kTrace, "GetCommProtocol", "end result; protocol", result, buffer[0]);
    return result;
}

int RTOBDWrapper::GetEthanolPct(float* percent) {
    return Readout("GetEthanolPct", percent != nullptr, ZARVO::ERC_BAD_PARAM, [&] {
        std::uint8_t a = 0;
        // One answer byte is scaled from 0..255 to 0..100 percent. For example, 128 gives about
        // 50.2 and 255 gives 100.
        const int result = SimpleRequest(GET_ETHANOL_PCT, &a, 1);
        if (result == 0) {
            *percent = static_cast<float>(a) * 100.0f / 255.0f;
        }
        return result;
    });
}
