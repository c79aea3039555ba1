// A scripted transport and a link that keeps its log lines, for driving the
// link without a device: every frame the link sends is deciphered and kept
// with its time and nonce, and each frame is answered from a script.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ComPortRaw.h"
#include "link/Frame.h"
#include "link/transport/TransportLayer.h"
#include "vorn/sync.h"

namespace linktest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// One answer to one frame sent by the link.
struct Reply {
    // Chooses what ReadLength and Read hand back; only the last three kinds put frame bytes behind
    // the length.
    enum Kind {
        kPayload,       // a framed reply with these payload bytes
        kTimeout,       // no length prefix in time (transport error 6)
        kProtocol,      // no length prefix, transport error 10
        kLength,        // a bare length prefix of `length`, nothing behind it
        kShortFrame,    // the length prefix, then too few frame bytes
        kGarbledFrame,  // a frame that does not decipher to a valid one
    };
    Kind kind = kPayload;
    Bytes payload;
    std::uint32_t length = 0;
    int delayMs = 0;  // before the length prefix comes

    // A framed answer whose length prefix comes after delayMs milliseconds.
    static Reply Payload(Bytes bytes, int delayMs = 0) {
        return {kPayload, std::move(bytes), 0, delayMs};
    }
    // length is used only by kLength; every other kind ignores it.
    static Reply Of(Kind kind, std::uint32_t length = 0) { return {kind, {}, length, 0}; }
};

// A frame the link sent, deciphered.
struct SentFrame {
    Clock::time_point time;
    Bytes payload;
    // Built from the first four bytes of the deciphered first block, most significant byte first.
    std::uint32_t nonce;
    std::uint32_t readTimeout;  // the time-out the link then read its answer with
};

// How SendPing and CheckPing behave: answered, timed out, answered with other bytes, or failing to
// send.
enum class PingMode { kAnswer, kTimeout, kBadData, kSendFails };

class FakeTransport : public nsTransportLayer::CTransportLayer {
public:
    // The period is only handed back by KeepAlivePeriod; the kind is passed to the base class.
    explicit FakeTransport(std::uint32_t serialNumber = 123456, std::uint32_t period = 300,
                           nsTransportLayer::TRANSPORT_KIND kind = nsTransportLayer::TK_SERIAL_USB)
        : CTransportLayer(serialNumber, kind), m_period(period) {}

