/*
 * Runs the link. Callers on any thread drive Start, Stop, Clear and Command, while one worker
 * thread waits on the stop event and the two slot handles and runs each exchange under the
 * exchange lock. Command claims the link by moving the state from 2 to 3 and resetting the done
 * event; after the exchange, OnExchangeDone calls SetResult on the worker, which writes state and
 * last error and sets the done event again. Stop signals the worker, joins it, drops any queued
 * command and sets the done event so waiters wake. Log lines pass through virtual hooks that the
 * bare link leaves empty, and are gated by m_logOpen under the log lock.
 */
#include "link/ComPortRaw.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "link/Frame.h"
#include "link/Pacing.h"
#include "link/VciSetting.h"
#include "vorn/random.h"
#include "vorn/registry.h"
#include "vorn/thread.h"
#include "vorn/tick.h"

namespace {

constexpr std::uint32_t kMinBaseTimeout = 200;
constexpr std::uint32_t kDefaultBusyPollLimit = 30000;
// How long Command waits for the done event; a previous command still running after this makes the
// new one be refused.
constexpr vorn::DWORD kCommandWait = 100;
// The worker's rest after a failed exchange.
constexpr vorn::DWORD kFailurePause = Paced(700);
// Longest start line, transport texts cut to fit.
constexpr std::size_t kMaxStartLine = 500;
// Room for the port text shown with the icon; the buffer has one more byte for the terminator.
constexpr std::uint32_t kPortTextSize = 30;
constexpr std::uint8_t kFirstReservedCommand = 0xF0;

}  // namespace

std::uint32_t LoadBusyPollLimit() {
    std::uint32_t value = 0;
    // A failed read and a stored 0 both fall back to the default, so this never returns 0;
    // SetBusyPollLimit can still store 0 later.
    if (!ReadVciSetting("BusyPollLimit", vorn::REG_DWORD, &value, sizeof value) || value == 0) {
        return kDefaultBusyPollLimit;
    }
    return value;
}

// The done event starts set, so the first Command's wait succeeds at once; the started and stop
// events are auto-reset, each consumed by one wait.
CComPortRaw::CComPortRaw(std::uint32_t baseTimeout)
    : m_hDone(vorn::CreateEvent(/*manualReset=*/1, /*initialState=*/1)),
      m_hStarted(vorn::CreateEvent(/*manualReset=*/0, /*initialState=*/0)),
      m_hStop(vorn::CreateEvent(/*manualReset=*/0, /*initialState=*/0)),
      m_baseTimeout(baseTimeout <= kMinBaseTimeout ? kMinBaseTimeout : baseTimeout),
      m_busyPollLimit(LoadBusyPollLimit()) {}

CComPortRaw::~CComPortRaw() {
    // Stop comes first, so the worker is joined before the slots and the transport it uses are
    // deleted.
    Stop();
    {
        vorn::CriticalSectionLock control(m_csControl);
        DeleteAttachments();
    }
    for (vorn::HANDLE event : {m_hDone, m_hStarted, m_hStop}) {
        if (event != nullptr) {
            vorn::CloseHandle(event);
        }
    }
}

void CComPortRaw::DeleteAttachments() {
    if (m_icon) {
        m_icon->Destroy();
    }
    m_icon.reset();
    m_cmd.reset();
    m_keep.reset();
    m_transport.reset();
}

bool CComPortRaw::SetTransport(std::unique_ptr<nsTransportLayer::CTransportLayer> transport) {
    vorn::CriticalSectionLock control(m_csControl);
    vorn::CriticalSectionLock state(m_csState);
    // A transport can be replaced only while the link is stopped: state 1 drops all four
    // attachments and falls back to state 0, while in states 2 to 4 the check below refuses.
    if (m_transport && m_state == LS_STOPPED) {
        DeleteAttachments();
        m_state = LS_NO_TRANSPORT;
    }
    if (!transport || m_state != LS_NO_TRANSPORT) {
        return false;  // a refused transport goes with the unique_ptr
    }
    auto cmd = std::make_unique<CNormalCmd>();
    auto keep = std::make_unique<CKeepCmd>(transport->KeepAlivePeriod());
    // The worker waits on both wake-up handles; if either is missing, nothing is attached and the
    // state stays 0.
    if (cmd->GetHandle() == nullptr || keep->GetHandle() == nullptr) {
        return false;
    }
    char portText[kPortTextSize + 1] = {};
    transport->GetPortText(portText, sizeof portText);
    auto icon = std::make_unique<CTrayIcon>();
    icon->Create(transport->GetSerialNumber(), portText);

    // Members are assigned only after every part has been built, so a refusal never leaves partial
    // attachments.
    m_transport = std::move(transport);
    m_cmd = std::move(cmd);
    m_keep = std::move(keep);
    m_icon = std::move(icon);
    m_state = LS_STOPPED;
    return true;
}

