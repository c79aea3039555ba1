#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "Scenario.h"

namespace {

using scemu::CScenario;

// One malformed scenario text and a substring the error message must contain.
struct BadScenario {
    const char* text;
    const char* names;  // what the message must name
};

// gtest calls this to print a parameter, so a failure shows the expected substring instead of the
// raw JSON.
void PrintTo(const BadScenario& bad, std::ostream* out) {
    *out << bad.names;
}

class ScenarioRejects : public testing::TestWithParam<BadScenario> {};

// Parse must fail, and its error must contain the expected substring.
TEST_P(ScenarioRejects, WithAMessageNamingTheKey) {
    std::string error;
    EXPECT_FALSE(CScenario::Parse(GetParam().text, error).has_value());
    EXPECT_NE(error.find(GetParam().names), std::string::npos) << error;
}

// Each case breaks one rule: bad JSON, a wrong top-level type, an unknown or misspelled key such
// as route or stauts, a missing method, a path without a leading slash, an empty answers array, a
// status of 99 outside 100 to 599, a status given as a string, json and body together, a negative
// delayMs, a non-boolean noAnswer or a non-string header value. Cases are named by index.
INSTANTIATE_TEST_SUITE_P(
    Faults, ScenarioRejects,
    testing::Values(
        BadScenario{"{", "not valid JSON"}, BadScenario{"[]", "scenario: must be an object"},
        BadScenario{R"({"route": []})", "scenario.route: unknown key"},
        BadScenario{R"({"routes": {}})", "scenario.routes: must be an array"},
        BadScenario{R"({"routes": [{"path": "/a", "answers": [{}]}]})",
                    "routes[0].method: missing"},
        BadScenario{R"({"routes": [{"method": "POST", "path": "a", "answers": [{}]}]})",
                    "routes[0].path: must begin with /"},
        BadScenario{R"({"routes": [{"method": "POST", "path": "/a", "answers": []}]})",
                    "routes[0].answers: must be a non-empty array"},
        BadScenario{
            R"({"routes": [{"method": "POST", "path": "/a", "answers": [{"status": 99}]}]})",
            "answers[0].status: must be from 100 to 599"},
        BadScenario{R"({"routes": [{"method": "POST", "path": "/a",
                        "answers": [{}, {"status": "200"}]}]})",
                    "answers[1].status: must be an integer"},
        BadScenario{R"({"routes": [{"method": "POST", "path": "/a",
                        "answers": [{"json": {}, "body": ""}]}]})",
                    "either json or body"},
        BadScenario{R"({"otherwise": {"delayMs": -1}})", "scenario.otherwise.delayMs"},
        BadScenario{R"({"otherwise": {"noAnswer": 1}})", "noAnswer: must be a boolean"},
        BadScenario{R"({"otherwise": {"headers": {"X": 1}}})", "headers.X: must be a string"},
        BadScenario{R"({"otherwise": {"stauts": 200}})", "otherwise.stauts: unknown key"}),
    [](const testing::TestParamInfo<BadScenario>& info) { return std::to_string(info.index); });

TEST(Scenario, RoutesHandOutTheirAnswersInTurnAndRepeatTheLast) {
    std::string error;
    // Route 0 (POST /a) has answers 201 and 202, route 1 (GET /a) has one body answer, and
    // otherwise is 410 with noAnswer.
    auto scenario = CScenario::Parse(R"({
        "routes": [
            {"method": "POST", "path": "/a", "answers": [{"status": 201}, {"status": 202}]},
            {"method": "GET", "path": "/a", "answers": [{"body": "x", "delayMs": 5}]}
        ],
        "otherwise": {"status": 410, "noAnswer": true}
    })",
                                     error);
    ASSERT_TRUE(scenario.has_value()) << error;
    const auto first = scenario->Next("POST", "/a");
    EXPECT_EQ(first.route, 0);
    EXPECT_EQ(first.answer, 0);
    EXPECT_EQ(first.value.status, 201);
    const auto get = scenario->Next("GET", "/a");  // its own turn, not the POST route's
    EXPECT_EQ(get.route, 1);
    EXPECT_EQ(get.value.body, "x");
    // A body answer with no content type gets text/plain in UTF-8.
    EXPECT_EQ(get.value.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(get.value.delayMs, 5);
    EXPECT_EQ(scenario->Next("POST", "/a").value.status, 202);
    // Route 0 has used its two answers, so answer 1, status 202, is given again.
    const auto third = scenario->Next("POST", "/a");
    EXPECT_EQ(third.answer, 1);
    EXPECT_EQ(third.value.status, 202);
    const auto other = scenario->Next("POST", "/a/");  // paths match exactly
    EXPECT_EQ(other.route, -1);
    EXPECT_EQ(other.value.status, 410);
    EXPECT_TRUE(other.value.noAnswer);
}

// A json answer becomes its compact serialization, with no spaces, and gets the JSON content type.
// Headers are kept by name.
TEST(Scenario, JsonAnswersAreSentCompactWithTheJsonContentType) {
    std::string error;
    auto scenario = CScenario::Parse(R"({"routes": [{"method": "POST", "path": "/m",
        "answers": [{"json": {"result": {"isSuccess": true}}, "headers": {"X-A": "1"}}]}]})",
                                     error);
    ASSERT_TRUE(scenario.has_value()) << error;
    const auto pick = scenario->Next("POST", "/m");
    EXPECT_EQ(pick.value.body, R"({"result":{"isSuccess":true}})");
    EXPECT_EQ(pick.value.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(pick.value.headers.at("X-A"), "1");
}

// The example of the README must stay a valid scenario.
TEST(Scenario, TheReadmeExampleParses) {
    // The README path is built from the VORN_SCENARIO_DIR macro.
    std::ifstream in(std::string(VORN_SCENARIO_DIR) + "/../../emulators/stationclient/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // The example is the fenced json block whose object opens with routes. Its opening "```json\n"
    // is 3 + 4 + 1 = 8 characters, so the JSON starts at start + 8.
    const std::size_t start = all.find("```json\n{\n  \"routes\"");
    ASSERT_NE(start, std::string::npos);
    // The closing fence is searched only after the opening one; the length end - start - 8 ends
    // the text just before it.
    const std::size_t end = all.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    std::string error;
    auto scenario = CScenario::Parse(all.substr(start + 8, end - start - 8), error);
    ASSERT_TRUE(scenario.has_value()) << error;
    // These checks pin the README example: two routes, five answers on the first with the last set
    // to noAnswer, and 404 for a request no route takes.
    ASSERT_EQ(scenario->Routes().size(), 2u);
    EXPECT_EQ(scenario->Routes()[0].answers.size(), 5u);
    EXPECT_TRUE(scenario->Routes()[0].answers[4].noAnswer);
    EXPECT_EQ(scenario->Next("GET", "/x").value.status, 404);
}

// Both addresses answer 200 with the same success body. A GET on the measurement path gets 404, so
// the method must match as well as the path.
TEST(Scenario, TheBuiltInOneAcceptsBothStationClientAddresses) {
    CScenario scenario = CScenario::Default();
    for (const char* path : {"/api/inspection/measurement", "/api/device/registration"}) {
        const auto pick = scenario.Next("POST", path);
        EXPECT_GE(pick.route, 0) << path;
        EXPECT_EQ(pick.value.status, 200);
        EXPECT_EQ(pick.value.body, R"({"result":{"isSuccess":true,"outputs":[]}})");
    }
    EXPECT_EQ(scenario.Next("GET", "/api/inspection/measurement").value.status, 404);
}

}  // namespace
