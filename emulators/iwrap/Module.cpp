/*
 * Emulates a Bluegiga module in iWRAP multiplexing mode toward the host. Input takes host bytes
 * and splits them into frames. Frames on link 0xFF are commands that Command answers through
 * Reply, and frames on links 0 to 6 are data for the node holding that link. m_nodes keeps each
 * node's state, and m_linkNode maps each of the seven links back to a node. Connect and Release
 * change the two together. Tick completes or fails pending calls when they fall due. Script
 * methods, NodeSends and the replies all append frames to m_output, which TakeOutput hands out and
 * empties.
 */
#include "Module.h"

#include <cstdio>

namespace iwrapemu {
namespace {

// Two uppercase digits per byte with no separator: 0D 0A gives "0D0A".
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

}  // namespace

// Every node starts idle and every link starts free.
CModule::CModule(Scenario scenario, LogSink log, NodeHooks hooks)
    : m_scenario(std::move(scenario)), m_log(std::move(log)), m_hooks(std::move(hooks)) {
    m_nodes.resize(m_scenario.nodes.size());
    m_linkNode.fill(-1);
}

// Layout is BF, link, length high byte, length low byte, payload, then link XOR FF. For example,
// link 0 with payload "AB" gives BF 00 00 02 41 42 FF. The length field holds 16 bits, so callers
// keep payloads within 0xFFFF.
std::vector<std::uint8_t> CModule::Frame(std::uint8_t link, std::span<const std::uint8_t> payload) {
    // Reserved whole first: GCC 12's optimiser takes an insert after a
    // four-byte start for a write past it (-Warray-bounds).
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 5);
    frame.push_back(0xBF);
    frame.push_back(link);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<std::uint8_t>(link ^ 0xFF));
    return frame;
}

// Connected nodes take the lowest free links in scenario order, as outgoing links. Any past the
// seventh stay idle. No reply goes to the host.
void CModule::Start(double /*nowMs*/) {
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_scenario.nodes[i].connected) {
            const int link = FreeLink();
            if (link >= 0) {
                Connect(i, link, true);
            }
        }
    }
}

// Replies travel on the command link 0xFF with CR LF added, and each one is logged as text.
void CModule::Reply(const std::string& line) {
    m_log({{"kind", "reply"}, {"text", line}});
    const std::string withEnd = line + "\r\n";
    const auto frame = Frame(
        0xFF, std::span(reinterpret_cast<const std::uint8_t*>(withEnd.data()), withEnd.size()));
    m_output.insert(m_output.end(), frame.begin(), frame.end());
}

// The 0xFFFF limit is the frame's 16-bit length field.
bool CModule::RawLine(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 0xFFFF) {
        return false;
    }
    m_log({{"kind", "reply"}, {"raw", bytes.size()}});
    const auto frame = Frame(0xFF, bytes);
    m_output.insert(m_output.end(), frame.begin(), frame.end());
    return true;
}

// The swap leaves m_output empty, so each byte is handed out once.
std::vector<std::uint8_t> CModule::TakeOutput() {
    std::vector<std::uint8_t> out;
    out.swap(m_output);
    return out;
}

// The lowest free link of 0 to 6, or -1 when all seven are taken.
int CModule::FreeLink() const {
    for (int link = 0; link < 7; ++link) {
        if (m_linkNode[static_cast<std::size_t>(link)] < 0) {
            return link;
        }
    }
    return -1;
}

// A calling node already holds a link but gets nullopt here, so NodeSends refuses data for it
// until it connects.
std::optional<int> CModule::LinkOf(std::size_t node) const {
    if (node >= m_nodes.size() || m_nodes[node].state != State::Connected) {
        return std::nullopt;
    }
    return m_nodes[node].link;
}

// The address is normalised first, so case does not matter. Text that is not a valid address never
// matches.
std::optional<std::size_t> CModule::NodeOf(const std::string& address) const {
    const std::string normal = NormalAddress(address);
    for (std::size_t i = 0; i < m_scenario.nodes.size(); ++i) {
        if (m_scenario.nodes[i].address == normal) {
            return i;
        }
    }
    return std::nullopt;
}

// Overwrites whatever state the node had and claims the link. The up hook runs before the caller
// queues its CONNECT or RING reply.
void CModule::Connect(std::size_t node, int link, bool outgoing) {
    m_nodes[node] = NodeState{State::Connected, link, outgoing, -1};
    m_linkNode[static_cast<std::size_t>(link)] = static_cast<int>(node);
    m_log({{"kind", "event"},
           {"event", "connected"},
           {"address", m_scenario.nodes[node].address},
           {"link", link}});
    if (m_hooks.up) {
        m_hooks.up(node);
    }
}

