// The Bluegiga module in iWRAP multiplexing mode, as the host sees it over
// its serial port: frames in, frames out, a link per remote node. Written
// from the module's side; it shares no code with the multiplexer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scenario.h"

namespace iwrapemu {

class CModule {
public:
    using LogSink = std::function<void(nlohmann::json)>;
    // Called when a node's link comes up or goes down, and for data to it.
    struct NodeHooks {
        std::function<void(std::size_t node)> up;
        std::function<void(std::size_t node)> down;
        std::function<void(std::size_t node, std::span<const std::uint8_t>)> data;
    };

    CModule(Scenario scenario, LogSink log, NodeHooks hooks);

    // Links of the nodes that the scenario lists as connected at start.
    void Start(double nowMs);
    // Bytes from the host.
    void Input(std::span<const std::uint8_t> bytes, double nowMs);
    // Runs what has fallen due (connections made, calls timed out).
    void Tick(double nowMs);
    // The bytes to send to the host since the last call.
    std::vector<std::uint8_t> TakeOutput();

    // What the script asks of a node. False (with a log line) when it cannot.
    bool Ring(const std::string& address, double nowMs);
    bool Drop(const std::string& address, const std::string& reason);
    // Answers at once a call that the module took while muted: `CALL k` on
    // the lowest free link, then `CONNECT k RFCOMM 1`.
    bool Answer(const std::string& address);
    bool NodeSends(std::size_t node, std::span<const std::uint8_t> bytes);
    bool NodeSends(const std::string& address, std::span<const std::uint8_t> bytes);
    // A frame on the command link with exactly these bytes (no line end is
    // added), as line noise or a faulty firmware may produce; false when they
    // do not fit one frame.
    bool RawLine(std::span<const std::uint8_t> bytes);
    // The host side was gone and is back: bytes half-received are dropped.
    void HostReset();
    // A module that stops answering: while muted, commands from the host are
    // taken and logged but neither carried out nor answered. Data and the
    // radio's own events (NO CARRIER, RING) still go on.
    void SetMuted(bool muted) { m_muted = muted; }

    std::optional<int> LinkOf(std::size_t node) const;
    std::optional<std::size_t> NodeOf(const std::string& address) const;
    const Scenario& GetScenario() const { return m_scenario; }

    static std::vector<std::uint8_t> Frame(std::uint8_t link,
                                           std::span<const std::uint8_t> payload);

private:
    enum class State { Idle, Calling, Connected };
    struct NodeState {
        State state = State::Idle;
        int link = -1;
        bool outgoing = true;
        double dueMs = -1;  // Calling: when the call is answered
    };

    void Command(const std::string& text, double nowMs);
    void Reply(const std::string& line);
    int FreeLink() const;
    void Connect(std::size_t node, int link, bool outgoing);
    void Release(std::size_t node, const std::string& reason);

    Scenario m_scenario;
    LogSink m_log;
    NodeHooks m_hooks;
    std::vector<NodeState> m_nodes;
    std::array<int, 7> m_linkNode;  // node index per link, -1 free
    std::vector<std::uint8_t> m_input;
    std::vector<std::uint8_t> m_output;
    bool m_muted = false;
};

}  // namespace iwrapemu
