/*
 * End-to-end tests of device registration. CSCRegistration posts the request through HttpPost to a
 * local StationClientProcess started for the test, stores the URL and device token in a registry
 * rooted in a temporary directory, and reports Registered or Failed from the reply. The fixture
 * points VORN_REGISTRY_ROOT at that directory and clears cached hives before and after each test,
 * so no stored value carries over between tests. The server logs each request, and WaitForLines
 * returns those entries so the tests can check method, path, headers and the exact body.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "CRegistrationRequest.h"
#include "CSCRegistration.h"
#include "core/HttpPost.h"
#include "support/stationclient_process.h"
#include "support/test_ca.h"
#include "vorn/registry.h"

namespace {

using nlohmann::json;
using vcitest::StationClientProcess;

int Post(const std::string& url, const std::string& body, long& status, std::string& reply) {
    // Adapts HttpPost to the callback CSCRegistration takes, passing status and reply by pointer
    // and returning HttpPost's result unchanged.
    return HttpPost(url.c_str(), body, &status, &reply);
}

// Registration through HttpPost against the StationClient stand-in, with a
// registry of the test's own.
class RegistrationE2E : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-config-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/registry");
        ::setenv("VORN_REGISTRY_ROOT", (root_ + "/registry").c_str(), 1);
        // Cached hives could still hold values read from an earlier root, so they are dropped once
        // the variable points at the new one.
        vorn::registry::test::ForgetCachedHives();
    }
    void TearDown() override {
        vorn::registry::test::ForgetCachedHives();
        ::unsetenv("VORN_REGISTRY_ROOT");
        std::error_code ignored;
        // The error_code overload keeps TearDown from throwing if removal fails.
        std::filesystem::remove_all(root_, ignored);
    }

    // scheme://host:port of a stand-in URL as the dialog's fields.
    static RegistrationFields FieldsOf(const std::string& baseUrl, std::u16string token) {
        const auto schemeEnd = baseUrl.find("://");
        const auto colon = baseUrl.rfind(':');
        // Each byte becomes one char16_t unit, so only ASCII text comes through unchanged.
        const auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
        return {wide(baseUrl.substr(0, schemeEnd)),
                wide(baseUrl.substr(schemeEnd + 3, colon - schemeEnd - 3)),
                wide(baseUrl.substr(colon + 1)), std::move(token)};
    }

    static std::string Stored(const char* name) {
        std::string v;
        // A non-zero result from GetString gives "<missing>", so an absent value shows up plainly
        // in a failed comparison.
        return vorn::registry::GetString(vorn::HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\ISTP",
                                         name, &v) == 0
                   ? v
                   : "<missing>";
    }

    std::string root_;
};

constexpr const char* kRequestId = "6f1d2c3b-4a59-4e68-9f70-8a9b0c1d2e3f";
constexpr const char* kOs = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64, 64-bit";

TEST_F(RegistrationE2E, RequestPathHeaderAndExactBody) {
    StationClientProcess stationClient;
    ASSERT_TRUE(stationClient.Ready()) << stationClient.Error();
    CSCRegistration registration(&Post);
    // A token with a quotation mark, a backslash and a Czech letter.
    const std::u16string token = u"tok\"en\\x-\u0159";
    EXPECT_EQ(registration.Register(FieldsOf(stationClient.HttpUrl(), token), kOs, kRequestId),
              CSCRegistration::Outcome::Registered);

    EXPECT_EQ(Stored("URL"), stationClient.HttpUrl());
    EXPECT_EQ(Stored("deviceToken"), "tok\"en\\x-\xC5\x99");
    const auto lines = stationClient.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["method"], "POST");
    EXPECT_EQ(lines[0]["target"], "/api/device/registration");
    EXPECT_EQ(lines[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
    // The body on the wire must match BuildRegistrationBody's layout exactly, with the quote and
    // backslash escaped and the remaining token bytes sent as they are.
    EXPECT_EQ(lines[0]["body"],
              std::string("{\"appName\":\"Velorum\",\"appManufacturer\":\"Vorn s.r.o.\","
                          "\"platform\":\"Windows\",\"versionOS\":\"") +
                  kOs + "\",\"deviceType\":\"PC\",\"requestID\":\"" + kRequestId +
                  "\",\"deviceToken\":\"tok\\\"en\\\\x-\xC5\x99\","
                  "\"gps\":[50.087465, 14.421254]}");
    const auto body = json::parse(lines[0]["body"].get<std::string>());
    EXPECT_EQ(body["deviceToken"], "tok\"en\\x-\xC5\x99");
}

TEST_F(RegistrationE2E, RepliesDecideTheOutcome) {
    // Seven scripted answers are served in order, one per request. The status alone does not
    // decide the outcome: 500 with isSuccess true still registers, while a false or string
    // isSuccess, an empty body, an HTML error page and a redirect all fail.
    const json answers = json::array({
        {{"json", {{"result", {{"isSuccess", true}}}}}},
        {{"status", 500}, {"json", {{"result", {{"isSuccess", true}}}}}},
        {{"json", {{"result", {{"isSuccess", false}}}}}},
        {{"json", {{"result", {{"isSuccess", "true"}}}}}},
        {{"body", ""}},
        {{"status", 502}, {"body", "<html>Bad gateway</html>"}, {"contentType", "text/html"}},
        {{"status", 301}, {"headers", {{"Location", "/elsewhere"}}}, {"body", ""}},
    });
    const json scenario = {{"routes", json::array({{{"method", "POST"},
                                                    {"path", "/api/device/registration"},
                                                    {"answers", answers}}})}};
    StationClientProcess stationClient(scenario);
    ASSERT_TRUE(stationClient.Ready()) << stationClient.Error();
    using Outcome = CSCRegistration::Outcome;
    const Outcome expected[] = {Outcome::Registered, Outcome::Registered, Outcome::Failed,
                                Outcome::Failed,     Outcome::Failed,     Outcome::Failed,
                                Outcome::Failed};
    CSCRegistration registration(&Post);
    // Each call gets a fresh request id; the first two logged bodies are compared below to show
    // the id changes.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(
            registration.Register(FieldsOf(stationClient.HttpUrl(), u"t"), kOs, NewRequestId()),
            expected[i])
            << "answer " << i;
    }
    const auto lines = stationClient.WaitForLines(std::size(expected));
    // Exactly seven requests reach the server, so the 301's Location was never requested.
    ASSERT_EQ(lines.size(), std::size(expected)) << "the redirect is not followed";
    EXPECT_NE(json::parse(lines[0]["body"].get<std::string>())["requestID"],
              json::parse(lines[1]["body"].get<std::string>())["requestID"]);
}

TEST_F(RegistrationE2E, NothingListening) {
    // A port that was free a moment ago.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    CSCRegistration registration(&Post);
    EXPECT_EQ(registration.Register(FieldsOf(url, u"t"), kOs, kRequestId),
              CSCRegistration::Outcome::Failed);
    EXPECT_EQ(Stored("URL"), url) << "stored before the request";
}

TEST_F(RegistrationE2E, HttpsPeerIsVerified) {
    vcitest::TestCa ca(root_);
    ASSERT_TRUE(ca.Ok());
    // CAFile under the same key names the test CA's certificate file. With it set, the server
    // holding the CA-signed certificate is accepted and the rogue one is refused.
    ASSERT_EQ(vorn::registry::SetString(vorn::HKEY_LOCAL_MACHINE, "Software\\Vorn\\Velorum\\ISTP",
                                        "CAFile", ca.CaFile()),
              0);
    CSCRegistration registration(&Post);
    {
        // The inner scope stops the trusted server before the rogue one starts.
        StationClientProcess trusted(nullptr, {ca.ServerCertFile(), ca.ServerKeyFile(), {}});
        ASSERT_TRUE(trusted.Ready()) << trusted.Error();
        EXPECT_EQ(registration.Register(FieldsOf(trusted.HttpsUrl(), u"t"), kOs, kRequestId),
                  CSCRegistration::Outcome::Registered);
        EXPECT_EQ(trusted.WaitForLines(1).at(0)["scheme"], "https");
    }
    StationClientProcess rogue(nullptr, {ca.RogueCertFile(), ca.RogueKeyFile(), {}});
    ASSERT_TRUE(rogue.Ready()) << rogue.Error();
    EXPECT_EQ(registration.Register(FieldsOf(rogue.HttpsUrl(), u"t"), kOs, kRequestId),
              CSCRegistration::Outcome::Failed);
    // An empty log shows the connection failed before any request reached the server.
    EXPECT_TRUE(rogue.LogLines().empty()) << "nothing reaches an untrusted peer";
}

}  // namespace
