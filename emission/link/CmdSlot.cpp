/*
 * Runs one request and reply exchange with the VCI over a CComPortRaw's transport for command
 * slots whose handle is signalled when the slot is due. Queue copies a request in under both locks
 * and arms the handle through Enable. Execute holds m_csExec for the whole exchange, so Queue and
 * CopyResponse wait for it, while m_csData guards the request, response and result for short reads
 * such as GetResult. CNormalCmd signals an auto-reset event once per Queue, CPeriodicCmd fires a
 * timer at once and rearms it in RestartTimer, and CKeepCmd replaces the exchange with a transport
 * ping.
 */
#include "link/CmdSlot.h"

#include <algorithm>
#include <cstring>

#include "link/ComPortRaw.h"
#include "vorn/thread.h"
#include "vorn/tick.h"

namespace {

constexpr std::uint8_t kBusyReply = 0xFD;
constexpr std::uint8_t kNackReply = 0xFF;
// A NACK whose reason byte is below this is final: no resend.
constexpr std::uint8_t kFirstResendableNack = 0xF0;
// Pause between busy polls, in milliseconds.
constexpr vorn::DWORD kBusyPollPause = 100;
// Extra allowance for reading a frame beyond the transport's own.
constexpr std::uint32_t kFrameReadMargin = 50;

// The transport's code for a broken report framing (HID).
bool IsProtocolFailure(const nsTransportLayer::CTransportLayer& transport) {
    // Only this code counts as a protocol failure; any other failed read is reported as a
    // time-out.
    return transport.GetLastError() == nsTransportLayer::TL_UNKNOWN_ERROR;
}

// Drops a signal the handle may already hold.
void ConsumeSignal(vorn::HANDLE handle) {
    // A zero-time wait returns at once; on an auto-reset event or timer it also clears a pending
    // signal.
    vorn::WaitForSingleObject(handle, 0);
}

}  // namespace

CTask::~CTask() {
    // The handle was created by the subclass constructor through the CCmdSlot base.
    if (m_hHandle != nullptr) {
        vorn::CloseHandle(m_hHandle);
    }
}

LINK_RESULT_CODE CCmdSlot::Execute(CComPortRaw& port) {
    vorn::CriticalSectionLock exec(m_csExec);
    {
        vorn::CriticalSectionLock data(m_csData);
        // Cleared under m_csData before the exchange, so readers see no stale response while it
        // runs.
        m_responseLength = 0;
        m_result = LR_OK;
    }
    // Runs outside m_csData, so GetResult and GetResponseLength do not wait for the wire.
    const LINK_RESULT_CODE result = Exchange(port);
    {
        vorn::CriticalSectionLock data(m_csData);
        m_result = result;
    }
    LogLinkResult(result, port);
    return result;
}

