// The VCI link object: one transport, one worker thread that alone talks to
// the VCI, the command and keep-alive slots, the notification-area icon and
// the link state that callers read.
//
// The request pattern of a caller: Command, wait on GetDoneEvent, GetState
// (2 = the reply is there, anything else failed; GetLastError says why),
// GetResponse.
//
// Locks, outermost first: control lock (Start, Stop, Clear, SetTransport,
// EnableKeepAlive), exchange lock (worker, around each exchange), a slot's
// exec lock, a slot's data lock; the state lock (state, last error, done
// event) may enclose a slot's data lock but is never taken under a slot lock;
// the log lock is always the innermost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "link/CmdSlot.h"
#include "link/LinkResult.h"
#include "link/TrayIcon.h"
#include "link/transport/TransportLayer.h"
#include "vorn/sync.h"

enum LINK_STATE : std::uint32_t {
    LS_NO_TRANSPORT = 0,
    LS_STOPPED = 1,  // transport attached, closed, no worker
    LS_READY = 2,    // running; the last command (if any) succeeded
    LS_BUSY = 3,     // a command is queued or running
    LS_ERROR = 4,    // the last command failed or the link was lost; Clear
};

// Log levels of the link's lines.
enum LINK_LOG_LEVEL : int {
    LOG_DUMP = 1,   // hex dumps of the traffic
    LOG_ERROR = 2,  // errors
    LOG_FLOW = 3,   // start, stop, clear, keep-alive switching
    LOG_INFO = 4,   // information
};

class CComPortRaw {
public:
    // A base time-out of 200 ms or less becomes 200 ms.
    explicit CComPortRaw(std::uint32_t baseTimeout);
    // Stops the link. A derived class that overrides the log operations
    // must call Stop in its own destructor, while its overrides still exist.
    virtual ~CComPortRaw();
    CComPortRaw(const CComPortRaw&) = delete;
    CComPortRaw& operator=(const CComPortRaw&) = delete;

    // Attaches a transport (the link owns it). In state 1 the attached one
    // is deleted first. True in state 0 (or 1) with a non-null transport,
    // state then 1; otherwise false, and a refused transport is deleted.
    bool SetTransport(std::unique_ptr<nsTransportLayer::CTransportLayer> transport);
    // The module whose icons the notification-area entry shows.
    void SetIconModule(const void* module);

    // Opens the transport and starts the worker; only in state 1. Returns 2
    // when started, 1 when the transport did not open, else the state as is.
    LINK_STATE Start(bool forceReset, bool bootMode);
    // Ends the worker (after a running exchange) and closes the transport;
    // only in states 2 to 4. Returns 1, or the state as is. Never call it on
    // the worker thread.
    LINK_STATE Stop();

    // Queues one VCI command (length 1 to kMaxPayloadLength, first byte
    // below 0xF0); returns length, or 0 when refused (logged; state, done
    // event and response unchanged). Waits at most 100 ms for the previous
    // command. Meant for one calling thread at a time.
    std::uint32_t Command(const std::uint8_t* data, std::uint32_t length,
                          std::uint32_t extraTimeout);
    // Manual-reset, set whenever no command is in flight.
    vorn::HANDLE GetDoneEvent() const { return m_hDone; }
    // The state; *responseLength (optional) gets the last response's length.
    LINK_STATE GetState(std::uint32_t* responseLength = nullptr);
    // Copies min(count, length - offset) bytes of the last response from
    // offset; 0 in state 0, for a null buffer or offset past the end.
    std::uint32_t GetResponse(std::uint8_t* buffer, std::uint32_t count, std::uint32_t offset);
    // The last command's result, or LR_CONNECTION_LOST after a lost link.
    LINK_RESULT_CODE GetLastError();
    // Leaves state 4: state 2 after a failed command, state 1 (stopped)
    // after a lost link. Any other state is returned as is.
    LINK_STATE Clear();
    // Starts (on: pings at once) or stops the keep-alive pings; false in
    // state 0, else on.
    bool EnableKeepAlive(bool on);

    std::uint32_t GetBaseTimeout() const { return m_baseTimeout; }
    // How long one exchange keeps polling a VCI that answers busy before it
    // gives up with LR_RX_TIMEOUT; the setting BusyPollLimit (below) unless set.
    void SetBusyPollLimit(std::uint32_t ms);
    std::uint32_t GetBusyPollLimit() const;

    // Writes one line to the link's log, under the log lock and only while
    // the log is open; a failing write is dropped.
    void Log(const char* text, int level);
    // When count > 0: prefix, "%02X " per byte, "(%i B)", at level 1.
    void LogHex(const char* prefix, const std::uint8_t* bytes, std::uint32_t count);

protected:
    // The log file of a derived link; the bare link writes no log. Called
    // only under the log lock.
    virtual bool OpenLog();
    virtual void CloseLog();
    virtual void LogLine(const char* text, int level);

    vorn::CRITICAL_SECTION& LogLock() { return m_csLog; }

private:
    friend class CCmdSlot;
    friend class CKeepCmd;

    void DeleteAttachments();
    void OpenLogLocked();
    void CloseLogLocked();
    void LogStartLine(const char* label, const char* text);
    void LogSerialNumber();
    void SetResult(LINK_STATE state, LINK_RESULT_CODE lastError);
    std::uint32_t WorkerMain();
    bool CommandStillQueued();
    // After each exchange: lost-link check, state and done event for the
    // command slot. False asks the worker for its pause after a failure.
    bool OnExchangeDone(LINK_RESULT_CODE result, bool commandSlot);

    std::unique_ptr<nsTransportLayer::CTransportLayer> m_transport;
    std::unique_ptr<CNormalCmd> m_cmd;
    std::unique_ptr<CKeepCmd> m_keep;
    vorn::HANDLE m_hThread = nullptr;
    vorn::DWORD m_threadId = 0;
    vorn::HANDLE m_hDone;     // manual reset, created set
    vorn::HANDLE m_hStarted;  // auto reset
    vorn::HANDLE m_hStop;     // auto reset
    vorn::CRITICAL_SECTION m_csControl;
    vorn::CRITICAL_SECTION m_csExchange;
    vorn::CRITICAL_SECTION m_csState;
    vorn::CRITICAL_SECTION m_csLog;
    const std::uint32_t m_baseTimeout;
    std::atomic<std::uint32_t> m_busyPollLimit;
    LINK_STATE m_state = LS_NO_TRANSPORT;
    LINK_RESULT_CODE m_lastError = LR_OK;
    bool m_logOpen = false;
    std::unique_ptr<CTrayIcon> m_icon;
};

// The setting BusyPollLimit (HKLM Software\Vorn\Velorum\VCI, REG_DWORD,
// milliseconds): how long an exchange polls a VCI that keeps answering busy.
// Missing, 0 or not a DWORD: 30 s, well above the longest answer window the
// library asks the VCI for (7.5 s).
std::uint32_t LoadBusyPollLimit();
