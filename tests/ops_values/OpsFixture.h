// The value operations on the scripted link: a session object that records
// its log lines and answers reconnections from a list, and builders for the
// VCI replies of service 01.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "session/SessionFixture.h"

namespace opstest {

using reqtest::Bytes;
using ZARVO::EOBD_RESULT_CODE;

class Recorder : public CEobdEmission {
public:
    std::vector<std::string> lines;
    std::vector<EOBD_RESULT_CODE> reconnectAnswers;
    int reconnects = 0;
    void WriteToLog(const char* text) override { lines.emplace_back(text); }
    EOBD_RESULT_CODE ReconnectECU() override {
        const EOBD_RESULT_CODE r = static_cast<std::size_t>(reconnects) < reconnectAnswers.size()
                                       ? reconnectAnswers[reconnects]
                                       : ZARVO::OK;
        ++reconnects;
        return r;
    }
};

// The VCI's reply carrying a service 01 answer 41 pid data...
inline Bytes Pid(std::uint8_t pid, Bytes data) {
    Bytes out{0x16, 0x00, 0x41, pid};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
// The VCI's reply carrying a WWH-OBD answer 62 did data...
inline Bytes Did(std::uint16_t did, Bytes data) {
    Bytes out{0x16, 0x00, 0x62, static_cast<std::uint8_t>(did >> 8),
              static_cast<std::uint8_t>(did)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
// The VCI could not carry out the exchange.
inline Bytes ComProblem() {
    return {0x16, 0x01};
}
// No ECU answered.
inline Bytes Silence() {
    return {0x16, 0x00};
}
inline Bytes PidRequest(std::uint8_t ecu, std::uint8_t pid) {
    return {0x16, ecu, 0x01, pid};
}
inline std::vector<Bytes> Thrice(const Bytes& b) {
    return {b, b, b};
}
inline std::vector<Bytes> Join(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class OpsFixture : public sessiontest::SessionFixture<Recorder> {
protected:
    Recorder& E() { return *m_eobd; }
    // A session of the protocol with these ECUs, none of them the engine ECU.
    void Session(EOBD_PROTOCOL protocol, std::initializer_list<std::uint8_t> ecus) {
        E().CurrentProtocol = protocol;
        E().ECUList.clear();
        for (std::uint8_t a : ecus) {
            E().ECUList.emplace_back(a, protocol);
        }
        E().EngineECUFoundBy = kEngineEcuNotDetermined;
    }
    void Lists(std::uint8_t ecu, std::uint8_t pid) { E().pidConfig.push_back({ecu, pid}); }
    void ListsDid(std::uint8_t ecu, std::uint16_t did) { E().didConfig.push_back({ecu, did}); }
    // The ECU addresses of the frames sent.
    std::vector<std::uint8_t> Asked() {
        std::vector<std::uint8_t> out;
        for (const auto& s : Sent()) {
            out.push_back(s.size() > 1 ? s[1] : 0xEE);
        }
        return out;
    }
};

}  // namespace opstest
