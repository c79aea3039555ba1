// The receiving end of the request hand-off: one pending request of the
// block is run against the emission library (or answered from the thread's
// own state) and completed.
//
// Answer layouts (R = request bytes, n their number; multi-byte numbers
// little-endian unless noted). Failure groups: L stores the result as the
// thread's last error, Q nothing more, C nothing more (the answer flags are
// always written under the section here), "never" has no failure.
//  1 engine temp: 2 bytes, high first, signed               L
//  2 engine speed: 2 bytes, high first, unsigned            L
//  3 O2 configuration: packed (340)                         never
//  4 oxygen sensor: R = packed sensor (14); two floats (8), also on failure   L
//  5/40 OBD status / emission class: code, u32 size, text   L
//  6 MI status byte; 7, 8 u32; 9 u32; 10 packed readiness   L
//  11-13 interpret readiness: R = packed record of type 0/1/2; flag sets    16 on bad R
//  14/30 DTC count: R[0] group mask (2 without); i32        L
//  15/31 DTCs: R = u32 capacity 1..2558, group mask (2 without);
//        u32 count, codes, format byte                      L (16 also stored)
//  16 DTC text: R = u32 code, format; u32 size, text        16 on short R
//  17-19 VIN, CALID, CVN: the text buffer                   L
//  20, 23-26, 29 floats; 27 byte; 28 u16                    L
//  21 protocol byte; 22 last error byte                     never
//  32, 34 VCI texts with their zero (at most 10240); 33 u32 never
//  35-39, 41-46 values and raw records                      Q
//  47 clear DTCs: nothing                                   Q
//  48 ECU count i32                                         never
//  49 ECU list: u32 count, per ECU address, protocol, u32 name size, name;
//     15 when it does not fit
//  50-53 doubles                                            Q with error line
//  54 InitVCI: R = u32 base time-out                        C
//  55 ReleaseVCI                                            never
//  56 TestHW: failed, step, u16 mask (4), also on failure   C
//  57 R = protocol, alternative order; protocol found       C
//  58 R = protocol, exact; protocol started                 C
//  59 R = protocol; protocol found                          C
//  60 StopCommWithECU: result always 1
//  61, 62: nothing                                          C
//  63 alive flag; 64 12 V flag                              C
//  65 R = type, u32 code, format; truth byte                never
//  66 float                                                 C
//  67 R = ECU, command bytes, u32 capacity; u32 response length, response  C
//  68 the event's handle id as u32; 1 without one
//  69 R = text (at most 511 bytes); nothing                 never
//  70, 71 2 bytes signed; 76, 77 2 bytes unsigned; 72 5 bytes, 73 3 bytes,
//  74 MIL status byte, 75 ethanol byte (p x 255 / 100, rounded)            L
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/AnswerPacking.h"
#include "core/CLogger.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "core/RPMHistory.h"
#include "core/RequestRows.h"
#include "core/TOBDThread.h"

using namespace NSRTWrapper;

