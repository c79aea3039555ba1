/*
 * Turns scenario JSON into routes and a fallback answer, and then hands out answers per route.
 * Parse checks the root, and each route and answer goes through ParseRoute and ParseAnswer. Each
 * level calls CheckKeys and throws ScenarioError carrying a dotted key path, which Parse turns
 * into its error string. Once the routes are final, m_served gets one counter per route. Next
 * reads and advances those counters under the mutex, and it relies on every route having at least
 * one answer.
 */
#include "Scenario.h"

#include <set>
#include <stdexcept>

namespace scemu {

namespace {

using nlohmann::json;

// A fault in the scenario, with the key path that shows where it is.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refusing unknown keys makes a misspelt key an error instead of a silently ignored one, for
// example "scenario.routes[0].answers[1].dealyMs: unknown key".
void CheckKeys(const json& object, const std::string& where, const std::set<std::string>& known) {
    if (!object.is_object()) {
        throw ScenarioError(where + ": must be an object");
    }
    for (const auto& [key, value] : object.items()) {
        if (known.count(key) == 0) {
            throw ScenarioError(where + "." + key + ": unknown key");
        }
    }
}

// A missing key gives fallback, while a fraction or a quoted number is refused. Reading the value
// as long long first means 5000000000 fails the range check instead of wrapping on the cast to
// int.
int IntIn(const json& object, const std::string& key, const std::string& where, int low, int high,
          int fallback) {
    if (!object.contains(key)) {
        return fallback;
    }
    const json& value = object.at(key);
    if (!value.is_number_integer()) {
        throw ScenarioError(where + "." + key + ": must be an integer");
    }
    const auto number = value.get<long long>();
    if (number < low || number > high) {
        throw ScenarioError(where + "." + key + ": must be from " + std::to_string(low) + " to " +
                            std::to_string(high));
    }
    return static_cast<int>(number);
}

// The key must be present: at() throws otherwise, so every caller checks contains or "missing"
// first.
std::string StringAt(const json& object, const std::string& key, const std::string& where) {
    const json& value = object.at(key);
    if (!value.is_string()) {
        throw ScenarioError(where + "." + key + ": must be a string");
    }
    return value.get<std::string>();
}

Answer ParseAnswer(const json& object, const std::string& where) {
    CheckKeys(object, where,
              {"status", "json", "body", "contentType", "headers", "delayMs", "noAnswer"});
    // Answers default to status 200 with no delay, and they are held only when noAnswer is true.
    Answer answer;
    answer.status = IntIn(object, "status", where, 100, 599, 200);
    answer.delayMs = IntIn(object, "delayMs", where, 0, 600000, 0);
    if (object.contains("noAnswer")) {
        if (!object.at("noAnswer").is_boolean()) {
            throw ScenarioError(where + ".noAnswer: must be a boolean");
        }
        answer.noAnswer = object.at("noAnswer").get<bool>();
    }
    if (object.contains("json") && object.contains("body")) {
        throw ScenarioError(where + ".body: give either json or body, not both");
    }
    if (object.contains("json")) {
        // The json value is re-serialised compactly. The strict handler throws on invalid UTF-8,
        // and Parse reports that as a JSON fault.
        answer.body = object.at("json").dump(-1, ' ', false, json::error_handler_t::strict);
        answer.contentType = "application/json; charset=utf-8";
    } else if (object.contains("body")) {
        answer.body = StringAt(object, "body", where);
        answer.contentType = "text/plain; charset=utf-8";
    }
    // This runs after the json and body branches, so an explicit contentType overrides the type
    // they set.
    if (object.contains("contentType")) {
        answer.contentType = StringAt(object, "contentType", where);
    }
    if (object.contains("headers")) {
        const json& headers = object.at("headers");
        if (!headers.is_object()) {
            throw ScenarioError(where + ".headers: must be an object");
        }
        for (const auto& [name, value] : headers.items()) {
            // Empty header names are refused too, under the same message.
            if (!value.is_string() || name.empty()) {
                throw ScenarioError(where + ".headers." + name + ": must be a string");
            }
            answer.headers[name] = value.get<std::string>();
        }
    }
    return answer;
}

Route ParseRoute(const json& object, const std::string& where) {
    CheckKeys(object, where, {"method", "path", "answers"});
    // CheckKeys only refuses extra keys; this loop requires the three that a route needs.
    for (const char* key : {"method", "path", "answers"}) {
        if (!object.contains(key)) {
            throw ScenarioError(where + "." + key + ": missing");
        }
    }
    Route route;
    route.method = StringAt(object, "method", where);
    route.path = StringAt(object, "path", where);
    if (route.method.empty()) {
        throw ScenarioError(where + ".method: must not be empty");
    }
    if (route.path.empty() || route.path.front() != '/') {
        throw ScenarioError(where + ".path: must begin with /");
    }
    const json& answers = object.at("answers");
    // An empty list is refused because Next takes answers.size() - 1, which would wrap for zero
    // answers.
    if (!answers.is_array() || answers.empty()) {
        throw ScenarioError(where + ".answers: must be a non-empty array");
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        route.answers.push_back(
            ParseAnswer(answers[i], where + ".answers[" + std::to_string(i) + "]"));
    }
    return route;
}

// This is used when the scenario has no "otherwise" key.
Answer DefaultFallback() {
    Answer answer;
    answer.status = 404;
    answer.body = R"({"error":"no route"})";
    answer.contentType = "application/json; charset=utf-8";
    return answer;
}

}  // namespace

// std::mutex cannot be copied, so copying goes through operator=, and each copy gets a fresh mutex
// of its own.
CScenario::CScenario(const CScenario& other) {
    *this = other;
}

CScenario& CScenario::operator=(const CScenario& other) {
    if (this != &other) {
        m_routes = other.m_routes;
        m_served = other.m_served;
        // The served counters are copied as well, so a copy hands out answers from where the
        // original stood.
        m_fallback = other.m_fallback;
    }
    return *this;
}

// Two POST routes each get one accepting answer, which then repeats for every later request.
CScenario CScenario::Default() {
    Answer accepted;
    accepted.body = R"({"result":{"isSuccess":true,"outputs":[]}})";
    accepted.contentType = "application/json; charset=utf-8";
    CScenario scenario;
    for (const char* path : {"/api/inspection/measurement", "/api/device/registration"}) {
        scenario.m_routes.push_back(Route{"POST", path, {accepted}});
    }
    // m_served must have one entry per route, because Next indexes it by route.
    scenario.m_served.assign(scenario.m_routes.size(), 0);
    scenario.m_fallback = DefaultFallback();
    return scenario;
}

std::optional<CScenario> CScenario::Parse(const std::string& text, std::string& error) {
    try {
        // Malformed text throws a json parse_error, which the json::exception handler below
        // reports.
        const json root = json::parse(text);
        // Without "routes", every request gets the fallback answer.
        CheckKeys(root, "scenario", {"routes", "otherwise"});
        CScenario scenario;
        if (root.contains("routes")) {
            const json& routes = root.at("routes");
            if (!routes.is_array()) {
                throw ScenarioError("scenario.routes: must be an array");
            }
            for (std::size_t i = 0; i < routes.size(); ++i) {
                scenario.m_routes.push_back(
                    ParseRoute(routes[i], "scenario.routes[" + std::to_string(i) + "]"));
            }
        }
        scenario.m_fallback = root.contains("otherwise")
                                  ? ParseAnswer(root.at("otherwise"), "scenario.otherwise")
                                  : DefaultFallback();
        scenario.m_served.assign(scenario.m_routes.size(), 0);
        return scenario;
    } catch (const ScenarioError& e) {
        error = e.what();
    } catch (const json::exception& e) {
        error = std::string("scenario: not valid JSON: ") + e.what();
    }
    return std::nullopt;
}

// The first route whose method and path match exactly, case and all, wins. The index is
// min(served, size - 1): with two answers, requests 1, 2 and 3 get answers 0, 1 and 1, and the
// counter keeps growing.
Pick CScenario::Next(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_routes.size(); ++i) {
        const Route& route = m_routes[i];
        if (route.method != method || route.path != path) {
            continue;
        }
        const std::size_t index = std::min(m_served[i], route.answers.size() - 1);
        ++m_served[i];
        return Pick{static_cast<int>(i), static_cast<int>(index), route.answers[index]};
    }
    // The route index -1 marks the fallback in the log.
    return Pick{-1, 0, m_fallback};
}

}  // namespace scemu
