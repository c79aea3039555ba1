// The VCI's hardware self-test (command 0x24): 23 numbered steps, each
// answering a 16-bit fault mask (big-endian), and the end command 0xFF.
// Which step finds which fault is this stand-in's own: the scenario's
// "selfTest" key gives the masks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vciemu {

inline constexpr uint8_t kSelfTestCommand = 0x24;
inline constexpr size_t kSelfTestSteps = 23;
inline constexpr uint8_t kSelfTestEnd = 0xFF;

struct SelfTestScenario {
    std::array<uint16_t, kSelfTestSteps> masks{};  // 0: the step finds nothing
    std::optional<size_t> shortStep;               // this step answers without its mask
};

// Throws ScenarioError naming the key under "selfTest".
SelfTestScenario ParseSelfTestScenario(const nlohmann::json& obj);

class CCommandTable;
struct Scenario;

// Registers command 0x24 on the table.
void AttachSelfTest(CCommandTable& table, const Scenario& scenario);

}  // namespace vciemu
