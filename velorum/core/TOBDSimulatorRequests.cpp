// The simulator's answers to the service's requests 1 to 69, from the
// simulator's registry values or fixed answers; the readiness
// interpretation, DTC texts and DTC types are computed by the library.
// Layouts are the OBD thread's (TOBDThreadRequests.cpp). A failure marked
// "recorded" becomes the last failure that request 22 answers.
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/AnswerPacking.h"
#include "core/CLogger.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/RPMHistory.h"
#include "core/RequestRows.h"
#include "core/SimulatorRegistry.h"
#include "core/TOBDSimulatorThread.h"
#include "vorn/thread.h"

using namespace NSRTWrapper;

namespace {
// These are the severity levels handed to CLogger::LogInt.
constexpr int kTrace = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;
// This protocol is answered whenever the simulator sets none.
constexpr std::uint8_t kDefaultProtocol = ISO_15765_CAN;
// This is the size of the stack buffer for VCI texts. An answer copies at most one byte less than
// this, plus a terminator.
constexpr std::size_t kVCITextBuffer = 10239;

// Maps a class bit of the DTC group mask to the name part of its registry values. Any bit other
// than 0x02, 0x04 and 0x08, including 0x10, maps to class_c.
const char* ClassName(std::uint8_t bit) {
    switch (bit) {
        case 0x02:
            return "class_a";
        case 0x04:
            return "class_b1";
        case 0x08:
            return "class_b2";
        default:
            return "class_c";
    }
}

// The DTC count and list readers walk these bits in this order. The default mask, 2, selects
// class_a alone.
constexpr std::uint8_t kClassBits[] = {0x02, 0x04, 0x08, 0x10};

// Requests answered from one registry value: a DWORD (its low-order bytes),
// a single (4 bytes) or a binary record (zero-filled first). A failed read
// becomes the last failure when recorded; a row with a fallback answers
// that instead of failing.
struct ValueRow {
    enum Kind : std::uint8_t { DWord, Single, Binary };
    // This is the request id that the row answers.
    std::uint8_t id;
    Kind kind;
    const char* name;
    // This is the answer length. DWord rows report only this many leading bytes of the packed
    // value, and Binary rows use it as the capacity to read into.
    std::uint8_t bytes;
    bool recorded;
    // The fallback is cast to the row's number type and used on any failed read, so a row that has
    // one never fails.
    std::optional<double> fallback;
};

// A DWORD answered as its `bytes` low-order bytes.
constexpr ValueRow DWord(std::uint8_t id, const char* name, std::uint8_t bytes, bool recorded,
                         std::optional<double> fallback = {}) {
    return {id, ValueRow::DWord, name, bytes, recorded, fallback};
}
constexpr ValueRow Single(std::uint8_t id, const char* name, bool recorded,
                          std::optional<double> fallback = {}) {
    return {id, ValueRow::Single, name, 4, recorded, fallback};
}
constexpr ValueRow Binary(std::uint8_t id, const char* name, std::uint8_t bytes, bool recorded) {
    return {id, ValueRow::Binary, name, bytes, recorded, {}};
}

constexpr bool kRecorded = true;
constexpr bool kNotRecorded = false;

// RunRequest searches this table by id before its switch, so an id listed here never reaches the
// switch.
constexpr ValueRow kValueRows[] = {
    DWord(GET_MI_STATUS, "mi_status", 1, kNotRecorded, 0),
    DWord(GET_MIL_DISTANCE, "mil_distance", 4, kNotRecorded, 111),
    DWord(GET_MIL_ENGINE_RUN_TIME, "mil_time", 4, kNotRecorded, 222),
    DWord(GET_READINESS_CODE, "readiness_code_dw", 4, kRecorded),
    Single(GET_ACCELERATOR_PEDAL_POSITION, "simulator_accelerator_pedal_position", kRecorded),
    Single(GET_RELATIVE_ACCELERATOR_PEDAL_POSITION,
           "simulator_get_relative_accelerator_pedal_position", kRecorded),
    Single(GET_THROTTLE_POSITION, "simulator_get_throttle_position", kRecorded),
    Single(GET_RELATIVE_THROTTLE_POSITION, "simulator_get_relative_throttle_position", kRecorded),
    Single(GET_BATTERY_VOLTAGE, "simulator_battery_voltage", kRecorded),
    DWord(GET_FUEL_TYPE, "simulator_fuel_type", 1, kRecorded),
    DWord(GET_TIME_SINCE_DTC_CLEARED, "simulator_time_since_dtc_cleared", 2, kRecorded),
    Single(GET_CALCULATED_LOAD, "simulator_calculated_load", kRecorded),
    DWord(GET_VCI_SN, "simulator_vci_sn", 4, kNotRecorded, 0),
    DWord(GET_ODOMETER_STATE, "simulator_odometer_state", 4, kNotRecorded),
    DWord(GET_TIME_SINCE_ENGINE_START, "simulator_time_since_engine_start", 4, kNotRecorded),
    DWord(GET_WARMUPS_SINCE_DTC_CLEARED, "simulator_numbers_of_warmups_since_dtcs_cleared", 1,
          kNotRecorded),
    DWord(GET_DISTANCE_SINCE_DTC_CLEARED, "simulator_distance_since_dtcs_cleared", 2, kNotRecorded),
    DWord(GET_CUMULATIVE_CONTINUOUS_MI_COUNTER, "simulator_cumulative_continuous_mi_counter", 4,
          kNotRecorded),
    Binary(GET_NOX_CONTROL_SYSTEM_DATA, "simulator_nox_control_system_data", 10, kRecorded),
    Binary(GET_SCR_INDUCEMENT_SYSTEM_DATA, "simulator_scr_inducement_system_data", 13, kRecorded),
    Binary(GET_NOX_STATUS_AND_COUNTERS, "simulator_nox_control_system_status_and_counters_data", 12,
           kRecorded),
    DWord(GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION,
          "simulator_average_time_between_dpf_regeneration", 4, kRecorded),
    DWord(GET_TIME_SINCE_LAST_DPF_REGENERATION, "simulator_time_since_last_dpf_regeneration", 4,
          kRecorded),
    Binary(GET_DPF_SOOT_LEVEL, "simulator_dpf_soot_level", kPackedDPFDataSize, kNotRecorded),
    DWord(IS_12V_CONNECTED, "simulator_is_12v_connected", 1, kNotRecorded),
    Single(GET_AVERAGE_REAGENT_CONSUMPTION, "simulator_average_reagent_consumption", kNotRecorded,
           1.234f),
};

// Requests answered with doubles, each from prefix + name or its default. A
// failed read is logged (messagePrefix, the name in capitals) and, when
// recorded, becomes the last failure.
struct DoublesRow {
    std::uint8_t id;
    const char* function;
    const char* prefix;
    // This is how many of names and defaults are used, at most 6. The answer is 8 * count bytes.
    int count;
    std::array<const char*, 6> names;
    std::array<double, 6> defaults;
    // When set, every failed read also becomes the last failure.
    bool recorded;
    const char* messagePrefix;
};

constexpr DoublesRow kDoublesRows[] = {
    {GET_VOD_DISTANCE_AND_FUEL,
     "GetSimulatorVODDistanceAndFuel",
     "simulator_vod_distance_and_fuel_",
     4,
     {"dt_r", "dt_l", "fc_r", "fc_l"},
     {1.1, 1.2, 1.3, 1.4},
     kNotRecorded,
     "pOBD->GetVOD_DistanceAndFuel failed for "},
    {GET_PHEV_DISTANCE_DATA,
     "GetSimulatorPlugInHybridVehicleDistanceData",
     "simulator_plug_in_hybrid_vehicle_distance_data_",
     6,
     {"cdeodt_r", "cdeodt_l", "cderdt_r", "cderdt_l", "cidt_r", "cidt_l"},
     {2.1, 2.2, 2.3, 2.4, 2.5, 2.6},
     kRecorded,
     "failed for "},
    {GET_PHEV_FUEL_DATA,
     "GetSimulatorPlugInHybridVehicleFuelData",
     "simulator_plug_in_hybrid_vehicle_fuel_data_",
     4,
     {"cdfc_r", "cdfc_l", "cifc_r", "cifc_l"},
     {3.1, 3.2, 3.3, 3.4},
     kRecorded,
     "failed for "},
    {GET_PHEV_GRID_DATA,
     "GetSimulatorPlugInHybridVehicleGridData",
     "simulator_plug_in_hybrid_vehicle_grid_data_",
     6,
     {"cdeoge_r", "cdeoge_l", "cderge_r", "cderge_l", "ge_r", "ge_l"},
     {4.1, 4.2, 4.3, 4.4, 4.5, 4.6},
     kRecorded,
     "failed for "},
};

// An unknown id falls back to the first row. RunRequest calls this only with the four ids that the
// rows list.
const DoublesRow& DoublesRowOf(std::uint8_t id) {
    for (const DoublesRow& row : kDoublesRows) {
        if (row.id == id) {
            return row;
        }
    }
    return kDoublesRows[0];
}

// Reads a number row into the answer; a failed read gives the row's
// fallback where it has one.
template <typename T>
int ReadNumber(int (*read)(const char*, T*), const ValueRow& row, std::uint8_t* answer) {
    T number{};
    int r = read(row.name, &number);
    // A fallback turns any failure into a read. For example, mil_distance answers 111 when its
    // value is missing or unreadable.
    if (r != kSimulatorRead && row.fallback) {
        number = static_cast<T>(*row.fallback);
        r = kSimulatorRead;
    }
    if (r == kSimulatorRead) {
        PutPacked(answer, 0, number);
    }
    return r;
}
}  // namespace

