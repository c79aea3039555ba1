// Session commands, detection and OBD requests against the VCI emulator's
// vehicle, checked in the emulator's request log: counts, order and the
// pauses between attempts.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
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

namespace {

using nlohmann::json;

// Serial number handed to the emulator session each time a link starts.
constexpr std::uint32_t kSerial = 1234567;

class RequestsEmulatorTest : public vcitest::EmulatorSessionTest {
protected:
    // Starts the link against the emulator with this test's scenario.
    void StartLink(json scenario) {
        EmulatorSessionTest::StartLink(std::move(scenario), 43, kSerial);
    }

    // The frames of the vehicle commands (11, 12, 14, 16) in the log.
    std::vector<json> Frames(const std::string& cmd) {
        std::vector<json> out;
        for (auto& line : m_emulator->LogLines()) {
            // value() with a default lets log lines that lack kind or cmd fall through the filter.
            if (line.value("kind", "") == "frame" && line.value("cmd", "") == cmd) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::vector<std::string> Selected() {
        std::vector<std::string> out;
        for (auto& f : Frames("11")) {
            // Payloads are logged as lowercase hex, so characters 4 and 5 are the frame's third
            // byte.
            out.push_back(f["payload"].get<std::string>().substr(4, 2));
        }
        return out;
    }
    static void ExpectPaced(const std::vector<json>& frames) {
        for (std::size_t i = 1; i < frames.size(); ++i) {
            // Consecutive frames must be at least 195 apart on the log's t field.
            EXPECT_GE(frames[i]["t"].get<double>() - frames[i - 1]["t"].get<double>(), 195.0);
        }
    }
};

json CanCar() {
    // ECU 0xE8 gives 0105 a list of two answers, 010C a reply with status 4, 015C a negative
    // answer 0x31 and 0151 one data byte. ECU 0xE9 has only a name.
    return {{"vehicle",
             {{"protocol", "can"},
              {"ecus",
               {{{"address", 0xE8},
                 {"name", "ECM-EngineControl"},
                 {"answers",
                  {{"0105", {"7F0112", "41057B"}},
                   {"010C", {{"status", 4}, {"answer", "410C1AF8"}}},
                   {"015C", {{"nrc", 0x31}}},
                   {"0151", "415101"}}}},
                {{"address", 0xE9}, {"name", "TCM-Gearbox"}}}}}}};
}

TEST_F(RequestsEmulatorTest, DetectsCanAndReadsThroughTheFrame) {
    StartLink(CanCar());
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    // In the default order the CAN start succeeds first, and both ECUs are listed in address
    // order.
    ASSERT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, false), ZARVO::OK);
    EXPECT_EQ(protocol, ISO_15765_CAN);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, 0xE8);
    EXPECT_EQ(list[1].address, 0xE9);
    // Only one start frame went out, selecting 05.
    EXPECT_EQ(Selected(), (std::vector<std::string>{"05"}));
    EXPECT_FALSE(IsCommunicationLost(nullptr));

    // One answer per attempt: a negative answer, then the value.
    std::int32_t value = -1;
    // Takes two frames: 7F0112, then 41057B, where 0x7B = 123 minus 40 gives 83.
    EXPECT_EQ(CAN_GetEngineTemp(0xE8, &value), ZARVO::OK);
    EXPECT_EQ(value, 83);
    // A VCI status byte: rule B asks three times, 200 ms apart.
    EXPECT_EQ(CAN_GetEngineSpeed(0xE8, &value), ZARVO::ERC_ERR_COM_PROBLEM);
    // NRC 0x31 is retried three times and ends as ERC_NO_RESPONSE. Neither failed read wrote
    // value, so it is still 83.
    EXPECT_EQ(CAN_GetOBDOilTemp(0xE8, &value), ZARVO::ERC_NO_RESPONSE);
    EXPECT_EQ(value, 83);

    const auto frames = Frames("16");
    std::vector<std::string> payloads;
    for (const auto& f : frames) {
        payloads.push_back(f["payload"]);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{"16e80105", "16e80105", "16e8010c", "16e8010c",
                                                  "16e8010c", "16e8015c", "16e8015c", "16e8015c"}));
    // Pacing is checked only within each reader's frames; the gaps between readers are not
    // retries.
    ExpectPaced({frames.begin(), frames.begin() + 2});
    ExpectPaced({frames.begin() + 2, frames.begin() + 5});
    ExpectPaced({frames.begin() + 5, frames.end()});
}

TEST_F(RequestsEmulatorTest, ChainsTheDerivedSupportMaps) {
    StartLink(CanCar());
    ECUList list;
    // StartCAN lists the ECUs without going through detection.
    ASSERT_EQ(StartCAN(&list), ZARVO::OK);
    std::array<std::uint8_t, 256> flags{};
    // The emulator derives range 0 from 0xE8's answers: 0x05, 0x0C and 0x20, which announces range
    // 0x20. Range 0x20 brings 0x40, and range 0x40 brings 0x51 and 0x5C with no bit for 0x60, so
    // three frames.
    ASSERT_EQ(CAN_GetSupportedPIDs(0xE8, 0x01, flags.data()), ZARVO::OK);
    for (int pid = 1; pid <= 0xFF; ++pid) {
        const bool set =
            pid == 0x05 || pid == 0x0C || pid == 0x20 || pid == 0x40 || pid == 0x51 || pid == 0x5C;
        EXPECT_EQ(flags[pid], set ? 1 : 0) << pid;
    }
    std::vector<std::string> payloads;
    for (const auto& f : Frames("16")) {
        payloads.push_back(f["payload"]);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{"16e80100", "16e80120", "16e80140"}));

    flags.fill(0);
    ASSERT_EQ(CAN_GetSupportedPIDs(0xE9, 0x09, flags.data()), ZARVO::OK);
    // The service 0x09 map is taken for ECU 0xE9.
    EXPECT_EQ(flags[0x0A], 1);  // the ECU has a name

    std::uint8_t response[64];
    int length = sizeof(response);
    const std::uint8_t request[] = {0x09, 0x0A};
    ASSERT_EQ(CAN_SendCommand(0xE9, request, 2, response, &length), ZARVO::OK);
    // 23 bytes come back, and the name is read as a C string starting three bytes into the
    // response.
    ASSERT_EQ(length, 23);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(response) + 3), "TCM-Gearbox");

    std::uint8_t data[4];
    length = 0;
    // PID 0x51's reply holds one data byte, so a zero capacity reports 1.
    EXPECT_EQ(CAN_GetPIDData(0xE8, 0x51, data, &length), ZARVO::ERC_SMALL_BUFFER);
    EXPECT_EQ(length, 1);
}