    // --- script and observations (test thread) ---
    void Script(std::vector<Reply> replies) {
        // Replies are appended, so scripts given one after another are answered in order, one per
        // ReadLength.
        std::lock_guard guard(m_mutex);
        for (auto& r : replies) {
            m_script.push_back(std::move(r));
        }
    }
    // Drops the script and what was observed, for a transport that serves
    // one run after another (the fuzz target's).
    void Reset() {
        std::lock_guard guard(m_mutex);
        m_script.clear();
        m_sent.clear();
        m_pings.clear();
        m_answered.clear();
        m_toRead.clear();
    }
    void SetAlive(bool alive) {
        std::lock_guard guard(m_mutex);
        m_alive = alive;
    }
    void SetPingMode(PingMode mode, int delayMs = 0) {
        std::lock_guard guard(m_mutex);
        m_pingMode = mode;
        m_pingDelayMs = delayMs;
    }
    void SetOpenFails(nsTransportLayer::TL_ERROR_CODE code) {
        std::lock_guard guard(m_mutex);
        m_openError = code;
    }
    void FailWrites(bool fail) {
        std::lock_guard guard(m_mutex);
        m_failWrites = fail;
    }
    std::vector<SentFrame> Sent() {
        std::lock_guard guard(m_mutex);
        return m_sent;
    }
    // Each ping: when it went out and when its answer was judged.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> Pings() {
        std::lock_guard guard(m_mutex);
        return m_pings;
    }
    // When the last reply (or failure) of a frame was handed to the link.
    std::vector<Clock::time_point> Answered() {
        std::lock_guard guard(m_mutex);
        return m_answered;
    }
    int ReadCalls() {
        std::lock_guard guard(m_mutex);
        return m_readCalls;
    }
    int Opens() {
        std::lock_guard guard(m_mutex);
        return m_opens;
    }
    int Closes() {
        std::lock_guard guard(m_mutex);
        return m_closes;
    }
    bool IsOpen() {
        std::lock_guard guard(m_mutex);
        return m_open;
    }
    // Waits until pred holds (checked whenever the transport is used).
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        // The predicate runs under m_mutex and is re-checked on each Changed() call. It returns
        // false if the limit, 20 s by default, passes first.
        return m_changed.wait_for(lock, limit, [&] { return pred(*this); });
    }
    // Unlocked views for WaitFor predicates.
    std::size_t SentCountLocked() const { return m_sent.size(); }
    std::size_t PingCountLocked() const { return m_pings.size(); }
    bool PingRunningLocked() const { return m_pingRunning; }

    // --- the transport (worker thread) ---
    bool Open(bool, bool) override {
        std::lock_guard guard(m_mutex);
        ++m_opens;
        // The open error set by the test is copied. The transport is open only when that error is
        // TL_OK, and each attempt counts either way.
        m_lastError = m_openError;
        m_open = m_openError == nsTransportLayer::TL_OK;
        Changed();
        return m_open;
    }
    bool Close() override {
        std::lock_guard guard(m_mutex);
        ++m_closes;
        m_open = false;
        m_lastError = nsTransportLayer::TL_OK;
        Changed();
        return true;
    }
    bool WriteLength(std::uint32_t length) override {
        std::lock_guard guard(m_mutex);
        // The announced length is kept so Write can tell whether the frame it gets matches it.
        m_pendingLength = length;
        return WriteOk();
    }
    std::uint32_t Write(const std::uint8_t* data, std::uint32_t count) override {
        std::lock_guard guard(m_mutex);
        if (!WriteOk()) {
            return 0;
        }
        // DecodeFrame works in place on this full-size copy and shrinks length to the payload's
        // size.
        std::uint8_t frame[kMaxFrameLength] = {};
        std::memcpy(frame, data, count);
        std::uint8_t first[8];
        // The first 8-byte block, deciphered with the current link key, begins with the nonce.
        std::memcpy(first, data, 8);
        DecipherBlock(CurrentLinkKey(), first);
        // For example, the bytes 12 34 56 78 give the nonce 0x12345678.
        const std::uint32_t nonce =
            (std::uint32_t{first[0]} << 24) | (first[1] << 16) | (first[2] << 8) | first[3];
        std::uint32_t length = count;
        Bytes payload;
        // A frame whose size differs from the announced length, or that fails to decode, is still
        // recorded, with an empty payload.
        if (count == m_pendingLength && DecodeFrame(frame, length)) {
            payload.assign(frame, frame + length);
        }
        m_sent.push_back({Clock::now(), payload, nonce, 0});
        // Unread bytes of an earlier answer are dropped, so Read serves only the answer to this
        // frame.
        m_toRead.clear();
        Changed();
        return count;
    }
    std::uint32_t ReadLength(std::uint32_t timeout) override {
        Reply reply;
        {
            std::lock_guard guard(m_mutex);
            if (!m_sent.empty()) {
                // The time-out the link reads with is stored on the last frame sent, which the
                // poll test checks.
                m_sent.back().readTimeout = timeout;
            }
            if (m_script.empty()) {
                // Unscripted: echo the command byte with a zero status.
                Bytes echo{m_sent.empty() || m_sent.back().payload.empty()
                               ? std::uint8_t{0}
                               : m_sent.back().payload[0],
                           0x00};
                reply = Reply::Payload(echo);
            } else {
                reply = m_script.front();
                m_script.pop_front();
            }
        }
        // The delay runs without the lock, so the test thread's getters and WaitFor are not held
        // up.
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        std::lock_guard guard(m_mutex);
        // Stamped after the delay, so it marks when the link actually got its answer.
        m_answered.push_back(Clock::now());
        Changed();
        switch (reply.kind) {
            case Reply::kTimeout:
                m_lastError = nsTransportLayer::TL_READING_DATA_ERROR;
                return 0;
            case Reply::kProtocol:
                m_lastError = nsTransportLayer::TL_UNKNOWN_ERROR;
                return 0;
            case Reply::kLength:
                m_lastError = nsTransportLayer::TL_OK;
                return reply.length;
            case Reply::kShortFrame:
            case Reply::kGarbledFrame:
            // These three kinds are framed like a real answer: kShortFrame differs only when Read
            // is called, and kGarbledFrame only in its altered last byte.
            case Reply::kPayload: {
                std::uint8_t frame[kMaxFrameLength] = {};
                std::uint32_t length = static_cast<std::uint32_t>(reply.payload.size());
                std::copy(reply.payload.begin(), reply.payload.end(), frame);
                EncodeFrame(frame, length);
                if (reply.kind == Reply::kGarbledFrame) {
                    // Altering the last encoded byte makes the frame invalid when the link
                    // deciphers it.
                    frame[length - 1] ^= 0x5A;
                }
                m_toRead.assign(frame, frame + length);
                m_shortRead = reply.kind == Reply::kShortFrame;
                m_lastError = nsTransportLayer::TL_OK;
                // The encoded length returned here is the count the link must then ask Read for.
                return length;
            }
        }
        return 0;
    }
    std::uint32_t Read(std::uint8_t* destination, std::uint32_t count, std::uint32_t) override {
        std::lock_guard guard(m_mutex);
        ++m_readCalls;
        // Read succeeds only for the exact count ReadLength announced. A short frame always fails
        // here, which the link reports as a time-out.
        if (m_shortRead || count != m_toRead.size()) {
            m_lastError = nsTransportLayer::TL_READING_DATA_ERROR;
            return 0;
        }
        std::memcpy(destination, m_toRead.data(), count);
        m_lastError = nsTransportLayer::TL_OK;
        return count;
    }
    bool SendPing() override {
        int delay;
        {
            std::lock_guard guard(m_mutex);
            // Set before the delay, so a test can see that the worker is inside a ping and still
            // waiting.
            m_pingRunning = true;
            m_pingSent = Clock::now();
            delay = m_pingDelayMs;
            Changed();
        }
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        std::lock_guard guard(m_mutex);
        // Only kSendFails makes the send fail; the ping is then recorded as ended at once.
        if (m_pingMode == PingMode::kSendFails) {
            m_lastError = nsTransportLayer::TL_WRITING_DATA_ERROR;
            EndPing();
            return false;
        }
        m_lastError = nsTransportLayer::TL_OK;
        return true;
    }
    bool CheckPing(std::uint32_t) override {
        std::lock_guard guard(m_mutex);
        EndPing();
        switch (m_pingMode) {
            case PingMode::kAnswer:
                m_lastError = nsTransportLayer::TL_OK;
                return true;
            case PingMode::kTimeout:
                m_lastError = nsTransportLayer::TL_READING_DATA_ERROR;
                return false;
            default:
                m_lastError = nsTransportLayer::TL_OK;  // two other bytes came
                return false;
        }
    }
    // Nothing is buffered between calls except m_toRead, which Write clears itself.
    void Purge() override {}
    std::uint32_t KeepAlivePeriod() override { return m_period; }
    std::uint32_t GetTransportName(char* buffer, std::uint32_t size) override {
        return nsTransportLayer::CopyTransportText("Fake transport", buffer, size);
    }
    std::uint32_t GetPortText(char* buffer, std::uint32_t size) override {
        return nsTransportLayer::CopyTransportText("COM7 (USB)", buffer, size);
    }
    std::uint32_t GetDeviceText(char* buffer, std::uint32_t size) override {
        return nsTransportLayer::CopyTransportText("ZARVO5 Vorn 0010  ABCDEF", buffer, size);
    }
    bool IsAlive() override {
        std::lock_guard guard(m_mutex);
        // Alive only while open and not marked dead by SetAlive(false).
        return m_alive && m_open;
    }

