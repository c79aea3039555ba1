// The VCI's side of the serial link: splits the host's byte stream into raw
// synchronisation and ping requests and length-prefixed frames, answers them
// through the command table, and injects the scenario's faults. Time is passed
// in (milliseconds) so the behaviour can be driven step by step in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "CommandTable.h"
#include "LinkCipher.h"
#include "RequestLog.h"
#include "Scenario.h"

namespace vciemu {

// NACK codes (second byte of an FF reply); all ask the host for one resend.
constexpr uint8_t kNackBadFrame = 0xF1;   // cipher, length field or byte sum wrong
constexpr uint8_t kNackBadLength = 0xF2;  // length prefix not a valid frame length
constexpr uint8_t kNackBadPoll = 0xF4;    // busy poll for a request that is not pending

// How long a started item may wait for its next byte before it is dropped.
constexpr double kInterByteTimeoutMs = 500;
// Quiet time that ends the discarding of a frame with a bad length prefix.
constexpr double kDrainQuietMs = 20;

class CDeviceLink {
public:
    CDeviceLink(const Scenario& scenario, CRequestLog& log, uint32_t seed);

    void Receive(std::span<const uint8_t> data, double now);
    // Runs time-outs and the byte stream fault; call at NextDeadline().
    void Tick(double now);
    std::optional<double> NextDeadline() const;
    // Bytes due for sending at `now`, in order.
    std::vector<uint8_t> TakeDue(double now);

    // The reset line: while asserted the VCI hears nothing and forgets what it
    // was doing; on release it starts again and sends its identification.
    void AssertReset();
    void ReleaseReset(double now, bool bootMode);
    bool InReset() const { return m_inReset; }

    // Set when a fault rule unplugs the device; replugAfterMs < 0: stay away.
    struct UnplugRequest {
        double replugAfterMs = -1;
    };
    std::optional<UnplugRequest> TakeUnplug();
    // The device went away: everything in flight is lost.
    void Forget();

    CCommandTable& Commands() { return m_commands; }

private:
    enum class Parse { Idle, Prefix, Frame, Drain };

    struct Pending {
        uint8_t token = 0;
        std::vector<uint8_t> request;
        int busyLeft = 0;
        double readyAt = 0;
    };

    void HandleRaw(uint8_t first, uint8_t second, double now);
    void HandleFrame(double now);
    void HandleBadLength(double now);
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& payload, double now,
                                std::string& event);
    // Makes the request pending and answers busy; its polls are answered
    // busy for `busyLeft` more polls and until `readyAt`.
    std::vector<uint8_t> BeginBusy(const std::vector<uint8_t>& payload, int busyLeft,
                                   double readyAt);
    const FaultRule* MatchFault(FaultTrigger on, std::optional<uint8_t> cmd);
    // Applies a reply fault to the bytes about to go out; returns what was sent.
    std::optional<std::vector<uint8_t>> ApplyFault(const FaultRule* rule,
                                                   std::vector<uint8_t> bytes, double now,
                                                   std::string& event);
    std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload);
    void Send(std::vector<uint8_t> bytes, double due);

    const Scenario& m_scenario;
    CRequestLog& m_log;
    CLinkCipher m_cipher;
    CCommandTable m_commands;
    std::mt19937 m_random;
    std::vector<int> m_faultSeen;
    std::vector<int> m_faultFired;

    Parse m_parse = Parse::Idle;
    uint8_t m_first = 0;
    size_t m_frameLength = 0;
    std::vector<uint8_t> m_frame;
    double m_lastByte = 0;

    bool m_inReset = false;
    std::optional<Pending> m_pending;
    uint8_t m_nextToken = 1;

    struct Out {
        double due;
        std::vector<uint8_t> bytes;
    };
    std::deque<Out> m_out;
    double m_lastDue = 0;

    std::vector<uint8_t> m_streamPattern;
    double m_streamUntil = -1;
    double m_streamNext = 0;

    std::optional<UnplugRequest> m_unplug;
};

}  // namespace vciemu
