// The stand-in's scenario: which answer each request gets. Routes match on
// method and path; each route hands out its answers in turn and repeats the
// last one; a request no route matches gets the fallback answer.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace scemu {

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType;
    std::map<std::string, std::string> headers;
    int delayMs = 0;
    bool noAnswer = false;  // hold the request until the stand-in ends
};

struct Route {
    std::string method;
    std::string path;
    std::vector<Answer> answers;
};

// The answer picked for one request: the route's index (-1 for the fallback)
// and the answer's index within the route.
struct Pick {
    int route = -1;
    int answer = 0;
    Answer value;
};

class CScenario {
public:
    // The scenario used without a file: both StationClient addresses accept.
    static CScenario Default();

    // Parses and checks a scenario text. On a fault returns nullopt and sets
    // error to a message naming the offending key.
    static std::optional<CScenario> Parse(const std::string& text, std::string& error);

    // The answer for the next request with this method and path; thread-safe.
    Pick Next(const std::string& method, const std::string& path);

    const std::vector<Route>& Routes() const { return m_routes; }

    CScenario() = default;
    CScenario(const CScenario& other);
    CScenario& operator=(const CScenario& other);

private:
    std::vector<Route> m_routes;
    std::vector<std::size_t> m_served;
    Answer m_fallback;
    std::mutex m_mutex;
};

}  // namespace scemu
