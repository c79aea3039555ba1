// The library's link object: a CComPortRaw whose transport comes from the
// connection record and which writes every link event, and the session's
// own lines, into the .elog2 communication log.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/IEobdZARVOEmission.h"
#include "link/ComPortRaw.h"
#include "link/Elog2Writer.h"

class CComPort : public CComPortRaw {
public:
    // Builds the transport the record asks for (state 1 afterwards) and
    // keeps logPath (at most 259 characters); null or empty: the default
    // path under the Documents folder, chosen on the first OpenLog.
    CComPort(const VCIConnection* connection, std::uint32_t baseTimeout, const char* logPath);
    // Closes the log, then stops the link.
    ~CComPort() override;

    // Stop and Start with the log kept open: the lines go on in the same
    // file, under the same key, without a new header. Returns Start's state.
    LINK_STATE Restart(bool forceReset, bool bootMode);

    // Appends one line; also for the session code, from any thread.
    void LogLine(const char* text, int level) override;

    // The log path in use (empty until the default one has been chosen).
    std::string GetLogPath();

protected:
    // The first open of the object creates the file; a later one (after a
    // stop that closed it) appends to it, so earlier lines are kept.
    bool OpenLog() override;
    void CloseLog() override;

private:
    CElog2Writer m_log;
    std::string m_logPath;
    std::atomic<bool> m_restarting{false};
    bool m_logCreated = false;
};
