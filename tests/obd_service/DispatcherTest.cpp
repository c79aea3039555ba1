// The OBD thread's request dispatcher on a fake library object: lengths,
// byte layouts, failure groups and the bounds of the answer area.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FakeEmission.h"
#include "ServiceFixture.h"
#include "core/NSRTWrapper.h"
#include "core/OBDRequestBlock.h"
#include "core/OBDState.h"
#include "core/TOBDThread.h"

using namespace NSRTWrapper;
using obdtest::FakeEmission;

namespace {

// One dispatch's outcome: the returned code, the block's AnswerValid flag and a copy of its answer
// bytes; result -1 only marks a value not yet filled.
struct Answer {
    int result = -1;
    bool valid = false;
    std::vector<std::uint8_t> bytes;
};

// Copies the raw bytes of a value in host order, used to build expected layouts for native-order
// fields such as the u32 counts and sizes.
template <typename T>
std::vector<std::uint8_t> Bytes(T value) {
    std::vector<std::uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

class DispatcherTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory that serves as both registry root and log folder,
    // a new request block and a TOBDThread bound to the fake library object; LoadEmission must
    // succeed before any request runs.
    void SetUp() override {
        char pattern[] = "/tmp/vorn-obd-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern holds the created path afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Set before the thread is built, with overwrite on, so everything the thread reads from
        // the registry comes from the temporary directory.
        setenv("VORN_REGISTRY_ROOT", dir.c_str(), 1);
        obdtest::UseTestLogFolder(dir);
        // 1234 is the serial that comes back from GET_VCI_SN and that InitVCI passes on in its
        // connection data.
        block = CreateOBDRequestBlock(7, 1, 1234);
        ASSERT_NE(block, nullptr);
        OBDLibrarySource source;
        source.object = &fake;
        thread = std::make_unique<TOBDThread>(block, section, source);
        ASSERT_TRUE(thread->LoadEmission());
    }
    void TearDown() override {
        // The thread is reset before the block is freed because it was constructed with the block
        // pointer.
        thread.reset();
        FreeOBDRequestBlock(block);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Fills id, length and request bytes into the block, clears AnswerReady, raises RequestPending
    // and runs one dispatch on this thread; every request must end with pending cleared, the
    // answer marked ready and the block's ResultCode equal to the returned code.
    Answer Run(int id, const std::vector<std::uint8_t>& request = {}) {
        block->RequestId = static_cast<std::uint8_t>(id);
        block->RequestLength = static_cast<std::int32_t>(request.size());
        if (!request.empty()) {
            // An empty vector may hold a null data pointer, which memcpy must not receive, so the
            // copy is skipped when there are no request bytes.
            std::memcpy(block->RequestData, request.data(), request.size());
        }
        block->AnswerReady = 0;
        block->RequestPending = 1;
        Answer answer;
        answer.result = static_cast<int>(thread->DoOBDRequest());
        EXPECT_EQ(block->RequestPending, 0);
        EXPECT_EQ(block->AnswerReady, 1);
        EXPECT_EQ(block->ResultCode, answer.result);
        answer.valid = block->AnswerValid != 0;
        // Bytes are copied up to AnswerLength, so a failure that leaves the length at zero gives
        // an empty vector.
        answer.bytes.assign(block->AnswerData, block->AnswerData + block->AnswerLength);
        return answer;
    }

    std::string dir;
    FakeEmission fake;
    vorn::CRITICAL_SECTION section;
    OBDRequestBlock* block = nullptr;
    std::unique_ptr<TOBDThread> thread;
};

TEST_F(DispatcherTest, NumbersOutsideTheTableAnswerNotSupportedWithoutBytes) {
    // 0, 78 and 255 fall outside the request table and must answer not supported, with no bytes
    // and not valid.
    for (int id : {0, 78, 255}) {
        const Answer a = Run(id);
        EXPECT_EQ(a.result, ZARVO::ERC_NOT_SUPPORTED) << id;
        EXPECT_TRUE(a.bytes.empty());
        EXPECT_FALSE(a.valid);
    }
}

// One fixed-size request: its id, a setup that primes the fake field the request reads, and the
// exact answer bytes expected.
struct FixedCase {
    int id;
    std::function<void(FakeEmission&)> setup;
    std::vector<std::uint8_t> expected;
};

TEST_F(DispatcherTest, FixedSizeAnswersHaveTheirLayout) {
    // Notable layouts below: MI status keeps only the low byte (0x0102 gives 0x02); the counters
    // since DTC clear are low byte first (300 gives 2C 01), while oil temperature, cooler
    // temperature and the RPM limits are high byte first (900 gives 03 84, -40 gives FF D8);
    // ethanol percent is scaled to 0..255 (50 gives 128, 100 gives 255).
    const std::vector<FixedCase> cases = {
        {GET_MI_STATUS, [](FakeEmission& f) { f.intValue = 0x0102; }, {0x02}},
        {GET_MIL_STATUS, [](FakeEmission& f) { f.intValue = 7; }, {0x07}},
        {GET_MIL_DISTANCE, [](FakeEmission& f) { f.u32Value = 0x01020304; },
         Bytes<std::uint32_t>(0x01020304)},
        {GET_MIL_ENGINE_RUN_TIME, [](FakeEmission& f) { f.u32Value = 77; },
         Bytes<std::uint32_t>(77)},
        {GET_READINESS_CODE, [](FakeEmission& f) { f.u32Value = 0xA5A5; },
         Bytes<std::uint32_t>(0xA5A5)},
        {GET_ODOMETER_STATE, [](FakeEmission& f) { f.u32Value = 123456; },
         Bytes<std::uint32_t>(123456)},
        {GET_BATTERY_VOLTAGE, [](FakeEmission& f) { f.floatValue = 13.5f; }, Bytes(13.5f)},
        {GET_CALCULATED_LOAD, [](FakeEmission& f) { f.floatValue = 42.25f; }, Bytes(42.25f)},
        {GET_AVERAGE_REAGENT_CONSUMPTION, [](FakeEmission& f) { f.floatValue = 1.5f; },
         Bytes(1.5f)},
        {GET_FUEL_TYPE, [](FakeEmission& f) { f.byteValue = 4; }, {4}},
        {GET_TIME_SINCE_DTC_CLEARED, [](FakeEmission& f) { f.u16Value = 0x1234; }, {0x34, 0x12}},
        {GET_DISTANCE_SINCE_DTC_CLEARED, [](FakeEmission& f) { f.u16Value = 300; }, {0x2C, 0x01}},
        {GET_WARMUPS_SINCE_DTC_CLEARED, [](FakeEmission& f) { f.byteValue = 9; }, {9}},
        {GET_AVERAGE_TIME_BETWEEN_DPF_REGENERATION, [](FakeEmission& f) { f.intValue = -1; },
         Bytes<std::int32_t>(-1)},
        {GET_NOX_CONTROL_SYSTEM_DATA,
         [](FakeEmission& f) {
             // The fake offers 16 raw bytes 1..16; the expected answer shows how many of them this
             // request copies: 10, 13, 12, 5 and 3 bytes for the five record kinds.
             for (int i = 0; i < 16; ++i)
                 f.raw[i] = static_cast<std::uint8_t>(i + 1);
         },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {GET_SCR_INDUCEMENT_SYSTEM_DATA,
         [](FakeEmission& f) {
             for (int i = 0; i < 16; ++i)
                 f.raw[i] = static_cast<std::uint8_t>(i + 1);
         },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {GET_NOX_STATUS_AND_COUNTERS,
         [](FakeEmission& f) {
             for (int i = 0; i < 16; ++i)
                 f.raw[i] = static_cast<std::uint8_t>(i + 1);
         },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {GET_OBD_ECU_STATUS,
         [](FakeEmission& f) {
             for (int i = 0; i < 16; ++i)
                 f.raw[i] = static_cast<std::uint8_t>(i + 1);
         },
         {1, 2, 3, 4, 5}},
        {GET_MIL_SUMMARY_STATUS,
         [](FakeEmission& f) {
             for (int i = 0; i < 16; ++i)
                 f.raw[i] = static_cast<std::uint8_t>(i + 1);
         },
         {1, 2, 3}},
        {GET_OBD_OIL_TEMP, [](FakeEmission& f) { f.intValue = -40; }, {0xFF, 0xD8}},
        {GET_OBD_COOLER_TEMP, [](FakeEmission& f) { f.intValue = 300; }, {0x01, 0x2C}},
        {GET_FREE_RUNNING_RPM, [](FakeEmission& f) { f.intValue = 900; }, {0x03, 0x84}},
        {GET_MAX_LIMITER_RPM, [](FakeEmission& f) { f.intValue = 6500; }, {0x19, 0x64}},
        {GET_ETHANOL_PCT, [](FakeEmission& f) { f.floatValue = 50.0f; }, {128}},
        {GET_ETHANOL_PCT, [](FakeEmission& f) { f.floatValue = 100.0f; }, {255}},
        {GET_COUNT_OF_ECUS,
         [](FakeEmission& f) {
             // Two listed ECUs make the count answer 2 as a 32-bit value.
             f.ecus = {{0x10, "ECM"}, {0x18, "TCM"}};
         },
         Bytes<std::int32_t>(2)},
        {GET_VCI_SN, [](FakeEmission&) {}, Bytes<std::uint32_t>(1234)},
        {GET_VCI_SN_TEXT, [](FakeEmission&) {}, {'0', '0', '1', '2', '-', '3', '4', 0}},
        {IS_12V_CONNECTED, [](FakeEmission& f) { f.twelveVolt = true; }, {1}},
        {IS_COMMUNICATION_ALIVE, [](FakeEmission& f) { f.alive = false; }, {0}},
        {CHECK_FOR_DTC_TYPE, [](FakeEmission&) {}, {}},
    };
    for (const auto& c : cases) {
        if (c.id == CHECK_FOR_DTC_TYPE) {
            // Its empty expected bytes are never used; the three calls after the loop check it.
            continue;  // needs request bytes; below
        }
        // Every setup writes into the same fake, so later cases see fields set earlier; each case
        // sets the field its own request reads.
        c.setup(fake);
        const Answer a = Run(c.id);
        EXPECT_EQ(a.result, 0) << "request " << c.id;
        EXPECT_TRUE(a.valid) << "request " << c.id;
        EXPECT_EQ(a.bytes, c.expected) << "request " << c.id;
    }
    // Type, u32 code, format: the fake answers true when type == code >> 12.
    std::vector<std::uint8_t> request = {3, 0, 0x30, 0, 0, 1};
    // Bytes 1 to 4 form the code 0x3000, read little-endian; 0x3000 >> 12 is 3, matching type 3,
    // so the answer is 1.
    EXPECT_EQ(Run(CHECK_FOR_DTC_TYPE, request).bytes, std::vector<std::uint8_t>{1});
    request[0] = 4;
    EXPECT_EQ(Run(CHECK_FOR_DTC_TYPE, request).bytes, std::vector<std::uint8_t>{0});
    // Three bytes hold the type and only part of the code, with no format byte, so the request is
    // refused.
    EXPECT_EQ(Run(CHECK_FOR_DTC_TYPE, {3, 0, 0x30}).result, ZARVO::ERC_BAD_PARAM);
}

TEST_F(DispatcherTest, EngineTemperatureAndSpeedTravelHighByteFirst) {
    // -40 travels as two's complement FF D8 and 215 as 00 D7; besides answering, the dispatcher
    // leaves the newest RPM in the block's history and the last temperature in block->Temperature.
    fake.engineTemp = -40;
    Answer a = Run(GET_ENGINE_TEMP);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0xFF, 0xD8}));
    fake.engineTemp = 215;
    EXPECT_EQ(Run(GET_ENGINE_TEMP).bytes, (std::vector<std::uint8_t>{0x00, 0xD7}));
    fake.engineSpeed = 900;
    a = Run(GET_ENGINE_SPEED);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0x03, 0x84}));
    EXPECT_EQ(block->History.NewestRPM, 900);
    EXPECT_EQ(block->Temperature, 215);
}

