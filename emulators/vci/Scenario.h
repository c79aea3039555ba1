// The emulator's scenario: which device it plays, how it answers and which
// faults it injects. Read from a JSON file; anything unknown is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Bootloader.h"
#include "LinkCipher.h"
#include "SelfTest.h"
#include "VehicleJ1939.h"
#include "VehicleScenario.h"

namespace vciemu {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hid: the VCI itself is a HID device on the virtual bus.
enum class Transport { Usb, Bluetooth, Hid };

enum class FaultKind { Drop, Corrupt, Nack, Garbage, Overlong, Stream, Unplug, Busy, Silent };
enum class FaultTrigger { Frame, Ping, Sync };

struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    FaultTrigger on = FaultTrigger::Frame;
    std::vector<uint8_t> commands;  // empty: any command
    int after = 0;                  // matching items passed over before the rule fires
    int count = 1;                  // how often it fires; -1 = every time
    uint8_t nackCode = 0xF3;
    std::vector<uint8_t> bytes;  // garbage, or the stream pattern
    uint16_t length = 4153;      // overlong length prefix
    int offset = -1;             // corrupt: byte of the sent reply, -1 = last
    uint8_t xorMask = 0xFF;
    double durationMs = 1000;   // stream; busy: how long the command stays busy
    uint8_t status = 0;         // silent: the VCI status byte of the empty answer
    double replugAfterMs = -1;  // unplug: come back by itself after this time
};

struct CommandTiming {
    double latencyMs = 0;
    int busyPolls = 0;  // busy replies before the answer (the first reply counts)
    double busyMs = 0;  // or: busy until this long after the request
};

struct Scenario {
    Transport transport = Transport::Usb;
    std::string port = "COM5";
    std::string manufacturer;
    std::string friendly;
    LinkKey linkKey = kDefaultLinkKey;
    std::vector<uint8_t> identification;  // always 24 bytes
    double resetDelayMs = 20;

    std::string hidSocket;
    bool bridge = true;

    uint32_t serial = 1234567;
    std::string firmware = "VCI EMU 1.00";
    uint8_t identityStatus = 0;
    bool power12V = true;
    bool vehicle = true;
    std::vector<uint8_t> errorStates = {0};
    std::vector<uint8_t> configReplies = {0};
    bool sessionRunning = false;

    std::map<uint8_t, CommandTiming> timing;
    std::vector<uint8_t> unsupported;
    std::vector<FaultRule> faults;

    BootScenario boot;  // the HID VCI's boot loader

    VehicleScenario vehicleScenario;  // the "vehicle" key
    J1939Scenario j1939;              // the "j1939" key
    SelfTestScenario selfTest;        // the "selfTest" key
};

// Both throw ScenarioError with a message naming the offending key or value.
Scenario ParseScenario(const nlohmann::json& doc);
Scenario LoadScenarioFile(const std::string& path);

std::string ToHex(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> FromHex(const std::string& text);

}  // namespace vciemu
