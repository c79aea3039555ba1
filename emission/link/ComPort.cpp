/*
 * Supplies the log hooks of the base link and builds the transport from the connection record. The
 * base Start and Stop call OpenLog and CloseLog under the log lock. While m_restarting is set,
 * CloseLog leaves the file open and OpenLog reuses it, so a Restart continues in one file. The
 * destructor closes the file itself before calling Stop.
 */
#include "link/ComPort.h"

#include <cstring>
#include <ctime>

#include "common/Utils.h"
#include "link/transport/TransportFactory.h"

CComPort::CComPort(const VCIConnection* connection, std::uint32_t baseTimeout, const char* logPath)
    : CComPortRaw(baseTimeout) {
    if (logPath != nullptr) {
        // strnlen caps the copy at kMaxPath characters, so a longer path is cut rather than read
        // past.
        m_logPath.assign(logPath, ::strnlen(logPath, CElog2Writer::kMaxPath));
    }
    if (connection != nullptr) {
        const nsTransportLayer::TransportSettings settings{
            connection->comPort, connection->bluetooth != 0, connection->baudRate,
            connection->serialNumber};
        SetTransport(nsTransportLayer::CreateTransport(&settings));
    }
    SetIconModule(g_hDllInstance);
}

CComPort::~CComPort() {
    {
        vorn::CriticalSectionLock log(LogLock());
        m_restarting = false;
        m_log.Close();
    }
    // Stopped here, while the overrides still exist; its lines go nowhere.
    Stop();
}

LINK_STATE CComPort::Restart(bool forceReset, bool bootMode) {
    // While set, the CloseLog reached from Stop keeps the file open, and the OpenLog reached from
    // Start reuses it.
    m_restarting = true;
    Stop();
    const LINK_STATE state = Start(forceReset, bootMode);
    m_restarting = false;
    return state;
}

void CComPort::LogLine(const char* text, int level) {
    vorn::CriticalSectionLock log(LogLock());
    m_log.WriteLine(text, level);
}

std::string CComPort::GetLogPath() {
    vorn::CriticalSectionLock log(LogLock());
    return m_logPath;
}

bool CComPort::OpenLog() {
    if (m_log.IsOpen() && m_restarting) {
        return true;
    }
    if (m_logPath.empty()) {
        // The default path is derived from the local time at the first open and kept for every
        // later open.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        m_logPath = CElog2Writer::DefaultPath(local);
        if (m_logPath.empty()) {
            return false;
        }
    }
    if (!m_log.Open(m_logPath, /*append=*/m_logCreated)) {
        return false;
    }
    m_logCreated = true;
    return true;
}

void CComPort::CloseLog() {
    if (!m_restarting) {
        m_log.Close();
    }
}
