// Command slots: what the link's worker thread executes. The command slot
// carries the one VCI command a caller queued and runs it as a framed
// request/response exchange (busy polls, one NACK resend); the keep-alive
// slot pings the VCI when the link has been quiet for the transport's
// keep-alive period.
//
// Locks: a slot's exec lock is held for a whole exchange, its data lock
// around every access to request, response, lengths, result and the enabled
// flag. Order: exec lock, then data lock.
#pragma once

#include <cstdint>

#include "link/Frame.h"
#include "link/LinkResult.h"
#include "vorn/sync.h"
#include "vorn/timer.h"

class CComPortRaw;

class CTask {
public:
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Runs on the worker thread with the port's exchange lock held.
    virtual LINK_RESULT_CODE Execute(CComPortRaw& port) = 0;
    // Re-arms a periodic slot after an exchange; the result is not used.
    virtual void RestartTimer(LINK_RESULT_CODE result) = 0;
    // Arms or disarms the wake-up handle. The caller holds the data lock.
    virtual void Enable(bool on) = 0;

    // What the worker waits on; null when it could not be created.
    vorn::HANDLE GetHandle() const { return m_hHandle; }
    vorn::CRITICAL_SECTION& DataLock() { return m_csData; }
    // Under the data lock.
    bool IsEnabled() const { return m_enabled != 0; }

protected:
    explicit CTask(vorn::HANDLE handle) : m_hHandle(handle) {}

    vorn::HANDLE m_hHandle;
    std::uint8_t m_enabled = 0;
    vorn::CRITICAL_SECTION m_csData;
};

class CCmdSlot : public CTask {
public:
    // The framed exchange of the stored request; its result is also kept.
    LINK_RESULT_CODE Execute(CComPortRaw& port) override;

    // Stores a request and enables the slot, under the exec and data lock.
    // length must be 1 to kMaxPayloadLength.
    void Queue(const std::uint8_t* data, std::uint32_t length, std::uint32_t extraTimeout);
    // Copies up to count bytes of the response from offset; waits for a
    // running exchange. Returns the bytes copied.
    std::uint32_t CopyResponse(std::uint8_t* buffer, std::uint32_t count, std::uint32_t offset);
    std::uint32_t GetResponseLength();
    LINK_RESULT_CODE GetResult();

protected:
    explicit CCmdSlot(vorn::HANDLE handle) : CTask(handle) {}

    // One request/response exchange, with busy polling and one NACK resend.
    LINK_RESULT_CODE Exchange(CComPortRaw& port);

    std::uint8_t m_request[kMaxPayloadLength] = {};
    std::uint32_t m_extraTimeout = 0;
    std::uint32_t m_requestLength = 0;  // 0: no request
    std::uint8_t m_response[kMaxPayloadLength] = {};
    std::uint32_t m_responseLength = 0;
    std::uint32_t m_result = LR_OK;
    vorn::CRITICAL_SECTION m_csExec;
};

// The port's command slot: an auto-reset event, one execution per Enable.
class CNormalCmd : public CCmdSlot {
public:
    CNormalCmd();
    void RestartTimer(LINK_RESULT_CODE result) override;
    void Enable(bool on) override;
};

// A slot on a one-shot auto-reset timer with a relative due time.
class CPeriodicCmd : public CCmdSlot {
public:
    // periodMs 0: no period, the slot never arms.
    explicit CPeriodicCmd(std::uint32_t periodMs);
    void RestartTimer(LINK_RESULT_CODE result) override;
    void Enable(bool on) override;

protected:
    std::int64_t m_dueTime;  // 100 ns units, negative = relative; 0 = no period
};

// The port's keep-alive slot: its execution is the transport's raw ping.
class CKeepCmd : public CPeriodicCmd {
public:
    explicit CKeepCmd(std::uint32_t periodMs);
    LINK_RESULT_CODE Execute(CComPortRaw& port) override;
};

// Writes the text of results 1 to 8 to the port's log at the error level.
void LogLinkResult(LINK_RESULT_CODE result, CComPortRaw& port);
