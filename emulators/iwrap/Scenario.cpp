/*
 * Turns the scenario's JSON into a Scenario and rejects anything it does not know. ParseScenario
 * walks the top-level keys and each node, and checks each value through the Number, Text and Flag
 * helpers. Fail throws a ScenarioError naming the JSON path, such as "nodes[2].answer", and
 * LoadScenarioFile puts the file path in front of it. NormalAddress is shared with the module, so
 * addresses match in the same lowercase form everywhere.
 */
#include "Scenario.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace iwrapemu {
namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ScenarioError(where + ": " + what);
}

// Any key outside the list fails, so a misspelt key stops the load instead of being ignored.
void OnlyKeys(const nlohmann::json& object, const std::string& where,
              std::initializer_list<const char*> keys) {
    if (!object.is_object()) {
        Fail(where, "must be an object");
    }
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* k : keys) {
            known = known || key == k;
        }
        if (!known) {
            Fail(where + "." + key, "unknown key");
        }
    }
}

double Number(const nlohmann::json& value, const std::string& where) {
    // Negative numbers are refused, and integers are taken as doubles.
    if (!value.is_number() || value.get<double>() < 0) {
        Fail(where, "must be a number of at least 0");
    }
    return value.get<double>();
}

std::string Text(const nlohmann::json& value, const std::string& where) {
    if (!value.is_string()) {
        Fail(where, "must be a text");
    }
    return value.get<std::string>();
}

bool Flag(const nlohmann::json& value, const std::string& where) {
    if (!value.is_boolean()) {
        Fail(where, "must be true or false");
    }
    return value.get<bool>();
}

// Accepts COM followed by one to three digits with a value from 1 to 255. "COM0" and "COM256"
// fail, and "COM007" passes as 7.
bool ComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) {
        return false;
    }
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= 255;
}

}  // namespace

// Needs 17 characters, with ':' at positions 2, 5, 8, 11 and 14 and hex digits elsewhere. Letters
// are lowercased, so "AA:BB:CC:DD:EE:FF" becomes "aa:bb:cc:dd:ee:ff". Anything else gives an empty
// text.
std::string NormalAddress(const std::string& text) {
    if (text.size() != 17) {
        return {};
    }
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 3 == 2) {
            if (out[i] != ':') {
                return {};
            }
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(out[i]))) {
            return {};
        }
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

Scenario ParseScenario(const nlohmann::json& json) {
    Scenario s;
    OnlyKeys(json, "scenario", {"port", "silentTimeoutMs", "nodes"});
    // Keys that are absent leave the Scenario's own defaults.
    if (json.contains("port")) {
        s.port = Text(json["port"], "port");
        if (!ComName(s.port)) {
            Fail("port", "must be COM1 to COM255");
        }
    }
    if (json.contains("silentTimeoutMs")) {
        s.silentTimeoutMs = Number(json["silentTimeoutMs"], "silentTimeoutMs");
    }
    if (json.contains("nodes")) {
        if (!json["nodes"].is_array()) {
            Fail("nodes", "must be a list");
        }
        int i = 0;
        for (const auto& item : json["nodes"]) {
            const std::string where = "nodes[" + std::to_string(i++) + "]";
            OnlyKeys(
                item, where,
                {"address", "answer", "connectMs", "bridge", "echo", "connected", "refuseReason"});
            Node node;
            if (!item.contains("address")) {
                Fail(where + ".address", "required");
            }
            node.address = NormalAddress(Text(item["address"], where + ".address"));
            if (node.address.empty()) {
                Fail(where + ".address", "must be six two-digit hex fields joined by colons");
            }
            // The check runs after normalising, so two spellings of one address differing only in
            // case count as the same and fail.
            for (const auto& other : s.nodes) {
                if (other.address == node.address) {
                    Fail(where + ".address", "used twice");
                }
            }
            if (item.contains("answer")) {
                const std::string a = Text(item["answer"], where + ".answer");
                if (a == "accept") {
                    node.answer = Answer::Accept;
                } else if (a == "refuse") {
                    node.answer = Answer::Refuse;
                } else if (a == "silent") {
                    node.answer = Answer::Silent;
                } else {
                    Fail(where + ".answer", "must be accept, refuse or silent");
                }
            }
            if (item.contains("connectMs")) {
                node.connectMs = Number(item["connectMs"], where + ".connectMs");
            }
            if (item.contains("bridge")) {
                node.bridge = Text(item["bridge"], where + ".bridge");
                if (!ComName(node.bridge)) {
                    Fail(where + ".bridge", "must be COM1 to COM255");
                }
            }
            if (item.contains("echo")) {
                node.echo = Flag(item["echo"], where + ".echo");
            }
            if (item.contains("connected")) {
                node.connected = Flag(item["connected"], where + ".connected");
            }
            if (item.contains("refuseReason")) {
                node.refuseReason = Text(item["refuseReason"], where + ".refuseReason");
            }
            s.nodes.push_back(std::move(node));
        }
    }
    return s;
}

Scenario LoadScenarioFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw ScenarioError(path + ": cannot be read");
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json json;
    // A syntax error becomes a ScenarioError that names the file.
    try {
        json = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        throw ScenarioError(path + ": not valid JSON: " + e.what());
    }
    try {
        return ParseScenario(json);
    } catch (const ScenarioError& e) {
        // Errors from ParseScenario already carry the JSON path, so the file path goes in front.
        throw ScenarioError(path + ": " + e.what());
    }
}

}  // namespace iwrapemu