void CComPortRaw::SetIconModule(const void* module) {
    vorn::CriticalSectionLock control(m_csControl);
    if (m_icon) {
        m_icon->SetModule(module);
    }
}

LINK_STATE CComPortRaw::Start(bool forceReset, bool bootMode) {
    vorn::CriticalSectionLock control(m_csControl);
    // State 0 has no transport and states 2 to 4 are already running; both are returned unchanged.
    if (GetState() != LS_STOPPED) {
        return GetState();
    }
    {
        vorn::CriticalSectionLock log(m_csLog);
        // The log is opened before the first line so that the start lines reach the file; a failed
        // open leaves m_logOpen false, and Log then writes nothing.
        OpenLogLocked();
    }
    Log("Communication class: version 2.5.5", LOG_INFO);
    Log("No automatic command slots", LOG_INFO);
    Log("Start", LOG_FLOW);

    char text[kMaxStartLine + 1];
    // On a failed open the state stays 1 and the log is closed again; the transport's error text
    // is logged as the reason.
    if (!m_transport->Open(forceReset, bootMode)) {
        m_transport->GetTransportName(text, sizeof text);
        LogStartLine("Transport layer: ", text);
        Log(nsTransportLayer::TransportErrorText(m_transport->GetLastError()), LOG_ERROR);
        LogSerialNumber();
        Log("Start failed", LOG_FLOW);
        vorn::CriticalSectionLock log(m_csLog);
        CloseLogLocked();
        return LS_STOPPED;
    }

    m_icon->ShowNormal();
    {
        vorn::CriticalSectionLock data(m_keep->DataLock());
        // Keep-alive stays off until the worker runs and the state is 2; it is switched on at the
        // end of Start.
        m_keep->Enable(false);
    }
    // Both auto-reset events are cleared, so an earlier stop signal cannot end the new worker at
    // once, and the wait below sees only this worker's signal.
    vorn::ResetEvent(m_hStop);
    vorn::ResetEvent(m_hStarted);
    m_hThread = vorn::CreateNamedThread(
        "vci-link", [this] { return WorkerMain(); }, &m_threadId);
    if (m_hThread == nullptr) {
        // No worker, no link: leave it stopped as a failed open would.
        m_transport->Close();
        m_icon->Remove();
        Log("Start failed", LOG_FLOW);
        vorn::CriticalSectionLock log(m_csLog);
        CloseLogLocked();
        return LS_STOPPED;
    }

    m_transport->GetTransportName(text, sizeof text);
    LogStartLine("Transport layer: ", text);
    m_transport->GetPortText(text, sizeof text);
    LogStartLine("Communication port: ", text);
    m_transport->GetDeviceText(text, sizeof text);
    LogStartLine("Device: ", text);
    LogSerialNumber();
    Log("Started OK", LOG_FLOW);

    // The state becomes 2 and the done event is set only after the worker has signalled that it
    // runs.
    vorn::WaitForSingleObject(m_hStarted, vorn::INFINITE);
    SetResult(LS_READY, LR_OK);
    EnableKeepAlive(true);
    return LS_READY;
}

