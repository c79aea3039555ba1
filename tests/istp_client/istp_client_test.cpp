// The ISTP client against the StationClient stand-in, over HTTP and HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/RegistryLayout.h"
#include "core/CIstpClient.h"
#include "core/CProgramConfig.h"
#include "core/HttpPost.h"
#include "core_common/TempRegistry.h"
#include "support/stationclient_process.h"
#include "support/test_ca.h"
#include "vorn/registry.h"

namespace {

using nlohmann::json;
using vcitest::StationClientProcess;

// Fixed token: it is expected verbatim in request bodies and must be absent from error texts.
constexpr const char* kToken = "dev-7f3a-SECRET-token";

// Base64 back to bytes, to check what the stand-in received.
std::string Unbase64(const std::string& text) {
    // Each character adds six bits to bits, and whenever eight or more are held, the top eight
    // come out as a byte. Four characters give 24 bits, so three bytes. With one '=' only three
    // characters are read: after two, 12 bits give a byte and leave 4; after the third, 10 bits
    // give another byte and leave 2, which are dropped. Bits shifted past the top of the unsigned
    // value wrap away, because only the low count + 8 bits are ever read.
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned int bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        bits = (bits << 6) | static_cast<unsigned int>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Records the warning boxes the client shows instead of opening them.
class WarningRecorder {
public:
    // Installs the recorder as presenter and keeps the one it replaced; the destructor puts that
    // one back. As a fixture member, the recorder covers each whole test.
    WarningRecorder() {
        m_previous =
            SetIstpWarningPresenter([this](const std::string& text, const std::string& caption) {
                shown.push_back({text, caption});
            });
    }
    ~WarningRecorder() { SetIstpWarningPresenter(m_previous); }
    // Text and caption of each warning, in the order shown. Tests clear it to count warnings per
    // send.
    std::vector<std::pair<std::string, std::string>> shown;

private:
    IstpWarningPresenter m_previous;
};

class IstpClientTest : public coretest::TempEnvironment {
protected:
    // Timeouts are reset to the defaults before and after each test. The silent-server case
    // shortens them, and without the reset that setting would carry into later cases.
    void SetUp() override {
        TempEnvironment::SetUp();
        ASSERT_TRUE(HttpClientInit());
        HttpSetTimeouts(kHttpConnectTimeoutMs, kHttpTotalTimeoutMs);
    }
    void TearDown() override {
        HttpSetTimeouts(kHttpConnectTimeoutMs, kHttpTotalTimeoutMs);
        TempEnvironment::TearDown();
    }

    // Binary mode so CR LF bytes reach the file unchanged; the file lives under the test's
    // temporary root.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The log keeps the raw request text, so it is parsed again to check members.
    static json Body(const json& line) { return json::parse(line["body"].get<std::string>()); }

    WarningRecorder warnings;
};

TEST_F(IstpClientTest, PostsTheMeasurementRequestAsTheStationClientExpectsIt) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    const std::string xml =
        "<?xml version=\"1.0\"?>\r\n<OBFCM>\r\n\t<VIN>TMB</VIN>\r\n</OBFCM>\r\n";
    const std::string path = WriteFile("obfcm.xml", xml);

    CIstpClient client(IstpStation{standIn.HttpUrl(), kToken});
    client.SetCodes("TP/2024-Č17", "Novák");
    EXPECT_EQ(client.SendOBFCM(path), ISTP_ACCEPTED);
    // An accepted send leaves the result text empty.
    EXPECT_EQ(client.GetResultText(), "");
    // The second send of the same file is compared below: same base64, new requestID.
    EXPECT_EQ(client.SendOBFCM(path), ISTP_ACCEPTED);

    const auto lines = standIn.WaitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    const json& first = lines[0];
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["target"], "/api/inspection/measurement");
    EXPECT_EQ(first["headers"]["Content-Type"], "application/json; charset=utf-8");

    // Members in key order, as the text on the wire shows them.
    const std::string text = first["body"];
    // Each key must start a line indented by four spaces and appear after the key before it. This
    // pins both the pretty-printed layout and the alphabetical order of the members.
    std::size_t at = 0;
    for (const char* key : {"base64", "deviceToken", "gps", "inspectionCode", "measurementType",
                            "requestID", "userCode"}) {
        const std::size_t found = text.find("\n    \"" + std::string(key) + "\": ");
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key;
        at = found;
    }
    const json body = Body(first);
    // Exactly the seven keys above, with nothing extra.
    EXPECT_EQ(body.size(), 7u);
    EXPECT_EQ(Unbase64(body["base64"]), xml);  // CR LF and all
    EXPECT_EQ(body["deviceToken"], kToken);
    EXPECT_EQ(body["gps"], json::parse("[50.0755, 14.4378]"));
    EXPECT_EQ(body["inspectionCode"], "TP/2024-Č17");  // typed Czech text goes out as UTF-8
    EXPECT_EQ(body["measurementType"], "obfcm");
    EXPECT_EQ(body["userCode"], "Novák");
    // A lower-case version-4 UUID: the version digit is 4 and the variant digit is 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(body["requestID"].get<std::string>(), uuid));
    EXPECT_NE(Body(lines[1])["requestID"], body["requestID"]);
    EXPECT_EQ(Body(lines[1])["base64"], body["base64"]);
}

