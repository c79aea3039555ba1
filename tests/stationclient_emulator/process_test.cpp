#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/stationclient_process.h"
#include "support/test_ca.h"

namespace {

using nlohmann::json;
using vcitest::StationClientProcess;

// Successive POSTs get these four answers in order: a success JSON, an HTML 500 with an extra
// header, a reply delayed 300 ms, and no reply. Other paths get 404.
const json kScenario = json::parse(R"({
    "routes": [
        {"method": "POST", "path": "/api/inspection/measurement", "answers": [
            {"json": {"result": {"isSuccess": true}}},
            {"status": 500, "body": "<html>busy</html>", "contentType": "text/html",
             "headers": {"X-Station": "stand-in"}},
            {"delayMs": 300, "json": {"late": true}},
            {"noAnswer": true}
        ]}
    ]
})");

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    // mkdtemp fills in the XXXXXX in place; if it fails, m_path stays empty.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sctest-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TEST(StationClientStandIn, AnswersFromTheScenarioAndLogsEveryRequest) {
    StationClientProcess standIn(kScenario);
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    // No certificate was given, so only HTTP is served.
    EXPECT_TRUE(standIn.HttpsUrl().empty());
    httplib::Client client("127.0.0.1", standIn.HttpPort());
    // The five-second read timeout makes a missing answer fail the test instead of hanging it.
    client.set_read_timeout(std::chrono::seconds(5));

    // The body holds non-ASCII UTF-8 text, which the log must keep as a plain string.
    auto first = client.Post("/api/inspection/measurement", {{"X-Token", "t1"}},
                             "{\"a\": \"Novák\"}", "application/json; charset=utf-8");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"({"result":{"isSuccess":true}})");
    EXPECT_EQ(first->get_header_value("Content-Type"), "application/json; charset=utf-8");

    // The length 3 is needed because of the zero byte; built from the bare literal, the string
    // would end after 0xFF. 0xFF makes these bytes invalid UTF-8.
    auto second = client.Post("/api/inspection/measurement", std::string("\xff\x00\x01", 3),
                              "application/octet-stream");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 500);
    EXPECT_EQ(second->body, "<html>busy</html>");
    EXPECT_EQ(second->get_header_value("X-Station"), "stand-in");

    // Answer 2 has delayMs 300, so the reply cannot arrive sooner.
    const auto started = std::chrono::steady_clock::now();
    auto third = client.Post("/api/inspection/measurement", "{}", "application/json");
    ASSERT_TRUE(third);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(third->body, R"({"late":true})");

    // No route matches this path. The reply is 404, and the log keeps the full target, query
    // included, with route -1.
    auto unknown = client.Get("/api/other?x=1");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // One line per request, in the order the requests were sent.
    const auto lines = standIn.WaitForLines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["scheme"], "http");
    EXPECT_EQ(lines[0]["method"], "POST");
    EXPECT_EQ(lines[0]["path"], "/api/inspection/measurement");
    EXPECT_EQ(lines[0]["body"], "{\"a\": \"Novák\"}");
    EXPECT_EQ(lines[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(lines[0]["headers"]["X-Token"], "t1");
    // cpp-httplib adds REMOTE_ADDR to a server request's headers; the log must show only the
    // headers the client sent.
    EXPECT_FALSE(lines[0]["headers"].contains("REMOTE_ADDR"));
    EXPECT_EQ(lines[0]["status"], 200);
    // route and answer are indexes into the scenario: route 0 and its answer 0.
    EXPECT_EQ(lines[0]["route"], 0);
    EXPECT_EQ(lines[0]["answer"], 0);
    EXPECT_TRUE(lines[0]["time"].is_string());
    // Bytes that are not UTF-8 are kept whole, as Base64.
    EXPECT_FALSE(lines[1].contains("body"));
    // 0xFF 0x00 0x01 regroup into the six-bit values 63, 48, 0 and 1, which Base64 writes as /wAB.
    EXPECT_EQ(lines[1]["bodyBase64"], "/wAB");
    EXPECT_EQ(lines[1]["answer"], 1);
    EXPECT_EQ(lines[2]["answer"], 2);
    EXPECT_EQ(lines[3]["method"], "GET");
    EXPECT_EQ(lines[3]["target"], "/api/other?x=1");
    EXPECT_EQ(lines[3]["route"], -1);
    EXPECT_EQ(lines[3]["status"], 404);
}

// With only an otherwise entry, every request is held without a reply. The client times out and
// the request is still logged, and stopping the process is not delayed by the held connection.
TEST(StationClientStandIn, HoldsANoAnswerRequestUntilItEndsAndStillEndsAtOnce) {
    json scenario = json::parse(R"({"otherwise": {"noAnswer": true}})");
    StationClientProcess standIn(scenario);
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    httplib::Client client("127.0.0.1", standIn.HttpPort());
    // After 300 ms the client gives up with a read error.
    client.set_read_timeout(std::chrono::milliseconds(300));
    auto reply = client.Post("/anything", "{}", "application/json");
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error(), httplib::Error::Read);
    const auto lines = standIn.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    // No reply was sent, so the logged status is null.
    EXPECT_TRUE(lines[0]["status"].is_null());

    const auto stopping = std::chrono::steady_clock::now();
    const int status = standIn.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
}

