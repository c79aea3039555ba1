// The request numbers of the OBD request block: what the OBD service asks
// of its worker thread. Request and answer byte layouts are documented with
// the dispatcher (TOBDThread::DoOBDRequest).
#pragma once

#include <cstddef>
#include <cstdint>

namespace NSRTWrapper {

// The request block carries these numbers, so the OBD service and its worker thread must agree on
// every value. Renumbering or reusing one makes the thread answer another request than the one
// asked. The numbers run without a gap from 1 to 77.
inline constexpr std::uint8_t GET_ENGINE_TEMP = 1;
inline constexpr std::uint8_t GET_ENGINE_SPEED = 2;
inline constexpr std::uint8_t GET_O2_CONFIGURATION = 3;
inline constexpr std::uint8_t OXYGEN_SENSOR = 4;
inline constexpr std::uint8_t GET_OBD_STATUS = 5;
inline constexpr std::uint8_t GET_MI_STATUS = 6;
inline constexpr std::uint8_t GET_MIL_DISTANCE = 7;
inline constexpr std::uint8_t GET_MIL_ENGINE_RUN_TIME = 8;
inline constexpr std::uint8_t GET_READINESS_CODE = 9;
inline constexpr std::uint8_t GET_READINESS_RECORD = 10;
inline constexpr std::uint8_t INTERPRET_READINESS_SPARK = 11;
inline constexpr std::uint8_t INTERPRET_READINESS_COMPRESSION = 12;
inline constexpr std::uint8_t INTERPRET_READINESS_J1939 = 13;
inline constexpr std::uint8_t GET_DTC_COUNT = 14;
// The answer to this request grows by four bytes per code, which is what bounds the count by
// MAX_DTC_CAPACITY.
inline constexpr std::uint8_t GET_DTC = 15;
inline constexpr std::uint8_t DTC_TO_TEXT = 16;
inline constexpr std::uint8_t GET_VIN = 17;
inline constexpr std::uint8_t GET_CAL_ID = 18;
inline constexpr std::uint8_t GET_CVN = 19;
inline constexpr std::uint8_t GET_ACCELERATOR_PEDAL_POSITION = 20;
inline constexpr std::uint8_t GET_COMM_PROTOCOL = 21;
inline constexpr std::uint8_t GET_LAST_ERROR = 22;
inline constexpr std::uint8_t GET_RELATIVE_ACCELERATOR_PEDAL_POSITION = 23;
inline constexpr std::uint8_t GET_THROTTLE_POSITION = 24;
inline constexpr std::uint8_t GET_RELATIVE_THROTTLE_POSITION = 25;
inline constexpr std::uint8_t GET_BATTERY_VOLTAGE = 26;
inline constexpr std::uint8_t GET_FUEL_TYPE = 27;
inline constexpr std::uint8_t GET_TIME_SINCE_DTC_CLEARED = 28;
inline constexpr std::uint8_t GET_CALCULATED_LOAD = 29;
inline constexpr std::uint8_t GET_PENDING_DTC_COUNT = 30;
inline constexpr std::uint8_t GET_PENDING_DTC = 31;
inline constexpr std::uint8_t GET_VCI_SN_TEXT = 32;
inline constexpr std::uint8_t GET_VCI_SN = 33;
inline constexpr std::uint8_t GET_VCI_FIRMWARE_TEXT = 34;
inline constexpr std::uint8_t GET_ODOMETER_STATE = 35;
inline constexpr std::uint8_t GET_TIME_SINCE_ENGINE_START = 36;
inline constexpr std::uint8_t GET_WARMUPS_SINCE_DTC_CLEARED = 37;
inline constexpr std::uint8_t GET_DISTANCE_SINCE_DTC_CLEARED = 38;
inline constexpr std::uint8_t GET_CUMULATIVE_CONTINUOUS_MI_COUNTER = 39;
inline constexpr std::uint8_t GET_EMISSION_CLASS = 40;
inline constexpr std::uint8_t GET_NOX_CONTROL_SYSTEM_DATA = 41;
inline constexpr std::uint8_t GET_SCR_INDUCEMENT_SYSTEM_DATA = 42;
inline constexpr std::uint8_t GET_NOX_STATUS_AND_COUNTERS = 43;
inline constexpr std::uint8_t GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION = 44;
inline constexpr std::uint8_t GET_TIME_SINCE_LAST_DPF_REGENERATION = 45;
inline constexpr std::uint8_t GET_DPF_SOOT_LEVEL = 46;
inline constexpr std::uint8_t CLEAR_ALL_DTCS = 47;
inline constexpr std::uint8_t GET_COUNT_OF_ECUS = 48;
inline constexpr std::uint8_t GET_ECU_LIST = 49;
inline constexpr std::uint8_t GET_VOD_DISTANCE_AND_FUEL = 50;
inline constexpr std::uint8_t GET_PHEV_DISTANCE_DATA = 51;
inline constexpr std::uint8_t GET_PHEV_FUEL_DATA = 52;
inline constexpr std::uint8_t GET_PHEV_GRID_DATA = 53;
inline constexpr std::uint8_t INIT_VCI = 54;
inline constexpr std::uint8_t RELEASE_VCI = 55;
inline constexpr std::uint8_t TEST_HW = 56;
inline constexpr std::uint8_t AUTO_START_COMM_WITH_ECU = 57;
inline constexpr std::uint8_t START_COMM_WITH_ECU = 58;
inline constexpr std::uint8_t AUTO_START_COMM_WITH_ENGINE_ECU = 59;
inline constexpr std::uint8_t STOP_COMM_WITH_ECU = 60;
inline constexpr std::uint8_t RESTART_COMM_WITH_ECU = 61;
inline constexpr std::uint8_t RECONNECT_ECU = 62;
inline constexpr std::uint8_t IS_COMMUNICATION_ALIVE = 63;
inline constexpr std::uint8_t IS_12V_CONNECTED = 64;
inline constexpr std::uint8_t CHECK_FOR_DTC_TYPE = 65;
inline constexpr std::uint8_t GET_AVERAGE_REAGENT_CONSUMPTION = 66;
// The request holds the ECU address byte and the u32 response capacity around the command bytes.
// Its size limits are SEND_COMMAND_MAX_REQUEST and SEND_COMMAND_MAX_RESPONSE below.
inline constexpr std::uint8_t SEND_COMMAND = 67;
inline constexpr std::uint8_t GET_TERMINATE_EVENT_HANDLE = 68;
// The text sent is at most MAX_LOG_TEXT (511) characters, the same limit IOBD::WriteToLog states.
inline constexpr std::uint8_t WRITE_TO_LOG = 69;
inline constexpr std::uint8_t GET_OBD_OIL_TEMP = 70;
inline constexpr std::uint8_t GET_OBD_COOLER_TEMP = 71;
inline constexpr std::uint8_t GET_OBD_ECU_STATUS = 72;
inline constexpr std::uint8_t GET_MIL_SUMMARY_STATUS = 73;
inline constexpr std::uint8_t GET_MIL_STATUS = 74;
inline constexpr std::uint8_t GET_ETHANOL_PCT = 75;
inline constexpr std::uint8_t GET_FREE_RUNNING_RPM = 76;
inline constexpr std::uint8_t GET_MAX_LIMITER_RPM = 77;

// Together with LAST_REQUEST this bounds the valid numbers, which relies on the list having no
// gap.
inline constexpr std::uint8_t FIRST_REQUEST = GET_ENGINE_TEMP;
// A new request takes the next number, 78, and this bound must move to it, or the new number falls
// outside the range.
inline constexpr std::uint8_t LAST_REQUEST = GET_MAX_LIMITER_RPM;

// Sizes of the block's two byte areas.
inline constexpr std::size_t REQUEST_CAPACITY = 516;
// The answer bounds derive from this size. At 10240 bytes a DTC answer of 4 + 4 * 2558 + 1 = 10237
// bytes fits, while 2559 codes would need 10241, hence MAX_DTC_CAPACITY. Changing this value means
// recomputing that bound and SEND_COMMAND_MAX_RESPONSE.
inline constexpr std::size_t ANSWER_CAPACITY = 10240;
// The largest DTC count whose answer (4 + 4c + 1 bytes) fits the answer area.
inline constexpr std::uint32_t MAX_DTC_CAPACITY = 2558;
// The longest text WriteToLog sends.
inline constexpr std::size_t MAX_LOG_TEXT = 511;
// SendCommand: the ECU address byte and the u32 response capacity around
// the command bytes; its answer starts with the response length as u32.
inline constexpr std::size_t SEND_COMMAND_OVERHEAD = 5;
// 516 - 5 = 511 command bytes fit beside the address and the capacity.
inline constexpr std::size_t SEND_COMMAND_MAX_REQUEST = REQUEST_CAPACITY - SEND_COMMAND_OVERHEAD;
// 10240 - 4 = 10236 response bytes fit after the u32 length at the start of the answer.
inline constexpr std::size_t SEND_COMMAND_MAX_RESPONSE = ANSWER_CAPACITY - 4;

}  // namespace NSRTWrapper