// A failing operation of each group: the L group keeps the code as the
// thread's last error (request 22), the Q and C groups do not.
TEST_F(DispatcherTest, FailureGroupsDecideWhatTheLastErrorShows) {
    // op names the fake operation made to fail; last says whether GET_LAST_ERROR must show that
    // failure afterwards.
    struct Case {
        int id;
        const char* op;
        bool last;
    };
    const Case cases[] = {
        {GET_MIL_DISTANCE, "GetMILDistance", true},
        {GET_VIN, "GetVIN", true},
        {GET_OBD_STATUS, "GetOBDStatus", true},
        {GET_OBD_OIL_TEMP, "GetOBDOilTemp", true},
        {GET_ODOMETER_STATE, "GetOdometerState", false},
        {CLEAR_ALL_DTCS, "ClearAllDTCs", false},
        {GET_VOD_DISTANCE_AND_FUEL, "GetVOD_DistanceAndFuel", false},
        {RECONNECT_ECU, "ReconnectECU", false},
        {GET_AVERAGE_REAGENT_CONSUMPTION, "GetAverageReagentConsumption", false},
    };
    ZARVO::EOBD_RESULT_CODE code = ZARVO::ERC_NO_RESPONSE;
    for (const auto& c : cases) {
        // The code alternates between rejected and no response, so each case's code differs from
        // the one before; otherwise an unchanged last error could pass by accident.
        code = code == ZARVO::ERC_NO_RESPONSE ? ZARVO::ERC_CMD_REJECTED : ZARVO::ERC_NO_RESPONSE;
        // GET_LAST_ERROR is itself a request; the test relies on reading it leaving the last error
        // unchanged.
        const int before = Run(GET_LAST_ERROR).bytes.at(0);
        fake.SetResult(c.op, code);
        const Answer a = Run(c.id);
        EXPECT_EQ(a.result, static_cast<int>(code)) << c.op;
        EXPECT_FALSE(a.valid) << c.op;
        EXPECT_TRUE(a.bytes.empty()) << c.op;
        const int after = Run(GET_LAST_ERROR).bytes.at(0);
        EXPECT_EQ(after, c.last ? static_cast<int>(code) : before) << c.op;
        // Restores success so the next case fails only in its own operation.
        fake.SetResult(c.op, ZARVO::OK);
    }
}

