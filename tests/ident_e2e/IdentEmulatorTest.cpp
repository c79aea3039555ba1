// A CAN car and a K-line car from the scenarios kept in tests/scenarios, read
// whole through the emulator: identification, trouble codes and clearing,
// with the requests and their pacing checked in the emulator's log.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPort.h"
#include "requests/Ecu_can.h"
#include "requests/Ecu_general.h"
#include "requests/Ecu_older.h"
#include "shared/SessionGlobals.h"
#include "support/emulator_session_fixture.h"
#include "vorn/heap.h"

namespace {

using nlohmann::json;

using vcitest::LoadScenario;

// A HeapString that frees itself.
struct Text {
    // Owns the buffer that the session calls fill. Copying is deleted, so two Text objects never
    // free the same data pointer in their destructors.
    HeapString s{nullptr, 0};
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { vorn::HeapFree(vorn::GetProcessHeap(), 0, s.data); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        // Walks the zero-terminated entries and stops at the size or at an empty entry. For
        // "A1\0B22\0" with size 7, pos goes 0, 3, 7 and the result is "A1", "B22".
        for (std::int32_t pos = 0; pos < s.size && s.data[pos] != 0;) {
            std::string entry(s.data + pos);
            pos += static_cast<std::int32_t>(entry.size()) + 1;
            out.push_back(entry);
        }
        return out;
    }
};

class IdentEmulatorTest : public vcitest::EmulatorSessionTest {
protected:
    // The OBD requests with this payload (lower-case hex) in the log.
    std::vector<json> Requests(const std::string& payload) {
        std::vector<json> out;
        for (auto& line : m_emulator->LogLines()) {
            // value() gives "" for a missing kind or payload, so such lines never match.
            if (line.value("kind", "") == "frame" && line.value("payload", "") == payload) {
                out.push_back(line);
            }
        }
        return out;
    }
    // Checks that each two consecutive frames in the list lie at least 195 apart on the log's "t"
    // clock. Frames at 0, 200 and 400 pass; frames at 0 and 150 fail. A list with fewer than two
    // frames checks nothing.
    static void ExpectPaced(const std::vector<json>& frames) {
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_GE(frames[i]["t"].get<double>() - frames[i - 1]["t"].get<double>(), 195.0);
        }
    }
};

using Codes = std::vector<std::uint32_t>;

// On the way in, count is the 256-slot capacity; on the way out, it is the number the reader
// wrote. A negative count gives an empty list through std::max. The return code is checked against
// expected, and whatever was read is still returned.
Codes ReadCodes(ZARVO::EOBD_RESULT_CODE (*reader)(std::uint8_t, std::int32_t*, std::uint32_t*),
                std::uint8_t ecu, ZARVO::EOBD_RESULT_CODE expected) {
    std::array<std::uint32_t, 256> codes{};
    std::int32_t count = static_cast<std::int32_t>(codes.size());
    EXPECT_EQ(reader(ecu, &count, codes.data()), expected);
    return Codes(codes.begin(), codes.begin() + std::max(0, count));
}