TEST_F(IstpClientTest, AnEmptyPathSendsTheTechnicalFailureDataSetAndEmptyCodesAsTheyAre) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    CIstpClient client(IstpStation{standIn.HttpUrl(), ""});
    // An empty path sends the built-in technical-failure document. An empty file sends empty
    // base64, so an empty file is not treated as no file.
    EXPECT_EQ(client.SendOBFCM(""), ISTP_ACCEPTED);
    EXPECT_EQ(client.SendOBFCM(WriteFile("empty.xml", "")), ISTP_ACCEPTED);
    const auto lines = standIn.WaitForLines(2);
    ASSERT_EQ(lines.size(), 2u);
    const json failure = Body(lines[0]);
    EXPECT_EQ(Unbase64(failure["base64"]),
              "<OBFCM>\n\t<AbsenceReason>TechnicalFailure</AbsenceReason>\n</OBFCM>");
    // 65 bytes: the document ends at its closing tag, with no line feed after it.
    EXPECT_EQ(Unbase64(failure["base64"]).size(), 65u);
    EXPECT_EQ(failure["inspectionCode"], "");
    EXPECT_EQ(failure["userCode"], "");
    // An empty device token is still sent, as an empty member.
    EXPECT_EQ(failure["deviceToken"], "");
    EXPECT_EQ(Body(lines[1])["base64"], "");
}

struct ReplyRow {
    const char* name;
    json answer;
    int code;
    std::string text;
    bool warning;
};