TEST_F(DispatcherTest, OxygenSensorAndSelfTestAnswerAlsoWhenTheyFail) {
    // A 14-byte request with the bank at offset 0 and the sensor at offset 4.
    std::vector<std::uint8_t> sensor(14, 0);
    sensor[0] = 2;  // bank
    sensor[4] = 1;  // sensor
    fake.SetResult("OxygenSensor", ZARVO::ERC_NO_RESPONSE);
    Answer a = Run(OXYGEN_SENSOR, sensor);
    EXPECT_EQ(a.result, ZARVO::ERC_NO_RESPONSE);
    EXPECT_FALSE(a.valid);
    // Although the call failed and the answer is not valid, the two floats the fake returns are
    // still copied, 8 bytes in all.
    ASSERT_EQ(a.bytes.size(), 8u);
    float v1 = 0;
    float v2 = 0;
    std::memcpy(&v1, a.bytes.data(), 4);
    std::memcpy(&v2, a.bytes.data() + 4, 4);
    EXPECT_EQ(v1, 2.0f);
    EXPECT_EQ(v2, 1.5f);

    fake.testFailed = true;
    fake.testStep = 3;
    fake.testMask = 0x0104;
    fake.SetResult("TestHW", ZARVO::ERC_ERR);
    a = Run(TEST_HW);
    EXPECT_EQ(a.result, ZARVO::ERC_ERR);
    // Self-test answer: failed flag, step, then the 16-bit mask low byte first (0x0104 gives 04
    // 01).
    EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{1, 3, 0x04, 0x01}));
}