// Takes the pending request from the shared block, checks the id range and request size, runs the
// request and writes the answer back. When no handler marked data valid, the length is forced to
// 0.
int TOBDSimulatorThread::DoOBDSimulatorRequest() {
    std::uint8_t id = 0;
    std::int32_t n = 0;
    TakeOBDRequest(*block, section, &id, &n);
    logger->LogInt(kTrace, "DoOBDSimulatorRequest", "cmd:", id);
    bool valid = false;
    std::int32_t length = 0;
    int result = ZARVO::ERC_NOT_SUPPORTED;
    // Ids outside FIRST_REQUEST to WRITE_TO_LOG are logged and answered with ERC_NOT_SUPPORTED.
    if (id < FIRST_REQUEST || id > WRITE_TO_LOG) {
        logger->LogInt(kError, "DoOBDSimulatorRequest", "unknown cmd:", id);
    } else if (n < 0 || static_cast<std::size_t>(n) > REQUEST_CAPACITY) {
        result = ZARVO::ERC_BAD_PARAM;
    } else {
        result = RunRequest(id, static_cast<std::size_t>(n), &valid, &length);
        logger->LogInt(kTrace, "DoOBDSimulatorRequest", "answer code:", result);
    }
    if (!valid) {
        length = 0;
    }
    // The result code is answered in every case, together with the valid flag and length.
    AnswerOBDRequest(*block, section, length, valid, result);
    return result;
}