// NO CARRIER is queued only when the node held a link. For example, link 2 with reason "407
// RFC_TIMEOUT" gives "NO CARRIER 2 ERROR 407 RFC_TIMEOUT". The down hook runs only for a node that
// was connected, not one still calling.
void CModule::Release(std::size_t node, const std::string& reason) {
    const int link = m_nodes[node].link;
    const bool wasConnected = m_nodes[node].state == State::Connected;
    m_nodes[node] = NodeState{};
    if (link >= 0) {
        m_linkNode[static_cast<std::size_t>(link)] = -1;
        Reply("NO CARRIER " + std::to_string(link) + " ERROR " + reason);
    }
    if (wasConnected && m_hooks.down) {
        m_hooks.down(node);
    }
}

// Only the input is dropped. Links, node states and queued output stay.
void CModule::HostReset() {
    m_input.clear();
}

// Bytes gather in m_input until a whole frame is there. Each complete frame is taken out and
// handled, and the loop goes on until no full frame remains.
void CModule::Input(std::span<const std::uint8_t> bytes, double nowMs) {
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    for (;;) {
        // Resynchronise on the start byte; anything before it is noise.
        std::size_t start = 0;
        while (start < m_input.size() && m_input[start] != 0xBF) {
            ++start;
        }
        if (start > 0) {
            m_log({{"kind", "input"},
                   {"event", "garbage"},
                   {"hex", Hex(std::span(m_input.data(), start))}});
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(start));
        }
        if (m_input.size() < 4) {
            return;
        }
        // Bytes 00 05 give length 5, so the frame needs 5 + 5 = 10 bytes before it is handled.
        const std::size_t length = static_cast<std::size_t>(m_input[2]) * 256 + m_input[3];
        if (m_input.size() < length + 5) {
            return;
        }
        const std::uint8_t link = m_input[1];
        if (m_input[length + 4] != static_cast<std::uint8_t>(link ^ 0xFF)) {
            m_log({{"kind", "input"}, {"event", "bad-check"}, {"link", link}});
            // Only the start byte is dropped. The next pass then resynchronises inside what
            // followed, so a true frame hidden there is not lost.
            m_input.erase(m_input.begin());
            continue;
        }
        const std::vector<std::uint8_t> payload(m_input.begin() + 4,
                                                m_input.begin() + 4 + static_cast<long>(length));
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(length + 5));
        if (link == 0xFF) {
            std::string text(payload.begin(), payload.end());
            // Trailing CR and LF are stripped, so "LIST\r\n" and "LIST" are the same command.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            Command(text, nowMs);
            continue;
        }
        // Links 7 to FE have no node, and their data is logged and dropped.
        const int node = link < 7 ? m_linkNode[link] : -1;
        m_log(
            {{"kind", "data"},
             {"dir", "to-node"},
             {"link", link},
             {"address", node >= 0 ? m_scenario.nodes[static_cast<std::size_t>(node)].address : ""},
             {"hex", Hex(payload)}});
        if (node < 0 || m_nodes[static_cast<std::size_t>(node)].state != State::Connected) {
            continue;  // no link: the module drops the data
        }
        const auto index = static_cast<std::size_t>(node);
        // A node with a bridge sends its data to the hook. Echo applies only when there is no
        // bridge or no data hook.
        if (m_hooks.data && !m_scenario.nodes[index].bridge.empty()) {
            m_hooks.data(index, payload);
        } else if (m_scenario.nodes[index].echo) {
            NodeSends(index, payload);
        }
    }
}

void CModule::Command(const std::string& text, double nowMs) {
    // While muted, nothing is answered, not even SYNTAX ERROR.
    if (m_muted) {
        m_log({{"kind", "command"}, {"text", text}, {"ignored", true}});
        return;
    }
    m_log({{"kind", "command"}, {"text", text}});
    if (text == "LIST") {
        std::vector<std::size_t> listed;
        // The count line comes first, then one line per connected node in link order.
        for (int link = 0; link < 7; ++link) {
            const int node = m_linkNode[static_cast<std::size_t>(link)];
            if (node >= 0 && m_nodes[static_cast<std::size_t>(node)].state == State::Connected) {
                listed.push_back(static_cast<std::size_t>(node));
            }
        }
        Reply("LIST " + std::to_string(listed.size()));
        for (std::size_t node : listed) {
            const NodeState& s = m_nodes[node];
            Reply("LIST " + std::to_string(s.link) + " CONNECTED RFCOMM 668 0 0 3 8d 8d " +
                  m_scenario.nodes[node].address + " 1 " + (s.outgoing ? "OUTGOING" : "INCOMING") +
                  " ACTIVE MASTER PLAIN 0");
        }
        return;
    }
    if (text.rfind("CALL ", 0) == 0) {
        // Expects exactly "CALL " + 17-character address + " 1101 RFCOMM". Text shorter than 22
        // characters leaves the address empty, which fails the address test before substr(22) is
        // reached. CALL k is sent even when the node then fails.
        const std::string address = text.size() >= 22 ? text.substr(5, 17) : std::string();
        const int link = FreeLink();
        if (link < 0 || NormalAddress(address).empty() || text.substr(22) != " 1101 RFCOMM") {
            Reply("SYNTAX ERROR");
            return;
        }
        Reply("CALL " + std::to_string(link));
        const auto node = NodeOf(address);
        if (!node || m_nodes[*node].state != State::Idle) {
            // Nobody answers at that address (or it is busy): the link fails.
            Reply("NO CARRIER " + std::to_string(link) + " ERROR 406 RFC_CONNECTION_FAILED");
            return;
        }
        m_linkNode[static_cast<std::size_t>(link)] = static_cast<int>(*node);
        const Node& cfg = m_scenario.nodes[*node];
        // The due time comes from the scenario timeout for silent nodes and from connectMs for the
        // others. At now 1000 with connectMs 250, the call falls due at 1250.
        m_nodes[*node] = NodeState{
            State::Calling, link, true,
            nowMs + (cfg.answer == Answer::Silent ? m_scenario.silentTimeoutMs : cfg.connectMs)};
        return;
    }
    if (text.rfind("CLOSE ", 0) == 0) {
        const std::string number = text.substr(6);
        // Only a single digit 0 to 6 is taken. Closing a free link sends no reply at all, and a
        // held link gets "NO CARRIER k ERROR 0".
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '6') {
            const int node = m_linkNode[static_cast<std::size_t>(number[0] - '0')];
            if (node >= 0) {
                Release(static_cast<std::size_t>(node), "0");
            }
            return;
        }
        Reply("SYNTAX ERROR");
        return;
    }
    Reply("SYNTAX ERROR");
}

