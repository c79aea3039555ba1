/*
 * Tests the free functions behind the registration request. BuildRegistrationBody writes the JSON
 * body from an OS text, a request id and a device token, JsonStringContent escapes text for a JSON
 * string, NewRequestId makes the id and IsRegistrationAccepted judges the server's reply. The body
 * is compared as exact text, so member order, spacing and the fixed gps array are all under test.
 * It is also parsed back with nlohmann::json to prove that escaped texts survive a round trip.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "CRegistrationRequest.h"

namespace {

// Exact string comparison: a change in member order, in the comma and space inside gps or in any
// fixed text fails here, even if the JSON stays equivalent.
TEST(RegistrationRequest, BodyLayoutAndMemberOrder) {
    EXPECT_EQ(BuildRegistrationBody("Debian GNU/Linux 12 (bookworm), kernel 6.1.0, 64-bit",
                                    "0f8fad5b-d9cb-469f-a165-70867728950e", "TOKEN-1"),
              "{\"appName\":\"Velorum\",\"appManufacturer\":\"Vorn s.r.o.\","
              "\"platform\":\"Windows\","
              "\"versionOS\":\"Debian GNU/Linux 12 (bookworm), kernel 6.1.0, 64-bit\","
              "\"deviceType\":\"PC\",\"requestID\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
              "\"deviceToken\":\"TOKEN-1\",\"gps\":[50.087465, 14.421254]}");
}

TEST(RegistrationRequest, TextsAreEscapedAndArriveIntact) {
    const struct {
        const char* what;
        std::string token;
        std::string escaped;  // as it stands in the body
        std::string decoded;  // what a JSON reader gets back
    } cases[] = {
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\"b\\c"},
        {"control characters", "x\ny\tz\x01", "x\\ny\\tz\\u0001", "x\ny\tz\x01"},
        {"Czech letters as UTF-8", "Nov\xC3\xA1k \xC5\x99", "Nov\xC3\xA1k \xC5\x99",
         "Nov\xC3\xA1k \xC5\x99"},
        {"a byte that is not UTF-8", "a\xE1z", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz"},
        {"a cut-off sequence", "a\xC5", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
        {"slash kept", "a/b", "a/b", "a/b"},
        {"empty", "", "", ""},
    };
    // The same text goes in as both OS text and token, so one body checks escaping in both
    // members. A byte that is not valid UTF-8, or a sequence cut off at the end, is replaced by
    // the same three bytes, so the parser still accepts the body.
    for (const auto& c : cases) {
        EXPECT_EQ(JsonStringContent(c.token), c.escaped) << c.what;
        const std::string body = BuildRegistrationBody(c.token, "id", c.token);
        // With exceptions off, parse returns a discarded value instead of throwing, and the ASSERT
        // checks for that before any member is read.
        const auto json = nlohmann::json::parse(body, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << c.what << ": " << body;
        EXPECT_EQ(json["deviceToken"], c.decoded) << c.what;
        EXPECT_EQ(json["versionOS"], c.decoded) << c.what;
        // Control characters must be escaped, so a raw newline anywhere in the body means a text
        // went in unescaped.
        EXPECT_EQ(body.find('\n'), std::string::npos) << c.what;
    }
}

TEST(RegistrationRequest, GpsIsWrittenTheSameWhateverTheLocale) {
    // A program with a user interface runs in the user's locale, where the
    // decimal separator may be a comma.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale's returned pointer may be overwritten by the next call, so the name is copied
    // first; a null result falls back to "C".
    const std::string saved = previous != nullptr ? previous : "C";
    // If cs_CZ.UTF-8 is not installed the call fails and the body is built in the current locale;
    // the test still passes but logs the narrower check.
    const bool czech = std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8") != nullptr;
    const std::string body = BuildRegistrationBody("os", "id", "t");
    // The locale is restored right after the body is built and before any check, so later tests
    // run in the original locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(body.find("\"gps\":[50.087465, 14.421254]}"), std::string::npos) << body;
    if (!czech) {
        GTEST_LOG_(INFO) << "cs_CZ.UTF-8 is not installed; checked in the current locale only";
    }
}

TEST(RegistrationRequest, RequestIdsAreFreshLowercaseGuids) {
    // Version 4 form: the thirteenth hex digit is 4 and the seventeenth is one of 8, 9, a or b.
    // Uppercase digits do not match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = NewRequestId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // Fifty ids go into a set, so any repeat brings the size below 50.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RegistrationRequest, ReplyTable) {
    const struct {
        const char* reply;
        bool accepted;
    } cases[] = {
        {R"({"result":{"isSuccess":true}})", true},
        {R"({"result":{"isSuccess":true,"message":"ok"},"registration":{}})", true},
        {R"({"result":{"isSuccess":false}})", false},
        {R"({"result":{"isSuccess":"true"}})", false},
        {R"({"result":{"isSuccess":1}})", false},
        {R"({"result":{}})", false},
        {R"({"result":true})", false},
        {R"({"isSuccess":true})", false},
        {R"([{"result":{"isSuccess":true}}])", false},
        {"", false},
        {"<html><body><h1>500 Internal Server Error</h1></body></html>", false},
        {R"({"result":{"isSuccess":true})", false},
    };
    // A reply counts as accepted only when it parses as a JSON object whose result member is an
    // object with isSuccess set to the boolean true. A string or number isSuccess, a missing or
    // misplaced member, an array, an empty or HTML reply and truncated JSON are all refused.
    for (const auto& c : cases) {
        EXPECT_EQ(IsRegistrationAccepted(c.reply), c.accepted) << c.reply;
    }
}

}  // namespace
