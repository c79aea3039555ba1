// HttpPost against loopback servers: plain HTTP, HTTPS with a CA the test
// makes, a server that never answers, and no server at all.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "TestCertificates.h"
#include "common/RegistryLayout.h"
#include "core/HttpPost.h"
#include "core_common/TempRegistry.h"

namespace {

// What one path last received: each request overwrites the fields, while hits counts them all.
struct Recorded {
    std::string method;
    std::string path;
    std::string contentType;
    bool hasContentType = false;
    std::string body;
    int hits = 0;
};

// The byte at offset i of a sized reply: a letter per 4 KiB page.
char PatternByte(std::size_t i) {
    // Gives 'a' for bytes 0 to 4095 and 'b' from 4096, and wraps back to 'a' at 26 × 4096 =
    // 106496, so a shifted or lost chunk shows up as a wrong letter.
    return static_cast<char>('a' + (i / 4096) % 26);
}

// A server on 127.0.0.1 with a free port, listening until destroyed.
class LoopbackServer {
public:
    // Takes any httplib::Server, so the HTTPS tests can pass an SSLServer; routes are set before
    // binding.
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
        Route();
        // One request per connection: the handle keeps connections open, and
        // a waiting keep-alive read would hold up stop().
        server_->set_keep_alive_max_count(1);
        // Binds a free port on loopback and returns it.
        port_ = server_->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, so it runs on its own thread until stop().
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits until the server runs, so a test does not send before it is serving.
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LoopbackServer() {
        // stop makes listen_after_bind return, which join then waits for; swapping the two would
        // block forever.
        server_->stop();
        thread_.join();
    }

    int port() const { return port_; }
    // operator[] inserts an empty Recorded for a path never hit, so an unseen path reads as hits
    // 0.
    Recorded recorded(const std::string& path) {
        std::lock_guard lock(mutex_);
        return recorded_[path];
    }

private:
    // Runs on the server's threads while the test reads through recorded(), hence the mutex.
    void Record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        Recorded& r = recorded_[req.path];
        r.method = req.method;
        r.path = req.path;
        r.hasContentType = req.has_header("Content-Type");
        r.contentType = req.get_header_value("Content-Type");
        r.body = req.body;
        ++r.hits;
    }

    void Route() {
        // The measurement path answers POST and GET alike, so a test can see which method the
        // client chose.
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content("{\"isSuccess\":true}", "application/json");
        };
        server_->Post("/api/inspection/measurement", echo);
        server_->Get("/api/inspection/measurement", echo);
        // Answers 301 with a Location; /target records a hit only if the client follows it.
        server_->Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.status = 301;
            res.set_header("Location", "/target");
        });
        server_->Get("/target", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content("target", "text/plain");
        });
        // A 500 with a body, so a test can check the body still arrives with an error status.
        server_->Post("/fail", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.status = 500;
            res.set_content("{\"isSuccess\":false}", "application/json");
        });
        server_->Get("/big", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            // 3 MiB plus 17 bytes, each 4 KiB page starting with its letter as in PatternByte.
            std::string big(3 * 1024 * 1024 + 17, 'x');
            for (std::size_t i = 0; i < big.size(); i += 4096) {
                big[i] = static_cast<char>('a' + (i / 4096) % 26);
            }
            res.set_content(big, "text/plain");
        });
        // n bytes with a known length, made as they are sent.
        server_->Get("/sized", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            // n comes from the query: /sized?n=17 sends 17 bytes.
            const std::size_t n = std::stoull(req.get_param_value("n"));
            res.set_content_provider(
                n, "text/plain",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Each call gets the offset reached so far and makes at most 64 KiB, every
                    // byte taken from its absolute offset, so chunks join without a seam.
                    std::string chunk(std::min<std::size_t>(length, 65536), 'x');
                    for (std::size_t i = 0; i < chunk.size(); ++i) {
                        chunk[i] = PatternByte(offset + i);
                    }
                    // Returning the write's result lets a failed write end the reply.
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        // A chunked reply that never ends while the client reads.
        server_->Get("/endless", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_chunked_content_provider("text/plain",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 // Every call writes another 64 KiB and never signals
                                                 // the end, so only the client stopping ends the
                                                 // reply.
                                                 const std::string chunk(65536, 'y');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        });
    }

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Recorded> recorded_;
};

