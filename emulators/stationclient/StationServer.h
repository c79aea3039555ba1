// The stand-in's servers: plain HTTP and, with a certificate and key, HTTPS,
// both on the loopback address only. Every request is logged and answered
// from the scenario.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "RequestLog.h"
#include "Scenario.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace scemu {

struct ServerOptions {
    bool http = true;
    int httpPort = 0;  // 0: a free port chosen by the system
    int httpsPort = 0;
    std::string certFile;  // HTTPS is served when both files are given
    std::string keyFile;
    std::string logFile;
};

class CStationServer {
public:
    CStationServer(CScenario scenario, ServerOptions options);
    ~CStationServer();
    CStationServer(const CStationServer&) = delete;
    CStationServer& operator=(const CStationServer&) = delete;

    // Opens the log, loads the certificate, binds and starts serving. False
    // with Error() set when any of it fails.
    bool Start();
    // Releases held requests and ends serving; waits for the servers' threads.
    void Stop();

    const std::string& Error() const { return m_error; }
    // "READY http://127.0.0.1:P" and, with HTTPS, " https://127.0.0.1:Q".
    std::string ReadyLine() const;

private:
    void Handle(const char* scheme, const httplib::Request& request, httplib::Response& response);
    bool StartOne(httplib::Server& server, int port, int& boundPort, std::thread& thread,
                  const char* scheme);
    // Waits up to ms (for ever when negative) or until Stop; true when stopped.
    bool WaitOrStop(int ms);

    CScenario m_scenario;
    ServerOptions m_options;
    CRequestLog m_log;
    std::unique_ptr<httplib::Server> m_http;
    std::unique_ptr<httplib::Server> m_https;
    std::thread m_httpThread;
    std::thread m_httpsThread;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    std::string m_error;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
};

}  // namespace scemu