TEST_F(RequestsEmulatorTest, DefaultOrderStopsWhenThereIsNoVehicle) {
    json scenario = CanCar();
    // The emulated VCI reports that no vehicle is connected.
    scenario["vci"] = {{"vehicle", false}};
    StartLink(scenario);
    ECUList list;
    EOBD_PROTOCOL protocol = ISO_15765_CAN;
    // A no-vehicle start ends the default order after its first start and resets protocol to
    // UNDEF_PROTOCOL, although it came in as ISO_15765_CAN.
    EXPECT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, false), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(protocol, UNDEF_PROTOCOL);
    EXPECT_EQ(Selected(), (std::vector<std::string>{"05"}));
    EXPECT_TRUE(list.empty());
    ZARVO::EOBD_RESULT_CODE reason = ZARVO::OK;
    EXPECT_TRUE(IsCommunicationLost(&reason));
    // The lost-communication reason is the same code the detection returned.
    EXPECT_EQ(reason, ZARVO::ERC_INITCMD_NOVEH);

    // The other order goes on through the CAN family to the K-line start.
    EXPECT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, true), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(Selected(), (std::vector<std::string>{"05", "05", "07", "06", "01"}));
}

TEST_F(RequestsEmulatorTest, FindsAnOlderProtocolAndReadsItsMessages) {
    // The vehicle speaks the slow ISO 14230 protocol, and the CAN start answers with status 2, so
    // detection moves on.
    json scenario = {
        {"vehicle",
         {{"protocol", "iso14230-slow"},
          {"ecus",
           {{{"address", 0x10},
             {"answers",
              {{"010C", "410C0BB9"},
               {"0902",
                {{"messages", {"49020100000057", "49020256463141", "49020342434445"}}}}}}}}},
          {"starts", {{"can", {{"status", 2}}}}}}}};
    StartLink(scenario);
    ECUList list;
    EOBD_PROTOCOL protocol = UNDEF_PROTOCOL;
    ASSERT_EQ(AutoDetectProtocol(&protocol, &list, nullptr, false), ZARVO::OK);
    EXPECT_EQ(protocol, ISO_14230_KWP2000_SLOW);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].protocol, ISO_14230_KWP2000_SLOW);
    // The CAN start 05 fails, then 01 brings the slow protocol up.
    EXPECT_EQ(Selected(), (std::vector<std::string>{"05", "01"}));

    std::int32_t rpm = 0;
    EXPECT_EQ(OP_GetEngineSpeed(0x10, &rpm), ZARVO::OK);
    // 0x0BB9 = 3001, divided by 4 gives 750.25, which rounds to 750.
    EXPECT_EQ(rpm, 750);
    std::uint8_t response[64];
    int length = sizeof(response);
    const std::uint8_t request[] = {0x09, 0x02};
    ASSERT_EQ(CAN_SendCommand(0x10, request, 2, response, &length), ZARVO::OK);
    // All three 7-byte messages come back together: 3 × 7 = 21 bytes.
    EXPECT_EQ(length, 21);

    // A new start by index ends the running session first.
    protocol = ISO_15765_CAN;
    // CAN is not this vehicle's protocol, so the start by index fails.
    EXPECT_EQ(StartProtocolByIndex(&protocol, &list), ZARVO::ERC_NOT_SUPPORTED);
    // Exactly one command 14 frame is logged.
    EXPECT_EQ(Frames("14").size(), 1u);
    StopCommunication();
    // After StopCommunication the session reports communication lost.
    EXPECT_TRUE(IsCommunicationLost(nullptr));
}

TEST_F(RequestsEmulatorTest, VciStatusOperations) {
    // VCI-only scenario: 12 V power absent, two error states answered in order, and one
    // configuration reply.
    StartLink({{"vci", {{"power12V", false}, {"errorStates", {11, 7}}, {"configReplies", {1}}}}});
    std::uint8_t present = 7;
    EXPECT_EQ(Read12VStatus(&present), ZARVO::OK);
    EXPECT_EQ(present, 0);
    // Each read takes the next listed error state: the first read gives ERC_INITCMD_NOVEH, the
    // second OK.
    EXPECT_EQ(ReadVCIErrorState(), ZARVO::ERC_INITCMD_NOVEH);
    EXPECT_EQ(ReadVCIErrorState(), ZARVO::OK);
    EXPECT_EQ(ConfigureVCI(1, 500), ZARVO::ERC_NOT_SUPPORTED);
    // The configuration request is logged under command 0f with this payload.
    EXPECT_EQ(Frames("0f")[0]["payload"], "0f01000000");
}

}  // namespace
