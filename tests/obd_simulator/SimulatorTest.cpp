// The simulator: its registry readers, the simulated readings and state,
// the request table answered from a registry file, the lock, and the
// service switched to simulation by the per-user switch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../obd_service/FakeEmission.h"
#include "../obd_service/ServiceFixture.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/RTOBDWrapper.h"
#include "core/SimulatorRegistry.h"
#include "core/TOBDSimulatorThread.h"

using namespace NSRTWrapper;
using obdtest::FakeEmission;
using obdtest::RecordingTarget;
using obdtest::WaitFor;

namespace {

// Copies the object representation of value into a vector of sizeof(T) bytes in the host's byte
// order. This is how the tests build the byte layout a request or answer carries; for example,
// Bytes<std::uint32_t>(111) gives four bytes.
template <typename T>
std::vector<std::uint8_t> Bytes(T value) {
    std::vector<std::uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// Builds the right-hand side of a "name"=value line in the .reg text form: "dword:" followed by
// eight zero-padded lowercase hex digits, so 0x0101 becomes "dword:00000101".
std::string Dword(std::uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return text;
}

// Joins the bytes as two lowercase hex digits each, separated by commas, after the given kind and
// a colon. For example, {1,2,10} becomes "hex:01,02,0a", and an empty vector gives just "hex:".
// Other kinds such as hex(b) are written straight into the test strings.
std::string Hex(const std::vector<std::uint8_t>& bytes, const char* kind = "hex") {
    std::string out = std::string(kind) + ":";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two digits plus the terminator.
        char b[4];
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += (i ? "," : "") + std::string(b);
    }
    return out;
}

// Each test gets a fresh request block, a fake library and a critical section. Make only
// constructs the simulator, so most tests call its methods directly on the test thread. Only
// APostedRequestEndsTheCycleWait starts it.
class SimulatorTest : public obdtest::RegistryFolderTest {
protected:
    void SetUp() override {
        RegistryFolderTest::SetUp();
        block = CreateOBDRequestBlock(0, 0, 0);
    }
    void TearDown() override {
        // A simulator that was made gets StopRequested under the shared section before it is
        // destroyed. The block is freed only after that, because the simulator still refers to it
        // until then.
        if (simulator) {
            {
                vorn::CriticalSectionLock lock(section);
                block->StopRequested = 1;
            }
            simulator.reset();
        }
        FreeOBDRequestBlock(block);
        RegistryFolderTest::TearDown();
    }
    // The simulator key with these "name"=value lines (none: no key at all).
    void Values(const std::vector<std::string>& lines, const std::string& more = "") {
        std::string text;
        // With no lines, only "\n" plus the extra text is written, so the simulator key is absent.
        // The tests rely on each call replacing what the previous call wrote: Values({}) after
        // earlier values makes the readers answer kSimulatorNoKey.
        if (!lines.empty()) {
            text = "[HKEY_CURRENT_USER\\Software\\Vorn\\VornEmission\\OBD\\Simulator]\n";
            for (const auto& line : lines) {
                text += line + "\n";
            }
        }
        WriteUserHive(text + "\n" + more);
    }
    // The simulator reads its data through the fake library object, which is never loaded from a
    // file.
    TOBDSimulatorThread& Make() {
        OBDLibrarySource source;
        source.object = &fake;
        simulator = std::make_unique<TOBDSimulatorThread>(block, section, source);
        return *simulator;
    }
    // A result of -1 marks an Answer that Run never filled.
    struct Answer {
        int result = -1;
        bool valid = false;
        std::vector<std::uint8_t> bytes;
    };
    // Plays the client side of the request handshake synchronously. It sets the id, the length and
    // the data, raises RequestPending and clears AnswerReady. After the simulator answers, it
    // checks that AnswerReady was set, RequestPending was cleared and ResultCode matches the
    // return value. No lock is taken, since no simulator thread runs here.
    Answer Run(int id, const std::vector<std::uint8_t>& request = {}) {
        // The id is narrowed to one byte, so every request id used must fit in a byte.
        block->RequestId = static_cast<std::uint8_t>(id);
        block->RequestLength = static_cast<std::int32_t>(request.size());
        // memcpy is skipped for an empty request, because data() of an empty vector may be null,
        // and passing null to memcpy is undefined even for zero bytes.
        if (!request.empty()) {
            std::memcpy(block->RequestData, request.data(), request.size());
        }
        block->RequestPending = 1;
        block->AnswerReady = 0;
        Answer a;
        a.result = simulator->DoOBDSimulatorRequest();
        EXPECT_EQ(block->AnswerReady, 1);
        EXPECT_EQ(block->RequestPending, 0);
        EXPECT_EQ(block->ResultCode, a.result);
        a.valid = block->AnswerValid != 0;
        // The answer bytes are copied up to AnswerLength whether or not AnswerValid is set, so the
        // tests can check bytes left beside a failure.
        a.bytes.assign(block->AnswerData, block->AnswerData + block->AnswerLength);
        return a;
    }

