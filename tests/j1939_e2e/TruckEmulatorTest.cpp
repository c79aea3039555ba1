// A truck with several ECUs read through the VCI emulator over J1939: single
// groups, identification, trouble codes of several ECUs, the clear and the
// pass-through, with the VCI busy over each answer window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/ComPort.h"
#include "requests/Ecu_general.h"
#include "requests/Ecu_j1939.h"
#include "shared/SessionGlobals.h"
#include "support/emulator_session_fixture.h"
#include "vorn/heap.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kSerial = 1234567;
// The emulator waits this share of each answer window: 7.5 s become 1.5 s,
// still three times the link's reply time-out.
constexpr double kWindowScale = 0.2;
// Replies slower than this are lost on the link, so the emulator's busy polls must carry each
// answer window past it.
constexpr std::uint32_t kLinkTimeoutMs = 500;

// Renders each byte as two upper-case hex digits, the form the scenario's group payloads use.
std::string HexOf(const std::string& text) {
    std::string out;
    char byte[3];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(c));
        out += byte;
    }
    return out;
}

// ECU 0x00 serves the engine groups, 0x3D only its readiness record and trouble codes, and 0x0B a
// negative ack to trouble-code requests. Each FED4 list has one entry for each read of that group,
// matching the order the test reads it: count, list, MIL status, then the count after the clear.
json Truck() {
    const std::string dm12Codes =
        "04FF"
        "5C000301"
        "1CF0E785";  // SPN 92 and SPN 520220
    // The only code in this record is all zero, so counts read after the clear come out 0.
    const std::string dm12Clear = "00FF00000000FFFF";
    // The test expects the first four bytes back as CVN 12345678, read low byte first, and the
    // rest as the calibration ID.
    std::string calibrations =
        "78563412"
        "454E47494E452D43414C2D3031000000";  // ENGINE-CAL-01
    return {{"port", "COM44"},
            {"vehicle",
             {{"protocol", "j1939"},
              {"ecus", {{{"address", 0x00}}, {{"address", 0x3D}}, {{"address", 0x0B}}}}}},
            {"j1939",
             {{"windowScale", kWindowScale},
              {"ecus",
               {{{"address", 0x00},
                 {"latencyMs", 10},
                 {"groups",
                  {{"F004", "FF7D7D1F1AFFFFFF"},
                   {"FEC1", "00E9A435FFFFFFFF"},  // 900,000,000 x 5 m
                   {"FEEC", HexOf("1M8GDM9AXKP042788*")},
                   {"FECE", "0000130100000000"},
                   {"D300", calibrations},
                   {"FED3", {{"ack", 0}}},
                   {"FED4",
                    {dm12Codes, dm12Codes,
                     "40C0"
                     "5C000301"
                     "1CF0E785",
                     dm12Clear}}}}},
                {{"address", 0x3D},
                 {"latencyMs", 40},
                 {"groups",
                  {{"FECE", "0000130400100000"},
                   {"FED4",
                    {"04FF"
                     "01020304",
                     "04FF"
                     "01020304",
                     "0400"
                     "01020304",
                     dm12Clear}}}}},
                {{"address", 0x0B}, {"latencyMs", 25}, {"groups", {{"FED4", {{"ack", 1}}}}}}}}}}};
}

class TruckEmulatorTest : public vcitest::EmulatorSessionTest {
protected:
    // Port 44 matches the scenario's COM44, and the link times out replies after kLinkTimeoutMs.
    void StartLink(json scenario) {
        EmulatorSessionTest::StartLink(std::move(scenario), 44, kSerial, kLinkTimeoutMs);
    }

    // The request frames 16 and the busy polls after each, from the log.
    struct Exchange {
        json request;
        std::vector<json> polls;
    };
    // Walks the emulator log in order. Each frame with command 16 opens an exchange, and each fd
    // frame after it joins that exchange's polls. fd frames before the first 16 are dropped.
    std::vector<Exchange> Exchanges() {
        std::vector<Exchange> out;
        for (auto& line : m_emulator->LogLines()) {
            if (line.value("kind", "") != "frame") {
                continue;
            }
            const std::string cmd = line.value("cmd", "");
            if (cmd == "16") {
                out.push_back({line, {}});
            } else if (cmd == "fd" && !out.empty()) {
                out.back().polls.push_back(line);
            }
        }
        return out;
    }
};

// Frees with the process heap whatever buffer a reader left in s, so each string the test reads is
// released when the test ends.
struct Text {
    HeapString s{nullptr, 0};
    ~Text() { vorn::HeapFree(vorn::GetProcessHeap(), 0, s.data); }
    // Splits the buffer into NUL-terminated entries. It stops at the size or at an empty entry, so
    // a double NUL ends the list.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < static_cast<std::size_t>(s.size) && s.data[at] != '\0';) {
            out.emplace_back(s.data + at);
            at += out.back().size() + 1;
        }
        return out;
    }
};