TEST_F(IstpClientTest, EachReplyGivesItsCodeAndText) {
    const json rejected = json::parse(R"({"result": {"isSuccess": false, "outputs": [
        {"code": "E1", "message": "Prohlídka nebyla nalezena. "},
        {"code": "E2"}]}})");
    // Each row pairs one answer with the expected return code, result text, and whether a warning
    // box appears. Codes 0, 1 and 2 match what the other cases name ISTP_ACCEPTED, ISTP_NOT_SENT
    // and ISTP_REJECTED. The text joins each output's message with nothing between, and an output
    // without a message adds "N/A". The 500 and 404 rows show that the body alone decides,
    // whatever the HTTP status. A string isSuccess or a numeric code counts as an unreadable
    // reply.
    const ReplyRow rows[] = {
        {"success",
         {{"json", {{"result", {{"isSuccess", true}, {"outputs", json::array()}}}}}},
         0,
         "",
         false},
        {"failure with outputs", {{"json", rejected}}, 2, "Prohlídka nebyla nalezena. N/A", false},
        {"failure without outputs", {{"json", {{"result", {{"isSuccess", false}}}}}}, 2, "", false},
        {"malformed JSON", {{"body", "{\"result\": {\"isSuccess\": true"}}, 1, "", true},
        {"HTML error page", {{"status", 502}, {"body", "<html>Bad gateway</html>"}}, 1, "", true},
        {"isSuccess a string", {{"json", {{"result", {{"isSuccess", "true"}}}}}}, 1, "", true},
        {"numeric code",
         {{"json", json::parse(R"({"result": {"isSuccess": false,
                                   "outputs": [{"code": 7, "message": "x"}]}})")}},
         1,
         "",
         true},
        {"500 with a valid body",
         {{"status", 500}, {"json", {{"result", {{"isSuccess", true}}}}}},
         0,
         "",
         false},
        {"404 with a rejection",
         {{"status", 404}, {"json", rejected}},
         2,
         "Prohlídka nebyla nalezena. N/A",
         false},
    };
    // Answers are listed in row order, one for each POST, so rows and sends must stay in step.
    json answers = json::array();
    for (const auto& row : rows) {
        answers.push_back(row.answer);
    }
    StationClientProcess standIn(json{{"routes", json::array({{{"method", "POST"},
                                                               {"path", kIstpMeasurementPath},
                                                               {"answers", answers}}})}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    for (const auto& row : rows) {
        CIstpClient client(IstpStation{standIn.HttpUrl(), kToken});  // a new one per send
        client.SetCodes("1", "2");
        // A new client per row keeps the text of an earlier row from showing, because a client
        // keeps its text across an unreadable reply (see the next case). The warnings are cleared
        // so each row counts only its own box.
        warnings.shown.clear();
        EXPECT_EQ(client.SendOBFCM(""), row.code) << row.name;
        EXPECT_EQ(client.GetResultText(), row.text) << row.name;
        if (row.warning) {
            ASSERT_EQ(warnings.shown.size(), 1u) << row.name;
            EXPECT_EQ(warnings.shown[0].first,
                      "OBFCM data ne nepodařilo odeslat do ISTP StationClient.\n"
                      "Opakujte prosím později.");
            EXPECT_EQ(warnings.shown[0].second, "Upozornění");
        } else {
            EXPECT_TRUE(warnings.shown.empty()) << row.name;
        }
    }
    // The StationClient process logged one request per row.
    EXPECT_EQ(standIn.WaitForLines(std::size(rows)).size(), std::size(rows));
}

TEST_F(IstpClientTest, AnUnreadableReplyKeepsTheTextOfTheSendBefore) {
    const json rejected =
        json::parse(R"({"result": {"isSuccess": false, "outputs": [{"message": "Odmítnuto."}]}})");
    StationClientProcess standIn(json{
        {"routes",
         json::array({{{"method", "POST"},
                       {"path", kIstpMeasurementPath},
                       {"answers", json::array({{{"json", rejected}}, {{"body", "oops"}}})}}})}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    CIstpClient client(IstpStation{standIn.HttpUrl(), kToken});
    EXPECT_EQ(client.SendOBFCM(""), ISTP_REJECTED);
    // The unreadable reply returns not-sent and raises one warning, yet leaves the rejection's
    // text in place.
    EXPECT_EQ(client.SendOBFCM(""), ISTP_NOT_SENT);
    EXPECT_EQ(client.GetResultText(), "Odmítnuto.");
    EXPECT_EQ(warnings.shown.size(), 1u);
}

TEST_F(IstpClientTest, NoServerAndASilentServerAreTransferFailuresWithoutAWarning) {
    const std::string failed =
        "Nepodařilo se odeslat požadavek do ISTP SC.\nOpakujte prosím později.";
    std::string deadUrl;
    {
        // This process only provides a real address. It is gone at the end of the block, so
        // connections to that address are refused.
        StationClientProcess gone;
        ASSERT_TRUE(gone.Ready()) << gone.Error();
        deadUrl = gone.HttpUrl();
    }
    CIstpClient nobody(IstpStation{deadUrl, kToken});
    EXPECT_EQ(nobody.SendOBFCM(""), ISTP_NOT_SENT);
    EXPECT_EQ(nobody.GetResultText(), failed);

    StationClientProcess silent(json::parse(R"({"otherwise": {"noAnswer": true}})"));
    ASSERT_TRUE(silent.Ready()) << silent.Error();
    // Connect 1000 ms, total 500 ms, so the silent server times out well inside the 5 s bound
    // checked below.
    HttpSetTimeouts(1000, 500);
    CIstpClient waiting(IstpStation{silent.HttpUrl(), kToken});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.SendOBFCM(""), ISTP_NOT_SENT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(waiting.GetResultText(), failed);
    EXPECT_EQ(silent.WaitForLines(1).size(), 1u);  // it did arrive
    // Transfer failures set the text but show no box, unlike unreadable replies.
    EXPECT_TRUE(warnings.shown.empty());
}

TEST_F(IstpClientTest, HttpsIsSentOnlyToAServerTheConfiguredAuthorityVouchesFor) {
    // The test CA files are made under the temporary root. standIn serves a certificate that this
    // CA vouches for. rogue serves one it does not, as the rejection below shows, and listens on
    // HTTPS only.
    vcitest::TestCa ca(root_);
    ASSERT_TRUE(ca.Ok());
    StationClientProcess standIn(nullptr, {ca.ServerCertFile(), ca.ServerKeyFile(), {}});
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    StationClientProcess rogue(nullptr, {ca.RogueCertFile(), ca.RogueKeyFile(), {"--no-http"}});
    ASSERT_TRUE(rogue.Ready()) << rogue.Error();

    // Not configured: the system's store does not know the test CA.
    CIstpClient unknown(IstpStation{standIn.HttpsUrl(), kToken});
    EXPECT_EQ(unknown.SendOBFCM(""), ISTP_NOT_SENT);
    EXPECT_EQ(unknown.GetResultText(),
              "Nepodařilo se odeslat požadavek do ISTP SC.\nOpakujte prosím později.");

    // Clients created after this write trust the CA file named here for HTTPS.
    ASSERT_EQ(vorn::registry::SetString(vorn::HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                        RegistryLayout::kCAFileValue, ca.CaFile()),
              vorn::ERROR_SUCCESS);
    CIstpClient trusted(IstpStation{standIn.HttpsUrl(), kToken});
    trusted.SetCodes("77", "8");
    EXPECT_EQ(trusted.SendOBFCM(""), ISTP_ACCEPTED);
    const auto lines = standIn.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["scheme"], "https");
    EXPECT_EQ(Body(lines[0])["inspectionCode"], "77");

    CIstpClient toRogue(IstpStation{rogue.HttpsUrl(), kToken});
    EXPECT_EQ(toRogue.SendOBFCM(""), ISTP_NOT_SENT);
    // Nothing logged: the connection fails before any request is read.
    EXPECT_TRUE(rogue.LogLines().empty());
}

TEST_F(IstpClientTest, FaultsBeforeTheTransferSendNothingAndLeaveTheTextAlone) {
    StationClientProcess standIn(json::parse(R"({"routes": [{"method": "POST",
        "path": "/api/inspection/measurement",
        "answers": [{"json": {"result": {"isSuccess": false, "outputs": [{"message": "Ne."}]}}}]}]})"));
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    CIstpClient client(IstpStation{standIn.HttpUrl(), kToken});
    // A known text is set first, so the final checks show that the faults below left it alone.
    ASSERT_EQ(client.SendOBFCM(""), ISTP_REJECTED);

    const std::string missing = root_ + "/missing.xml";
    // A file that cannot be opened throws before any request, with the path in the message.
    try {
        client.SendOBFCM(missing);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Nelze otevřít soubor: " + missing);
    }
    client.SetCodes("Novák \xe1", "1");  // one windows-1250 byte: not UTF-8
    try {
        client.SendOBFCM("");
        ADD_FAILURE() << "no error";
    } catch (const json::exception& e) {
        // The JSON error text must not carry the device token.
        EXPECT_EQ(std::string(e.what()).find(kToken), std::string::npos);
    }
    // A non-UTF-8 byte in the token also fails while the JSON is built.
    CIstpClient badToken(IstpStation{standIn.HttpUrl(), std::string(kToken) + "\xff"});
    EXPECT_THROW(badToken.SendOBFCM(""), json::exception);

    EXPECT_EQ(client.GetResultText(), "Ne.");
    // Only the first, rejected send reached the server.
    EXPECT_EQ(standIn.LogLines().size(), 1u);
}