// Answers one request by checking the value table first and the switch after it. A handler marks
// its data valid through answer. Some handlers, such as the communication protocol, the alive
// check and the DTC list, mark data valid and still return a read's failure code, so the caller
// can see valid data alongside a nonzero result.
int TOBDSimulatorThread::RunRequest(std::uint8_t id, std::size_t n, bool* valid,
                                    std::int32_t* length) {
    const std::uint8_t* R = block->RequestData;
    std::uint8_t* A = block->AnswerData;
    // Sets the valid flag and the length and yields 0, so a handler can return answer(n) directly.
    auto answer = [&](std::int32_t bytes) {
        *valid = true;
        *length = bytes;
        return 0;
    };
    // A row of the value table.
    auto value = [&](const ValueRow& row) {
        int r = kSimulatorRead;
        if (row.kind == ValueRow::DWord) {
            r = ReadNumber(ReadSimulatorDWORD, row, A);
        } else if (row.kind == ValueRow::Single) {
            r = ReadNumber(ReadSimulatorSingle, row, A);
        } else {
            // The row's bytes are zeroed first, so a shorter binary value leaves zeros in the rest
            // of the answer.
            std::memset(A, 0, row.bytes);
            std::size_t got = 0;
            r = ReadSimulatorBinary(row.name, A, row.bytes, &got);
        }
        if (r != kSimulatorRead) {
            if (row.recorded) {
                // Only recorded rows change the last failure that GET_LAST_ERROR answers.
                Record(r);
            }
            return r;
        }
        // The answer's length is always the row's byte count, even when the binary value read was
        // shorter.
        return answer(row.bytes);
    };
    // Texts answered whole; a missing one gives the default bytes.
    auto text = [&](const char* name, const std::string& fallback) {
        HeapText value;
        // Any failure, not only a missing value, answers the fallback bytes. value still frees a
        // buffer that was allocated before the failure.
        if (ReadSimulatorHeapString(name, &value.text) != kSimulatorRead) {
            std::memcpy(A, fallback.data(), fallback.size());
            return answer(static_cast<std::int32_t>(fallback.size()));
        }
        const std::size_t size = value.Size();
        if (size > ANSWER_CAPACITY) {
            return static_cast<int>(ZARVO::ERC_SMALL_BUFFER);
        }
        std::memcpy(A, value.text.data, size);
        return answer(static_cast<std::int32_t>(size));
    };
    // Answers a code byte, a 4-byte text size and the text, 5 + size bytes in all. Both values
    // must be read, and a failure of either is recorded.
    auto textRecord = [&](const char* codeName, const char* textName) {
        std::uint32_t code = 0;
        int r = ReadSimulatorDWORD(codeName, &code);
        HeapText value;
        if (r == kSimulatorRead) {
            r = ReadSimulatorHeapString(textName, &value.text);
        }
        if (r != kSimulatorRead) {
            Record(r);
            return r;
        }
        const std::size_t size = value.Size();
        // The 5-byte header leaves ANSWER_CAPACITY - 5 bytes for the text.
        if (size > ANSWER_CAPACITY - 5) {
            Record(ZARVO::ERC_SMALL_BUFFER);
            return static_cast<int>(ZARVO::ERC_SMALL_BUFFER);
        }
        // Only the code's low byte is sent.
        A[0] = static_cast<std::uint8_t>(code & 0xFF);
        PutPacked(A, 1, static_cast<std::uint32_t>(size));
        std::memcpy(A + 5, value.text.data, size);
        return answer(static_cast<std::int32_t>(5 + size));
    };
    auto vciText = [&](const char* name, const char* fallback) {
        char buffer[kVCITextBuffer] = {};
        // On any failure, the fallback text is copied into the buffer instead of the stored one.
        if (ReadSimulatorText(name, buffer, sizeof buffer) != kSimulatorRead) {
            std::strcpy(buffer, fallback);
        }
        // The length is bounded by sizeof buffer - 1, and the terminator is part of the answer:
        // the fallback 0.00 answers 5 bytes.
        const std::size_t size = strnlen(buffer, sizeof buffer - 1);
        std::memcpy(A, buffer, size);
        A[size] = 0;
        return answer(static_cast<std::int32_t>(size + 1));
    };
    // Waits delayMs, then answers the simulated protocol's low byte as one byte, or
    // kDefaultProtocol when none can be read.
    auto delayedProtocol = [&](vorn::DWORD delayMs) {
        vorn::Sleep(delayMs);
        std::uint32_t protocol = kDefaultProtocol;
        if (ReadSimulatorDWORD("simulator_get_comm_protocol", &protocol) != kSimulatorRead) {
            protocol = kDefaultProtocol;
        }
        A[0] = static_cast<std::uint8_t>(protocol & 0xFF);
        return answer(1);
    };

    for (const ValueRow& row : kValueRows) {
        if (row.id == id) {
            return value(row);
        }
    }
    switch (id) {
        case GET_ENGINE_TEMP: {
            // A failed read is recorded and returned before the block is touched.
            const int r = OBDSimulatorGetTemp();
            if (r != kSimulatorRead) {
                Record(r);
                return r;
            }
            std::int32_t value = 0;
            {
                // The block is shared, so its temperature is read only while section is held.
                vorn::CriticalSectionLock lock(section);
                value = block->Temperature;
            }
            PutTwoBytes(A, value);
            return answer(2);
        }
        case GET_ENGINE_SPEED: {
            const int r = OBDSimulatorGetRPM();
            if (r != kSimulatorRead) {
                Record(r);
                return r;
            }
            std::int32_t rpm = 0;
            std::uint32_t tick = 0;
            {
                vorn::CriticalSectionLock lock(section);
                // The RPM answered is the newest sample in the block's history, taken while
                // section is held.
                NewestRPMSample(block->History, rpm, tick);
            }
            PutTwoBytes(A, rpm);
            return answer(2);
        }
        case GET_O2_CONFIGURATION: {
            // Whatever the reads reported: the sensors read so far.
            O2Configuration configuration{};
            GetSimulatorO2Configuration(&configuration);
            // The result of the reads is not checked. Count holds the sensors unpacked before any
            // failure, and a count that fails or is too large gives an empty configuration.
            return answer(static_cast<std::int32_t>(PackO2Configuration(configuration, A)));
        }
        case OXYGEN_SENSOR: {
            // The request must carry one packed sensor description, which is compared byte for
            // byte with the stored ones.
            if (n < kPackedO2SensorSize) {
                return ZARVO::ERC_BAD_PARAM;
            }
            float value1 = 0;
            float value2 = 0;
            const int r = GetSimulatorOxygenSensor(R, &value1, &value2);
            if (r != 0) {
                Record(r);
                return r;
            }
            PutPacked(A, 0, value1);
            PutPacked(A, 4, value2);
            return answer(8);
        }
        case GET_OBD_STATUS:
            return textRecord("simulator_obd_status", "simulator_obd_status_text");
        // readiness_code_qw holds the record in its low 6 bytes, sent lowest first:
        // 0x0000665544332211 answers 11 22 33 44 55 66.
        case GET_READINESS_RECORD: {
            std::uint64_t value = 0;
            if (ReadSimulatorQWORD("readiness_code_qw", &value) != kSimulatorRead) {
                // Any read failure answers and records ERC_NOT_SUPPORTED rather than the read's
                // own code.
                Record(ZARVO::ERC_NOT_SUPPORTED);
                return ZARVO::ERC_NOT_SUPPORTED;
            }
            for (int i = 0; i < 6; ++i) {
                A[i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
            return answer(6);
        }
        case INTERPRET_READINESS_SPARK:
        case INTERPRET_READINESS_COMPRESSION:
        case INTERPRET_READINESS_J1939: {
            std::int32_t bytes = 0;
            const int r = AnswerReadinessInterpretation(*emission, id, R, n, A, &bytes);
            // A nonzero code from the library leaves the answer invalid.
            return r != 0 ? r : answer(bytes);
        }
        case GET_DTC_COUNT:
        case GET_PENDING_DTC_COUNT: {
            // An empty request selects mask 2, which is class_a alone.
            const std::uint8_t mask = n == 0 ? 2 : R[0];
            PutPacked(A, 0, GetSimulatorDTCCount(id == GET_PENDING_DTC_COUNT, mask));
            return answer(4);
        }
        case GET_DTC:
        case GET_PENDING_DTC: {
            std::uint32_t capacity = 0;
            std::uint8_t mask = 0;
            if (!ReadDTCListRequest(R, n, &capacity, &mask)) {
                Record(ZARVO::ERC_BAD_PARAM);
                return ZARVO::ERC_BAD_PARAM;
            }
            // The buffer is sized to the requested capacity, which ReadDTCListRequest has already
            // bounded by MAX_DTC_CAPACITY.
            std::vector<std::uint32_t> dtcs(capacity, 0);
            std::uint32_t count = capacity;
            const bool pending = id == GET_PENDING_DTC;
            const int r = GetSimulatorDTCList(pending, &count, dtcs.data(), mask);
            // For a confirmed list, a failure still answers the codes that were read, together
            // with the error. For a pending list, any failure is recorded and nothing is answered.
            if (r != 0 && pending) {
                Record(r);
                return r;
            }
            // A missing value is skipped: the answer lists the codes read.
            answer(PackDTCList(A, dtcs.data(), count, DTCF_2BYTE));
            return r;
        }
        case DTC_TO_TEXT: {
            std::int32_t bytes = 0;
            const int r = AnswerDTCText(*emission, R, n, A, &bytes);
            return r != 0 ? r : answer(bytes);
        }
        case GET_VIN:
            return text("simulator_get_vin", "VIN45678901234567");
        case GET_CAL_ID:
            // The fallback is built with an explicit length of 11 so that its two trailing zero
            // bytes stay in the answer.
            return text("simulator_get_cal_id", std::string("00,000000\0\0", 11));
        case GET_CVN:
            return text("simulator_get_cvn", std::string("00,000000\0\0", 11));
        case GET_COMM_PROTOCOL: {
            std::uint32_t protocol = 0;
            const int r = ReadSimulatorDWORD("simulator_get_comm_protocol", &protocol);
            // Without a readable value, the default protocol is still answered as valid, but the
            // read's code is returned with it.
            A[0] =
                r == kSimulatorRead ? static_cast<std::uint8_t>(protocol & 0xFF) : kDefaultProtocol;
            answer(1);
            return r;
        }
        case GET_LAST_ERROR:
            // lastFailure, set through Record, is answered as its low byte.
            A[0] = static_cast<std::uint8_t>(lastFailure & 0xFF);
            return answer(1);
        case GET_VCI_SN_TEXT:
            return vciText("simulator_vci_sn_text", "0000-00");
        case GET_VCI_FIRMWARE_TEXT:
            return vciText("simulator_vci_fw", "0.00");
        case GET_EMISSION_CLASS:
            return textRecord("simulator_emission_class", "simulator_emission_class_text");
        case CLEAR_ALL_DTCS:
        case INIT_VCI:
        case RELEASE_VCI:
        case STOP_COMM_WITH_ECU:
        case WRITE_TO_LOG:
            return answer(0);
        case GET_COUNT_OF_ECUS: {
            std::uint32_t count = 0;
            const int r = ReadSimulatorDWORD("simulator_count_of_ecus", &count);
            // The count field is written even on failure, but the answer is marked valid only
            // after a successful read.
            PutPacked(A, 0, r == kSimulatorRead ? count : 0u);
            if (r != kSimulatorRead) {
                return r;
            }
            return answer(4);
        }
        case GET_ECU_LIST:
            return GetSimulatorECUList(valid, length);
        case GET_VOD_DISTANCE_AND_FUEL:
        case GET_PHEV_DISTANCE_DATA:
        case GET_PHEV_FUEL_DATA:
        case GET_PHEV_GRID_DATA: {
            const DoublesRow& row = DoublesRowOf(id);
            // GetSimulatorDoubles fills every slot, using the defaults where reads fail, so the
            // answer is always 8 bytes per name and the result is 0.
            GetSimulatorDoubles(row.function, row.prefix, row.names.data(), row.defaults.data(),
                                row.count, row.recorded, row.messagePrefix, length);
            return answer(8 * row.count);
        }
        case TEST_HW: {
            std::uint32_t value = 0;
            if (ReadSimulatorDWORD("simulator_test_hw", &value) != kSimulatorRead) {
                value = 0;
            }
            // The top byte of simulator_test_hw becomes 0xFF when it is nonzero, the next byte is
            // sent as it is, and the low 16 bits follow. For example, 0x01020304 answers FF 02 and
            // then the packed 0x0304.
            A[0] = (value >> 24) != 0 ? 0xFF : 0;
            A[1] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
            PutPacked(A, 2, static_cast<std::uint16_t>(value & 0xFFFF));
            return answer(4);
        }
        case AUTO_START_COMM_WITH_ECU:
            return delayedProtocol(1500);
        case START_COMM_WITH_ECU: {
            // delayedProtocol has already marked a 1-byte answer valid that holds the simulated
            // protocol. The result code then reports whether that protocol fits the wanted one.
            delayedProtocol(1000);
            const std::uint8_t simulated = A[0];
            const std::uint8_t wanted = n > 0 ? R[0] : 0;
            // A nonzero R[1] asks for an exact match. An empty request wants protocol 0.
            const bool exact = n > 1 && R[1] != 0;
            if (simulated == wanted) {
                return 0;
            }
            // Without the exact flag, a mismatch between ISO 9141-2 CARB and KWP2000 slow init in
            // either direction reports ERC_DIFFERENT_PROTOCOL_DETECTED. Every other mismatch
            // reports ERC_NOT_SUPPORTED.
            const bool kLinePair =
                (simulated == ISO_9141_2_CARB && wanted == ISO_14230_KWP2000_SLOW) ||
                (simulated == ISO_14230_KWP2000_SLOW && wanted == ISO_9141_2_CARB);
            return !exact && kLinePair ? ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED
                                       : ZARVO::ERC_NOT_SUPPORTED;
        }
        case AUTO_START_COMM_WITH_ENGINE_ECU:
            return delayedProtocol(500);
        case RESTART_COMM_WITH_ECU:
        case RECONNECT_ECU:
            vorn::Sleep(500);
            return answer(0);
        case IS_COMMUNICATION_ALIVE: {
            std::uint32_t value = 0;
            const int r = ReadSimulatorDWORD("simulator_is_communication_alive", &value);
            // A missing value answers 1 (alive) as valid data, but the read's code is returned
            // with it.
            A[0] = r == kSimulatorRead ? static_cast<std::uint8_t>(value & 0xFF) : 1;
            answer(1);
            return r;
        }
        case CHECK_FOR_DTC_TYPE: {
            const int r = AnswerDTCType(*emission, R, n, A);
            return r != 0 ? r : answer(1);
        }
        default:  // SendCommand and the terminate event have no simulation
            return ZARVO::ERC_NOT_SUPPORTED;
    }
}

// Fills count doubles at 8-byte steps from the values named prefix + names[i], using defaults[i]
// when a read fails. Each failure is logged as a warning with the name in capitals, for example
// "failed for CDFC_R, error code:", and is recorded when record is set. The function always
// returns 0.
int TOBDSimulatorThread::GetSimulatorDoubles(const char* function, const char* prefix,
                                             const char* const* names, const double* defaults,
                                             int count, bool record, const char* messagePrefix,
                                             std::int32_t* length) {
    std::uint8_t* A = block->AnswerData;
    for (int i = 0; i < count; ++i) {
        const std::string name = std::string(prefix) + names[i];
        double value = 0;
        const int r = ReadSimulatorDouble(name.c_str(), &value);
        if (r != kSimulatorRead) {
            value = defaults[i];
            std::string label = names[i];
            for (char& c : label) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            const std::string message = std::string(messagePrefix) + label + ", error code:";
            logger->LogInt(kWarning, function, message.c_str(), r);
            if (record) {
                Record(r);
            }
        }
        PutPacked(A, 8 * static_cast<std::size_t>(i), value);
    }
    *length = 8 * count;
    return 0;
}

int TOBDSimulatorThread::GetSimulatorO2Configuration(O2Configuration* configuration) {
    // Count is reset first, so a failure at any point leaves only the sensors that were unpacked
    // before it.
    configuration->Count = 0;
    std::uint32_t count = 0;
    int r = ReadSimulatorDWORD("simulator_o2_sensor_count", &count);
    if (r != kSimulatorRead) {
        return r;
    }
    // A count above kMaxO2Sensors is rejected with ERC_ERR before any sensor is read, so Sensors
    // is only indexed below that bound.
    if (count > static_cast<std::uint32_t>(kMaxO2Sensors)) {
        return ZARVO::ERC_ERR;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[64];
        // The sensors are stored as simulator_o2_serialised_sensor_0, _1 and onward, up to count -
        // 1.
        std::snprintf(name, sizeof name, "%s%u", "simulator_o2_serialised_sensor_", i);
        std::uint8_t packed[kPackedO2SensorSize] = {};
        std::size_t got = 0;
        r = ReadSimulatorBinary(name, packed, sizeof packed, &got);
        if (r != kSimulatorRead) {
            return r;
        }
        UnpackO2Sensor(configuration->Sensors[i], packed);
        configuration->Count = static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

// Finds the stored sensor whose packed bytes equal the request and reads its two singles from the
// sensor's name plus _value_1 and _value_2. No match gives ERC_CMD_REJECTED, and a match with an
// unreadable value gives ERC_ERR.
int TOBDSimulatorThread::GetSimulatorOxygenSensor(const std::uint8_t* wanted, float* value1,
                                                  float* value2) {
    std::uint32_t count = 0;
    const int r = ReadSimulatorDWORD("simulator_o2_sensor_count", &count);
    if (r != kSimulatorRead) {
        return r;
    }
    if (count > static_cast<std::uint32_t>(kMaxO2Sensors)) {
        return ZARVO::ERC_ERR;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%u", "simulator_o2_serialised_sensor_", i);
        std::uint8_t packed[kPackedO2SensorSize] = {};
        std::size_t got = 0;
        // A sensor that cannot be read matches nothing.
        if (ReadSimulatorBinary(name, packed, sizeof packed, &got) != kSimulatorRead ||
            got != kPackedO2SensorSize || std::memcmp(packed, wanted, sizeof packed) != 0) {
            continue;
        }
        const std::string first = std::string(name) + "_value_1";
        const std::string second = std::string(name) + "_value_2";
        if (ReadSimulatorSingle(first.c_str(), value1) != kSimulatorRead ||
            ReadSimulatorSingle(second.c_str(), value2) != kSimulatorRead) {
            return ZARVO::ERC_ERR;
        }
        return 0;
    }
    return ZARVO::ERC_CMD_REJECTED;
}

// Sums the per-class counts for each bit set in groupMask, and an unreadable class counts as 0.
// For example, mask 0x06 adds the class_b1 and class_c counts, with pending_ inserted into the
// names for pending codes.
std::uint32_t TOBDSimulatorThread::GetSimulatorDTCCount(bool pending, std::uint8_t groupMask) {
    std::uint32_t sum = 0;
    for (std::uint8_t bit : kClassBits) {
        if ((groupMask & bit) == 0) {
            continue;
        }
        const std::string name =
            std::string("simulator_dtc_count_") + (pending ? "pending_" : "") + ClassName(bit);
        std::uint32_t count = 0;
        if (ReadSimulatorDWORD(name.c_str(), &count) == kSimulatorRead) {
            sum += count;
        }
    }
    return sum;
}

int TOBDSimulatorThread::GetSimulatorDTCList(bool pending, std::uint32_t* count,
                                             std::uint32_t* dtcs, std::uint8_t groupMask) {
    // remaining caps the total at the caller's capacity. Classes are filled in kClassBits order,
    // with each class's codes placed right after the previous ones.
    std::uint32_t remaining = *count;
    std::uint32_t total = 0;
    int result = 0;
    for (std::uint8_t bit : kClassBits) {
        if (remaining == 0) {
            break;
        }
        if ((groupMask & bit) == 0) {
            continue;
        }
        const std::string name =
            std::string("simulator_dtc_count_") + (pending ? "pending_" : "") + ClassName(bit);
        std::uint32_t classCount = 0;
        if (ReadSimulatorDWORD(name.c_str(), &classCount) != kSimulatorRead) {
            classCount = 0;
        }
        // A class is never asked for more codes than the space left. For example, capacity 5 with
        // 3 class_a codes and 4 class_b1 codes takes 3 and then 2.
        classCount = std::min(classCount, remaining);
        // A class that fails partly still contributes the codes it read, and the whole list then
        // reports ERC_ERR.
        if (GetSimulatorClassDTCs(pending, bit, &classCount, dtcs + total) != 0) {
            result = ZARVO::ERC_ERR;
        }
        total += classCount;
        remaining -= classCount;
    }
    *count = total;
    return result;
}

// Reads codes from simulator_base_dtc_ plus an optional pending_, the class name and the indexes 0
// to *count - 1. The codes read are packed without gaps, *count becomes how many were read, and
// any unreadable index makes the result ERC_ERR.
int TOBDSimulatorThread::GetSimulatorClassDTCs(bool pending, std::uint8_t classBit,
                                               std::uint32_t* count, std::uint32_t* dtcs) {
    const std::string base = std::string("simulator_base_dtc_") + (pending ? "pending_" : "") +
                             ClassName(classBit) + "_";
    std::uint32_t read = 0;
    int result = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::string name = base + std::to_string(i);
        std::uint32_t dtc = 0;
        if (ReadSimulatorDWORD(name.c_str(), &dtc) != kSimulatorRead) {
            result = ZARVO::ERC_ERR;
            continue;
        }
        dtcs[read++] = dtc;
    }
    *count = read;
    return result;
}

// Reads the ECU count and, for each ECU, a DWORD holding its address and protocol plus a name,
// then packs them into the answer. Any failure is recorded and logged and leaves the answer
// invalid.
int TOBDSimulatorThread::GetSimulatorECUList(bool* valid, std::int32_t* length) {
    std::uint32_t count = 0;
    int r = ReadSimulatorDWORD("simulator_count_of_ecus", &count);
    if (r != kSimulatorRead) {
        logger->LogInt(kWarning, "GetSimulatorECUList",
                       "got ECU count from reg failed, err code:", r);
        count = 0;
    } else if (count < 1 || count > 256) {
        logger->LogInt(kWarning, "GetSimulatorECUList",
                       "wrong ECU count:", static_cast<int>(count));
        r = ZARVO::ERC_ERR;
    }
    if (r == kSimulatorRead && count == 0) {
        r = ZARVO::ERC_ERR;
    }
    // A failed count allocates no records. On every path, ecus frees whatever names were read when
    // it goes out of scope.
    ECUInfoList ecus(r == kSimulatorRead ? count : 0);
    std::vector<ECUInfoRecord>& list = ecus.records;
    for (std::uint32_t i = 0; r == kSimulatorRead && i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%u", "simulator_ecu_dword_no_", i);
        std::uint32_t value = 0;
        r = ReadSimulatorDWORD(name, &value);
        if (r != kSimulatorRead) {
            logger->LogInt(kWarning, "GetSimulatorECUList",
                           "got ECU dword part from reg failed, err code:", r);
            break;
        }
        list[i].address = static_cast<std::uint8_t>(value & 0xFF);
        // The low byte is the address and the bits above it are the protocol. For example, 0x0633
        // gives address 0x33 and protocol 6.
        list[i].protocol = static_cast<EOBD_PROTOCOL>(value >> 8);
        std::snprintf(name, sizeof name, "%s%u", "simulator_ecu_text_no_", i);
        // A failed name leaves r set, which ends the loop through its condition and fails the
        // whole list.
        r = ReadSimulatorHeapString(name, &list[i].name);
        if (r != kSimulatorRead) {
            logger->LogInt(kWarning, "GetSimulatorECUList",
                           "got ECU NAME part from reg failed, err code:", r);
        }
    }
    int result = r;
    if (result != 0) {
        Record(result);
        logger->LogInt(kError, "DoOBDSimulatorRequest",
                       "pOBD->GetECUList failed, error code:", result);
    } else {
        // The stored names, each up to its first zero byte.
        std::size_t used = 0;
        // true cuts each name at its first zero byte, because the heap string's size counts the
        // whole buffer, terminator included.
        result =
            PackECUList(list, true, block->AnswerData, &used, *logger, "DoOBDSimulatorRequest");
        if (result == 0) {
            *valid = true;
            *length = static_cast<std::int32_t>(used);
        }
    }
    return result;
}