private:
    bool WriteOk() {
        // Writes fail when the test asks for it, or once the transport is closed.
        if (m_failWrites || !m_open) {
            m_lastError = nsTransportLayer::TL_WRITING_DATA_ERROR;
            return false;
        }
        m_lastError = nsTransportLayer::TL_OK;
        return true;
    }
    void EndPing() {
        // Each ping is kept as the pair of its send time and the time it was judged.
        m_pings.emplace_back(m_pingSent, Clock::now());
        m_pingRunning = false;
        Changed();
    }
    void Changed() { m_changed.notify_all(); }

    // Guards every member below, since the tests read them on their own thread while the link's
    // worker calls the transport.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint32_t m_period;
    std::deque<Reply> m_script;
    std::vector<SentFrame> m_sent;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_pings;
    std::vector<Clock::time_point> m_answered;
    // Encoded bytes of the current answer, served only by a Read of exactly this size.
    Bytes m_toRead;
    bool m_shortRead = false;
    std::uint32_t m_pendingLength = 0;
    bool m_alive = true;
    bool m_open = false;
    bool m_failWrites = false;
    bool m_pingRunning = false;
    Clock::time_point m_pingSent;
    PingMode m_pingMode = PingMode::kAnswer;
    int m_pingDelayMs = 0;
    nsTransportLayer::TL_ERROR_CODE m_openError = nsTransportLayer::TL_OK;
    int m_opens = 0;
    int m_closes = 0;
    int m_readCalls = 0;
};