namespace {
// Log levels handed to CLogger for request tracing and errors.
constexpr int kTrace = 0;
constexpr int kError = 2;

// The failure groups named in the table above; DoOBDRequest uses them to decide whether a failure
// becomes the thread's last error.
enum class Group { L, Q, C, Never };

// Any id not listed falls into L. A request added to RunRequest therefore has its failures stored
// as lastError unless it is added to one of the other cases here.
Group GroupOf(std::uint8_t id) {
    switch (id) {
        case GET_O2_CONFIGURATION:
        case GET_COMM_PROTOCOL:
        case GET_LAST_ERROR:
        case GET_VCI_SN_TEXT:
        case GET_VCI_SN:
        case GET_VCI_FIRMWARE_TEXT:
        case GET_COUNT_OF_ECUS:
        case RELEASE_VCI:
        case CHECK_FOR_DTC_TYPE:
        case WRITE_TO_LOG:
        case DTC_TO_TEXT:
            return Group::Never;
        case GET_ODOMETER_STATE:
        case GET_TIME_SINCE_ENGINE_START:
        case GET_WARMUPS_SINCE_DTC_CLEARED:
        case GET_DISTANCE_SINCE_DTC_CLEARED:
        case GET_CUMULATIVE_CONTINUOUS_MI_COUNTER:
        case GET_NOX_CONTROL_SYSTEM_DATA:
        case GET_SCR_INDUCEMENT_SYSTEM_DATA:
        case GET_NOX_STATUS_AND_COUNTERS:
        case GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION:
        case GET_TIME_SINCE_LAST_DPF_REGENERATION:
        case GET_DPF_SOOT_LEVEL:
        case CLEAR_ALL_DTCS:
        case GET_VOD_DISTANCE_AND_FUEL:
        case GET_PHEV_DISTANCE_DATA:
        case GET_PHEV_FUEL_DATA:
        case GET_PHEV_GRID_DATA:
        case GET_ECU_LIST:
            return Group::Q;
        case INIT_VCI:
        case TEST_HW:
        case AUTO_START_COMM_WITH_ECU:
        case START_COMM_WITH_ECU:
        case AUTO_START_COMM_WITH_ENGINE_ECU:
        case STOP_COMM_WITH_ECU:
        case RESTART_COMM_WITH_ECU:
        case RECONNECT_ECU:
        case IS_COMMUNICATION_ALIVE:
        case IS_12V_CONNECTED:
        case GET_AVERAGE_REAGENT_CONSUMPTION:
        case SEND_COMMAND:
        case GET_TERMINATE_EVENT_HANDLE:
            return Group::C;
        default:
            return Group::L;
    }
}
}  // namespace

// The check is written so it cannot overflow: offset is tested first, then size against the room
// left. For example, with offset 5, a size of ANSWER_CAPACITY - 4 is refused because it exceeds
// ANSWER_CAPACITY - 5. On success, length counts the header bytes before offset as well. On
// refusal, nothing is copied and length is left as it was.
bool TOBDThread::PutText(const char* text, std::size_t size, std::size_t offset,
                         std::int32_t* length) {
    if (offset > ANSWER_CAPACITY || size > ANSWER_CAPACITY - offset) {
        return false;
    }
    if (size > 0) {
        std::memcpy(block->AnswerData + offset, text, size);
    }
    *length = static_cast<std::int32_t>(offset + size);
    return true;
}

EOBD_RESULT_CODE TOBDThread::DoOBDRequest() {
    std::uint8_t id = 0;
    std::int32_t n = 0;
    // TakeOBDRequest hands over the request's id and byte count; the request bytes themselves stay
    // in the block's RequestData.
    TakeOBDRequest(*block, section, &id, &n);
    logger->LogInt(kTrace, "DoOBDRequest", "cmd:", id);
    {
        vorn::CriticalSectionLock lock(section);
        // The block shows ERC_ERR while the request runs, so it never shows the previous request's
        // result in the meantime.
        block->ResultCode = ZARVO::ERC_ERR;
    }
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    bool valid = false;
    std::int32_t length = 0;
    if (id < FIRST_REQUEST || id > LAST_REQUEST) {
        logger->LogInt(kError, "DoOBDRequest", "unknown cmd:", id);
        result = ZARVO::ERC_NOT_SUPPORTED;
    } else if (n < 0 || static_cast<std::size_t>(n) > REQUEST_CAPACITY) {
        result = ZARVO::ERC_BAD_PARAM;
    } else {
        result = RunRequest(id, n, &valid, &length);
        // Only the oxygen-sensor and hardware-test rows keep their answer bytes on failure. Every
        // other failure answers zero bytes.
        if (result != ZARVO::OK && id != OXYGEN_SENSOR && id != TEST_HW) {
            length = 0;
        }
        if (result != ZARVO::OK) {
            valid = false;
        }
        // GET_DTC and GET_PENDING_DTC also store ERC_BAD_PARAM themselves for a malformed request,
        // and this line stores it again.
        if (result != ZARVO::OK && GroupOf(id) == Group::L) {
            lastError = static_cast<int>(result);
        }
    }
    // The answer carries the length, the valid flag and the result code; AnswerOBDRequest
    // completes the request in the block.
    AnswerOBDRequest(*block, section, length, valid, static_cast<std::int32_t>(result));
    logger->LogInt(kTrace, "DoOBDRequest", "answer code:", static_cast<int>(result));
    return result;
}