TEST_F(IdentEmulatorTest, ReadsACanCar) {
    StartLink(LoadScenario("can_vehicle.json"));
    ECUList list;
    // StartCAN fills list with the ECUs that answered; the scenario has two.
    ASSERT_EQ(StartCAN(&list), ZARVO::OK);
    ASSERT_EQ(list.size(), 2u);
    constexpr std::uint8_t kEcm = 0xE8;
    constexpr std::uint8_t kTcm = 0xE9;

    std::uint8_t flags[256] = {};
    ASSERT_EQ(CAN_GetSupportedPIDs(kEcm, 0x09, flags), ZARVO::OK);
    for (int infoType : {0x02, 0x04, 0x06, 0x0A}) {
        EXPECT_EQ(flags[infoType], 1) << infoType;
    }

    Text vin;
    ASSERT_EQ(CAN_GetVIN(kEcm, &vin.s), ZARVO::OK);
    EXPECT_STREQ(vin.s.data, "WVWZZZ1KZAW123456");
    // A failed read leaves vin untouched, so the engine's VIN is still there afterwards.
    EXPECT_EQ(CAN_GetVIN(kTcm, &vin.s), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_STREQ(vin.s.data, "WVWZZZ1KZAW123456");
    // The refused VIN request went to the gearbox three times, and the pacing check applies to
    // those repeats.
    EXPECT_EQ(Requests("16e90902").size(), 3u);
    ExpectPaced(Requests("16e90902"));

    // The session joins each ECU's list to its own.
    Text scratch;
    Text calIds;
    ASSERT_EQ(CAN_GetCalID(kEcm, &scratch.s), ZARVO::OK);
    // scratch is reused for each ECU. AppendHeapString adds its zero-separated entries to calIds,
    // so both ECUs' lists end up in one buffer, engine first.
    AppendHeapString(&calIds.s, &scratch.s);
    ASSERT_EQ(CAN_GetCalID(kTcm, &scratch.s), ZARVO::OK);
    AppendHeapString(&calIds.s, &scratch.s);
    EXPECT_EQ(calIds.Entries(),
              (std::vector<std::string>{"E8,03L906018DQ", "E8,03L906018DQ  SW1", "E9,TCM-CAL-77"}));

    Text cvns;
    ASSERT_EQ(CAN_GetCVN(kEcm, &scratch.s), ZARVO::OK);  // busy once, then the answer
    AppendHeapString(&cvns.s, &scratch.s);
    ASSERT_EQ(CAN_GetCVN(kTcm, &scratch.s), ZARVO::OK);
    AppendHeapString(&cvns.s, &scratch.s);
    EXPECT_EQ(cvns.Entries(),
              (std::vector<std::string>{"E8,000ABCDE", "E8,12345678", "E9,1A2B3C4D"}));
    // Two requests to the engine, because the first one drew the busy reply.
    EXPECT_EQ(Requests("16e80906").size(), 2u);
    ExpectPaced(Requests("16e80906"));

    // Each name goes into its own list entry, in list order.
    for (ECUInfo& ecu : list) {
        ASSERT_EQ(CAN_GetECUName(ecu.address, &ecu.name), ZARVO::OK);
    }
    EXPECT_STREQ(list[0].name.data, "ECM-EngineControl");
    // 17 characters plus the terminating zero.
    EXPECT_EQ(list[0].name.size, 18);
    EXPECT_STREQ(list[1].name.data, "TCM-Gearbox");

    // Starts at -1 so that a call which leaves count unwritten cannot pass as zero.
    std::int32_t count = -1;
    ASSERT_EQ(CAN_GetDTCCount(kEcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ReadCodes(CAN_GetDTC, kEcm, ZARVO::OK), (Codes{0x0133, 0x4156}));
    ASSERT_EQ(CAN_GetPendingDTCCount(kEcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ReadCodes(CAN_GetPendingDTC, kEcm, ZARVO::OK), (Codes{0x0420}));
    ASSERT_EQ(CAN_GetDTCCount(kTcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadCodes(CAN_GetDTC, kTcm, ZARVO::OK), Codes{});

    // The gearbox refuses the clear three times; the engine ECU forgets its codes.
    EXPECT_EQ(CAN_ClearAllDTCs(kTcm), ZARVO::ERC_CMD_REJECTED);
    EXPECT_EQ(Requests("16e904").size(), 3u);
    ExpectPaced(Requests("16e904"));
    // After the clear, both the stored and the pending codes read back empty.
    ASSERT_EQ(CAN_ClearAllDTCs(kEcm), ZARVO::OK);
    ASSERT_EQ(CAN_GetDTCCount(kEcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadCodes(CAN_GetDTC, kEcm, ZARVO::OK), Codes{});
    EXPECT_EQ(ReadCodes(CAN_GetPendingDTC, kEcm, ZARVO::OK), Codes{});
    StopCommunication();
}

TEST_F(IdentEmulatorTest, ReadsAKLineCar) {
    StartLink(LoadScenario("kline_vehicle.json"));
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // Slow init reports the protocol the ECUs answered on, as well as the list.
    ASSERT_EQ(StartKLineSlowInit(&protocol, &list), ZARVO::OK);
    EXPECT_EQ(protocol, ISO_9141_2_CARB);
    ASSERT_EQ(list.size(), 2u);
    constexpr std::uint8_t kEcm = 0x10;
    constexpr std::uint8_t kTcm = 0x1A;

    Text vin;
    ASSERT_EQ(OP_GetVIN(kEcm, &vin.s), ZARVO::OK);
    EXPECT_STREQ(vin.s.data, "WF0AXXGCDA1234567");
    EXPECT_EQ(OP_GetVIN(kTcm, &vin.s), ZARVO::ERC_NOT_SUPPORTED);
    EXPECT_EQ(Requests("161a0902").size(), 1u);  // one attempt only

    Text calIds;
    ASSERT_EQ(OP_GetCalID(kEcm, &calIds.s), ZARVO::OK);
    EXPECT_EQ(calIds.Entries(), (std::vector<std::string>{"10,1037390101  K7"}));
    Text none;
    // With no answer, the output is left unallocated.
    EXPECT_EQ(OP_GetCalID(kTcm, &none.s), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(none.s.data, nullptr);

    // Busy on the count: the session asks again later.
    Text cvns;
    EXPECT_EQ(OP_GetCVN(kEcm, &cvns.s), ZARVO::ERC_REPEAT_REQUEST);
    // The second call repeats the count request and only then asks for the CVNs. The time check
    // below puts the CVN request at least 195 after that repeated count.
    ASSERT_EQ(OP_GetCVN(kEcm, &cvns.s), ZARVO::OK);
    EXPECT_EQ(cvns.Entries(), (std::vector<std::string>{"10,000ABCDE", "10,12345678"}));
    ASSERT_EQ(Requests("16100906").size(), 1u);
    const auto counts = Requests("16100905");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_GE(Requests("16100906")[0]["t"].get<double>() - counts[1]["t"].get<double>(), 195.0);

    std::int32_t count = -1;
    ASSERT_EQ(OP_GetDTCCount(kEcm, &count), ZARVO::OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ReadCodes(OP_GetDTC, kEcm, ZARVO::OK), (Codes{0x0133, 0x0220, 0x0420, 0x0171}));
    // The gearbox counts one code but lists none.
    EXPECT_EQ(ReadCodes(OP_GetDTC, kTcm, ZARVO::ERC_DTC_DIFFERENCE), Codes{});
    StopCommunication();
}

}  // namespace