TEST_F(DispatcherTest, TroubleCodeCapacityIsChecked) {
    fake.dtcs = {0x0101, 0x0202, 0x0303};
    // The capacity is a u32 followed by an optional mask byte; 0 and 2559 are refused and leave
    // BAD_PARAM as the last error, while 2558 is accepted below.
    for (std::uint32_t capacity : {0u, 2559u}) {
        auto request = Bytes(capacity);
        request.push_back(2);
        EXPECT_EQ(Run(GET_DTC, request).result, ZARVO::ERC_BAD_PARAM) << capacity;
        EXPECT_EQ(Run(GET_LAST_ERROR).bytes.at(0), ZARVO::ERC_BAD_PARAM);
    }
    // Three bytes are too short to hold the u32 capacity.
    EXPECT_EQ(Run(GET_PENDING_DTC, {1, 0, 0}).result, ZARVO::ERC_BAD_PARAM);

    auto request = Bytes<std::uint32_t>(2558);
    Answer a = Run(GET_DTC, request);  // no mask byte: class A
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(fake.lastMask, 2);

    request = Bytes<std::uint32_t>(10);
    request.push_back(0x1E);
    a = Run(GET_PENDING_DTC, request);
    EXPECT_EQ(fake.lastMask, 0x1E);
    // Layout: u32 count, one 4-byte code per trouble code, then one format byte; three codes give
    // 4 + 12 + 1 = 17 bytes.
    ASSERT_EQ(a.bytes.size(), 4u + 3 * 4 + 1);
    std::vector<std::uint8_t> expected = Bytes<std::uint32_t>(3);
    for (auto d : fake.dtcs) {
        auto b = Bytes(d);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    expected.push_back(DTCF_2BYTE);
    EXPECT_EQ(a.bytes, expected);

    // Capacity 2: the library gives no more than asked.
    request = Bytes<std::uint32_t>(2);
    // Two of the three codes fit: 4 + 8 + 1 = 13 bytes.
    EXPECT_EQ(Run(GET_DTC, request).bytes.size(), 4u + 2 * 4 + 1);

    EXPECT_EQ(Run(GET_DTC_COUNT).bytes, Bytes<std::int32_t>(3));
    // A count request without a mask byte also uses mask 2; the pending count takes its mask from
    // its first byte.
    EXPECT_EQ(fake.lastMask, 2);
    Run(GET_PENDING_DTC_COUNT, {0x10});
    EXPECT_EQ(fake.lastMask, 0x10);
}

TEST_F(DispatcherTest, DtcTextNeedsFiveRequestBytes) {
    fake.text = "P0100";
    // Four bytes lack the format byte that follows the u32 code.
    EXPECT_EQ(Run(DTC_TO_TEXT, {1, 2, 3, 4}).result, ZARVO::ERC_BAD_PARAM);
    auto request = Bytes<std::uint32_t>(0x100);
    request.push_back(1);
    const Answer a = Run(DTC_TO_TEXT, request);
    EXPECT_EQ(a.result, 0);
    // The fake's text is "text#code/format": code 0x100 is 256 and format 1, giving 11 characters
    // behind a u32 length.
    const std::string text = "P0100#256/1";
    auto expected = Bytes<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(a.bytes, expected);
}

TEST_F(DispatcherTest, ReadinessInterpretationChecksTheRecordType) {
    // bytes {0, 0, B, C, D}, type
    for (int id :
         {INTERPRET_READINESS_SPARK, INTERPRET_READINESS_COMPRESSION, INTERPRET_READINESS_J1939}) {
        // The three ids are consecutive, so subtracting the spark id gives record types 0, 1 and
        // 2; wrong is the next type cyclically (2 wraps to 0).
        const std::uint8_t type = static_cast<std::uint8_t>(id - INTERPRET_READINESS_SPARK);
        const std::uint8_t wrong = static_cast<std::uint8_t>((type + 1) % 3);
        EXPECT_EQ(Run(id, {0, 0, 0x3F, 0xFF, 0xFF, wrong}).result, ZARVO::ERC_BAD_PARAM) << id;
        // Without the sixth byte there is no record type to check, so this is refused too.
        EXPECT_EQ(Run(id, {0, 0, 0x3F, 0xFF, 0xFF}).result, ZARVO::ERC_BAD_PARAM) << id;
        const Answer a = Run(id, {0, 0, 0x3F, 0xFF, 0xFF, type});
        EXPECT_EQ(a.result, 0);
        EXPECT_TRUE(a.valid);
        if (id == INTERPRET_READINESS_SPARK) {
            EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0x3F, 0xFF, 0xFF}));
        } else if (id == INTERPRET_READINESS_COMPRESSION) {
            EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0x3F, 0x3F, 0x3F}));
        } else {
            EXPECT_EQ(a.bytes, (std::vector<std::uint8_t>{0x3F, 0xFF, 0x1F, 0xFF, 0x1F}));
        }
    }
}