EOBD_RESULT_CODE TOBDThread::RunRequest(std::uint8_t id, std::int32_t n, bool* valid,
                                        std::int32_t* length) {
    // R and A point straight into the block's buffers. Rows read and write them without the
    // section, except where a row takes it to read shared fields.
    const std::uint8_t* R = block->RequestData;
    std::uint8_t* A = block->AnswerData;
    const auto size = static_cast<std::size_t>(n);
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR;
    // Rows that answer a fixed number of bytes on success.
    auto fixed = [&](EOBD_RESULT_CODE r, std::int32_t bytes) {
        if (r == ZARVO::OK) {
            *length = bytes;
            *valid = true;
        }
        return r;
    };
    switch (id) {
        // OBDGetTemp updates the block, and the answer is taken from the block's Temperature.
        // After a failure that is 0, but the bytes are only answered when the reading succeeded.
        case GET_ENGINE_TEMP: {
            result = OBDGetTemp(true);
            std::int32_t value = 0;
            {
                vorn::CriticalSectionLock lock(section);
                value = block->Temperature;
            }
            PutTwoBytes(A, value);
            return fixed(result, 2);
        }
        // The answered speed is the newest sample in the history, which OBDGetRPM has just added
        // to on success.
        case GET_ENGINE_SPEED: {
            result = OBDGetRPM(true);
            int rpm = 0;
            std::uint32_t tick = 0;
            {
                vorn::CriticalSectionLock lock(section);
                NewestRPMSample(block->History, rpm, tick);
            }
            PutTwoBytes(A, rpm);
            return fixed(result, 2);
        }
        case GET_O2_CONFIGURATION: {
            O2Configuration configuration{};
            // The library's result is not checked, and this row always answers OK with the packed
            // configuration's byte count.
            emission->GetO2Configuration(&configuration);
            const int bytes = PackO2Configuration(configuration, A);
            return fixed(ZARVO::OK, bytes);
        }
        case OXYGEN_SENSOR: {
            // The request must hold at least the 14-byte packed sensor record. Both floats are
            // written whatever the library returns.
            if (size < 14) {
                return ZARVO::ERC_BAD_PARAM;
            }
            O2Sensor sensor{};
            UnpackO2Sensor(sensor, R);
            float value1 = 0;
            float value2 = 0;
            result = emission->OxygenSensor(&sensor, &value1, &value2);
            PutPacked(A, 0, value1);
            PutPacked(A, 4, value2);
            *length = 8;
            *valid = result == ZARVO::OK;
            return result;
        }
        case GET_OBD_STATUS:
        case GET_EMISSION_CLASS: {
            std::uint8_t code = 0;
            HeapText text;
            // HeapText holds the library's text buffer. Its contents are copied into the answer
            // before the row returns.
            result = id == GET_OBD_STATUS ? emission->GetOBDStatus(&code, &text.text)
                                          : emission->GetEmissionClass(&code, &text.text);
            if (result != ZARVO::OK) {
                return result;
            }
            A[0] = code;
            // The layout is the code byte at 0, the u32 text size at 1 to 4, and the text from
            // offset 5. A text that does not fit answers ERC_SMALL_BUFFER.
            PutPacked(A, 1, static_cast<std::uint32_t>(text.Size()));
            if (!PutText(text.text.data, text.Size(), 5, length)) {
                return ZARVO::ERC_SMALL_BUFFER;
            }
            *valid = true;
            return ZARVO::OK;
        }
        case GET_MI_STATUS:
        case GET_MIL_STATUS: {
            EOBD_MI_STATUS status = 0;
            result = id == GET_MI_STATUS ? emission->GetMIStatus(&status)
                                         : emission->GetMILStatus(&status);
            // Only the low byte of the status is answered.
            A[0] = static_cast<std::uint8_t>(status & 0xFF);
            return fixed(result, 1);
        }
        case GET_MIL_DISTANCE:
        case GET_MIL_ENGINE_RUN_TIME:
        case GET_READINESS_CODE:
        case GET_ODOMETER_STATE:
        case GET_TIME_SINCE_ENGINE_START:
        case GET_CUMULATIVE_CONTINUOUS_MI_COUNTER: {
            std::uint32_t value = 0;
            switch (id) {
                case GET_MIL_DISTANCE:
                    result = emission->GetMILDistance(&value);
                    break;
                case GET_MIL_ENGINE_RUN_TIME:
                    result = emission->GetMILEngineRunTime(&value);
                    break;
                case GET_READINESS_CODE:
                    result = emission->GetReadinessCode(&value);
                    break;
                case GET_ODOMETER_STATE:
                    result = emission->GetOdometerState(&value);
                    break;
                case GET_TIME_SINCE_ENGINE_START:
                    result = emission->GetTimeSinceEngineStart(&value);
                    break;
                default:
                    result = emission->GetCumulativeContinuousMICounter(&value);
                    break;
            }
            PutPacked(A, 0, value);
            return fixed(result, 4);
        }
        case GET_READINESS_RECORD: {
            ReadinessRecord record{};
            result = emission->GetReadinessCode(&record);
            const int bytes = PackReadinessRecord(record, A);
            return fixed(result, bytes);
        }
        case INTERPRET_READINESS_SPARK:
        case INTERPRET_READINESS_COMPRESSION:
        case INTERPRET_READINESS_J1939: {
            std::int32_t bytes = 0;
            // A non-zero return from AnswerReadinessInterpretation means the request record was
            // malformed, and it is answered as ERC_BAD_PARAM.
            if (AnswerReadinessInterpretation(*emission, id, R, size, A, &bytes) != 0) {
                return ZARVO::ERC_BAD_PARAM;
            }
            return fixed(ZARVO::OK, bytes);
        }
        case GET_DTC_COUNT:
        case GET_PENDING_DTC_COUNT: {
            // With no request bytes, the group mask defaults to 2.
            const std::uint8_t mask = size == 0 ? 2 : R[0];
            int count = 0;
            result = id == GET_DTC_COUNT ? emission->GetDTCCount(&count, mask)
                                         : emission->GetPendingDTCCount(&count, mask);
            PutPacked(A, 0, static_cast<std::int32_t>(count));
            return fixed(result, 4);
        }
        case GET_DTC:
        case GET_PENDING_DTC: {
            std::uint32_t capacity = 0;
            std::uint8_t mask = 0;
            if (!ReadDTCListRequest(R, size, &capacity, &mask)) {
                lastError = ZARVO::ERC_BAD_PARAM;
                return ZARVO::ERC_BAD_PARAM;
            }
            // The count goes in as the capacity and comes back as the number of codes filled in.
            int count = static_cast<int>(capacity);
            EOBD_DTC_FORMAT format = 0;
            // An aligned array for the library, copied once into the answer.
            std::vector<std::uint32_t> codes(capacity);
            result = id == GET_DTC ? emission->GetDTC(&count, codes.data(), &format, mask)
                                   : emission->GetPendingDTC(&count, codes.data(), &format, mask);
            if (result != ZARVO::OK) {
                return result;
            }
            // A count outside 0 to the capacity is refused rather than packed, since packing would
            // read past the filled codes.
            if (count < 0 || static_cast<std::uint32_t>(count) > capacity) {
                // The library promised at most the capacity.
                return ZARVO::ERC_ERR;
            }
            return fixed(ZARVO::OK, PackDTCList(A, codes.data(), static_cast<std::uint32_t>(count),
                                                static_cast<std::uint8_t>(format)));
        }
        case DTC_TO_TEXT: {
            std::int32_t bytes = 0;
            // AnswerDTCText returns its own result code; fixed then answers its byte count only on
            // OK.
            result = static_cast<EOBD_RESULT_CODE>(AnswerDTCText(*emission, R, size, A, &bytes));
            return fixed(result, bytes);
        }
        case GET_VIN:
        case GET_CAL_ID:
        case GET_CVN: {
            HeapText text;
            result = id == GET_VIN      ? emission->GetVIN(&text.text)
                     : id == GET_CAL_ID ? emission->GetCalID(&text.text)
                                        : emission->GetCVN(&text.text);
            if (result != ZARVO::OK) {
                return result;
            }
            // The text has no size prefix here; the answer length alone tells its size.
            if (!PutText(text.text.data, text.Size(), 0, length)) {
                return ZARVO::ERC_SMALL_BUFFER;
            }
            *valid = true;
            return ZARVO::OK;
        }
        case GET_ACCELERATOR_PEDAL_POSITION:
        case GET_RELATIVE_ACCELERATOR_PEDAL_POSITION:
        case GET_THROTTLE_POSITION:
        case GET_RELATIVE_THROTTLE_POSITION:
        case GET_BATTERY_VOLTAGE:
        case GET_CALCULATED_LOAD:
        case GET_AVERAGE_REAGENT_CONSUMPTION: {
            float value = 0;
            switch (id) {
                case GET_ACCELERATOR_PEDAL_POSITION:
                    result = emission->GetAcceleratorPedalPosition(&value);
                    break;
                case GET_RELATIVE_ACCELERATOR_PEDAL_POSITION:
                    result = emission->GetRelativeAcceleratorPedalPosition(&value);
                    break;
                case GET_THROTTLE_POSITION:
                    result = emission->GetThrottlePosition(&value);
                    break;
                case GET_RELATIVE_THROTTLE_POSITION:
                    result = emission->GetRelativeThrottlePosition(&value);
                    break;
                case GET_BATTERY_VOLTAGE:
                    result = emission->GetBatteryVoltage(&value);
                    break;
                case GET_CALCULATED_LOAD:
                    result = emission->GetCalculatedLoad(&value);
                    break;
                default:
                    result = emission->GetAverageReagentConsumption(&value);
                    break;
            }
            PutPacked(A, 0, value);
            return fixed(result, 4);
        }
        case GET_COMM_PROTOCOL:
            // Answered from the thread's own state with no library call, so it always succeeds.
            // Only the low byte is sent.
            A[0] = static_cast<std::uint8_t>(protocol & 0xFF);
            return fixed(ZARVO::OK, 1);
        case GET_LAST_ERROR:
            // The last error is what failed L-group requests and the start-up InitOBD stored,
            // truncated to its low byte.
            A[0] = static_cast<std::uint8_t>(lastError & 0xFF);
            return fixed(ZARVO::OK, 1);
        case GET_FUEL_TYPE:
        case GET_WARMUPS_SINCE_DTC_CLEARED: {
            std::uint8_t value = 0;
            result = id == GET_FUEL_TYPE ? emission->GetFuelType(&value)
                                         : emission->GetNumberOfWarmupsSinceDTCsCleared(&value);
            A[0] = value;
            return fixed(result, 1);
        }
        case GET_TIME_SINCE_DTC_CLEARED:
        case GET_DISTANCE_SINCE_DTC_CLEARED: {
            std::uint16_t value = 0;
            result = id == GET_TIME_SINCE_DTC_CLEARED
                         ? emission->GetTimeSinceDTCCleared(&value)
                         : emission->GetDistanceSinceDTCsCleared(&value);
            PutPacked(A, 0, value);
            return fixed(result, 2);
        }
        case GET_VCI_SN_TEXT:
        case GET_VCI_FIRMWARE_TEXT: {
            const char* text = id == GET_VCI_SN_TEXT ? emission->GetVCI_SN_Text()
                                                     : emission->GetVCI_Firmware_Text();
            // The length is capped one below the capacity so the terminating zero always fits, and
            // the zero is counted in the length. For example, the text "ABC" answers 4 bytes, and
            // a null text answers a single zero byte.
            const std::size_t textLength = text == nullptr ? 0 : strnlen(text, ANSWER_CAPACITY - 1);
            PutText(text, textLength, 0, length);
            A[textLength] = 0;
            *length = static_cast<std::int32_t>(textLength + 1);
            *valid = true;
            return ZARVO::OK;
        }
        case GET_VCI_SN:
            PutPacked(A, 0, emission->GetVCI_SN());
            return fixed(ZARVO::OK, 4);
        case GET_NOX_CONTROL_SYSTEM_DATA:
            // The library writes these records straight into the answer area, with fixed sizes of
            // 10, 13 and 12 bytes.
            return fixed(emission->GetNOxControlSystemData(A), 10);
        case GET_SCR_INDUCEMENT_SYSTEM_DATA:
            return fixed(emission->GetSCRInducementSystemData(A), 13);
        case GET_NOX_STATUS_AND_COUNTERS:
            return fixed(emission->GetNOxControlSystemStatusAndCountersData(A), 12);
        case GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION:
        case GET_TIME_SINCE_LAST_DPF_REGENERATION: {
            int minutes = 0;
            result = id == GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION
                         ? emission->GetAverageTimeBetweenDPFRegeneration(&minutes)
                         : emission->GetTimeSinceLastDPFRegeneration(&minutes);
            PutPacked(A, 0, static_cast<std::int32_t>(minutes));
            return fixed(result, 4);
        }
        case GET_DPF_SOOT_LEVEL: {
            DPFData data{};
            result = emission->GetDPFSootLevel(&data);
            const int bytes = PackDPFData(data, A);
            return fixed(result, bytes);
        }
        case CLEAR_ALL_DTCS:
            return fixed(emission->ClearAllDTCs(), 0);
        case GET_COUNT_OF_ECUS:
            // Answered from the library's count without a result code, so this row always
            // succeeds.
            PutPacked(A, 0, static_cast<std::int32_t>(emission->GetCountOfECUs()));
            return fixed(ZARVO::OK, 4);
        case GET_ECU_LIST:
            return RunECUList(valid, length);
        case GET_VOD_DISTANCE_AND_FUEL:
        case GET_PHEV_FUEL_DATA: {
            double v[4] = {};
            const bool vod = id == GET_VOD_DISTANCE_AND_FUEL;
            result = vod ? emission->GetVOD_DistanceAndFuel(&v[0], &v[1], &v[2], &v[3])
                         : emission->GetPlugInHybridVehicleFuelData(&v[0], &v[1], &v[2], &v[3]);
            if (result != ZARVO::OK) {
                logger->LogInt(kError, "DoOBDRequest",
                               vod ? "pOBD->GetVOD_DistanceAndFuel failed, error code:"
                                   : "pOBD->GetPlugInHybridVehicleFuelData failed, error code:",
                               static_cast<int>(result));
                return result;
            }
            // The doubles are copied raw in the host's layout: 32 bytes here and 48 for the
            // six-value rows.
            std::memcpy(A, v, sizeof v);
            return fixed(ZARVO::OK, sizeof v);
        }
        case GET_PHEV_DISTANCE_DATA:
        case GET_PHEV_GRID_DATA: {
            double v[6] = {};
            const bool distance = id == GET_PHEV_DISTANCE_DATA;
            result = distance ? emission->GetPlugInHybridVehicleDistanceData(&v[0], &v[1], &v[2],
                                                                             &v[3], &v[4], &v[5])
                              : emission->GetPlugInHybridVehicleGridData(&v[0], &v[1], &v[2], &v[3],
                                                                         &v[4], &v[5]);
            if (result != ZARVO::OK) {
                logger->LogInt(kError, "DoOBDRequest",
                               distance
                                   ? "pOBD->GetPlugInHybridVehicleDistanceData failed, error code:"
                                   : "pOBD->GetPlugInHybridVehicleGridData failed, error code:",
                               static_cast<int>(result));
                return result;
            }
            std::memcpy(A, v, sizeof v);
            return fixed(ZARVO::OK, sizeof v);
        }
        case INIT_VCI:
            // The VCI is re-initialised from the block's configuration. The request's first four
            // bytes give the base time-out, and the answer is empty.
            return fixed(RunReinitOnRequest(n), 0);
        case RELEASE_VCI:
            emission->ReleaseVCI();
            return fixed(ZARVO::OK, 0);
        case TEST_HW: {
            bool failed = false;
            std::uint8_t step = 0;
            std::uint16_t mask = 0;
            result = emission->TestHW(&failed, &step, &mask);
            // The layout is the failed flag at 0, the step at 1 and the u16 mask at 2 to 3, always
            // 4 bytes, even on failure.
            A[0] = failed ? 1 : 0;
            A[1] = step;
            PutPacked(A, 2, mask);
            *length = 4;
            *valid = result == ZARVO::OK;
            return result;
        }
        case AUTO_START_COMM_WITH_ECU:
        case AUTO_START_COMM_WITH_ENGINE_ECU: {
            // The general auto-start needs a protocol byte and an alternative-order flag; the
            // engine-only form needs just the protocol byte. R[0] seeds the protocol, and the
            // library replaces it with the one it found.
            if (size < (id == AUTO_START_COMM_WITH_ECU ? 2u : 1u)) {
                return ZARVO::ERC_BAD_PARAM;
            }
            auto found = static_cast<EOBD_PROTOCOL>(R[0]);
            result = id == AUTO_START_COMM_WITH_ECU
                         ? emission->AutoStartCommWithECU(&found, R[1] != 0)
                         : emission->AutoStartCommWithEngineECU(&found);
            A[0] = static_cast<std::uint8_t>(found & 0xFF);
            return fixed(result, 1);
        }
        case START_COMM_WITH_ECU: {
            if (size < 2) {
                return ZARVO::ERC_BAD_PARAM;
            }
            EOBD_PROTOCOL started = UNDEF_PROTOCOL;
            result =
                emission->StartCommWithECU(static_cast<EOBD_PROTOCOL>(R[0]), R[1] != 0, &started);
            A[0] = static_cast<std::uint8_t>(started & 0xFF);
            return fixed(result, 1);
        }
        case STOP_COMM_WITH_ECU:
            // The stop is always answered with ERC_ERR and no answer bytes, whatever the library
            // does.
            emission->StopCommWithECU();
            return ZARVO::ERC_ERR;
        case RESTART_COMM_WITH_ECU:
            return fixed(emission->RestartCommWithECU(), 0);
        case RECONNECT_ECU:
            return fixed(emission->ReconnectECU(), 0);
        case IS_COMMUNICATION_ALIVE: {
            result = ZARVO::OK;
            const bool alive = emission->IsCommunicationAlive(&result);
            A[0] = alive ? 1 : 0;
            return fixed(result, 1);
        }
        case IS_12V_CONNECTED: {
            bool present = false;
            result = emission->Is12VConnected(&present);
            A[0] = present ? 1 : 0;
            return fixed(result, 1);
        }
        case CHECK_FOR_DTC_TYPE:
            return fixed(static_cast<EOBD_RESULT_CODE>(AnswerDTCType(*emission, R, size, A)), 1);
        case SEND_COMMAND: {
            // ECU, at least one command byte, and the sender's u32 capacity.
            if (size < SEND_COMMAND_OVERHEAD + 1) {
                return ZARVO::ERC_BAD_PARAM;
            }
            // The response is written after a 4-byte length prefix. The command bytes are the
            // request minus SEND_COMMAND_OVERHEAD, taken from R + 1 after the ECU byte.
            int responseLength = static_cast<int>(SEND_COMMAND_MAX_RESPONSE);
            result =
                emission->SendCommand(R[0], R + 1, static_cast<int>(size - SEND_COMMAND_OVERHEAD),
                                      A + 4, &responseLength);
            if (result != ZARVO::OK) {
                return result;
            }
            // A response length outside 0 to SEND_COMMAND_MAX_RESPONSE is refused, so the answer
            // never claims bytes the library did not write.
            if (responseLength < 0 ||
                static_cast<std::size_t>(responseLength) > SEND_COMMAND_MAX_RESPONSE) {
                return ZARVO::ERC_ERR;
            }
            PutPacked(A, 0, static_cast<std::uint32_t>(responseLength));
            return fixed(ZARVO::OK, 4 + responseLength);
        }
        case GET_TERMINATE_EVENT_HANDLE: {
            const vorn::HANDLE event = emission->GetTerminateEventHandle();
            const std::uint32_t handleId = vorn::IdFromHandle(event);
            // An id of 0 means there is no usable event, and the request fails rather than
            // answering 0.
            if (handleId == 0) {
                return ZARVO::ERC_ERR;
            }
            PutPacked(A, 0, handleId);
            return fixed(ZARVO::OK, 4);
        }
        case WRITE_TO_LOG: {
            // The buffer is zero-filled and one byte longer than the longest text copied, so the
            // text handed to the library always ends in a zero, even when R fills it.
            char text[MAX_LOG_TEXT + 1] = {};
            std::memcpy(text, R, std::min(size, MAX_LOG_TEXT));
            emission->WriteToLog(text);
            return fixed(ZARVO::OK, 0);
        }
        case GET_OBD_OIL_TEMP:
        case GET_OBD_COOLER_TEMP:
        case GET_FREE_RUNNING_RPM:
        case GET_MAX_LIMITER_RPM: {
            int value = 0;
            switch (id) {
                case GET_OBD_OIL_TEMP:
                    result = emission->GetOBDOilTemp(&value);
                    break;
                case GET_OBD_COOLER_TEMP:
                    result = emission->GetOBDCoolerTemp(&value);
                    break;
                case GET_FREE_RUNNING_RPM:
                    result = emission->GetFreeRunningRPM(&value);
                    break;
                default:
                    result = emission->GetMaxLimiterRPM(&value);
                    break;
            }
            PutTwoBytes(A, value);
            return fixed(result, 2);
        }
        case GET_OBD_ECU_STATUS:
            return fixed(emission->GetOBDECUStatus(A), 5);
        case GET_MIL_SUMMARY_STATUS:
            return fixed(emission->GetMILSummaryStatus(A), 3);
        case GET_ETHANOL_PCT: {
            float percent = 0;
            result = emission->GetEthanolPct(&percent);
            // The percentage is scaled to a byte and rounded. For example, 50 % gives 127.5, which
            // rounds to 128, and 100 % gives 255.
            const double scaled = std::round(static_cast<double>(percent) * 255.0 / 100.0);
            A[0] = static_cast<std::uint8_t>(static_cast<int>(scaled));
            return fixed(result, 1);
        }
        default:
            // Ids that pass DoOBDRequest's range check but have no row here are answered as not
            // supported.
            return ZARVO::ERC_NOT_SUPPORTED;
    }
}