LINK_STATE CComPortRaw::Stop() {
    vorn::CriticalSectionLock control(m_csControl);
    const LINK_STATE state = GetState();
    if (state == LS_NO_TRANSPORT || state == LS_STOPPED) {
        return state;
    }
    Log("Stop", LOG_FLOW);
    // Keep-alive is switched off and the icon removed before the worker is signalled; a running
    // exchange holds the exchange lock and finishes before the worker waits again and sees the
    // stop event.
    EnableKeepAlive(false);
    m_icon->Remove();

    vorn::SetEvent(m_hStop);
    vorn::WaitForSingleObject(m_hThread, vorn::INFINITE);
    vorn::CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_threadId = 0;

    // A command still queued behind the last exchange is dropped, so a
    // later Start does not send it unasked.
    {
        vorn::CriticalSectionLock data(m_cmd->DataLock());
        m_cmd->Enable(false);
    }
    // The transport is closed only after the join, so no exchange uses it while it closes.
    m_transport->Close();
    {
        // The done event is set, so a caller still waiting for a dropped
        // command wakes up and finds the link stopped.
        vorn::CriticalSectionLock lock(m_csState);
        m_state = LS_STOPPED;
        vorn::SetEvent(m_hDone);
    }
    Log("Stopped OK", LOG_FLOW);
    vorn::CriticalSectionLock log(m_csLog);
    CloseLogLocked();
    return LS_STOPPED;
}

std::uint32_t CComPortRaw::Command(const std::uint8_t* data, std::uint32_t length,
                                   std::uint32_t extraTimeout) {
    // The code first waits up to 100 ms for the previous command, then checks the state; a
    // timed-out wait or any state other than 2 refuses without touching the state or the event.
    if (vorn::WaitForSingleObject(m_hDone, kCommandWait) != vorn::WAIT_OBJECT_0 ||
        GetState() != LS_READY) {
        Log("Command - not ready", LOG_ERROR);
        return 0;
    }
    if (data == nullptr || length == 0 || length > kMaxPayloadLength) {
        Log("Command - bad length", LOG_ERROR);
        return 0;
    }
    if (data[0] >= kFirstReservedCommand) {
        LogHex("Command - reserved cmd number: ", data, length);
        return 0;
    }
    // Test and claim in one step, so that a link lost meanwhile (or a
    // second caller) is not overwritten.
    bool claimed = false;
    {
        vorn::CriticalSectionLock state(m_csState);
        // The done event is reset inside the same hold of the state lock, so a reader never sees
        // it set while the state is 3.
        if (m_state == LS_READY) {
            m_state = LS_BUSY;
            vorn::ResetEvent(m_hDone);
            claimed = true;
        }
    }
    if (!claimed) {
        Log("Command - not ready", LOG_ERROR);
        return 0;
    }
    // Queue enables the command slot, which wakes the worker; after the exchange, SetResult ends
    // state 3 and sets the done event.
    m_cmd->Queue(data, length, extraTimeout);
    return length;
}

LINK_STATE CComPortRaw::GetState(std::uint32_t* responseLength) {
    vorn::CriticalSectionLock lock(m_csState);
    // The length is read under the state lock with the slot's data lock taken inside it, as the
    // lock order allows; state 0 or a missing slot gives 0.
    if (responseLength != nullptr) {
        *responseLength = m_state != LS_NO_TRANSPORT && m_cmd ? m_cmd->GetResponseLength() : 0;
    }
    return m_state;
}

std::uint32_t CComPortRaw::GetResponse(std::uint8_t* buffer, std::uint32_t count,
                                       std::uint32_t offset) {
    // State 0 means no command slot exists, so nothing is copied.
    if (buffer == nullptr || GetState() == LS_NO_TRANSPORT) {
        return 0;
    }
    return m_cmd->CopyResponse(buffer, count, offset);
}

LINK_RESULT_CODE CComPortRaw::GetLastError() {
    vorn::CriticalSectionLock lock(m_csState);
    return m_lastError;
}

LINK_STATE CComPortRaw::Clear() {
    vorn::CriticalSectionLock control(m_csControl);
    LINK_RESULT_CODE lastError;
    {
        vorn::CriticalSectionLock lock(m_csState);
        // Only state 4 is cleared; this check and the read of the last error share one hold of the
        // state lock.
        if (m_state != LS_ERROR) {
            return m_state;
        }
        lastError = m_lastError;
    }
    Log("Clear", LOG_FLOW);
    // After a lost link the transport is already closed, so the link cannot return to state 2;
    // Stop ends the worker and returns state 1.
    if (lastError == LR_CONNECTION_LOST) {
        return Stop();
    }
    {
        vorn::CriticalSectionLock lock(m_csState);
        m_state = LS_READY;
        m_lastError = LR_OK;
    }
    Log("Cleared OK", LOG_FLOW);
    return LS_READY;
}

