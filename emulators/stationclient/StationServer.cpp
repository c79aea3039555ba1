/*
 * Serves HTTP and, with a certificate and key, HTTPS on the loopback address. Each server listens
 * on its own thread, and every method and path is sent to Handle. Handle picks an answer from the
 * scenario, logs the request, then waits or holds the request as the answer says, and replies.
 * Start binds the servers before ReadyLine reports the ports. Stop sets m_stopping under the
 * mutex, wakes held handlers, stops the servers and joins their threads; the destructor calls
 * Stop.
 */
#include "StationServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <ctime>

namespace scemu {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// UTC time of day with milliseconds, ISO 8601.
std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The epoch milliseconds modulo 1000 give the fraction of the same instant that seconds
    // truncates.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    // gmtime_r is used because handlers on several server threads may format times at once.
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

}  // namespace

CStationServer::CStationServer(CScenario scenario, ServerOptions options)
    : m_scenario(std::move(scenario)), m_options(std::move(options)) {}

CStationServer::~CStationServer() {
    // Joining here keeps the threads from outliving the servers and this object, which the
    // handlers capture.
    Stop();
}

bool CStationServer::Start() {
    // The log is opened first, so a log that cannot be created stops Start before any port is
    // bound.
    if (!m_options.logFile.empty() && !m_log.Open(m_options.logFile)) {
        m_error = "cannot create the request log " + m_options.logFile;
        return false;
    }
    if (m_options.http) {
        m_http = std::make_unique<httplib::Server>();
        if (!StartOne(*m_http, m_options.httpPort, m_httpPort, m_httpThread, "http")) {
            return false;
        }
    }
    // HTTPS is tried when either file is given; main already refuses one file without the other.
    if (!m_options.certFile.empty() || !m_options.keyFile.empty()) {
        auto https = std::make_unique<httplib::SSLServer>(m_options.certFile.c_str(),
                                                          m_options.keyFile.c_str());
        if (!https->is_valid()) {
            m_error = "cannot load the certificate " + m_options.certFile + " with the key " +
                      m_options.keyFile;
            return false;
        }
        // The server is kept only once it is valid; an SSLServer is held through the Server
        // pointer.
        m_https = std::move(https);
        if (!StartOne(*m_https, m_options.httpsPort, m_httpsPort, m_httpsThread, "https")) {
            return false;
        }
    }
    // With --no-http and no certificate there is nothing to run.
    if (!m_http && !m_https) {
        m_error = "nothing to serve";
        return false;
    }
    return true;
}

bool CStationServer::StartOne(httplib::Server& server, int port, int& boundPort,
                              std::thread& thread, const char* scheme) {
    auto handler = [this, scheme](const httplib::Request& request, httplib::Response& response) {
        Handle(scheme, request, response);
    };
    // The ".*" pattern on six methods sends every path of these methods to Handle.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Idle kept-alive connections end soon, so that Stop does not wait long.
    server.set_keep_alive_timeout(1);
    // The library's default adds SO_REUSEPORT, which lets a second stand-in
    // share a port silently; a port in use must be an error.
    server.set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Port 0 lets the system pick: bind_to_any_port returns the chosen port, or -1 on failure, and
    // bind_to_port returns only success or failure.
    if (port == 0) {
        boundPort = server.bind_to_any_port(kLoopback);
    } else {
        boundPort = server.bind_to_port(kLoopback, port) ? port : -1;
    }
    if (boundPort <= 0) {
        m_error = std::string("cannot bind the ") + scheme + " port " + std::to_string(port) +
                  " on " + kLoopback;
        return false;
    }
    // The thread uses the server by reference; it stays valid because Stop joins the thread before
    // the owning unique_ptr is released.
    thread = std::thread([&server] { server.listen_after_bind(); });
    // Stop only reaches a server that runs: wait until it does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling at 1 ms is given up after 10 seconds.
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > end) {
            m_error = std::string("the ") + scheme + " server did not start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CStationServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the flag under the mutex means a waiter cannot check its predicate and then miss
        // the notify.
        m_stopping = true;
    }
    // Waking held handlers first lets them return, so the servers' threads can finish and the
    // joins below end.
    m_stopped.notify_all();
    for (auto* server : {m_http.get(), m_https.get()}) {
        if (server != nullptr) {
            server->stop();
        }
    }
    for (auto* thread : {&m_httpThread, &m_httpsThread}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

// A negative ms waits until Stop; otherwise the wait ends after ms. For a 2000 ms delay with Stop
// at 500 ms, it returns true at 500 ms.
bool CStationServer::WaitOrStop(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ms < 0) {
        m_stopped.wait(lock, [this] { return m_stopping; });
        return true;
    }
    return m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

// The bound ports are reported, so a port picked by the system for 0 appears here.
std::string CStationServer::ReadyLine() const {
    std::string line = "READY";
    if (m_http) {
        line += std::string(" http://") + kLoopback + ":" + std::to_string(m_httpPort);
    }
    if (m_https) {
        line += std::string(" https://") + kLoopback + ":" + std::to_string(m_httpsPort);
    }
    return line;
}

void CStationServer::Handle(const char* scheme, const httplib::Request& request,
                            httplib::Response& response) {
    // The answer is picked before logging, so the log line carries the route and answer indexes.
    const Pick pick = m_scenario.Next(request.method, request.path);
    nlohmann::json line;
    line["time"] = TimeStamp();
    line["scheme"] = scheme;
    line["method"] = request.method;
    line["path"] = request.path;
    line["target"] = request.target;
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        // The server library files the peer's addresses among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        // Repeated headers are joined into one value, so "Accept: a" and "Accept: b" become "a,
        // b".
        auto& slot = headers[name];
        slot = slot.is_null() ? value : slot.get<std::string>() + ", " + value;
    }
    line["headers"] = headers;
    // A body that is not UTF-8 is stored as Base64 instead of having its bytes replaced in the
    // log.
    if (IsValidUtf8(request.body)) {
        line["body"] = request.body;
    } else {
        line["bodyBase64"] = Base64(request.body);
    }
    line["route"] = pick.route;
    line["answer"] = pick.answer;
    // A held request gets a null status, since no status is ever sent for it.
    line["status"] =
        pick.value.noAnswer ? nlohmann::json(nullptr) : nlohmann::json(pick.value.status);
    m_log.Write(line);

    const Answer& answer = pick.value;
    if (answer.noAnswer) {
        // Held until the stand-in ends; the client gives up first.
        WaitOrStop(-1);
        // The status set after Stop releases the request.
        response.status = 503;
        return;
    }
    // A delay cut short by Stop answers 503 instead of the scripted answer.
    if (answer.delayMs > 0 && WaitOrStop(answer.delayMs)) {
        response.status = 503;
        return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        response.set_header(name, value);
    }
    // An answer without body and type, such as a bare 204, gets no content. A body with an empty
    // contentType is sent as text/plain.
    if (!answer.body.empty() || !answer.contentType.empty()) {
        response.set_content(answer.body,
                             answer.contentType.empty() ? "text/plain" : answer.contentType);
    }
}

}  // namespace scemu