TEST_F(TruckEmulatorTest, ReadsATruckWithSeveralEcus) {
    StartLink(Truck());
    ECUList list;
    ASSERT_EQ(StartJ1939(&list), ZARVO::OK);
    ASSERT_GE(list.size(), 3u);

    std::int32_t rpm = 0;
    EXPECT_EQ(J1939_GetEngineSpeed(0xFF, &rpm), ZARVO::OK);
    // Bytes 4 and 5 of F004 make 0x1A1F = 6687 in 0.125 rpm steps, which is 835.875, reported as
    // 835.
    EXPECT_EQ(rpm, 835);

    std::uint8_t responder = 0xAA;
    std::uint32_t km = 0;
    EXPECT_EQ(J1939_GetOdometerState(0x00, &responder, &km), ZARVO::OK);
    // 900,000,000 steps of 5 m make 4,500,000 km.
    EXPECT_EQ(km, 4500000u);
    EXPECT_EQ(responder, 0x00);

    // The aftertreatment ECU lacks the group and refuses the addressed request.
    float volts = 0;
    EXPECT_EQ(J1939_GetBatteryVoltage(0x3D, &responder, &volts), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(responder, 0x3D);

    Text vin;
    EXPECT_EQ(J1939_GetVIN(0x00, &responder, &vin.s), ZARVO::OK);
    EXPECT_STREQ(vin.s.data, "1M8GDM9AXKP042788");

    std::uint8_t compliance = 0;
    Text name;
    EXPECT_EQ(J1939_GetOBDStatus(0x00, &compliance, &name.s), ZARVO::OK);
    EXPECT_EQ(compliance, 0x13);
    EXPECT_STREQ(name.s.data, "HDD/OBD partial (CARB CCR 1971.1)");

    // Trouble codes of all ECUs; the brake ECU's refusal does not count.
    std::int32_t count = -1;
    EXPECT_EQ(J1939_GetDTCCount(0x1E, &count), ZARVO::OK);
    // Two codes come from ECU 0x00 and one from 0x3D.
    EXPECT_EQ(count, 3);
    std::uint32_t codes[8] = {};
    count = 8;
    ASSERT_EQ(J1939_GetDTC(0x1E, &count, codes), ZARVO::OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(codes[0], 92u * 8192 + 3 * 256 + 1);
    EXPECT_EQ(codes[1], (520220u << 13) | (7u << 8) | 0x85);
    EXPECT_EQ(codes[2], (0x0201u << 13) | (3u << 8) | 4);

    std::int32_t mil = -1;
    EXPECT_EQ(J1939_GetMILStatus(&mil), ZARVO::OK);
    EXPECT_EQ(mil, j1939::kMiOn);

    ReadinessRecord readiness{};
    EXPECT_EQ(J1939_GetReadinessCodeRecord(&readiness), ZARVO::OK);
    // 0x05 is 0x01 from ECU 0x00 OR'ed with 0x04 from 0x3D, both from the fourth byte of their
    // FECE records. 0x10 comes from the sixth byte of the 0x3D record.
    EXPECT_EQ(readiness.bytes[0], 0x05);
    EXPECT_EQ(readiness.bytes[2], 0x10);
    EXPECT_EQ(readiness.type, RCT_J1939);

    Text calIds;
    EXPECT_EQ(J1939_GetCalID(&calIds.s), ZARVO::OK);
    EXPECT_EQ(calIds.Entries(), std::vector<std::string>{"00,ENGINE-CAL-01"});
    Text cvns;
    EXPECT_EQ(J1939_GetCVN(&cvns.s), ZARVO::OK);
    EXPECT_EQ(cvns.Entries(), std::vector<std::string>{"00,12345678"});

    // ECU 0x00 answers FED3 with a positive ack, and a null responder pointer is accepted for a
    // global clear.
    EXPECT_EQ(J1939_ClearAllDTCs(0xFF, nullptr), ZARVO::OK);
    count = -1;
    EXPECT_EQ(J1939_GetDTCCount(0x1E, &count), ZARVO::OK);
    // The FED4 lists have reached their last entries, which hold no code.
    EXPECT_EQ(count, 0);

    // This asks for F004 from 0x00 with a 300 ms window (0x012C). Because it is not sent to 0xFF,
    // it is not among the global requests counted below.
    const std::uint8_t request[] = {0x80, 0x00, 0xF0, 0x04, 0x01, 0x2C};
    std::uint8_t response[32] = {};
    int length = sizeof response;
    EXPECT_EQ(J1939_SendCommand(0x00, request, sizeof request, response, &length), ZARVO::OK);
    // The record comes back with a three-byte head in front of the eight F004 bytes the emulator
    // serves.
    const std::uint8_t eec1Record[] = {0x0A, 0x00, 0x00, 0xFF, 0x7D, 0x7D,
                                       0x1F, 0x1A, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(length, static_cast<int>(sizeof eec1Record));
    EXPECT_EQ(std::memcmp(response, eec1Record, sizeof eec1Record), 0);

    // Every global request kept the VCI busy over its whole window, far
    // beyond the link's reply time-out, and was carried through by polls.
    int globals = 0;
    for (const Exchange& e : Exchanges()) {
        const std::string payload = e.request["payload"].get<std::string>();
        // The payload is hex text that begins with the command byte. Characters 2 to 5 hold the
        // address and the byte after it, and characters 12 to 15 hold the window.
        if (payload.substr(2, 4) != "ff00") {
            continue;
        }
        ++globals;
        const std::uint32_t window = std::stoul(payload.substr(12, 4), nullptr, 16);
        EXPECT_EQ(e.request.value("event", ""), "busy") << payload;
        ASSERT_FALSE(e.polls.empty()) << payload;
        EXPECT_EQ(e.polls.back().value("event", ""), "ready") << payload;
        const double elapsed = e.polls.back()["t"].get<double>() - e.request["t"].get<double>();
        // 7500 × 0.2 = 1500 ms must pass before the ready poll, with 1 of slack. The clear's 5000
        // gives 1000, which is still above the 500 time-out.
        EXPECT_GE(elapsed, window * kWindowScale - 1) << payload;
        EXPECT_GT(window * kWindowScale, kLinkTimeoutMs) << payload;
    }
    EXPECT_EQ(globals, 8);
}

}  // namespace
