// The session on the scripted link with a countable reconnection, for the
// pending-code, clearing, raw-command and emission-data operations.
#pragma once

#include <string>
#include <vector>

#include "ident/IdentHelpers.h"
#include "session/SessionFixture.h"

namespace opstest {

using identtest::Hex;
using identtest::Reply;
using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

class CountingEobd : public CEobdEmission {
public:
    int reconnects = 0;
    EOBD_RESULT_CODE reconnectResult = ZARVO::OK;
    EOBD_RESULT_CODE ReconnectECU() override {
        ++reconnects;
        return reconnectResult;
    }
};

class OpsFixture : public sessiontest::SessionFixture<CountingEobd> {
protected:
    void Session(EOBD_PROTOCOL protocol, std::vector<std::uint8_t> ecus) {
        m_eobd->CurrentProtocol = protocol;
        for (std::uint8_t a : ecus) {
            m_eobd->ECUList.emplace_back(a, protocol);
        }
    }
    // The log lines from the operation's entry line on.
    std::vector<std::string> LinesFrom(const std::string& entry) {
        std::vector<std::string> out;
        bool on = false;
        for (const auto& l : Lines('I')) {
            on = on || l == entry;
            if (on) {
                out.push_back(l);
            }
        }
        return out;
    }
    // A VCI answer with a status byte other than 0: a link problem.
    static Bytes LinkProblem() { return {0x16, 0x05}; }
};

}  // namespace opstest
