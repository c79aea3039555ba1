/*
 * Parses the scenario's "selfTest" object into one 16-bit mask per step and an optional short
 * step, then registers a handler for command 0x24 that answers from its own copy of that data.
 * Each reply is the command byte followed by the step's mask, high byte first.
 */
#include "SelfTest.h"

#include <string>
#include <vector>

#include "CommandTable.h"
#include "Scenario.h"

namespace vciemu {

namespace {

// Every parse error names the key path first, e.g. "selfTest.masks.30: …".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// A step number as the object key ("0" to "22").
size_t ParseStep(const std::string& text, const std::string& where) {
    size_t used = 0;
    unsigned long step = 0;
    // std::stoul throws on text without digits or out of range; both are treated as no digits
    // used. The used == size check then rejects trailing text, so "3a" fails, while "07" is read
    // as 7.
    try {
        step = std::stoul(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || step >= kSelfTestSteps) {
        Fail(where, "step \"" + text + "\" must be 0 to 22");
    }
    return step;
}

}  // namespace

SelfTestScenario ParseSelfTestScenario(const nlohmann::json& obj) {
    SelfTestScenario s;
    if (!obj.is_object()) {
        Fail("selfTest", "must be an object");
    }
    for (const auto& [key, value] : obj.items()) {
        if (key == "masks") {
            if (!value.is_object()) {
                Fail("selfTest.masks", "must map step numbers to masks");
            }
            for (const auto& [stepText, mask] : value.items()) {
                const std::string where = "selfTest.masks." + stepText;
                const size_t step = ParseStep(stepText, where);
                if (!mask.is_number_integer() || mask.get<int64_t>() < 0 ||
                    mask.get<int64_t>() > 0xFFFF) {
                    Fail(where, "mask must be an integer 0 to 65535");
                }
                s.masks[step] = static_cast<uint16_t>(mask.get<int64_t>());
            }
        } else if (key == "shortStep") {
            if (!value.is_number_integer()) {
                Fail("selfTest.shortStep", "must be a step number");
            }
            // The integer is turned back into text so the same range check and message apply as
            // for mask keys; e.g. 30 fails.
            s.shortStep = ParseStep(std::to_string(value.get<int64_t>()), "selfTest.shortStep");
        } else {
            Fail("selfTest", "unknown key \"" + key + "\"");
        }
    }
    return s;
}

void AttachSelfTest(CCommandTable& table, const Scenario& scenario) {
    // The lambda captures this copy by value, so the handler does not depend on the scenario
    // object once registered.
    const SelfTestScenario selfTest = scenario.selfTest;
    table.Register(kSelfTestCommand, [selfTest](std::span<const uint8_t> request) {
        // A valid request is exactly the command byte and a step byte.
        if (request.size() != 2) {
            return std::vector<uint8_t>{kSelfTestCommand, kReplyNotSupported};
        }
        const uint8_t step = request[1];
        // The end step is checked before the range check because 0xFF is above the last step, 22.
        if (step == kSelfTestEnd) {
            return std::vector<uint8_t>{kSelfTestCommand, 0x00, 0x00};
        }
        if (step >= kSelfTestSteps) {
            return std::vector<uint8_t>{kSelfTestCommand, kReplyNotSupported};
        }
        // The short step replies with two bytes instead of three.
        if (selfTest.shortStep == step) {
            return std::vector<uint8_t>{kSelfTestCommand, 0x00};
        }
        // A mask of 0x0102 is sent as 24 01 02.
        const uint16_t mask = selfTest.masks[step];
        return std::vector<uint8_t>{kSelfTestCommand, static_cast<uint8_t>(mask >> 8),
                                    static_cast<uint8_t>(mask & 0xFF)};
    });
}

}  // namespace vciemu
