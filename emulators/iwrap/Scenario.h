// The iWRAP emulator's scenario: the module's port and the remote nodes it
// can reach. Read from a JSON file; anything unknown is refused.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace iwrapemu {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a node answers the module's CALL.
enum class Answer { Accept, Refuse, Silent };

struct Node {
    std::string address;  // lower-case "00:11:22:33:44:55"
    Answer answer = Answer::Accept;
    double connectMs = 100;  // CALL → CONNECT or NO CARRIER
    std::string bridge;      // a COM port (VCI emulator) that plays the node's data
    bool echo = false;       // without a bridge: send every byte back
    bool connected = false;  // linked already when the module starts
    std::string refuseReason = "406 RFC_CONNECTION_FAILED";
};

struct Scenario {
    std::string port = "COM3";
    double silentTimeoutMs = 5000;  // a silent node's CALL ends with NO CARRIER after this
    std::vector<Node> nodes;
};

Scenario ParseScenario(const nlohmann::json& json);
Scenario LoadScenarioFile(const std::string& path);

// "00:11:22:33:44:55" with exactly two hex digits per field, any case; the
// lower-case form, or empty when the text is no address.
std::string NormalAddress(const std::string& text);

}  // namespace iwrapemu