LINK_RESULT_CODE CCmdSlot::Exchange(CComPortRaw& port) {
    nsTransportLayer::CTransportLayer& transport = *port.m_transport;
    std::uint8_t frame[kMaxFrameLength];
    const std::uint32_t base = port.GetBaseTimeout();
    const std::uint32_t busyLimit = port.GetBusyPollLimit();
    std::uint32_t resends = 0;
    bool busySeen = false;
    vorn::QWORD busySince = 0;

    for (;;) {  // one pass per sending of the request
        std::uint32_t length;
        std::uint32_t timeout;
        {
            vorn::CriticalSectionLock data(m_csData);
            length = m_requestLength;
            // Copied to a local frame because encoding works in place and a resend must start
            // again from the stored request.
            std::memcpy(frame, m_request, length);
            timeout = base + m_extraTimeout;
        }
        port.LogHex("Tx: ", frame, length);
        // Drops stale input before each sending so that an old reply is not taken for the new one.
        transport.Purge();
        if (!EncodeFrame(frame, length)) {
            return LR_TX_FORMAT;
        }

        for (;;) {  // one pass per frame sent: the request, then any busy polls
            if (!transport.WriteLength(length) || transport.Write(frame, length) != length) {
                return LR_TX_ERROR;
            }
            const std::uint32_t frameLength = transport.ReadLength(timeout);
            // A zero length means nothing usable arrived in time.
            if (frameLength == 0) {
                return IsProtocolFailure(transport) ? LR_COMM_PROTOCOL : LR_RX_TIMEOUT;
            }
            if (frameLength > kMaxFrameLength) {
                return LR_RX_LENGTH;
            }
            // The margin is added to the transport's own read allowance.
            if (transport.Read(frame, frameLength, kFrameReadMargin) != frameLength) {
                return IsProtocolFailure(transport) ? LR_COMM_PROTOCOL : LR_RX_TIMEOUT;
            }
            std::uint32_t replyLength = frameLength;
            if (!DecodeFrame(frame, replyLength)) {
                return LR_RX_FORMAT;
            }
            // An empty reply has no command byte to look at.
            const int first = replyLength > 0 ? frame[0] : -1;

            if (first == kBusyReply) {
                // A busy reply shorter than 3 bytes is malformed; its token at frame[1] is echoed
                // in the poll.
                if (replyLength < 3) {
                    return LR_RX_FORMAT;
                }
                // A VCI that answers busy for ever must not hold the worker
                // (and every caller behind it) for ever.
                const vorn::QWORD now = vorn::GetTickCount64();
                if (!busySeen) {
                    busySeen = true;
                    busySince = now;
                } else if (now - busySince >= busyLimit) {
                    return LR_RX_TIMEOUT;
                }
                vorn::Sleep(kBusyPollPause);
                const std::uint8_t token = frame[1];
                frame[0] = kBusyReply;
                frame[1] = token;
                // The poll frame is the busy byte and the token, 2 bytes before encoding.
                length = 2;
                timeout = base;  // the extra time-out is for the request only
                transport.Purge();
                if (!EncodeFrame(frame, length)) {
                    return LR_TX_FORMAT;
                }
                continue;
            }

            if (first == kNackReply) {
                // A NACK with no reason byte, or with a reason below 0xF0, ends at once; otherwise
                // one resend is allowed, and a second resendable NACK also returns LR_COMM_NACK.
                if (replyLength < 2 || frame[1] < kFirstResendableNack) {
                    return LR_COMM_NACK;
                }
                if (++resends > 1) {
                    return LR_COMM_NACK;
                }
                // Leaves the inner loop so the outer loop copies the request again; busySeen and
                // busySince are kept, so busy time counts across the resend.
                break;  // send the request again, with a new nonce
            }

            {
                vorn::CriticalSectionLock data(m_csData);
                std::memcpy(m_response, frame, replyLength);
                m_responseLength = replyLength;
            }
            port.LogHex("Rx: ", frame, replyLength);
            return LR_OK;
        }
    }
}

void CCmdSlot::Queue(const std::uint8_t* data, std::uint32_t length, std::uint32_t extraTimeout) {
    // A longer request is cut to kMaxPayloadLength without notice.
    length = std::min(length, kMaxPayloadLength);
    // Takes m_csExec before m_csData, in the same order as Execute, and so waits for any running
    // exchange.
    vorn::CriticalSectionLock exec(m_csExec);
    vorn::CriticalSectionLock lock(m_csData);
    m_responseLength = 0;
    m_result = LR_OK;
    m_requestLength = length;
    std::memcpy(m_request, data, length);
    m_extraTimeout = extraTimeout;
    Enable(true);
}

std::uint32_t CCmdSlot::CopyResponse(std::uint8_t* buffer, std::uint32_t count,
                                     std::uint32_t offset) {
    vorn::CriticalSectionLock exec(m_csExec);
    vorn::CriticalSectionLock data(m_csData);
    // An offset at or beyond the response length gives 0; otherwise count is clipped: length 10,
    // offset 8, count 5 copies 2 bytes.
    if (buffer == nullptr || offset >= m_responseLength) {
        return 0;
    }
    const std::uint32_t n = std::min(count, m_responseLength - offset);
    std::memcpy(buffer, m_response + offset, n);
    return n;
}