// A listening socket nobody accepts from: connections open, nothing answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The address is zeroed, port included, so bind gets a port from the kernel and
        // getsockname reads it back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        // The kernel completes handshakes into the backlog of 4 although nothing calls accept, so
        // clients connect and then wait for a reply that never comes.
        EXPECT_EQ(::listen(fd_, 4), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The port was free a moment ago and nothing listens on it once probe closes, so a connection to
// it is refused.
int FreePort() {
    SilentServer probe;
    return probe.port();  // closed again when probe goes
}

class HttpPostTest : public coretest::TempEnvironment {
protected:
    void SetUp() override {
        // The base SetUp runs first, so the temporary registry and home are in place before the
        // client is set up.
        TempEnvironment::SetUp();
        ASSERT_TRUE(HttpClientInit());
        // Resets the limits in every test, since they are set through a free function and one test
        // shortens them.
        HttpSetTimeouts(kHttpConnectTimeoutMs, kHttpTotalTimeoutMs);
    }

    std::string Url(int port, const std::string& path, const char* scheme = "http") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    // Stores the CA path in the machine registry; an empty path is stored as it is.
    void SetCaFile(const std::string& path) {
        ASSERT_EQ(vorn::registry::SetString(vorn::HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                            RegistryLayout::kCAFileValue, path),
                  vorn::ERROR_SUCCESS);
    }

    // A CA, a server certificate it signed for the given names, and an HTTPS
    // server with it.
    std::unique_ptr<LoopbackServer> StartTls(const httptest::Issued& ca,
                                             const std::string& altNames) {
        const auto server = httptest::MakeServer(ca, "StationClient", altNames);
        // Every call writes the same two files under the test's root, replacing those of an
        // earlier call.
        const std::string cert = root_ + "/server.pem";
        const std::string key = root_ + "/server.key";
        httptest::WriteCertificate(server, cert);
        httptest::WriteKey(server, key);
        auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        // is_valid is false when the certificate or key could not be loaded.
        EXPECT_TRUE(tls->is_valid());
        return std::make_unique<LoopbackServer>(std::move(tls));
    }

    std::string WriteCa(const httptest::Issued& ca, const std::string& name) {
        const std::string path = root_ + "/" + name;
        httptest::WriteCertificate(ca, path);
        return path;
    }
};

TEST_F(HttpPostTest, PostsJsonAndReturnsStatusAndReply) {
    LoopbackServer server(std::make_unique<httplib::Server>());
    // -5 and "old" are sentinels that show both outputs get written.
    long status = -5;
    std::string reply = "old";
    // A non-ASCII name checks that UTF-8 bytes arrive unchanged, with the charset named in the
    // content type.
    const std::string body = "{\"name\":\"Novák\"}";
    EXPECT_EQ(
        HttpPost(Url(server.port(), "/api/inspection/measurement").c_str(), body, &status, &reply),
        0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply, "{\"isSuccess\":true}");
    const Recorded r = server.recorded("/api/inspection/measurement");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(r.body, body);

    // An empty body is a GET without the JSON content type; no option of the
    // POST before it remains.
    EXPECT_EQ(
        HttpPost(Url(server.port(), "/api/inspection/measurement").c_str(), "", &status, &reply),
        0);
    // Same path as the POST, so the recorded fields now hold the GET that overwrote them.
    const Recorded g = server.recorded("/api/inspection/measurement");
    EXPECT_EQ(g.method, "GET");
    EXPECT_FALSE(g.hasContentType);
    EXPECT_EQ(g.body, "");
    EXPECT_EQ(reply, "{\"isSuccess\":true}") << "the reply is replaced, not appended";

    // A POST right after the GET shows the client goes back to sending a body.
    EXPECT_EQ(
        HttpPost(Url(server.port(), "/api/inspection/measurement").c_str(), "{}", &status, &reply),
        0);
    EXPECT_EQ(server.recorded("/api/inspection/measurement").body, "{}");
}

TEST_F(HttpPostTest, CompletedTransfersCarryTheirStatus) {
    LoopbackServer server(std::make_unique<httplib::Server>());
    long status = 0;
    std::string reply;
    // A redirect is not followed: its own status comes back.
    EXPECT_EQ(HttpPost(Url(server.port(), "/moved").c_str(), "", &status, &reply), 0);
    EXPECT_EQ(status, 301);
    // Nothing recorded at /target proves the Location was not followed.
    EXPECT_EQ(server.recorded("/target").hits, 0);
    EXPECT_EQ(HttpPost(Url(server.port(), "/fail").c_str(), "{}", &status, &reply), 0);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(reply, "{\"isSuccess\":false}");
    // An unrouted path gets httplib's 404; any completed exchange returns 0 with whatever status
    // came back.
    EXPECT_EQ(HttpPost(Url(server.port(), "/nowhere").c_str(), "{}", &status, &reply), 0);
    EXPECT_EQ(status, 404);
}

TEST_F(HttpPostTest, LargeReplyArrivesWhole) {
    LoopbackServer server(std::make_unique<httplib::Server>());
    long status = 0;
    std::string reply;
    // At the cap, many write-callback chunks.
    ASSERT_EQ(HttpPost(Url(server.port(), "/sized?n=" + std::to_string(kHttpMaxReplyBytes)).c_str(),
                       "", &status, &reply),
              0);
    ASSERT_EQ(reply.size(), kHttpMaxReplyBytes);
    // One byte per 4 KiB page is enough, since each page's letter depends on its offset.
    for (std::size_t i = 0; i < reply.size(); i += 4096) {
        ASSERT_EQ(reply[i], PatternByte(i)) << i;
    }
}

// One row of the cap table: the URL path and the result HttpPost should return.
struct ReplyCase {
    const char* name;
    std::string path;
    int result;
};
// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}
class HttpReplyCap : public HttpPostTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HttpReplyCap, RepliesPastTheCapEndAsFailedTransfersWithALogLine) {
    std::vector<std::string> logged;
    // The sink fills a local vector and is put back right after the call, before any ASSERT can
    // leave the test, so it never points at a vector that is gone.
    const HttpLogSink before =
        HttpSetLogSink([&logged](const std::string& text) { logged.push_back(text); });
    LoopbackServer server(std::make_unique<httplib::Server>());
    long status = -5;
    std::string reply = "old";
    const std::string url = Url(server.port(), GetParam().path);
    EXPECT_EQ(HttpPost(url.c_str(), "", &status, &reply), GetParam().result);
    HttpSetLogSink(before);
    // At or under the cap the call succeeds with no log line; above it, status and reply are
    // cleared and exactly one line names the URL.
    if (GetParam().result == 0) {
        EXPECT_EQ(status, 200);
        EXPECT_LE(reply.size(), kHttpMaxReplyBytes);
        EXPECT_TRUE(logged.empty());
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(reply, "") << "no part of a cut reply is handed on";
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], "reply larger than 1048576 bytes, transfer from " + url + " ended");
    }
}