    FakeEmission fake;
    vorn::CRITICAL_SECTION section;
    OBDRequestBlock* block = nullptr;
    std::unique_ptr<TOBDSimulatorThread> simulator;
};

TEST_F(SimulatorTest, ReadersOfEveryKind) {
    // No key at all is reported as kSimulatorNoKey, as distinct from a key that lacks the named
    // value.
    Values({});
    std::uint32_t dw = 0;
    EXPECT_EQ(ReadSimulatorDWORD("d", &dw), kSimulatorNoKey);
    Values({"\"d\"=" + Dword(0x12345678), "\"db\"=hex:01,02,03,04", "\"d5\"=hex:01,02,03,04,05",
            "\"s\"=\"text\"", "\"q\"=hex(b):08,07,06,05,04,03,02,01", "\"q4\"=" + Dword(9),
            "\"f\"=" + Dword(0x3FC00000), "\"g\"=hex(b):00,00,00,00,00,00,f8,3f",
            "\"o\"=" + Dword(99980), "\"b\"=hex:0a,0b,0c",
            "\"long\"=\"" + std::string(20, 'x') + "\"", "\"cz\"=\"Čáp\""});
    EXPECT_EQ(ReadSimulatorDWORD("d", &dw), 0);
    EXPECT_EQ(dw, 0x12345678u);
    // A four-byte binary value is also accepted as a DWORD, taken with its first byte lowest:
    // 01,02,03,04 gives 0x04030201.
    EXPECT_EQ(ReadSimulatorDWORD("db", &dw), 0);
    EXPECT_EQ(dw, 0x04030201u);
    dw = 7;
    // A five-byte binary value, a string, a qword and an absent name are all refused with
    // kSimulatorNoValue.
    for (const char* bad : {"d5", "s", "q", "missing"}) {
        EXPECT_EQ(ReadSimulatorDWORD(bad, &dw), kSimulatorNoValue) << bad;
    }
    EXPECT_EQ(dw, 7u) << "a failed read leaves the output alone";
    std::int32_t offset = 0;
    // The offset reader takes the stored value minus 100000: 99980 gives -20.
    EXPECT_EQ(ReadSimulatorOffsetDWORD("o", &offset), 0);
    EXPECT_EQ(offset, -20);
    float single = 0;
    // The dword's bits are read as an IEEE single: 0x3FC00000 is 1.5.
    EXPECT_EQ(ReadSimulatorSingle("f", &single), 0);
    EXPECT_EQ(single, 1.5f);
    std::uint64_t qw = 0;
    // The hex(b) bytes 08 down to 01 form the qword 0x0102030405060708, lowest byte first. A dword
    // stored under q4 is not widened to a qword.
    EXPECT_EQ(ReadSimulatorQWORD("q", &qw), 0);
    EXPECT_EQ(qw, 0x0102030405060708u);
    EXPECT_EQ(ReadSimulatorQWORD("q4", &qw), kSimulatorNoValue);
    double dbl = 0;
    // The eight bytes ending f8,3f are the IEEE double 1.5.
    EXPECT_EQ(ReadSimulatorDouble("g", &dbl), 0);
    EXPECT_EQ(dbl, 1.5);
    char text[8];
    EXPECT_EQ(ReadSimulatorText("s", text, sizeof text), 0);
    EXPECT_STREQ(text, "text");
    // Text that does not fit the buffer is refused rather than cut short: 20 characters do not fit
    // in 8 bytes.
    EXPECT_EQ(ReadSimulatorText("long", text, sizeof text), kSimulatorNoValue);
    EXPECT_EQ(ReadSimulatorText("d", text, sizeof text), kSimulatorNoValue);
    HeapString heap{nullptr, 0};
    // The same HeapString is reused for each read, and the heap reader sizes the buffer to the
    // text itself, so the 20 characters that failed above are delivered here.
    EXPECT_EQ(ReadSimulatorHeapString("long", &heap), 0);
    EXPECT_EQ(heap.size, 22);  // 20 characters, terminator, one more
    EXPECT_EQ(std::string(heap.data), std::string(20, 'x'));
    EXPECT_EQ(ReadSimulatorHeapString("s", &heap), 0);
    EXPECT_EQ(std::string(heap.data), "text");
    EXPECT_EQ(ReadSimulatorHeapString("d", &heap), kSimulatorNoValue);
    // The settings' UTF-8 is handed out as the library's windows-1250.
    EXPECT_EQ(ReadSimulatorHeapString("cz", &heap), 0);
    EXPECT_EQ(std::string(heap.data), "\xC8\xE1p");
    EXPECT_EQ(heap.size, 5);  // 3 characters, terminator, one more
    // The fixed-buffer text reader applies the same windows-1250 conversion. Three bytes plus the
    // terminator fit in 8.
    EXPECT_EQ(ReadSimulatorText("cz", text, sizeof text), 0);
    EXPECT_STREQ(text, "\xC8\xE1p");
    // The heap reader's buffer comes from the process heap, so it is given back with HeapFree.
    vorn::HeapFree(vorn::GetProcessHeap(), 0, heap.data);
    std::uint8_t record[3] = {};
    std::size_t got = 0;
    // The binary reader reports the length it read. A 3-byte value in a 2-byte record gives
    // kSimulatorTooLong, and a text value gives kSimulatorNoValue.
    EXPECT_EQ(ReadSimulatorBinary("b", record, 3, &got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(record[2], 0x0C);
    EXPECT_EQ(ReadSimulatorBinary("b", record, 2, &got), kSimulatorTooLong);
    EXPECT_EQ(ReadSimulatorBinary("s", record, 3, &got), kSimulatorNoValue);
}

TEST_F(SimulatorTest, TemperatureTakesTheOffsetRule) {
    struct Case {
        std::uint32_t stored;
        int celsius;
    };
    TOBDSimulatorThread& sim = Make();
    // The offset rule traced: 99980 gives -20, 99700 gives -300 and 100150 gives 150. The small
    // value 90 stays 90, and 0xFFFFFFEC is read as the signed -20.
    for (const Case c : {Case{99980, -20}, Case{90, 90}, Case{0xFFFFFFECu, -20}, Case{99700, -300},
                         Case{100150, 150}}) {
        Values({"\"engine_temp\"=" + Dword(c.stored)});
        EXPECT_EQ(sim.OBDSimulatorGetTemp(), 0);
        EXPECT_EQ(block->Temperature, c.celsius) << c.stored;
        EXPECT_EQ(block->TempSupported, 1);
    }
    // Minimum and maximum track the extremes across the five readings: -300 from 99700 and 150
    // from 100150.
    EXPECT_EQ(block->TempMin, -300);
    EXPECT_EQ(block->TempMax, 150);
    // A missing key: the result is kept, the reading and its support stay.
    Values({});
    EXPECT_EQ(sim.OBDSimulatorGetTemp(), kSimulatorNoKey);
    EXPECT_EQ(block->TempResult, kSimulatorNoKey);
    EXPECT_EQ(block->TempSupported, 1);
    EXPECT_EQ(block->Temperature, 150);
    // The engine-speed reading follows the same rule: a missing key is kept as RPMResult.
    EXPECT_EQ(sim.OBDSimulatorGetRPM(), kSimulatorNoKey);
    EXPECT_EQ(block->RPMResult, kSimulatorNoKey);
    Values({"\"engine_speed\"=" + Dword(1800)});
    EXPECT_EQ(sim.OBDSimulatorGetRPM(), 0);
    // A good read puts the speed into the history and clears RPMResult back to 0.
    EXPECT_EQ(block->History.NewestRPM, 1800);
    EXPECT_EQ(block->RPMResult, 0);
}

TEST_F(SimulatorTest, StatePublishesAnIndexTheWindowsUnderstand) {
    TOBDSimulatorThread& sim = Make();
    RecordingTarget target;
    block->NotifyWindow = target.window;
    // The status is always taken minus 100000: 100002 gives OBDState 2, which is published as
    // kStateCommunicating.
    Values({"\"simulator_status\"=" + Dword(100002)});
    sim.PublishSimulatorState();
    EXPECT_EQ(block->OBDState, 2);
    EXPECT_EQ(block->StateIndex, kStateCommunicating);
    Values({"\"simulator_status\"=" + Dword(100005)});
    sim.PublishSimulatorState();
    EXPECT_EQ(block->StateIndex, kStateVCINotConnected);
    // A plain 2 gives -99998, which publishes the same index as 100005.
    Values({"\"simulator_status\"=" + Dword(2)});
    sim.PublishSimulatorState();
    EXPECT_EQ(block->OBDState, -99998);
    Values({});
    sim.PublishSimulatorState();
    EXPECT_EQ(block->OBDState, -99998) << "the simulated state keeps its value";
    // Four publishes produced three notifications, the last two with the same index.
    EXPECT_EQ(target.Indices(), (std::vector<int>{kStateCommunicating, kStateVCINotConnected,
                                                  kStateVCINotConnected}));
}

TEST_F(SimulatorTest, RequestsAnsweredFromTheRegistry) {
    // Values absent here, such as mil_distance, the engine run time and the average reagent
    // consumption, are answered from defaults: 111, 222 and 1.234. The fuel type 0x0104 answers
    // {4}, and the time since codes were cleared, 0x00011234, answers its low two bytes
    // {0x34,0x12}.
    Values({
        "\"mi_status\"=" + Dword(0x0101), "\"simulator_get_vin\"=\"WDB12345678901234\"",
        "\"simulator_accelerator_pedal_position\"=" + Dword(0x42480000),  // 50.0
        "\"simulator_get_comm_protocol\"=" + Dword(0), "\"simulator_fuel_type\"=" + Dword(0x0104),
        "\"simulator_time_since_dtc_cleared\"=" + Dword(0x00011234),
        "\"simulator_nox_control_system_data\"=" + Hex({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        "\"simulator_scr_inducement_system_data\"=" + Hex(std::vector<std::uint8_t>(14, 1)),
        "\"simulator_test_hw\"=" + Dword(0x01050003), "\"simulator_obd_status\"=" + Dword(6),
        "\"simulator_obd_status_text\"=\"EOBD\"",
        "\"readiness_code_qw\"=hex(b):00,00,07,65,00,01,00,00",
        "\"simulator_count_of_ecus\"=" + Dword(2), "\"simulator_ecu_dword_no_0\"=" + Dword(0x05E8),
        "\"simulator_ecu_text_no_0\"=\"ECM\"", "\"simulator_ecu_dword_no_1\"=" + Dword(0x05E9),
        "\"simulator_ecu_text_no_1\"=\"\"",
        "\"simulator_vod_distance_and_fuel_dt_l\"=hex(b):00,00,00,00,00,00,24,40",  // 10.0
    });
    Make();
    struct Case {
        int id;
        int result;
        std::vector<std::uint8_t> bytes;
    };
    // The VIN is the 17 characters, a terminator and one more zero. The 14-byte SCR record is too
    // large, while the 10-byte NOx record fits. The ECU list is a dword count, then for each ECU a
    // two-byte address, a dword text length and the text without a terminator: 4 + (2+4+3) + (2+4)
    // = 19 bytes. A failed read is recorded, so GET_LAST_ERROR then answers kSimulatorNoValue.
    const std::vector<Case> cases = {
        {GET_MI_STATUS, 0, {1}},
        {GET_MIL_DISTANCE, 0, Bytes<std::uint32_t>(111)},
        {GET_MIL_ENGINE_RUN_TIME, 0, Bytes<std::uint32_t>(222)},
        {GET_VIN,
         0,
         {'W', 'D', 'B', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', 0,
          0}},
        {GET_ACCELERATOR_PEDAL_POSITION, 0, Bytes(50.0f)},
        {GET_COMM_PROTOCOL, 0, {0}},
        {GET_FUEL_TYPE, 0, {4}},
        {GET_TIME_SINCE_DTC_CLEARED, 0, {0x34, 0x12}},
        {GET_NOX_CONTROL_SYSTEM_DATA, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {GET_SCR_INDUCEMENT_SYSTEM_DATA, ZARVO::ERC_SMALL_BUFFER, {}},
        {GET_OBD_STATUS, 0, {6, 6, 0, 0, 0, 'E', 'O', 'B', 'D', 0, 0}},
        {GET_READINESS_RECORD, 0, {0, 0, 7, 0x65, 0, 1}},
        {GET_ECU_LIST, 0, {2, 0, 0, 0, 0xE8, 5, 3, 0, 0, 0, 'E', 'C', 'M', 0xE9, 5, 0, 0, 0, 0}},
        {GET_AVERAGE_REAGENT_CONSUMPTION, 0, Bytes(1.234f)},
        {GET_CALCULATED_LOAD, kSimulatorNoValue, {}},
        {GET_LAST_ERROR, 0, {kSimulatorNoValue}},
        {GET_ODOMETER_STATE, kSimulatorNoValue, {}},
        {GET_LAST_ERROR, 0, {kSimulatorNoValue}},
        {GET_VCI_SN_TEXT, 0, {'0', '0', '0', '0', '-', '0', '0', 0}},
        {GET_VCI_FIRMWARE_TEXT, 0, {'0', '.', '0', '0', 0}},
        {SEND_COMMAND, ZARVO::ERC_NOT_SUPPORTED, {}},
        {GET_TERMINATE_EVENT_HANDLE, ZARVO::ERC_NOT_SUPPORTED, {}},
        {GET_OBD_OIL_TEMP, ZARVO::ERC_NOT_SUPPORTED, {}},
        {GET_MAX_LIMITER_RPM, ZARVO::ERC_NOT_SUPPORTED, {}},
        {CLEAR_ALL_DTCS, 0, {}},
    };
    for (const auto& c : cases) {
        const Answer a = Run(c.id);
        EXPECT_EQ(a.result, c.result) << "request " << c.id;
        EXPECT_EQ(a.bytes, c.bytes) << "request " << c.id;
        // In this table the answer is valid exactly when the result is 0. GET_DTC below shows that
        // this does not hold for every request.
        EXPECT_EQ(a.valid, c.result == 0) << "request " << c.id;
    }
    EXPECT_EQ(Run(TEST_HW).bytes, (std::vector<std::uint8_t>{0xFF, 5, 3, 0}));
    // The record holds four doubles, 32 bytes. The second is 10.0 from the registry; the first and
    // fourth are the defaults 1.1 and 1.4.
    const Answer vod = Run(GET_VOD_DISTANCE_AND_FUEL);
    ASSERT_EQ(vod.bytes.size(), 32u);
    double values[4];
    std::memcpy(values, vod.bytes.data(), 32);
    EXPECT_EQ(values[0], 1.1);
    EXPECT_EQ(values[1], 10.0);
    EXPECT_EQ(values[3], 1.4);
    // The library computes the conversions.
    std::vector<std::uint8_t> dtc = Bytes<std::uint32_t>(0x420);
    dtc.push_back(1);
    fake.text = "P";
    EXPECT_EQ(Run(DTC_TO_TEXT, dtc).bytes.size(), 4u + std::string("P#1056/1").size());
    EXPECT_EQ(Run(INTERPRET_READINESS_J1939, {0, 0, 1, 0, 0, 2}).bytes.size(), 5u);
    // Texts are bounded by the answer area.
    fake.text = std::string(ANSWER_CAPACITY, 'D');
    EXPECT_EQ(Run(DTC_TO_TEXT, dtc).result, ZARVO::ERC_SMALL_BUFFER);
    // A VIN needs its text, a terminator and one more byte. With ANSWER_CAPACITY characters that
    // overflows, and ANSWER_CAPACITY-2 characters fill the area exactly.
    Values({"\"simulator_get_vin\"=\"" + std::string(ANSWER_CAPACITY, 'V') + "\""});
    EXPECT_EQ(Run(GET_VIN).result, ZARVO::ERC_SMALL_BUFFER) << "text, zero and one more byte";
    Values({"\"simulator_get_vin\"=\"" + std::string(ANSWER_CAPACITY - 2, 'V') + "\""});
    EXPECT_EQ(Run(GET_VIN).bytes.size(), ANSWER_CAPACITY);
    // A last request byte of 1 is refused with ERC_BAD_PARAM, while the request with 2 above
    // answered 5 bytes.
    EXPECT_EQ(Run(INTERPRET_READINESS_J1939, {0, 0, 1, 0, 0, 1}).result, ZARVO::ERC_BAD_PARAM);
}

TEST_F(SimulatorTest, StartCommunicationComparesTheProtocols) {
    struct Case {
        std::uint32_t simulated;
        std::uint8_t wanted;
        bool exact;
        int result;
    };
    Make();
    // The request is the wanted protocol and an exact flag. A mismatch without the flag reports
    // ERC_DIFFERENT_PROTOCOL_DETECTED, and a mismatch with the flag reports ERC_NOT_SUPPORTED.
    // Simulated 5 against wanted 6 fails even without the flag. Only 5 against 5 with the flag
    // succeeds.
    for (const Case c : {Case{0, 1, false, ZARVO::ERC_DIFFERENT_PROTOCOL_DETECTED},
                         Case{0, 1, true, ZARVO::ERC_NOT_SUPPORTED},
                         Case{5, 6, false, ZARVO::ERC_NOT_SUPPORTED}, Case{5, 5, true, 0}}) {
        Values({"\"simulator_get_comm_protocol\"=" + Dword(c.simulated)});
        const Answer a =
            Run(START_COMM_WITH_ECU, {c.wanted, c.exact ? std::uint8_t{1} : std::uint8_t{0}});
        EXPECT_EQ(a.result, c.result) << c.simulated << "/" << int{c.wanted};
        // The answer byte is the simulated protocol whether or not the start succeeded.
        EXPECT_EQ(a.bytes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.simulated)});
    }
}

// Each double read from the registry or, missing, its default; a missing
// value is logged by its name in capitals and, except for the VOD record,
// becomes the last failure.
TEST_F(SimulatorTest, DoublesTakeTheirDefaultsAndLogEachMissingOne) {
    // Only the last grid value is stored, 10.0, so every other double comes from its default.
    Values({"\"simulator_plug_in_hybrid_vehicle_grid_data_ge_l\"=hex(b):00,00,00,00,00,00,24,40"});
    Make();
    struct Case {
        int id;
        std::vector<double> values;
        const char* logged;
    };
    const Case cases[] = {
        {GET_VOD_DISTANCE_AND_FUEL,
         {1.1, 1.2, 1.3, 1.4},
         "GetSimulatorVODDistanceAndFuel:pOBD->GetVOD_DistanceAndFuel failed for FC_L, error "
         "code:"},
        {GET_PHEV_DISTANCE_DATA,
         {2.1, 2.2, 2.3, 2.4, 2.5, 2.6},
         "GetSimulatorPlugInHybridVehicleDistanceData:failed for CIDT_R, error code:"},
        {GET_PHEV_FUEL_DATA,
         {3.1, 3.2, 3.3, 3.4},
         "GetSimulatorPlugInHybridVehicleFuelData:failed for CDFC_L, error code:"},
        {GET_PHEV_GRID_DATA,
         {4.1, 4.2, 4.3, 4.4, 4.5, 10.0},
         "GetSimulatorPlugInHybridVehicleGridData:failed for CDERGE_L, error code:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Answer a = Run(c.id);
        EXPECT_EQ(a.result, 0);
        // Each double takes eight bytes of the answer.
        ASSERT_EQ(a.bytes.size(), 8 * c.values.size());
        std::vector<double> values(c.values.size());
        std::memcpy(values.data(), a.bytes.data(), a.bytes.size());
        EXPECT_EQ(values, c.values);
    }
    // Only the recorded rows leave their failure behind.
    simulator.reset();
    Make();
    // A fresh simulator starts with last error 0.
    EXPECT_EQ(Run(GET_LAST_ERROR).bytes, std::vector<std::uint8_t>{0});
    Run(GET_VOD_DISTANCE_AND_FUEL);
    EXPECT_EQ(Run(GET_LAST_ERROR).bytes, std::vector<std::uint8_t>{0});
    Run(GET_PHEV_FUEL_DATA);
    EXPECT_EQ(Run(GET_LAST_ERROR).bytes, std::vector<std::uint8_t>{kSimulatorNoValue});

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // UTF-16LE with its byte-order mark: keep the ASCII of each unit.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            log += bytes[i];
        }
    }
    for (const Case& c : cases) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged;
    }
}

// Missing DTC values are skipped: the answer lists the codes that were
// read, with result 1 (no answer at all for pending codes).
TEST_F(SimulatorTest, TroubleCodesFromTheClasses) {
    // Class a claims 3 codes but stores only _0 and _2. Class c stores its one code, and pending
    // class a claims 2 but stores only _0.
    Values({"\"simulator_dtc_count_class_a\"=" + Dword(3),
            "\"simulator_base_dtc_class_a_0\"=" + Dword(0x0133),
            "\"simulator_base_dtc_class_a_2\"=" + Dword(0x0420),
            "\"simulator_dtc_count_class_c\"=" + Dword(1),
            "\"simulator_base_dtc_class_c_0\"=" + Dword(0x4156),
            "\"simulator_dtc_count_pending_class_a\"=" + Dword(2),
            "\"simulator_base_dtc_pending_class_a_0\"=" + Dword(0x0300)});
    Make();
    // Without a request byte the count is class a's 3. With 0x1E it is 4, which matches class a's
    // 3 and class c's 1 together.
    EXPECT_EQ(Run(GET_DTC_COUNT).bytes, Bytes<std::uint32_t>(3));
    EXPECT_EQ(Run(GET_DTC_COUNT, {0x1E}).bytes, Bytes<std::uint32_t>(4));
    EXPECT_EQ(Run(GET_PENDING_DTC_COUNT, {0x02}).bytes, Bytes<std::uint32_t>(2));

    // The request is a dword capacity and a byte. The answer is a dword count, each code as a
    // dword, then the DTCF_2BYTE format byte. The missing _1 makes the result ERC_ERR, yet the
    // list is valid and nothing is recorded.
    auto request = Bytes<std::uint32_t>(10);
    request.push_back(0x12);
    Answer a = Run(GET_DTC, request);
    EXPECT_EQ(a.result, ZARVO::ERC_ERR);
    EXPECT_TRUE(a.valid);
    std::vector<std::uint8_t> expected = Bytes<std::uint32_t>(3);
    for (std::uint32_t d : {0x0133u, 0x0420u, 0x4156u}) {
        auto b = Bytes(d);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    expected.push_back(DTCF_2BYTE);
    EXPECT_EQ(a.bytes, expected);
    EXPECT_EQ(Run(GET_LAST_ERROR).bytes, std::vector<std::uint8_t>{0}) << "not recorded";

    // With a capacity of 1 the list is 4 + 4 + 1 bytes.
    request = Bytes<std::uint32_t>(1);
    request.push_back(0x12);
    a = Run(GET_DTC, request);
    EXPECT_EQ(a.result, 0) << "the capacity ends the list before the missing value";
    EXPECT_EQ(a.bytes.size(), 4u + 4 + 1);

    // Pending codes that are missing leave no valid answer and record 1 as the last error.
    a = Run(GET_PENDING_DTC, Bytes<std::uint32_t>(10));
    EXPECT_EQ(a.result, ZARVO::ERC_ERR);
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(Run(GET_LAST_ERROR).bytes, std::vector<std::uint8_t>{1});

    // A capacity of 0 or 2559 is refused, while 2558 is taken and then fails on the missing code.
    for (std::uint32_t capacity : {0u, 2559u}) {
        EXPECT_EQ(Run(GET_DTC, Bytes(capacity)).result, ZARVO::ERC_BAD_PARAM);
    }
    EXPECT_EQ(Run(GET_DTC, Bytes<std::uint32_t>(2558)).result, ZARVO::ERC_ERR);
}

TEST_F(SimulatorTest, EcuCountOutsideItsRangeFails) {
    Make();
    // Counts of 0 and 257 are refused with ERC_ERR.
    for (std::uint32_t count : {0u, 257u}) {
        Values({"\"simulator_count_of_ecus\"=" + Dword(count)});
        const Answer a = Run(GET_ECU_LIST);
        EXPECT_EQ(a.result, ZARVO::ERC_ERR) << count;
        EXPECT_FALSE(a.valid);
    }
    // Two ECUs with only the first address stored fail with kSimulatorNoValue.
    Values({"\"simulator_count_of_ecus\"=" + Dword(2), "\"simulator_ecu_dword_no_0\"=" + Dword(1)});
    EXPECT_EQ(Run(GET_ECU_LIST).result, kSimulatorNoValue);
}

TEST_F(SimulatorTest, OxygenSensorsAreFoundByTheirPackedRecord) {
    // The 14-byte packed record is stored and also sent as the request, so the sensor is looked up
    // by matching it.
    const std::vector<std::uint8_t> sensor = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0xE8, 0x14};
    Values({"\"simulator_o2_sensor_count\"=" + Dword(1),
            "\"simulator_o2_serialised_sensor_0\"=" + Hex(sensor),
            "\"simulator_o2_serialised_sensor_0_value_1\"=" + Dword(0x3F000000),
            "\"simulator_o2_serialised_sensor_0_value_2\"=" + Dword(0x3F800000)});
    Make();
    Answer a = Run(OXYGEN_SENSOR, sensor);
    EXPECT_EQ(a.result, 0);
    // The two floats come from the dword bits 0x3F000000 and 0x3F800000, which are 0.5 and 1.0.
    std::vector<std::uint8_t> expected = Bytes(0.5f);
    auto second = Bytes(1.0f);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(a.bytes, expected);
    auto other = sensor;
    // Changing the record's first byte finds no sensor, and the request is rejected.
    other[0] = 2;
    EXPECT_EQ(Run(OXYGEN_SENSOR, other).result, ZARVO::ERC_CMD_REJECTED);
    a = Run(GET_O2_CONFIGURATION);
    EXPECT_EQ(a.result, 0);
    // The configuration answer is 340 bytes: byte 0 is the count, and the sensor's record sits at
    // bytes 4 to 17.
    ASSERT_EQ(a.bytes.size(), 340u);
    EXPECT_EQ(a.bytes[0], 1);
    EXPECT_EQ(std::vector<std::uint8_t>(a.bytes.begin() + 4, a.bytes.begin() + 18), sensor);
}

TEST_F(SimulatorTest, LockIsAcknowledgedWithinOneCycle) {
    Values({"\"engine_speed\"=" + Dword(900)});
    TOBDSimulatorThread& sim = Make();
    int passes = block->TempPollRounds;
    block->RPMWanted[0] = 1;
    // With speed wanted, one cycle takes one reading.
    sim.Cycle(passes);
    EXPECT_EQ(block->History.Count, 1);
    block->OBDLocked = 1;
    // The lock is acknowledged within the same cycle that sees it, and no reading is taken while
    // locked.
    sim.Cycle(passes);
    EXPECT_EQ(block->LockAcknowledged, 1);
    EXPECT_EQ(block->History.Count, 1) << "no reading while locked";
    block->RequestId = GET_MIL_DISTANCE;
    block->RequestLength = 0;
    block->RequestPending = 1;
    sim.Cycle(passes);
    EXPECT_EQ(block->RequestPending, 0) << "requests are answered while locked";
    block->OBDLocked = 0;
    // Unlocking clears the acknowledgement, and the same cycle reads the speed again.
    sim.Cycle(passes);
    EXPECT_EQ(block->LockAcknowledged, 0);
    EXPECT_EQ(block->History.Count, 2);
}

TEST_F(SimulatorTest, TheServiceSwitchesToSimulation) {
    // The Velorum Simulator switch goes into the extra text, outside the simulator key, and turns
    // the service to simulation.
    WriteMachineHive(7, 1, 0);
    Values({"\"simulator_status\"=" + Dword(100002), "\"mil_distance\"=" + Dword(4321),
            "\"simulator_vci_sn_text\"=\"0042-17\""},
           "[HKEY_CURRENT_USER\\Software\\Vorn\\Velorum]\n\"Simulator\"=" + Dword(1) + "\n");
    RTOBDWrapper* service = RTOBDWrapper::GetInstance();
    OBDLibrarySource source;
    source.object = &fake;
    service->SetLibrarySource(source);
    ASSERT_TRUE(service->Init());
    RecordingTarget target;
    ASSERT_TRUE(service->SetNotifyWindow(target.window));
    // Exactly one notification has arrived so far, the communicating index.
    ASSERT_TRUE(WaitFor([&] { return target.Indices() == std::vector<int>{kStateCommunicating}; }));
    EXPECT_EQ(service->GetOBDState(false), kStateCommunicating);
    std::uint32_t km = 0;
    EXPECT_EQ(service->GetMILDistance(&km), 0);
    EXPECT_EQ(km, 4321u);
    std::string text;
    EXPECT_EQ(service->GetVCI_SN_Text(&text), 0);
    EXPECT_EQ(text, "0042-17");
    std::string vin;
    // With no simulator_get_vin value, the VIN is the simulator's default.
    EXPECT_EQ(service->GetVIN(&vin), 0);
    EXPECT_EQ(vin, "VIN45678901234567");
    ASSERT_EQ(service->OBD_Lock(), 0);
    EXPECT_TRUE(WaitFor([&] { return service->OBD_IsLockAcknowledged(); }, 500));
    EXPECT_EQ(service->OBD_Unlock(), 0);
    // InitVCI is never called on the fake library during simulation.
    EXPECT_EQ(fake.Calls("InitVCI"), 0);
}

// The pause at the end of a cycle only waits for work: stretched to ten
// minutes, a request posted while the simulator idles and the stop are
// still taken at once.
TEST_F(SimulatorTest, APostedRequestEndsTheCycleWait) {
    Values({"\"mil_distance\"=" + Dword(77)});
    TOBDSimulatorThread& sim = Make();
    // The cycle pause is stretched to ten minutes, so the answer must come from the wake and not
    // from the pause ending.
    sim.SetCycleWait(10 * 60 * 1000);
    ASSERT_TRUE(sim.Start());
    // Waiting for ThreadStarted, then sleeping 300 ms, puts the post well inside the pause.
    ASSERT_TRUE(obdtest::WaitFor([&] {
        vorn::CriticalSectionLock lock(section);
        return block->ThreadStarted != 0;
    }));
    vorn::Sleep(300);
    {
        vorn::CriticalSectionLock lock(section);
        block->RequestId = GET_MIL_DISTANCE;
        block->RequestLength = 0;
        PostOBDRequest(*block);
    }
    ASSERT_TRUE(obdtest::WaitFor(
        [&] {
            vorn::CriticalSectionLock lock(section);
            return block->AnswerReady != 0;
        },
        20000));
    {
        vorn::CriticalSectionLock lock(section);
        block->StopRequested = 1;
        // The stop flag is set before the wake, so the woken thread finds the stop when its wait
        // ends.
        WakeOBDWorker(*block);
    }
    // The thread must end within 20 s, far short of the ten-minute pause.
    EXPECT_EQ(vorn::WaitForSingleObject(sim.Handle(), 20000), vorn::WAIT_OBJECT_0);
}

}  // namespace