TEST_F(DispatcherTest, TextsAreBoundedByTheAnswerArea) {
    // A text exactly ANSWER_CAPACITY long fills the answer; one character more fails with
    // SMALL_BUFFER and no bytes.
    fake.text = std::string(ANSWER_CAPACITY, 'V');
    Answer a = Run(GET_VIN);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes.size(), ANSWER_CAPACITY);

    fake.text.push_back('X');
    a = Run(GET_CAL_ID);
    EXPECT_EQ(a.result, ZARVO::ERC_SMALL_BUFFER);
    EXPECT_TRUE(a.bytes.empty());

    // Code byte and size take five bytes of the record.
    fake.code = 6;
    fake.text = std::string(ANSWER_CAPACITY - 5, 'E');
    // One code byte, a 4-byte size and a text of ANSWER_CAPACITY - 5 fill the answer exactly;
    // GET_OBD_STATUS uses the same record and fails one character later.
    a = Run(GET_EMISSION_CLASS);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes.size(), ANSWER_CAPACITY);
    EXPECT_EQ(a.bytes[0], 6);
    fake.text.push_back('E');
    EXPECT_EQ(Run(GET_OBD_STATUS).result, ZARVO::ERC_SMALL_BUFFER);

    fake.text = std::string(ANSWER_CAPACITY, 'D');  // + "#code/format"
    // Even a text that alone fits fails once the "#code/format" suffix is added.
    EXPECT_EQ(Run(DTC_TO_TEXT, {1, 0, 0, 0, 1}).result, ZARVO::ERC_SMALL_BUFFER);

    // VCI texts keep their zero and are cut to 10239 characters.
    fake.firmwareText = std::string(ANSWER_CAPACITY - 1, 'F');
    a = Run(GET_VCI_FIRMWARE_TEXT);
    // A firmware text one short of capacity plus its zero fills the answer; a longer one is cut,
    // not refused, keeping the zero as the last byte.
    EXPECT_EQ(a.bytes.size(), ANSWER_CAPACITY);
    EXPECT_EQ(a.bytes.back(), 0);
    fake.firmwareText += "overlong";
    a = Run(GET_VCI_FIRMWARE_TEXT);
    EXPECT_EQ(a.bytes.size(), ANSWER_CAPACITY);
    EXPECT_EQ(a.bytes[ANSWER_CAPACITY - 2], 'F');
    EXPECT_EQ(a.bytes.back(), 0);
}