void CModule::Tick(double nowMs) {
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        NodeState& s = m_nodes[i];
        // Calls resolve once nowMs reaches dueMs, so the 5 ms loop can end them up to a pass late.
        if (s.state != State::Calling || nowMs < s.dueMs) {
            continue;
        }
        const Node& cfg = m_scenario.nodes[i];
        const int link = s.link;
        // An accepting node connects as outgoing and sends CONNECT. A refusing node sends its
        // scenario reason, and a silent one sends 407 RFC_TIMEOUT.
        if (cfg.answer == Answer::Accept) {
            Connect(i, link, true);
            Reply("CONNECT " + std::to_string(link) + " RFCOMM 1");
        } else {
            Release(i, cfg.answer == Answer::Refuse ? cfg.refuseReason : "407 RFC_TIMEOUT");
        }
    }
}

bool CModule::Ring(const std::string& address, double /*nowMs*/) {
    const auto node = NodeOf(address);
    const int link = FreeLink();
    // An incoming call needs a known, idle node and a free link. It connects at once, with no
    // calling phase.
    if (!node || m_nodes[*node].state != State::Idle || link < 0) {
        m_log({{"kind", "script"}, {"event", "ring-refused"}, {"address", address}});
        return false;
    }
    Connect(*node, link, false);
    Reply("RING " + std::to_string(link) + " " + m_scenario.nodes[*node].address + " 1 RFCOMM");
    return true;
}

bool CModule::Drop(const std::string& address, const std::string& reason) {
    const auto node = NodeOf(address);
    // Any state but idle can be dropped, including a call still pending.
    if (!node || m_nodes[*node].state == State::Idle) {
        m_log({{"kind", "script"}, {"event", "drop-refused"}, {"address", address}});
        return false;
    }
    Release(*node, reason);
    return true;
}

bool CModule::Answer(const std::string& address) {
    const auto node = NodeOf(address);
    const int link = FreeLink();
    if (!node || m_nodes[*node].state != State::Idle || link < 0) {
        m_log({{"kind", "script"}, {"event", "answer-refused"}, {"address", address}});
        return false;
    }
    Reply("CALL " + std::to_string(link));
    Connect(*node, link, true);
    Reply("CONNECT " + std::to_string(link) + " RFCOMM 1");
    return true;
}

bool CModule::NodeSends(std::size_t node, std::span<const std::uint8_t> bytes) {
    const auto link = LinkOf(node);
    if (!link) {
        return false;
    }
    m_log({{"kind", "data"},
           {"dir", "from-node"},
           {"link", *link},
           {"address", m_scenario.nodes[node].address},
           {"hex", Hex(bytes)}});
    // The module splits long data the way its own frames allow.
    while (!bytes.empty()) {
        // Data goes in frames of at most 1000 bytes: 2500 bytes make frames of 1000, 1000 and 500.
        // Empty data is logged and sends nothing, yet returns true.
        const std::size_t chunk = bytes.size() < 1000 ? bytes.size() : 1000;
        const auto frame = Frame(static_cast<std::uint8_t>(*link), bytes.first(chunk));
        m_output.insert(m_output.end(), frame.begin(), frame.end());
        bytes = bytes.subspan(chunk);
    }
    return true;
}

bool CModule::NodeSends(const std::string& address, std::span<const std::uint8_t> bytes) {
    const auto node = NodeOf(address);
    return node && NodeSends(*node, bytes);
}

}  // namespace iwrapemu