struct LogEntry {
    std::string text;
    int level;
};

// A link whose log is "open" and kept in memory.
class LoggingPort : public CComPortRaw {
public:
    explicit LoggingPort(std::uint32_t baseTimeout = 500) : CComPortRaw(baseTimeout) {}
    // Stops the link while this object's log members still exist, so lines logged on the way out
    // reach m_lines.
    ~LoggingPort() override { Stop(); }

    std::vector<LogEntry> Lines() {
        std::lock_guard guard(m_mutex);
        return m_lines;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& l : Lines()) {
            texts.push_back(l.text);
        }
        return texts;
    }
    void ClearLines() {
        std::lock_guard guard(m_mutex);
        m_lines.clear();
    }
    // Counts only whole-line matches, not lines that merely contain the text.
    int Count(const std::string& text) {
        int n = 0;
        for (const auto& l : Lines()) {
            n += l.text == text ? 1 : 0;
        }
        return n;
    }
    int Closes() {
        std::lock_guard guard(m_mutex);
        return m_closeLogs;
    }

protected:
    // Reports success, so the link writes its lines through LogLine below.
    bool OpenLog() override { return true; }
    void CloseLog() override {
        std::lock_guard guard(m_mutex);
        ++m_closeLogs;
    }
    // Called from the worker and from caller threads at once, hence the lock.
    void LogLine(const char* text, int level) override {
        std::lock_guard guard(m_mutex);
        m_lines.push_back({text, level});
    }

private:
    std::mutex m_mutex;
    std::vector<LogEntry> m_lines;
    int m_closeLogs = 0;
};

// Attaches a fake transport (kept by the link) and returns it.
inline FakeTransport* Attach(CComPortRaw& port, std::uint32_t serial = 123456,
                             std::uint32_t period = 300) {
    // The raw pointer stays usable only while the link keeps the transport. A refused transport is
    // deleted by SetTransport, so null is returned for it.
    auto transport = std::make_unique<FakeTransport>(serial, period);
    FakeTransport* fake = transport.get();
    if (!port.SetTransport(std::move(transport))) {
        return nullptr;
    }
    return fake;
}

// Queues one command and waits for its end; the state the link then reports.
inline LINK_STATE RunCommand(CComPortRaw& port, const Bytes& request, std::uint32_t extra = 0) {
    // 0xFFFFFFFF marks a refused command and 0xFFFFFFFE a wait that ran past 30 s; neither is a
    // real link state.
    if (port.Command(request.data(), static_cast<std::uint32_t>(request.size()), extra) !=
        request.size()) {
        return static_cast<LINK_STATE>(0xFFFFFFFFu);
    }
    if (vorn::WaitForSingleObject(port.GetDoneEvent(), 30000) != vorn::WAIT_OBJECT_0) {
        return static_cast<LINK_STATE>(0xFFFFFFFEu);
    }
    return port.GetState();
}

inline Bytes Response(CComPortRaw& port) {
    std::uint32_t length = 0;
    port.GetState(&length);
    // The buffer is sized from the length GetState reports, then cut down to what GetResponse
    // actually copied.
    Bytes out(length);
    out.resize(port.GetResponse(out.data(), length, 0));
    return out;
}

}  // namespace linktest