// oneByteOver marks the edge, the cap plus one failing; the 100 MiB and endless cases finish only
// if the client stops reading instead of taking the whole reply.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpReplyCap,
    ::testing::Values(ReplyCase{"small", "/sized?n=17", 0},
                      ReplyCase{"atTheCap", "/sized?n=" + std::to_string(kHttpMaxReplyBytes), 0},
                      ReplyCase{"oneByteOver", "/sized?n=" + std::to_string(kHttpMaxReplyBytes + 1),
                                CURLE_WRITE_ERROR},
                      ReplyCase{"hundredMegabytes",
                                "/sized?n=" + std::to_string(100u * 1024 * 1024),
                                CURLE_WRITE_ERROR},
                      ReplyCase{"endlessChunked", "/endless", CURLE_WRITE_ERROR}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(HttpPostTest, FailedTransfersHaveNoStatusAndNoReply) {
    long status = -5;
    std::string reply = "old";
    // FreePort gives a port with no listener, so the connection is refused.
    EXPECT_EQ(HttpPost(Url(FreePort(), "/").c_str(), "{}", &status, &reply), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, "");
    // Only HTTP and HTTPS: an address from outside cannot read local files.
    const std::string secret = root_ + "/secret.txt";
    WriteFile(secret, "not for the network");
    EXPECT_EQ(HttpPost(("file://" + secret).c_str(), "", &status, &reply),
              CURLE_UNSUPPORTED_PROTOCOL);
    // Even a refused scheme leaves the reply empty.
    EXPECT_EQ(reply, "");
    // A reply with nowhere to go ends the transfer.
    LoopbackServer server(std::make_unique<httplib::Server>());
    // With a null reply target the first chunk of the 3 MiB body cannot be stored, which ends the
    // transfer as a write error.
    EXPECT_EQ(HttpPost(Url(server.port(), "/big").c_str(), "", &status, nullptr),
              CURLE_WRITE_ERROR);
    EXPECT_EQ(status, 0);
    // Called directly with zero bytes and no target, the callback returns 0 without touching the
    // null pointers.
    EXPECT_EQ(HttpWriteCallback(nullptr, 1, 0, nullptr), 0u);
}

TEST_F(HttpPostTest, SilentServerEndsWithTheTimeout) {
    SilentServer silent;
    // 2 s to connect and 300 ms for the whole transfer: the connect succeeds at once through the
    // backlog, so the total limit is what ends it.
    HttpSetTimeouts(2000, 300);
    long status = -5;
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpPost(Url(silent.port(), "/").c_str(), "{}", &status, &reply),
              CURLE_OPERATION_TIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // A loose bound far above 300 ms, so only a hang fails it.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, "");
}

TEST_F(HttpPostTest, WithoutHandleIsMinusOne) {
    // Drops the handle made in SetUp so HttpPost has none to use.
    HttpClientCleanup();
    long status = -5;
    std::string reply = "old";
    // Port 1 is never contacted: without a handle the call returns -1 and still clears status and
    // reply.
    EXPECT_EQ(HttpPost("http://127.0.0.1:1/", "{}", &status, &reply), -1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, "");
    // Init works again after cleanup, and the new handle makes real transfers.
    ASSERT_TRUE(HttpClientInit());
    EXPECT_EQ(HttpPost(Url(FreePort(), "/").c_str(), "{}", &status, &reply), CURLE_COULDNT_CONNECT);
}

TEST_F(HttpPostTest, HttpsWithTrustedCertificateWorks) {
    const auto ca = httptest::MakeAuthority("Station test CA");
    // The CA is written and registered before the server starts; the server certificate names both
    // localhost and 127.0.0.1.
    SetCaFile(WriteCa(ca, "ca.pem"));
    auto server = StartTls(ca, "DNS:localhost,IP:127.0.0.1");
    long status = 0;
    std::string reply;
    EXPECT_EQ(HttpPost(Url(server->port(), "/api/inspection/measurement", "https").c_str(), "{}",
                       &status, &reply),
              0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply, "{\"isSuccess\":true}");
    EXPECT_EQ(server->recorded("/api/inspection/measurement").body, "{}");
    // Reaching the same server by name checks the DNS entry matches too.
    const std::string byName =
        "https://localhost:" + std::to_string(server->port()) + "/api/inspection/measurement";
    EXPECT_EQ(HttpPost(byName.c_str(), "", &status, &reply), 0);
    EXPECT_EQ(status, 200);
}

TEST_F(HttpPostTest, HttpsPeersThatCannotBeTrustedFail) {
    const auto trusted = httptest::MakeAuthority("Station test CA");
    // A second CA with its own key, trusted by nothing the test sets.
    const auto stranger = httptest::MakeAuthority("Somebody else");
    const std::string trustedFile = WriteCa(trusted, "ca.pem");
    // Each row changes one thing from the working setup: the signer, the names or the CA file; the
    // empty path fails because the test CA is in no system store, and a missing file gives its own
    // error rather than a failed verification.
    const struct {
        const char* label;
        const httptest::Issued* signer;
        const char* names;
        std::string caFile;
        int expected;
    } cases[] = {
        {"signed by another CA", &stranger, "DNS:localhost,IP:127.0.0.1", trustedFile,
         CURLE_PEER_FAILED_VERIFICATION},
        {"name does not match", &trusted, "DNS:stationclient.example", trustedFile,
         CURLE_PEER_FAILED_VERIFICATION},
        {"system store only", &trusted, "DNS:localhost,IP:127.0.0.1", "",
         CURLE_PEER_FAILED_VERIFICATION},
        {"CA file missing", &trusted, "DNS:localhost,IP:127.0.0.1", root_ + "/missing.pem",
         CURLE_SSL_CACERT_BADFILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case sets its CA path before starting its server, since the setting carries over
        // between loop rounds.
        SetCaFile(c.caFile);
        auto server = StartTls(*c.signer, c.names);
        long status = -5;
        std::string reply = "old";
        EXPECT_EQ(HttpPost(Url(server->port(), "/api/inspection/measurement", "https").c_str(),
                           "{\"deviceToken\":\"t\"}", &status, &reply),
                  c.expected);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(reply, "");
        // hits 0 shows the request was never sent, the handshake failing before any HTTP.
        EXPECT_EQ(server->recorded("/api/inspection/measurement").hits, 0)
            << "nothing reached the untrusted peer";
    }
}

}  // namespace