bool CComPortRaw::EnableKeepAlive(bool on) {
    vorn::CriticalSectionLock control(m_csControl);
    if (GetState() == LS_NO_TRANSPORT) {
        return false;
    }
    Log(on ? "Keep-alive enabled" : "Keep-alive disabled", LOG_FLOW);
    vorn::CriticalSectionLock data(m_keep->DataLock());
    m_keep->Enable(on);
    return on;
}

void CComPortRaw::SetBusyPollLimit(std::uint32_t ms) {
    // No lock is taken here; the atomic alone carries the value between the caller and the worker.
    m_busyPollLimit.store(ms);
}

std::uint32_t CComPortRaw::GetBusyPollLimit() const {
    return m_busyPollLimit.load();
}

void CComPortRaw::Log(const char* text, int level) {
    vorn::CriticalSectionLock log(m_csLog);
    // While the log is closed nothing is written, so the hook sees lines only between a successful
    // OpenLog and the next CloseLog.
    if (!m_logOpen) {
        return;
    }
    try {
        LogLine(text, level);
    } catch (...) {
        // A failing log write must not end the operation that wrote it.
    }
}

void CComPortRaw::LogHex(const char* prefix, const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0 || bytes == nullptr) {
        return;
    }
    {
        // Building the line costs; skip it when nothing would be written.
        vorn::CriticalSectionLock log(m_csLog);
        if (!m_logOpen) {
            return;
        }
    }
    std::string line;
    try {
        // The reserve covers the prefix, three characters per byte and the count suffix. For
        // example, bytes 0x0A 0xFF give "0A FF (2 B)" after the prefix.
        line.reserve(std::char_traits<char>::length(prefix) + 3 * std::size_t{count} + 21);
        line += prefix;
        char part[24];
        for (std::uint32_t i = 0; i < count; ++i) {
            std::snprintf(part, sizeof part, "%02X ", static_cast<unsigned>(bytes[i]));
            line += part;
        }
        std::snprintf(part, sizeof part, "(%i B)", static_cast<int>(count));
        line += part;
    } catch (...) {
        return;
    }
    // Log checks m_logOpen again, so a log closed in the meantime drops the line.
    Log(line.c_str(), LOG_DUMP);
}

bool CComPortRaw::OpenLog() {
    return false;
}

void CComPortRaw::CloseLog() {}

void CComPortRaw::LogLine(const char*, int) {}

void CComPortRaw::OpenLogLocked() {
    // An open log is not opened again.
    if (m_logOpen) {
        return;
    }
    try {
        m_logOpen = OpenLog();
    } catch (...) {
        m_logOpen = false;
    }
}

void CComPortRaw::CloseLogLocked() {
    try {
        CloseLog();
    } catch (...) {
        // The file is given up either way.
    }
    // The flag drops even when a derived CloseLog keeps its file open; the next OpenLogLocked then
    // calls OpenLog again, which can reuse that file.
    m_logOpen = false;
}

void CComPortRaw::LogStartLine(const char* label, const char* text) {
    std::string line(label);
    // The text is cut so the whole line stays within kMaxStartLine characters. For example, the
    // 17-character label "Transport layer: " leaves room for 483 characters of text, and a label
    // that long or longer gets nothing appended.
    line.append(text, 0, kMaxStartLine - std::min(kMaxStartLine, line.size()));
    Log(line.c_str(), LOG_INFO);
}

void CComPortRaw::LogSerialNumber() {
    const std::uint32_t serial = m_transport->GetSerialNumber();
    char line[64];
    // The number is split into the digits above the last two and the last two, both zero-padded:
    // 123456 prints 1234-56, and 5 prints 0000-05.
    std::snprintf(line, sizeof line, "Serial number: %04lu-%02lu",
                  static_cast<unsigned long>(serial / 100),
                  static_cast<unsigned long>(serial % 100));
    Log(line, LOG_INFO);
}