TEST(StationClientStandIn, ServesHttpsWithTheCertificateItIsGiven) {
    TempDir dir;
    vcitest::TestCa ca(dir.Path());
    ASSERT_TRUE(ca.Ok());
    // The third element holds extra arguments, empty here, so HTTP is served alongside HTTPS.
    StationClientProcess standIn(kScenario, {ca.ServerCertFile(), ca.ServerKeyFile(), {}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    ASSERT_FALSE(standIn.HttpsUrl().empty());
    EXPECT_FALSE(standIn.HttpUrl().empty());

    httplib::SSLClient trusting("127.0.0.1", standIn.HttpsPort());
    // With verification on and the test CA's file as its trust anchor, this client accepts the
    // server certificate that CA issued.
    trusting.set_ca_cert_path(ca.CaFile().c_str());
    trusting.enable_server_certificate_verification(true);
    auto reply = trusting.Post("/api/inspection/measurement", "{}", "application/json");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->body, R"({"result":{"isSuccess":true}})");

    // The test CA is the only one that vouches for it.
    httplib::SSLClient stranger("127.0.0.1", standIn.HttpsPort());
    // This client verifies too but is not given the test CA, so the handshake fails.
    stranger.enable_server_certificate_verification(true);
    auto refused = stranger.Post("/api/inspection/measurement", "{}", "application/json");
    EXPECT_FALSE(refused);

    // The refused client never got a request through, so the log holds only the trusting client's
    // line.
    const auto lines = standIn.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["scheme"], "https");
}

TEST(StationClientStandIn, ACertificateFromAnotherIssuerFailsVerification) {
    TempDir dir;
    vcitest::TestCa ca(dir.Path());
    ASSERT_TRUE(ca.Ok());
    // The rogue certificate and key come from another issuer; --no-http leaves HTTPS alone, so
    // HttpUrl is empty.
    StationClientProcess standIn(nullptr, {ca.RogueCertFile(), ca.RogueKeyFile(), {"--no-http"}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    EXPECT_TRUE(standIn.HttpUrl().empty());
    httplib::SSLClient client("127.0.0.1", standIn.HttpsPort());
    client.set_ca_cert_path(ca.CaFile().c_str());
    client.enable_server_certificate_verification(true);
    auto reply = client.Post("/api/inspection/measurement", "{}", "application/json");
    EXPECT_FALSE(reply);
    // The failure must be SSLServerVerification, not a connection or read error.
    EXPECT_EQ(reply.error(), httplib::Error::SSLServerVerification);
}

TEST(StationClientStandIn, RefusesBadCommandLinesScenariosAndCertificates) {
    TempDir dir;
    const std::string scenario = dir.Path() + "/bad.json";
    // Each temporary ofstream is flushed and closed at the end of its statement, so both files are
    // on disk before the cases run. The route spells answers as answer.
    std::ofstream(scenario) << R"({"routes": [{"method": "POST", "path": "/a", "answer": []}]})";
    std::ofstream(dir.Path() + "/junk.pem") << "not a certificate";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Code 2 goes with rejected arguments and scenarios, including 70000, which is above 65535,
    // the highest TCP port. Code 1 goes with a certificate that cannot be loaded and with
    // --no-http without a certificate, which leaves nothing to serve.
    const Case cases[] = {
        {{"--scenario", scenario}, 2, "scenario.routes[0].answer: unknown key"},
        {{"--scenario", dir.Path() + "/missing.json"}, 2, "cannot read"},
        {{"--http-port", "70000"}, 2, "bad argument --http-port 70000"},
        {{"--cert", dir.Path() + "/junk.pem"}, 2, "--cert and --key go together"},
        {{"--cert", dir.Path() + "/junk.pem", "--key", dir.Path() + "/junk.pem"},
         1,
         "cannot load the certificate"},
        {{"--no-http"}, 1, "nothing to serve"},
    };
    for (const Case& c : cases) {
        std::string error;
        // c.args[0] names the case when it fails.
        EXPECT_EQ(StationClientProcess::RunToExit(c.args, &error), c.code) << c.args[0];
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(StationClientStandIn, APortInUseIsAnErrorNotASilentSecondServer) {
    StationClientProcess first;
    ASSERT_TRUE(first.Ready()) << first.Error();
    std::string error;
    EXPECT_EQ(
        StationClientProcess::RunToExit({"--http-port", std::to_string(first.HttpPort())}, &error),
        1);
    EXPECT_NE(error.find("cannot bind the http port"), std::string::npos) << error;
}

}  // namespace