TEST_F(DispatcherTest, EcuListIsPackedUntilItNoLongerFits) {
    // Each ECU takes an address byte, the ISO_15765_CAN protocol byte, a u32 name length and the
    // name, so an empty name still costs 6 bytes.
    fake.ecus = {{0x10, "ECM"}, {0x18, ""}, {0x7E, "Transmission"}};
    Answer a = Run(GET_ECU_LIST, Bytes<std::uint32_t>(4));
    EXPECT_EQ(a.result, 0);
    std::vector<std::uint8_t> expected = Bytes<std::uint32_t>(3);
    for (const auto& [address, name] : fake.ecus) {
        expected.push_back(address);
        expected.push_back(ISO_15765_CAN);
        auto size = Bytes<std::uint32_t>(static_cast<std::uint32_t>(name.size()));
        expected.insert(expected.end(), size.begin(), size.end());
        expected.insert(expected.end(), name.begin(), name.end());
    }
    EXPECT_EQ(a.bytes, expected);

    // Two names of 5000 bytes fit (4 + 2 x 5006 = 10016); a third of 300 does not.
    fake.ecus = {
        {1, std::string(5000, 'a')}, {2, std::string(5000, 'b')}, {3, std::string(300, 'c')}};
    a = Run(GET_ECU_LIST, Bytes<std::uint32_t>(4));
    // When the list does not fit, the whole answer fails: no partial list is returned.
    EXPECT_EQ(a.result, ZARVO::ERC_SMALL_BUFFER);
    EXPECT_FALSE(a.valid);
    EXPECT_TRUE(a.bytes.empty());
    fake.ecus = {{1, std::string(5000, 'a')}, {2, std::string(5300, 'b')}};
    EXPECT_EQ(Run(GET_ECU_LIST, Bytes<std::uint32_t>(4)).result, ZARVO::ERC_SMALL_BUFFER);
    // 4 + (6 + 5000) + (6 + 5224) = 10240, exactly the capacity; 5225 overflows by one byte.
    fake.ecus = {{1, std::string(5000, 'a')}, {2, std::string(5224, 'b')}};  // exactly 10240
    EXPECT_EQ(Run(GET_ECU_LIST, Bytes<std::uint32_t>(4)).bytes.size(), ANSWER_CAPACITY);
    fake.ecus = {{1, std::string(5000, 'a')}, {2, std::string(5225, 'b')}};
    EXPECT_EQ(Run(GET_ECU_LIST, Bytes<std::uint32_t>(4)).result, ZARVO::ERC_SMALL_BUFFER);
}