// State, last error and done event change in one hold of the state lock, so a woken waiter reads
// the state that matches.
void CComPortRaw::SetResult(LINK_STATE state, LINK_RESULT_CODE lastError) {
    vorn::CriticalSectionLock lock(m_csState);
    m_state = state;
    m_lastError = lastError;
    vorn::SetEvent(m_hDone);
}

bool CComPortRaw::CommandStillQueued() {
    // A state that is still 3 means no Stop and no lost link has reset it since Command claimed
    // it.
    vorn::CriticalSectionLock lock(m_csState);
    return m_state == LS_BUSY;
}

std::uint32_t CComPortRaw::WorkerMain() {
    // Signalling first releases the wait in Start.
    vorn::SetEvent(m_hStarted);
    // Frame nonces come from this thread's generator.
    const vorn::DWORD seed = vorn::GetTickCount();
    vorn::srand(seed);
    SeedFrameNonce(seed);

    // Index 0 is the stop event, 1 the command slot and 2 the keep-alive slot; the wait result
    // below is matched to these offsets.
    const vorn::HANDLE handles[] = {m_hStop, m_cmd->GetHandle(), m_keep->GetHandle()};
    for (;;) {
        const vorn::DWORD woken =
            vorn::WaitForMultipleObjects(3, handles, /*waitAll=*/0, vorn::INFINITE);
        if (woken == vorn::WAIT_OBJECT_0) {
            return 0;
        }
        if (woken != vorn::WAIT_OBJECT_0 + 1 && woken != vorn::WAIT_OBJECT_0 + 2) {
            vorn::Sleep(10);  // a failed wait: try again, without spinning
            continue;
        }
        const bool commandSlot = woken == vorn::WAIT_OBJECT_0 + 1;
        bool carryOn = true;
        {
            vorn::CriticalSectionLock exchange(m_csExchange);
            // A command the link dropped (lost meanwhile) is not sent.
            if (commandSlot && !CommandStillQueued()) {
                // The continue leaves the scope and so releases the exchange lock; nothing is
                // executed for a dropped command.
                continue;
            }
            CCmdSlot& slot = commandSlot ? static_cast<CCmdSlot&>(*m_cmd) : *m_keep;
            const LINK_RESULT_CODE result = slot.Execute(*this);
            // After a command exchange the keep-alive timer is re-armed as well, so a ping follows
            // only a quiet period.
            slot.RestartTimer(result);
            if (commandSlot) {
                m_keep->RestartTimer(result);
            }
            carryOn = OnExchangeDone(result, commandSlot);
        }
        // After a failure the worker rests for the pause, but the stop event still ends it at
        // once.
        if (!carryOn && vorn::WaitForSingleObject(m_hStop, kFailurePause) == vorn::WAIT_OBJECT_0) {
            return 0;
        }
    }
}

bool CComPortRaw::OnExchangeDone(LINK_RESULT_CODE result, bool commandSlot) {
    // Only a receive time-out or a send error triggers the liveness check. A dead transport is
    // closed, both slots are disabled, and state 4 with LR_CONNECTION_LOST is set, whichever slot
    // ran.
    if (result == LR_RX_TIMEOUT || result == LR_TX_ERROR) {
        if (m_transport->IsAlive()) {
            Log("Communication link still alive", LOG_ERROR);
        } else {
            m_transport->Close();
            Log("Transport layer closed", LOG_ERROR);
            m_icon->ShowError();
            for (CTask* slot :
                 {static_cast<CTask*>(m_cmd.get()), static_cast<CTask*>(m_keep.get())}) {
                vorn::CriticalSectionLock data(slot->DataLock());
                slot->Enable(false);
            }
            SetResult(LS_ERROR, LR_CONNECTION_LOST);
            // True skips the failure pause; with both slots disabled, only the stop event can wake
            // the worker now.
            return true;
        }
    }
    if (commandSlot) {
        // A keep-alive result changes no state unless the link is lost.
        SetResult(result == LR_OK ? LS_READY : LS_ERROR, result);
    }
    // A NACK does not trigger the pause, although a command that ends with it still leaves state
    // 4.
    return result == LR_OK || result == LR_COMM_NACK;
}