EOBD_RESULT_CODE TOBDThread::RunECUList(bool* valid, std::int32_t* length) {
    // The library gets room for 256 entries, and the count goes in as that capacity. The library
    // call's own result is not checked; only the count it leaves is.
    constexpr int kEntries = 256;
    ECUInfoList list(kEntries);
    int count = kEntries;
    emission->GetECUList(reinterpret_cast<ECUInfo*>(list.records.data()), &count);
    // More ECUs than the list holds: the caller must not take the list for
    // the vehicle's whole one.
    if (count > kEntries) {
        logger->LogInt(kError, "DoOBDRequest",
                       "too many ECUs for cmd NSRTWrapper::GET_ECU_LIST; count is:", count);
        *length = 0;
        *valid = false;
        return ZARVO::ERC_SMALL_BUFFER;
    }
    // A negative count is taken as an empty list, so the span below is never given a negative
    // size.
    if (count < 0) {
        count = 0;
    }
    std::size_t used = 0;
    // Only the filled entries are packed. PackECUList reports through used how many answer bytes
    // it wrote, and returns its own result when the list does not fit.
    const auto result = static_cast<EOBD_RESULT_CODE>(
        PackECUList(std::span(list.records).first(static_cast<std::size_t>(count)), false,
                    block->AnswerData, &used, *logger, "DoOBDRequest"));
    *length = static_cast<std::int32_t>(used);
    *valid = result == ZARVO::OK;
    return result;
}