TEST_F(IstpClientTest, TheUrlIsJoinedAsStored) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    // Base URL and path are joined verbatim, so a trailing slash gives a doubled slash. The
    // StationClient process answers that path with 404.
    CIstpClient slash(IstpStation{standIn.HttpUrl() + "/", kToken});
    EXPECT_EQ(slash.SendOBFCM(""), ISTP_NOT_SENT);  // the stand-in's 404 body has no result
    const auto lines = standIn.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["target"], "//api/inspection/measurement");
    EXPECT_EQ(warnings.shown.size(), 1u);
}

TEST_F(IstpClientTest, ByDefaultSendsWhereTheProgramConfigurationSays) {
    StationClientProcess standIn;
    ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    using vorn::HKEY_LOCAL_MACHINE;
    // Writes the configuration that the default constructor reads: the URL, the device token and
    // mode 1 under the ISTP key.
    ASSERT_EQ(vorn::registry::SetDword(HKEY_LOCAL_MACHINE, RegistryLayout::kVelorumKey,
                                       RegistryLayout::kTethraFlagValue, 0),
              vorn::ERROR_SUCCESS);
    ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                        RegistryLayout::kUrlValue, standIn.HttpUrl()),
              vorn::ERROR_SUCCESS);
    ASSERT_EQ(vorn::registry::SetString(HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                        RegistryLayout::kDeviceTokenValue, kToken),
              vorn::ERROR_SUCCESS);
    ASSERT_EQ(vorn::registry::SetDword(HKEY_LOCAL_MACHINE, RegistryLayout::kIstpKey,
                                       RegistryLayout::kModeValue, 1),
              vorn::ERROR_SUCCESS);
    // Forgotten before the send so the values just written are loaded, and again after so later
    // tests do not inherit them.
    CProgramConfig::ForgetInstanceForTest();
    CIstpClient client;
    client.SetCodes("5", "6");
    EXPECT_EQ(client.SendOBFCM(""), ISTP_ACCEPTED);
    CProgramConfig::ForgetInstanceForTest();
    const auto lines = standIn.WaitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Body(lines[0])["deviceToken"], kToken);
    EXPECT_EQ(Body(lines[0])["inspectionCode"], "5");
}

}  // namespace