TEST_F(DispatcherTest, SendCommandAnswersTheResponseWithItsLength) {
    fake.response = {0x41, 0x0C, 0x1A, 0xF8};
    std::vector<std::uint8_t> request = {0x7E, 0x01, 0x0C};
    auto capacity = Bytes<std::uint32_t>(100);
    request.insert(request.end(), capacity.begin(), capacity.end());
    // Everything before the trailing u32 capacity, the ECU byte included, goes to the library as
    // the command.
    const Answer a = Run(SEND_COMMAND, request);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(fake.lastCommand, (std::vector<std::uint8_t>{0x7E, 0x01, 0x0C}));
    // The library gets ANSWER_CAPACITY - 4, not the 100 asked for, leaving room for the u32 length
    // that precedes the response.
    EXPECT_EQ(fake.lastCapacity, static_cast<int>(ANSWER_CAPACITY - 4));
    std::vector<std::uint8_t> expected = Bytes<std::uint32_t>(4);
    expected.insert(expected.end(), fake.response.begin(), fake.response.end());
    EXPECT_EQ(a.bytes, expected);

    // The ECU byte and the capacity without a command byte: refused.
    EXPECT_EQ(Run(SEND_COMMAND, {0x7E, 0, 0, 0, 0}).result, ZARVO::ERC_BAD_PARAM);
    // The refused request never reached the library, so only one SendCommand call is counted.
    EXPECT_EQ(fake.Calls("SendCommand"), 1);
}

