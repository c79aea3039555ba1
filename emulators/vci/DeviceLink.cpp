/*
 * Runs the device end of the serial link as a time-driven state machine. Receive splits bytes into
 * two-byte sync or ping requests and length-prefixed encrypted frames, the handlers build replies
 * through the command table, and Send queues them with due times that never go backwards. Tick
 * runs the inter-byte and drain timeouts and the stream fault, NextDeadline tells the driver when
 * work is next due, and TakeDue hands out ripe bytes. Scenario fault rules, matched with per-rule
 * seen and fired counters, can drop, alter, replace or delay replies, start a byte stream or
 * request an unplug. One pending request at a time is answered through 0xFD polls that carry its
 * token.
 */
#include "DeviceLink.h"

#include <algorithm>

namespace vciemu {

namespace {

// The stream fault sends one chunk every 5 ms, each built from at least 32 bytes of its repeated
// pattern.
constexpr double kStreamChunkMs = 5;
constexpr size_t kStreamChunkBytes = 32;
// Caps how many bytes of an unparsed item are kept for the log.
constexpr size_t kMaxLoggedInput = 256;

std::string CmdHex(uint8_t cmd) {
    return ToHex({cmd});
}

}  // namespace

CDeviceLink::CDeviceLink(const Scenario& scenario, CRequestLog& log, uint32_t seed)
    : m_scenario(scenario),
      m_log(log),
      m_cipher(scenario.linkKey),
      m_commands(scenario),
      m_random(seed),
      m_faultSeen(scenario.faults.size(), 0),
      m_faultFired(scenario.faults.size(), 0) {}

void CDeviceLink::Receive(std::span<const uint8_t> data, double now) {
    if (data.empty()) {
        return;
    }
    // While the reset line is held or an unplug is waiting, each chunk is logged and discarded
    // whole, and the parser state stays as it was.
    if (m_inReset || m_unplug) {
        m_log.Write({"input", "", ToHex({data.begin(), data.end()}), std::nullopt,
                     m_inReset ? "ignored-in-reset" : "ignored-unplugging"});
        return;
    }
    for (uint8_t b : data) {
        switch (m_parse) {
            // The first byte is held until the second arrives, because raw requests and frames are
            // told apart only by the two bytes together.
            case Parse::Idle:
                m_first = b;
                m_parse = Parse::Prefix;
                break;
            case Parse::Prefix: {
                // 55 55 is a sync and FF 55 a ping; any other pair is a big-endian length, so 00
                // 10 announces 16 frame bytes.
                if ((m_first == 0x55 || m_first == 0xFF) && b == 0x55) {
                    m_parse = Parse::Idle;
                    HandleRaw(m_first, b, now);
                    break;
                }
                const size_t length = size_t{m_first} << 8 | b;
                m_frame.clear();
                // A length of zero, above kMaxFrame or not a multiple of 8 cannot be a frame. Its
                // bytes are swallowed, with up to kMaxLoggedInput kept for the log, and Tick sends
                // the NACK once the line is quiet.
                if (length == 0 || length > kMaxFrame || length % 8 != 0) {
                    m_frame = {m_first, b};
                    m_parse = Parse::Drain;
                } else {
                    m_frameLength = length;
                    m_parse = Parse::Frame;
                }
                break;
            }
            case Parse::Frame:
                m_frame.push_back(b);
                if (m_frame.size() == m_frameLength) {
                    m_parse = Parse::Idle;
                    HandleFrame(now);
                }
                break;
            case Parse::Drain:
                if (m_frame.size() < kMaxLoggedInput) {
                    m_frame.push_back(b);
                }
                break;
        }
        // An unplug raised by the item just handled drops the rest of this chunk.
        if (m_unplug) {
            break;
        }
    }
    // This is set once per chunk, so the timeouts count from the end of the last chunk received.
    m_lastByte = now;
}

void CDeviceLink::Tick(double now) {
    // A drain ends only after kDrainQuietMs of quiet and then gets a NACK. A prefix or frame that
    // stalls for kInterByteTimeoutMs is only logged and dropped; with the last byte at 100, a half
    // frame is dropped by Tick(600).
    if (m_parse == Parse::Drain && now - m_lastByte >= kDrainQuietMs) {
        m_parse = Parse::Idle;
        HandleBadLength(now);
    } else if ((m_parse == Parse::Prefix || m_parse == Parse::Frame) &&
               now - m_lastByte >= kInterByteTimeoutMs) {
        std::vector<uint8_t> partial =
            m_parse == Parse::Prefix ? std::vector<uint8_t>{m_first} : m_frame;
        if (partial.size() > kMaxLoggedInput) {
            partial.resize(kMaxLoggedInput);
        }
        m_parse = Parse::Idle;
        m_log.Write({"input", "", ToHex(partial), std::nullopt, "timeout"});
    }
    if (m_streamUntil >= 0) {
        // Chunks carry their scheduled time rather than now, so a late Tick catches up on every
        // missed chunk; the pattern is repeated whole, so a chunk can exceed 32 bytes.
        while (m_streamNext <= now && m_streamNext < m_streamUntil) {
            std::vector<uint8_t> chunk;
            while (chunk.size() < kStreamChunkBytes) {
                chunk.insert(chunk.end(), m_streamPattern.begin(), m_streamPattern.end());
            }
            Send(std::move(chunk), m_streamNext);
            m_streamNext += kStreamChunkMs;
        }
        // The stream ends once the next chunk would fall at or after m_streamUntil.
        if (m_streamNext >= m_streamUntil) {
            m_streamUntil = -1;
        }
    }
}

// Returns the earliest of the queue head, the parser's drain or inter-byte deadline and the next
// stream chunk; nullopt means nothing is scheduled.
std::optional<double> CDeviceLink::NextDeadline() const {
    std::optional<double> next;
    auto consider = [&next](double t) {
        if (!next || t < *next) {
            next = t;
        }
    };
    if (!m_out.empty()) {
        consider(m_out.front().due);
    }
    if (m_parse == Parse::Drain) {
        consider(m_lastByte + kDrainQuietMs);
    } else if (m_parse != Parse::Idle) {
        consider(m_lastByte + kInterByteTimeoutMs);
    }
    if (m_streamUntil >= 0) {
        consider(m_streamNext);
    }
    return next;
}

// Send keeps due times non-decreasing, so stopping at the first entry not yet due cannot skip a
// later entry that is.
std::vector<uint8_t> CDeviceLink::TakeDue(double now) {
    std::vector<uint8_t> bytes;
    while (!m_out.empty() && m_out.front().due <= now) {
        bytes.insert(bytes.end(), m_out.front().bytes.begin(), m_out.front().bytes.end());
        m_out.pop_front();
    }
    return bytes;
}

void CDeviceLink::AssertReset() {
    // Forget clears m_inReset as well, so it has to run before the flag is set.
    Forget();
    m_inReset = true;
}

void CDeviceLink::ReleaseReset(double now, bool /*bootMode*/) {
    // The boot loader is not part of this device yet: a reset with the boot
    // line high starts the ordinary firmware like any other.
    m_inReset = false;
    // The session ends, and the identification is queued resetDelayMs after release.
    m_commands.OnReset();
    Send(m_scenario.identification, now + m_scenario.resetDelayMs);
}

std::optional<CDeviceLink::UnplugRequest> CDeviceLink::TakeUnplug() {
    auto request = m_unplug;
    m_unplug.reset();
    return request;
}

// Fault counters, the token counter, m_unplug and the command table's state survive. m_lastDue
// returns to 0 so new replies are not held behind the due times of the lost ones.
void CDeviceLink::Forget() {
    m_inReset = false;
    m_parse = Parse::Idle;
    m_frame.clear();
    m_pending.reset();
    m_out.clear();
    m_lastDue = 0;
    m_streamUntil = -1;
}

// Every rule for this trigger that passes the filters has its seen count raised, even after an
// earlier rule was chosen, but only the first due rule fires. With after 2 and count 1, a rule
// fires on the third matching item only; count < 0 means no limit.
const FaultRule* CDeviceLink::MatchFault(FaultTrigger on, std::optional<uint8_t> cmd) {
    const FaultRule* chosen = nullptr;
    for (size_t i = 0; i < m_scenario.faults.size(); ++i) {
        const FaultRule& rule = m_scenario.faults[i];
        if (rule.on != on) {
            continue;
        }
        // A busy poll cannot be made busy again, and the vehicle's silence
        // shows only in OBD requests: other items pass these rules uncounted.
        if ((rule.kind == FaultKind::Busy && cmd == 0xFD) ||
            (rule.kind == FaultKind::Silent && cmd != 0x16)) {
            continue;
        }
        // A rule with a command list never matches a sync or ping, since those carry no command.
        if (!rule.commands.empty() && (!cmd || std::find(rule.commands.begin(), rule.commands.end(),
                                                         *cmd) == rule.commands.end())) {
            continue;
        }
        ++m_faultSeen[i];
        const bool due =
            m_faultSeen[i] > rule.after && (rule.count < 0 || m_faultFired[i] < rule.count);
        if (due && chosen == nullptr) {
            ++m_faultFired[i];
            chosen = &rule;
        }
    }
    return chosen;
}

std::optional<std::vector<uint8_t>> CDeviceLink::ApplyFault(const FaultRule* rule,
                                                            std::vector<uint8_t> bytes, double now,
                                                            std::string& event) {
    if (rule == nullptr) {
        return bytes;
    }
    switch (rule->kind) {
        case FaultKind::Drop:
            event = "drop";
            return std::nullopt;
        case FaultKind::Corrupt: {
            event = "corrupt";
            if (!bytes.empty()) {
                // A negative or out-of-range offset hits the last byte. Frame replies reach here
                // already encoded, so the flipped byte lies in the encrypted frame; sync and ping
                // answers are altered raw.
                const size_t at =
                    rule->offset < 0 || static_cast<size_t>(rule->offset) >= bytes.size()
                        ? bytes.size() - 1
                        : static_cast<size_t>(rule->offset);
                bytes[at] ^= rule->xorMask;
            }
            return bytes;
        }
        case FaultKind::Garbage:
            event = "garbage";
            // The reply is replaced by the rule's bytes; Overlong sends only a two-byte length
            // prefix of rule->length with no body.
            return rule->bytes;
        case FaultKind::Overlong:
            event = "overlong";
            return std::vector<uint8_t>{static_cast<uint8_t>(rule->length >> 8),
                                        static_cast<uint8_t>(rule->length)};
        case FaultKind::Stream:
            event = "stream";
            m_streamPattern = rule->bytes;
            // The stream starts no earlier than the last queued reply, so it follows that reply
            // rather than interleaving with it.
            m_streamNext = std::max(now, m_lastDue);
            m_streamUntil = m_streamNext + rule->durationMs;
            return std::nullopt;
        case FaultKind::Unplug:
            event = "unplug";
            m_unplug = UnplugRequest{rule->replugAfterMs};
            return std::nullopt;
        case FaultKind::Nack:
        case FaultKind::Busy:
        case FaultKind::Silent:
            break;  // they replace the reply before it is framed
    }
    return bytes;
}

void CDeviceLink::HandleRaw(uint8_t first, uint8_t second, double now) {
    // A sync drops any pending busy request, but a ping leaves it; either answer may still be
    // faulted.
    const bool sync = first == 0x55;
    std::vector<uint8_t> answer;
    if (sync) {
        // A synchronised VCI drops whatever it was doing and identifies itself.
        m_pending.reset();
        answer = {0xAA, 0xAA};
        answer.insert(answer.end(), m_scenario.identification.begin(),
                      m_scenario.identification.end());
    } else {
        answer = {0xFF, 0xAA};
    }
    std::string event;
    const FaultRule* rule =
        MatchFault(sync ? FaultTrigger::Sync : FaultTrigger::Ping, std::nullopt);
    auto sent = ApplyFault(rule, std::move(answer), now, event);
    std::optional<std::string> reply;
    if (sent) {
        reply = ToHex(*sent);
        Send(std::move(*sent), now);
    }
    m_log.Write({sync ? "sync" : "ping", "", ToHex({first, second}), reply, event});
}

void CDeviceLink::HandleBadLength(double now) {
    // The NACK is framed like any reply with 0xFF as its command; m_frame holds what the drain
    // collected, for the log.
    const std::vector<uint8_t> reply = {0xFF, kNackBadLength};
    auto bytes = Frame(reply);
    Send(std::move(bytes), now);
    m_log.Write({"frame", "", ToHex(m_frame), ToHex(reply), "bad-length"});
    m_frame.clear();
}

void CDeviceLink::HandleFrame(double now) {
    const DecodedFrame decoded = DecodeFrame(m_cipher, m_frame);
    // Decode failures and an empty payload both get kNackBadFrame; only the logged event tells
    // them apart.
    if (decoded.error != FrameError::None || decoded.payload.empty()) {
        const std::vector<uint8_t> reply = {0xFF, kNackBadFrame};
        Send(Frame(reply), now);
        const char* event = decoded.error == FrameError::BadSum ? "bad-sum"
                            : decoded.error == FrameError::None ? "empty-payload"
                                                                : "bad-frame";
        m_log.Write({"frame", "", ToHex(m_frame), ToHex(reply), event});
        return;
    }
    const std::vector<uint8_t>& payload = decoded.payload;
    const uint8_t cmd = payload[0];
    const FaultRule* rule = MatchFault(FaultTrigger::Frame, cmd);
    std::string event;
    std::vector<uint8_t> reply;
    // Nack, Busy and Silent replace the reply before framing, so a valid frame still goes out; the
    // other kinds act on the framed bytes.
    if (rule != nullptr && rule->kind == FaultKind::Nack) {
        event = "nack";
        reply = {0xFF, rule->nackCode};
    } else if (rule != nullptr && rule->kind == FaultKind::Busy) {
        event = "busy";
        // With busyLeft 0, polls are answered busy until durationMs has passed, and then the
        // request runs.
        reply = BeginBusy(payload, 0, now + rule->durationMs);
    } else if (rule != nullptr && rule->kind == FaultKind::Silent) {
        // The VCI carried the request out, but no ECU answered.
        m_pending.reset();
        event = "silent";
        reply = {cmd, rule->status};
    } else if (rule != nullptr && rule->kind == FaultKind::Unplug) {
        // The request is never executed and nothing is sent.
        ApplyFault(rule, {}, now, event);
        m_log.Write({"frame", CmdHex(cmd), ToHex(payload), std::nullopt, event});
        return;
    } else {
        reply = Answer(payload, now, event);
    }
    std::vector<uint8_t> frame = Frame(reply);
    std::string faultEvent;
    const bool replaced =
        rule != nullptr && (rule->kind == FaultKind::Nack || rule->kind == FaultKind::Busy ||
                            rule->kind == FaultKind::Silent);
    auto sent = rule != nullptr && !replaced
                    ? ApplyFault(rule, std::move(frame), now, faultEvent)
                    : std::optional<std::vector<uint8_t>>(std::move(frame));
    std::optional<std::string> logged;
    if (sent) {
        // The log shows the decrypted reply unless the fault replaced the bytes wholesale, in
        // which case it shows the raw bytes.
        const bool raw = rule != nullptr &&
                         (rule->kind == FaultKind::Garbage || rule->kind == FaultKind::Overlong);
        logged = raw ? ToHex(*sent) : ToHex(reply);
        double due = now;
        const auto timing = m_scenario.timing.find(cmd);
        // Per-command latency delays the reply but never a poll answer, and Send still keeps the
        // reply behind earlier queued output.
        if (cmd != 0xFD && timing != m_scenario.timing.end()) {
            due += timing->second.latencyMs;
        }
        Send(std::move(*sent), due);
    }
    if (!faultEvent.empty()) {
        event = event.empty() ? faultEvent : event + "," + faultEvent;
    }
    m_log.Write({"frame", CmdHex(cmd), ToHex(payload), logged, event});
}

std::vector<uint8_t> CDeviceLink::Answer(const std::vector<uint8_t>& payload, double now,
                                         std::string& event) {
    const uint8_t cmd = payload[0];
    // A poll must name the pending token. With busyPolls 3, BeginBusy leaves 2, so the request's
    // busy reply and two polls say busy and the third poll runs it, if readyAt has passed.
    if (cmd == 0xFD) {
        if (payload.size() >= 2 && m_pending && m_pending->token == payload[1]) {
            if (m_pending->busyLeft > 0 || now < m_pending->readyAt) {
                if (m_pending->busyLeft > 0) {
                    --m_pending->busyLeft;
                }
                event = "busy";
                return {0xFD, m_pending->token, m_pending->request[0]};
            }
            // The command runs only when polled ready, so its effects on the command table happen
            // at that moment.
            const std::vector<uint8_t> request = std::move(m_pending->request);
            m_pending.reset();
            event = "ready";
            return m_commands.Execute(request);
        }
        event = "bad-poll";
        return {0xFF, kNackBadPoll};
    }
    m_pending.reset();  // a new request ends a busy one the host gave up on
    const auto timing = m_scenario.timing.find(cmd);
    const bool timed = timing != m_scenario.timing.end() &&
                       (timing->second.busyPolls > 0 || timing->second.busyMs > 0);
    // A request the VCI works on for a while (a J1939 answer window) is busy too.
    const double workMs = m_commands.WorkMs(payload);
    // Polls stay busy until the later of busyMs and the command's work time, so busyMs 50 with 200
    // ms of work keeps them busy until now + 200.
    if (timed || workMs > 0) {
        event = "busy";
        return BeginBusy(payload, timed ? std::max(0, timing->second.busyPolls - 1) : 0,
                         now + std::max(timed ? timing->second.busyMs : 0.0, workMs));
    }
    // Execute still builds the not-supported reply; the event only marks the log.
    if (!m_commands.Supports(cmd)) {
        event = "unsupported";
    }
    return m_commands.Execute(payload);
}

std::vector<uint8_t> CDeviceLink::BeginBusy(const std::vector<uint8_t>& payload, int busyLeft,
                                            double readyAt) {
    Pending pending;
    pending.token = m_nextToken;
    // Tokens cycle through 1 to 0xFE, never 0 or 0xFF: after 0xFE comes 1.
    m_nextToken = m_nextToken >= 0xFE ? 1 : static_cast<uint8_t>(m_nextToken + 1);
    pending.request = payload;
    pending.busyLeft = busyLeft;
    pending.readyAt = readyAt;
    m_pending = std::move(pending);
    return {0xFD, m_pending->token, payload[0]};
}

std::vector<uint8_t> CDeviceLink::Frame(const std::vector<uint8_t>& payload) {
    // Each frame takes a fresh nonce from the seeded generator, so a given seed reproduces the
    // same bytes. If encoding fails, the empty result is dropped by Send.
    const uint32_t nonce = static_cast<uint32_t>(m_random());
    auto frame = EncodeFrame(m_cipher, nonce, payload);
    if (!frame) {
        return {};
    }
    // The big-endian length of the encoded frame goes in front, the same prefix that Receive
    // parses.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(frame->size() >> 8),
                                  static_cast<uint8_t>(frame->size())};
    bytes.insert(bytes.end(), frame->begin(), frame->end());
    return bytes;
}

void CDeviceLink::Send(std::vector<uint8_t> bytes, double due) {
    if (bytes.empty()) {
        return;
    }
    // Clamping to the latest queued time stops a reply with less latency from overtaking an
    // earlier one.
    due = std::max(due, m_lastDue);
    m_lastDue = due;
    m_out.push_back({due, std::move(bytes)});
}

}  // namespace vciemu