EOBD_RESULT_CODE TOBDThread::RunReinitOnRequest(std::int32_t n) {
    // The request must carry the four-byte base time-out.
    if (n < 4) {
        return ZARVO::ERC_BAD_PARAM;
    }
    logger->LogText(kTrace, "DoOBDRequest", "");
    // The protocol is cleared, so the request for the communication protocol does not report a
    // protocol from before the re-initialisation.
    protocol = UNDEF_PROTOCOL;
    bool acknowledged = false;
    {
        vorn::CriticalSectionLock lock(section);
        acknowledged = block->LockAcknowledged != 0;
    }
    // Which state is published depends on whether the thread has acknowledged the OBD lock.
    PublishOBDState(acknowledged ? kStateReinitOnRequestLocked : kStateVCINotConnected);
    const VCIConnection record = BuildConnection();
    const auto baseTimeout = GetPacked<std::uint32_t>(block->RequestData, 0);
    // If the library throws, the request is answered with ERC_ERR_COM_PROBLEM.
    EOBD_RESULT_CODE result = ZARVO::ERC_ERR_COM_PROBLEM;
    try {
        result = emission->InitVCI(record, nullptr, baseTimeout);
    } catch (...) {
        logger->LogText(kError, "InitVCIGuarded", "InitVCI raised exception");
    }
    return result;
}