TEST_F(DispatcherTest, RowsWithFixedResults) {
    Answer a = Run(STOP_COMM_WITH_ECU);
    // The library call is made, yet this request answers ERR and not valid.
    EXPECT_EQ(a.result, ZARVO::ERC_ERR);
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(fake.Calls("StopCommWithECU"), 1);

    a = Run(RELEASE_VCI);
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.valid);

    a = Run(GET_TERMINATE_EVENT_HANDLE);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes, Bytes<std::uint32_t>(vorn::IdFromHandle(fake.terminateEvent)));

    const std::string text(600, 'w');
    a = Run(WRITE_TO_LOG, std::vector<std::uint8_t>(text.begin(), text.begin() + 516));
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.valid);
    // 516 text bytes are sent, but the library receives only MAX_LOG_TEXT characters.
    EXPECT_EQ(fake.lastLogText.size(), MAX_LOG_TEXT);

    fake.o2.Count = 2;
    fake.o2.Sensors[1].Bank = 2;
    a = Run(GET_O2_CONFIGURATION);
    EXPECT_EQ(a.result, 0);
    // 340 bytes: a count at offset 0, then 14-byte sensor entries from offset 4, 24 of them; the
    // second entry's bank is at 4 + 14.
    EXPECT_EQ(a.bytes.size(), 340u);
    EXPECT_EQ(a.bytes[0], 2);
    EXPECT_EQ(a.bytes[4 + 14], 2);

    EXPECT_EQ(Run(GET_COMM_PROTOCOL).bytes, std::vector<std::uint8_t>{UNDEF_PROTOCOL});
}

TEST_F(DispatcherTest, ReinitialisationOnRequestUsesTheConfiguredVci) {
    block->CommPort = 7;
    block->CommType = 2;
    block->LockAcknowledged = 1;
    // The only request field is a u32 base timeout; port, connection type and serial come from the
    // block, and CommType 2 gives bluetooth 1.
    auto request = Bytes<std::uint32_t>(2500);
    Answer a = Run(INIT_VCI, request);
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(fake.lastBaseTimeout, 2500u);
    EXPECT_TRUE(fake.lastLogPathNull);
    EXPECT_EQ(fake.lastConnection.comPort, 7);
    EXPECT_EQ(fake.lastConnection.bluetooth, 1);
    EXPECT_EQ(fake.lastConnection.serialNumber, 1234u);
    // Success with LockAcknowledged set moves the block to the locked reinit state; the failure
    // below moves it to VCI not connected.
    EXPECT_EQ(block->StateIndex, kStateReinitOnRequestLocked);

    block->LockAcknowledged = 0;
    fake.SetResult("InitVCI", ZARVO::ERC_BAD_PARAM);
    a = Run(INIT_VCI, request);
    EXPECT_EQ(a.result, ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(block->StateIndex, kStateVCINotConnected);
    EXPECT_EQ(fake.Calls("InitVCI"), 2);
    // Two bytes cannot hold the u32 timeout; the call count stays 2, so the library is not
    // reached.
    EXPECT_EQ(Run(INIT_VCI, {1, 2}).result, ZARVO::ERC_BAD_PARAM);
    EXPECT_EQ(fake.Calls("InitVCI"), 2);
}

TEST_F(DispatcherTest, DoublesComeInArgumentOrder) {
    for (int i = 0; i < 6; ++i) {
        fake.doubles[i] = 1.25 * (i + 1);
    }
    // Six doubles, 8 bytes each, in the order of the library call's arguments.
    Answer a = Run(GET_PHEV_GRID_DATA);
    ASSERT_EQ(a.bytes.size(), 48u);
    for (int i = 0; i < 6; ++i) {
        double v = 0;
        std::memcpy(&v, a.bytes.data() + 8 * i, 8);
        EXPECT_EQ(v, 1.25 * (i + 1));
    }
    EXPECT_EQ(Run(GET_VOD_DISTANCE_AND_FUEL).bytes.size(), 32u);
}

}  // namespace