std::uint32_t CCmdSlot::GetResponseLength() {
    vorn::CriticalSectionLock data(m_csData);
    return m_responseLength;
}

LINK_RESULT_CODE CCmdSlot::GetResult() {
    vorn::CriticalSectionLock data(m_csData);
    return static_cast<LINK_RESULT_CODE>(m_result);
}

// Auto-reset and not signalled at first, so each Queue releases one run.
CNormalCmd::CNormalCmd() : CCmdSlot(vorn::CreateEvent(/*manualReset=*/0, /*initialState=*/0)) {}

// Nothing to rearm: this slot runs again only after the next Queue.
void CNormalCmd::RestartTimer(LINK_RESULT_CODE) {}

void CNormalCmd::Enable(bool on) {
    // An empty request is never enabled; disabling also clears a pending signal so that no run is
    // left waiting.
    m_enabled = on && m_requestLength != 0;
    if (m_enabled) {
        vorn::SetEvent(m_hHandle);
    } else {
        ConsumeSignal(m_hHandle);
    }
}

CPeriodicCmd::CPeriodicCmd(std::uint32_t periodMs)
    : CCmdSlot(vorn::CreateWaitableTimer(nullptr, /*manualReset=*/0, nullptr)),
      m_dueTime(-static_cast<std::int64_t>(periodMs) * 10000) {}

void CPeriodicCmd::RestartTimer(LINK_RESULT_CODE) {
    vorn::CriticalSectionLock data(m_csData);
    // Rearms the one-shot timer (period 0) only while the slot is enabled; the result is not used.
    if (m_enabled) {
        vorn::SetWaitableTimer(m_hHandle, &m_dueTime, 0, nullptr, nullptr, /*resume=*/0);
    }
}

void CPeriodicCmd::Enable(bool on) {
    // A period of 0 gives a due time of 0, so the slot stays disabled.
    if (on && m_dueTime != 0) {
        m_enabled = m_requestLength != 0;
        if (m_enabled) {
            // Relative due time of 100 nanoseconds, so the first run comes almost at once.
            const vorn::LONGLONG now = -1;  // fires at once
            vorn::SetWaitableTimer(m_hHandle, &now, 0, nullptr, nullptr, /*resume=*/0);
            return;
        }
    }
    m_enabled = 0;
    vorn::CancelWaitableTimer(m_hHandle);
    ConsumeSignal(m_hHandle);
}

CKeepCmd::CKeepCmd(std::uint32_t periodMs) : CPeriodicCmd(periodMs) {
    // Queue may replace this length, as it does for any slot.
    m_requestLength = 1;  // the ping sends no request bytes, but a slot needs one
}

LINK_RESULT_CODE CKeepCmd::Execute(CComPortRaw& port) {
    nsTransportLayer::CTransportLayer& transport = *port.m_transport;
    LINK_RESULT_CODE result;
    transport.Purge();
    const bool sent = transport.SendPing();
    // A failed send, or an error reported after it, counts as a transmit error.
    if (!sent || transport.GetLastError() != nsTransportLayer::TL_OK) {
        port.Log("Tx error (keep-alive)", LOG_ERROR);
        result = LR_TX_ERROR;
    } else if (transport.CheckPing(port.GetBaseTimeout())) {
        result = LR_OK;
    } else if (transport.GetLastError() == nsTransportLayer::TL_READING_DATA_ERROR) {
        port.Log("Rx error (keep-alive): timeout", LOG_ERROR);
        result = LR_RX_TIMEOUT;
    } else {
        port.Log("Rx error (keep-alive): bad data", LOG_ERROR);
        result = LR_RX_FORMAT;
    }
    // Unlike CCmdSlot::Execute, takes no m_csExec and leaves the response untouched; only the
    // result is recorded.
    vorn::CriticalSectionLock data(m_csData);
    m_result = result;
    return result;
}

void LogLinkResult(LINK_RESULT_CODE result, CComPortRaw& port) {
    // A null text logs nothing.
    if (const char* text = LinkResultText(result)) {
        port.Log(text, LOG_ERROR);
    }
}
